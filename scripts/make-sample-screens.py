#!/usr/bin/env python3
"""Writes the sample installation's screens, menus, prompts and settings.

Every screen of sample/ (the .ASC files, HELP.TXT, error.ans), the menus in
sample/menu/ (.CMD, .INP, .XY, .ASC), STRINGS.DAT, data.cfg and the small
bookkeeping files come from the tables below, so that the screens share one
look and the menus, their screens and their layout files always agree.

    scripts/make-sample-screens.py [OUTDIR]      (default: sample/ of the repository)

Screens are CP437 text with ANSI colour sequences and CR LF line ends, at
most 79 visible columns wide. Screens the door shows on a freshly cleared
screen start with ESC [ H, because the door's clear (ESC [ 2J) leaves the
cursor where it was on most terminals other than ANSI.SYS.

Standard library only. Edit the texts here and run the script again, or edit
the files it wrote directly; the script overwrites what it writes.
"""

import os
import re
import sys

# The secrets the sample uses; THEPASS.ASC shows the system password, so it
# is written from the same value as data.cfg line 10.
SYSTEM_PASSWORD = "opensesame"
CHAT_PASSWORD = "chat"
COMMAND_PASSWORD = "backstage"

ESC = "\x1b"
CTRL_A = "\x01"
HOME = ESC + "[H"

# Colour tags used in the texts below.
COLOURS = {
    "{n}": ESC + "[0;37m",    # normal text
    "{h}": ESC + "[1;37m",    # bright white
    "{y}": ESC + "[1;33m",    # bright yellow: titles, keys
    "{c}": ESC + "[1;36m",    # bright cyan: names of things
    "{t}": ESC + "[0;36m",    # cyan: quiet text
    "{g}": ESC + "[1;32m",    # bright green: good news
    "{r}": ESC + "[1;31m",    # bright red: bad news
    "{b}": ESC + "[1;34m",    # bright blue: frames
    "{0}": ESC + "[0m",       # everything off
}
FRAME = COLOURS["{b}"]
RESET = COLOURS["{0}"]

INNER = 72  # text columns inside a full-screen box (the box is 78 wide)
MARGIN = 2  # blanks before the text of a full-screen box
SMALL = 58  # text columns inside a small box (the box is 64 wide)
MAX_COLUMNS = 79

SEQUENCE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x01.")


def paint(text):
    """Replaces the colour tags by their ANSI sequences."""
    for tag, seq in COLOURS.items():
        text = text.replace(tag, seq)
    return text


def visible(text):
    """The text as the caller sees it: without sequences and Ctrl-A codes."""
    return SEQUENCE.sub("", text)


def pad(text, width):
    text = paint(text)
    n = len(visible(text))
    if n > width:
        raise ValueError("too wide (%d > %d): %r" % (n, width, visible(text)))
    return text + " " * (width - n)


# A full-screen box: a blank row, the top, the title, a rule, the body and
# the bottom. File line k is screen row k (the screen starts with ESC [ H).
def full_box(title, body, first=HOME):
    rows = [first]
    rows.append("  " + FRAME + "\u2554" + "\u2550" * (INNER + 2) + "\u2557")
    head = " " * MARGIN + "{h}LINTELGARD {b}\u2502 {y}" + title
    rows.append("  " + FRAME + "\u2551 " + pad(head, INNER) + FRAME + " \u2551")
    rows.append("  " + FRAME + "\u255f" + "\u2500" * (INNER + 2) + "\u2562")
    for line in body:
        rows.append("  " + FRAME + "\u2551 " + RESET + pad("{n}" + " " * MARGIN + line, INNER)
                    + FRAME + " \u2551")
    rows.append("  " + FRAME + "\u255a" + "\u2550" * (INNER + 2) + "\u255d" + RESET)
    return rows


# A small box that follows whatever is on the screen: a blank line first, so
# it starts below the line the cursor was on.
def small_box(title, body, colour="{y}", first=""):
    rows = [first]
    label = paint(" " + colour + title + " ")
    rule = SMALL + 2 - len(visible(label)) - 1
    rows.append("  " + FRAME + "\u250c\u2500" + label + FRAME + "\u2500" * rule + "\u2510")
    for line in body:
        rows.append("  " + FRAME + "\u2502 " + RESET + pad("{n}" + line, SMALL)
                    + FRAME + " \u2502")
    rows.append("  " + FRAME + "\u2514" + "\u2500" * (SMALL + 2) + "\u2518" + RESET)
    return rows


def two_columns(left, right, width=36):
    """A row of two columns: left padded to width, then right."""
    return "  " + pad(left, width) + "{n} " + right


def field_row(label):
    """The body row whose columns 25 to 54 stay free for a typed password."""
    # Box text starts at column 5 + MARGIN; the label ends at column 23.
    text = " " * (19 - MARGIN - len(visible(paint(label)))) + label + " "
    return text


# ---------------------------------------------------------------------------
# Screens in the home directory: name -> rows.

SCREENS = {
    # Start-up, pass-through and the ways out.
    "PASSTHRU.ASC": full_box("Straight through", [
        "",
        "Your security level lets you pass straight through Lintelgard.",
        "Taking you on to the board now - have a good call!",
        "",
    ]),
    "EXITING.ASC": small_box("Leaving Lintelgard", [
        "Taking you on to the board. Enjoy your call!",
    ], "{g}"),
    "LETTHRU.ASC": small_box("Password accepted", [
        "{g}Welcome in!{n} Taking you on to the board now.",
    ], "{g}"),
    "HANGUP.ASC": full_box("Goodbye", [
        "",
        "Lintelgard is hanging up the line now.",
        "Thank you for calling - see you next time!",
        "",
    ]),
    "LOCKOUT.ASC": small_box("Locked out", [
        "Too many wrong passwords on recent calls.",
        "The gate stays shut for a while: call again later.",
    ], "{r}"),
    "YOUROUT.ASC": small_box("Too many wrong passwords", [
        "That was the last try for this call.",
        "Lintelgard is disconnecting you now.",
    ], "{r}"),
    "MAXTIME.ASC": small_box("Time is up", [
        "You have used all the time one call may take.",
        "The line will be dropped now - call again later.",
    ], "{r}"),
    "INACTIV.ASC": full_box("Line idle", [
        "",
        "No key was pressed in time, so Lintelgard is dropping the line.",
        "Call again when you are ready.",
        "",
    ]),
    "WARNING.ASC": full_box("Are you still there?", [
        "",
        "You have not pressed a key for a while.",
        "{y}Press any key within 15 seconds{n}, or Lintelgard hangs up.",
        "",
    ]),
    "CTRLBRK.ASC": small_box("Break", [
        "Ctrl-Break was pressed at the node's keyboard.",
        "Lintelgard carries on; press a key.",
    ]),

    # The system-password gate. The password is typed on row 10 at column 25.
    "SYSPASS.ASC": full_box("System password", [
        "",
        "This board is private: only callers who know the system password",
        "go on from here. Type it and press {y}Enter{n}.",
        "{t}Each call allows a few tries only.{n}",
        "",
        field_row("{c}Password \u00bb{n}"),
    ]),
    # After a wrong system password and after a wrong command password.
    "BADPASS.ASC": small_box("Wrong password", [
        "That password is not right.",
    ], "{r}"),
    "UNVALID.ASC": full_box("Not validated yet", [
        "",
        "The sysop has not validated your account yet, so you cannot go on",
        "from here. Leave the sysop a message (main menu entry 5), and try",
        "again on a later call.",
        "",
    ]),
    "VALID.ASC": full_box("Validated", [
        "",
        "{g}Your account is validated.{n} Choose {c}Enter the board{n} on the main",
        "menu and type the system password to go on.",
        "",
    ]),
    "THEPASS.ASC": full_box("The system password", [
        "",
        "The system password of this board is:",
        "",
        "        {y}" + SYSTEM_PASSWORD,
        "",
        "Please keep it to yourself; each caller is given it once.",
        "",
    ]),
    "NOTAVA.ASC": full_box("Not available", [
        "",
        "Sorry, that service is not available at the moment.",
        "Please try again on a later call.",
        "",
    ]),
    # Shown below a menu, where the cursor may still be inside the menu's
    # box (a highlight menu leaves it on the chosen entry): so it takes its
    # own place below both sample menus.
    "NOACCESS.ASC": small_box("No access", [
        "Your security level is too low for that menu entry.",
    ], "{r}", first=ESC + "[19;1H"),
    "CMDPASS.ASC": full_box("Command password", [
        "",
        "This menu entry has a password of its own.",
        "Type it and press {y}Enter{n}; you get one try each time.",
        "",
        "",
        field_row("{c}Password \u00bb{n}"),
    ]),
    "HELP.TXT": full_box("Help", [
        "",
        "{c}Number menus{n}      type the number of an entry and press {y}Enter{n}.",
        "{c}Highlight menus{n}   move with the arrow keys, choose with {y}Enter{n}.",
        "",
        "{y}Enter the board{n}   validated callers type the system password.",
        "{y}Validation{n}        shows whether the sysop has validated you.",
        "{y}Page the sysop{n}    rings for the sysop; say why you are paging.",
        "{y}Message{n}           up to ten lines for the sysop: {h}/s{n} on a line of",
        "                  its own saves early, {h}/a{n} throws the message away.",
        "{y}System password{n}   validated callers may ask for it once.",
        "{y}Hang up{n}           ends the call.",
        "",
        "{t}Stay idle too long and Lintelgard warns you, then hangs up.{n}",
    ]),

    # Paging the sysop.
    "NOPAGE.ASC": full_box("Paging not allowed", [
        "",
        "Only validated callers may page the sysop.",
        "Leave a message instead, or ask to be validated.",
        "",
    ]),
    "SYNOTAVA.ASC": small_box("Sysop away", [
        "The sysop is not at the keyboard right now.",
        "Please leave a message instead.",
    ]),
    "NOBUG.ASC": small_box("That's enough for now", [
        "You have reached this call's limit for that.",
        "Please give the sysop a rest!",
    ], "{r}"),
    "WHYPAGE.ASC": full_box("Page the sysop", [
        "",
        "Tell the sysop in one line why you are paging (70 characters).",
        "",
    ]),
    "PAGING.ASC": full_box("Paging the sysop", [
        "",
        "Ringing the sysop's keyboard - please wait. If the sysop is",
        "there, a chat opens by itself.",
        "",
    ]),
    "NOANSWER.ASC": full_box("No answer", [
        "",
        "The sysop did not answer this time.",
        "",
    ]),
    "XTRATIME.ASC": full_box("Still waiting", [
        "",
        "The sysop may still answer: waiting a little longer",
        "(one dot a second).",
        "",
    ]),

    # Chat.
    # Shown twice: above the chat-password prompt, and again when the chat
    # opens; so it invites no typing until the chat is open.
    "ENTCHAT.ASC": full_box("Chat with the sysop", [
        "The sysop is opening a chat and types the chat password below;",
        "there is nothing for you to type yet. Once the chat is open, what",
        "you type goes to the sysop, who ends it.",
    ]),
    "ENDCHAT.ASC": small_box("Chat ended", [
        "The sysop has closed the chat. Back to Lintelgard.",
    ]),

    # Messages to the sysop.
    "GMAIL.ASC": full_box("Message to the sysop", [
        "Up to ten lines of 70 characters. On a line of its own,",
        "{h}/s{n} saves the message early and {h}/a{n} throws it away.",
    ]),
    "ABORTMES.ASC": small_box("Message aborted", [
        "Nothing was sent.",
    ], "{r}"),
    "SENTMES.ASC": small_box("Message saved", [
        "Thank you - the sysop will read it soon.",
    ], "{g}"),

    # The system-password request.
    "ALREADY.ASC": small_box("Already given", [
        "You were given the system password on an earlier call.",
    ]),

    # A screen of the information menu ("@" entry); it clears for itself.
    "ABOUT.ASC": full_box("About this board", [
        "",
        "This is the sample installation of Lintelgard, the front door of",
        "the board. Every screen, menu and prompt you see is a text file the",
        "sysop edits in the door's home directory:",
        "",
        two_columns("{c}menu/MAIN.CMD{n} + {c}MAIN.INP", "the main menu (numbers)"),
        two_columns("{c}menu/INFO.CMD{n} + {c}INFO.XY{n} + {c}INFO.ASC", "this menu (highlight)"),
        two_columns("{c}*.ASC{n}, {c}HELP.TXT", "the door's screens"),
        two_columns("{c}STRINGS.DAT", "the prompts"),
        "",
    ], first=CTRL_A + "l" + HOME),
}

# Shown by the door's command interpreter ("type error.ans") when the host
# did not set SBBSNODE and SBBSNNUM; no Ctrl-A codes work here.
SCREENS["error.ans"] = small_box("Lintelgard", [
    "{r}Lintelgard must be started by the BBS.{n}",
    "SBBSNODE (the node directory) and SBBSNNUM (the node",
    "number) are not set, so there is no caller to serve.",
])

# Ctrl-A S: the door looks at the host's node flags there, so waiting
# messages appear and a node the host interrupts ends at every menu and
# password prompt. On a line of its own below the box.
NODE_FLAGS = CTRL_A + "s"
for _name in ("SYSPASS.ASC", "CMDPASS.ASC"):
    SCREENS[_name].append(NODE_FLAGS)

# Where the typed password goes on SYSPASS.ASC and CMDPASS.ASC.
FIELD_ROW, FIELD_COLUMN, FIELD_WIDTH = 10, 25, 30

# ---------------------------------------------------------------------------
# Menus. Each entry: (level, password, command, fields 4 to 7, label).

NO_PW = "%NO_PW%"

MAIN_MENU = [
    (0, NO_PW, "*LOGIN", "", "Enter the board (system password)"),
    (0, NO_PW, "*CHECK_V_STAT", "", "Check my validation status"),
    (0, NO_PW, "~info", "", "Information menu"),
    (0, NO_PW, "*PAGE_SYSOP", "", "Page the sysop"),
    (0, NO_PW, "*SEND_SYSOP_MESSAGE", "", "Leave the sysop a message"),
    (0, NO_PW, "*GET_SYS_PW", "", "Ask for the system password"),
    (0, NO_PW, "*HELP", "", "Help"),
    (0, NO_PW, "*HANGUP", "", "Hang up"),
    (0, COMMAND_PASSWORD, "*EXIT", "", "Sysop's way in {t}(command password){n}"),
]

INFO_MENU = [
    (0, NO_PW, "&bulletins/news.txt", "", "News bulletin"),
    (0, NO_PW, "@ABOUT.ASC", "", "About this board"),
    (0, NO_PW, "#doors/sysinfo.sh", "", "Date and uptime"),
    (0, NO_PW, "!true", "doors hello.sh %NO_DROP_FILE%", "The hello door"),
    (50, NO_PW, "&bulletins/staff.txt", "", "Staff notes (level 50)"),
    (0, NO_PW, "~main", "", "Back to the main menu"),
]

# The highlight menu's entries: column and first row, one row apart.
INFO_COLUMN, INFO_ROW, INFO_WIDTH = 8, 7, 30
INFO_NORMAL = ESC + "[0;36m"
INFO_HIGHLIGHT = ESC + "[0;1;37;44m"


def cmd_file(entries):
    lines = [str(len(entries))]
    for level, pw, command, rest, _ in entries:
        lines.append(" ".join(x for x in (str(level), pw, command, rest) if x))
    return lines


def main_inp():
    body = [""]
    for i, entry in enumerate(MAIN_MENU, 1):
        body.append("   {y}%d{b} \u00b7 {n}%s" % (i, entry[4]))
    body.append("")
    body.append("{t}Type a number and press Enter. New here? Try 7, then 2.{n}")
    # Ctrl-A L: a clean screen also when the menu is shown again after a
    # wrong choice.
    return full_box("Main menu", body, first=CTRL_A + "l" + HOME)


def info_asc():
    body = ["", ""]  # rows 5 and 6
    notes = [
        "{t}Move:{n}   arrow keys",
        "{t}Choose:{n} Enter",
        "",
        "{t}Entries a caller may not use",
        "{t}show the no-access screen.",
        "",
    ]
    for note in notes:  # rows 7 to 12: the entries on the left
        body.append(" " * (INFO_COLUMN - 5 - MARGIN + INFO_WIDTH + 4) + note)
    body += ["", "{t}Back to the main menu with the last entry.{n}"]
    return full_box("Information menu", body)


def info_xy():
    lines = [
        INFO_NORMAL + " <- line 1: the attribute of entries not selected",
        INFO_HIGHLIGHT + " <- line 2: the attribute of the selected entry",
    ]
    for k, entry in enumerate(INFO_MENU):
        lines.append("%d %d" % (INFO_COLUMN, INFO_ROW + k))
        # The door drops each text line's last character: "|" marks the end.
        lines.append((" " + entry[4]).ljust(INFO_WIDTH) + "|")
    return lines


MENUS = {
    "menu/MAIN.CMD": cmd_file(MAIN_MENU),
    "menu/MAIN.INP": main_inp(),
    "menu/INFO.CMD": cmd_file(INFO_MENU),
    "menu/INFO.XY": info_xy(),
    "menu/INFO.ASC": info_asc(),
}
for _name in ("menu/MAIN.INP", "menu/INFO.ASC"):
    MENUS[_name].append(NODE_FLAGS)

# ---------------------------------------------------------------------------
# STRINGS.DAT: prompt n is line n. Ctrl-A codes: h bright, n normal,
# c y r g w colours, and so on.


def a(text):
    """Ctrl-A codes written as ^x."""
    return re.sub(r"\^(.)", lambda m: CTRL_A + m.group(1), text)


STRINGS = [
    "; STRINGS.DAT - the prompts of Lintelgard: prompt n is line n.",
    "; Lines 1-5, 24 and 25 are not read. Colour codes: Ctrl-A followed by",
    "; h (bright), n (normal), k r g y b m c w (colours), 0-7 (backgrounds),",
    "; p (pause), l (clear). Line 21 is the password mask, 29 the blank that",
    "; erases a masked character.",
    a("^n^hLeave the sysop a message instead? ^c(y/n)^w: ^n"),           # 6
] + [
    a("^n^c%2d^h^b>^n " % k) for k in range(1, 11)                     # 7-16
] + [
    a("^n^hSave it? ^c(y)^wes, ^c(c)^wancel, or Enter to write it again: ^n"),  # 17
    a("^n^hChat password: ^n"),                                          # 18
    a("^n^b[^hPress any key^n^b]^n"),                                    # 19
    a("^h^y Ring!^n"),                                                   # 20
    "*",                                                                 # 21
    a("^n^hYour choice^c: ^n"),                                          # 22
    a("^n^h^rThat is not on the menu - try again.^n"),                   # 23
    "; line 24 is not read",                                             # 24
    "; line 25 is not read",                                             # 25
    a("^n^hReason^c: ^n"),                                               # 26
    a("^n^cYou are paging because^h: ^n"),                               # 27
    a("^n^hLeave the sysop a message? ^c(y/n)^w: ^n"),                   # 28
    " ",                                                                 # 29
    a("^n^c-- more -- ^hEnter^n^c: next page, ^hX^n^c: stop ^n"),        # 30
    a("^n^c-- end -- ^hEnter^n^c: back to the menu ^n"),                 # 31
    a("^h^b.^n"),                                                        # 32
]
assert len(STRINGS) == 32

# ---------------------------------------------------------------------------
# data.cfg, by physical line. Integer setting n stands on line n + 1.

DATA_CFG = [
    "",                    # 1 command run after every external program (none)
    "../exec",             # 2 the host's program dir: receives hangup.bin
    "; lines 4-9: time-outs (input, pause, help), time limit, pages, chat colour",
    "180",                 # 4 idle time-out of input and menu keys
    "120",                 # 5 idle time-out of the key pause
    "300",                 # 6 idle time-out of the help pause
    "1800",                # 7 seconds a call may take
    "3",                   # 8 pages per call
    "33",                  # 9 chat echo colour (30-37)
    SYSTEM_PASSWORD,       # 10 the system password
    "3",                   # 11 password tries per call
    "20",                  # 12 the lowest validated level
    "../logs",             # 13 activity log directory
    "0",                   # 14 log every screen shown
    "1",                   # 15 messages to the sysop open
    "../msgs",             # 16 message directory
    "3",                   # 17 messages per call
    "; lines 19-24: carrier, chat password, case, pass-through, its level, pw list",
    "1",                   # 19 carrier watch
    CHAT_PASSWORD,         # 20 chat password
    "0",                   # 21 exact case (0: passwords typed in any case)
    "1",                   # 22 pass-through: 0 on, 1 off
    "90",                  # 23 pass-through level
    "1",                   # 24 GET_SYS_PW keeps its list
    "; lines 26-27: menu directory, rings per page",
    "menu",                # 26 menu directory
    "5",                   # 27 rings per page: with line 38, about 20 s to answer
    "; lines 29-34: page when away, quiet rings (2), style, tone arg, offer message",
    "1",                   # 29 page while the sysop is away
    "0",                   # 30 quiet rings while available
    "0",                   # 31 quiet rings while away
    "1",                   # 32 page style: 1 bell
    "1000",                # 33 argument of the tone program
    "1",                   # 34 offer a message after an unanswered page
    "; lines 36-43: COMMAND, Ctrl-B, bell pause, extra time x2, password, root, mail",
    "0",                   # 36 COMMAND menu entry drops to a shell
    "1",                   # 37 Ctrl-B boots the caller
    "4000",                # 38 pause after each bell, ms (5 rings of 4 s)
    "0",                   # 39 extra time after an unanswered page
    "10",                  # 40 length of the extra time, seconds
    "1",                   # 41 a system password is required
    "..",                  # 42 the host's root (its data/mail is the mail base)
    "2",                   # 43 message delivery: 2 file only
]
# The door reads no line after 43: Lintelgard's own settings are in
# lintelgard.conf, written by hand.
assert len(DATA_CFG) == 43

OTHER_FILES = {
    "USECRYPT.DAT": b"0\r\n",
    "usercnt.dat": b"0",
    "blank.bin": b"BLANK\r\n",
    "tnt.bin": b"HANGUP\r\n",
}


def encode(rows):
    data = b""
    for row in rows:
        if "\n" in row or "\r" in row:
            raise ValueError("line end inside a row: %r" % row)
        if len(visible(row)) > MAX_COLUMNS:
            raise ValueError("row wider than %d columns: %r" % (MAX_COLUMNS, visible(row)))
        data += row.encode("cp437") + b"\r\n"
    return data


def check_field(name, rows):
    row = visible(rows[FIELD_ROW - 1])
    free = row[FIELD_COLUMN - 1:FIELD_COLUMN - 1 + FIELD_WIDTH]
    if len(row) < FIELD_COLUMN + FIELD_WIDTH or free.strip():
        raise ValueError("%s: row %d, column %d is not free" % (name, FIELD_ROW, FIELD_COLUMN))


def check_info_layout(rows):
    for k in range(len(INFO_MENU)):
        row = visible(rows[INFO_ROW + k - 1])
        if row[INFO_COLUMN - 1:INFO_COLUMN - 1 + INFO_WIDTH].strip():
            raise ValueError("INFO.ASC: entry %d would cover text" % (k + 1))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "sample")
    check_field("SYSPASS.ASC", SCREENS["SYSPASS.ASC"])
    check_field("CMDPASS.ASC", SCREENS["CMDPASS.ASC"])
    check_info_layout(MENUS["menu/INFO.ASC"])

    files = {}
    for name, rows in list(SCREENS.items()) + list(MENUS.items()):
        files[name] = encode(rows)
    files["STRINGS.DAT"] = encode(STRINGS)
    files["data.cfg"] = encode(DATA_CFG)
    files.update(OTHER_FILES)

    for name, data in sorted(files.items()):
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    print("wrote %d files into %s" % (len(files), os.path.normpath(out)))


if __name__ == "__main__":
    main()
