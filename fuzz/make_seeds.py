#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/TARGET/) from the
sample installation and the cases the tests use. Run it again after the
sample changes; libFuzzer adds what it finds beside these seeds."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "sample")
SEP = b"\n----8<----\n"


def sample(name):
    with open(os.path.join(SAMPLE, name), "rb") as f:
        return f.read()


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def drop_file(level=b"20", terminal=b"Y", names=(), tail=True, eol=b"\r\n",
              ctrl=b"@ROOT@/ctrl/", data=b"@ROOT@/data/", user=b"Test Caller"):
    lines = [user, b"Lintelgard BBS", b"The Sysop", b"", ctrl, data, b"4", b"1", b"3600",
             terminal, b"24", b"0", level, b"", b"", b"N", b"1", b"", b"1", b"0", b"0", b"0",
             b"N", b"N"] + [b""] * 6 + [b"0", str(len(names)).encode()] + list(names)
    lines += [b""] * 4 + [b"0"]
    if tail:
        lines += [b"", b"", b"", b"", b"", b"0", b"", b"0", b"", b"", b"TEMP\\", b"", b""]
    return eol.join(lines) + eol


def seeds_drop_file():
    write("drop_file", "plain", drop_file())
    write("drop_file", "intrsbbs", drop_file() + SEP + b"1234\r\n")
    write("drop_file", "mono_lf", drop_file(terminal=b"M", eol=b"\n"))
    write("drop_file", "programs", drop_file(names=(b"LINTELGARD", b"  DOOR2  "), tail=False))
    write("drop_file", "relative_dirs", drop_file(ctrl=b"..\\ctrl\\", data=b".\\..\\data"))
    write("drop_file", "long_fields", drop_file(user=b"N" * 90, level=b"99999"))
    write("drop_file", "missing_ctrl", drop_file(ctrl=b"@ROOT@/nowhere/"))
    write("drop_file", "short", b"Caller\r\nBBS\r\n")


def seeds_settings():
    cfg = sample("data.cfg")
    strings = sample("STRINGS.DAT")
    secret = b"1\r\n2\r\nSECRET-PASSWORD\r\n" + b"x" * 300 + b"SECRET\r\n70000\r\n"
    # kind, line, bound/width, flags
    for i, (hdr, text) in enumerate([
        (bytes([0, 6, 200, 0]), cfg),      # cfg_int: time limit
        (bytes([0, 10, 9, 1]), cfg),       # cfg_int, concealed, value above its bound
        (bytes([1, 10, 30, 1]), cfg),      # cfg_str: the system password, concealed
        (bytes([1, 10, 4, 1]), cfg),       # too long, concealed report
        (bytes([1, 13, 4, 0]), cfg),       # too long, plain report
        (bytes([1, 2, 40, 2]), cfg),       # through the encryption wrapper
        (bytes([2, 4, 8, 1]), secret),     # home_int beyond its bound, concealed
        (bytes([3, 3, 10, 1]), secret),    # home_str, concealed
        (bytes([3, 5, 50, 1]), secret),    # a passed line too long, concealed
        (bytes([4, 12, 100, 0]), drop_file()),
        (bytes([5, 1, 25, 0]), drop_file()),
        (bytes([6, 19, 0, 4]), strings),   # prompts
        (bytes([6, 22, 0, 4]), strings),
        (bytes([6, 1, 0, 4]), b"\x01h\x01r\x01" + bytes([200]) + b"x\x01p\x01l\x01n\x01Q\x01\r\n"),
    ]):
        write("settings", "seed%02d" % i, hdr + text)


def seeds_menus():
    main_cmd, main_inp = sample("menu/MAIN.CMD"), sample("menu/MAIN.INP")
    info_cmd, info_xy, info_asc = (sample("menu/INFO.CMD"), sample("menu/INFO.XY"),
                                   sample("menu/INFO.ASC"))
    for i, keys in enumerate([b"1\r", b"3\r", b"9\rbackstage\r", b"9\rwrong\r ", b"42\r", b""]):
        write("menus", "inp%d" % i, SEP.join([main_cmd, main_inp, b"", b"", keys]))
    for i, keys in enumerate([b"\r", b"\x1b[B\x1b[B\r", b"3", b"\x1b[A\r", b"jjk\r"]):
        write("menus", "xy%d" % i, SEP.join([info_cmd, b"", info_xy, info_asc, keys]))
    externals = (b"4\r\n0 %NO_PW% !true doors hello.sh XTRN.DAT @ROOT@/node1/copy.dat\r\n"
                 b"0 %NO_PW% #del *.* > nul\r\n0 pw ~other\r\n0 %NO_PW% &..\\data.cfg\r\n")
    write("menus", "externals", SEP.join([externals, b"{MAIN}", b"", b"", b"1\r2\r3\rpw\r4\r"]))
    write("menus", "bad_cmd", SEP.join([b"x\r\n*LOGIN\r\n\r\n", b"{MAIN}", b"", b"", b"1\r"]))
    write("menus", "both", SEP.join([main_cmd, main_inp, info_xy, info_asc, b"1\r"]))


def seeds_screens():
    for i, name in enumerate(["ABOUT.ASC", "SYSPASS.ASC", "HELP.TXT", "PAGING.ASC", "error.ans"]):
        write("screens", "sample%d" % i, bytes([3 | 4, 24]) + sample(name))
    codes = b"".join(b"\x01" + bytes([c]) + b"x" for c in b"hinplrgybmcwkKRGYBMCW01234567\x80\xcf\x01")
    write("screens", "codes", bytes([3, 24]) + codes + SEP + b"  ")
    write("screens", "lines", bytes([1, 5]) + b"line\n" * 40 + SEP + b" " * 10)
    write("screens", "plain", bytes([0, 0]) + b"\x1b[2J\x01hplain\x1a after eof")


def seeds_paths():
    for i, p in enumerate([b"C:\\SBBS\\NODE1\\XTRN.DAT", b"c:\\sbbs\\ctrl\\node.dab",
                           b"..\\menu\\main.cmd", b"\\SBBS\\DATA\\USER\\..\\USER\\NAME.DAT",
                           b"D:Doors\\x", b"/srv/bbs/node1/../xtrn.dat", b"menu/MAIN.CMD",
                           b"C:", b"C:.", b"\\\\\\", b"Z:\\a\\.\\b\\..\\..\\..\\c", b""]):
        write("paths", "path%02d" % i, b"\x00" + p)
    for k in range(5):
        write("paths", "case%d" % k, bytes([1 + 2 * k]) + b"\xa5\x5a\xff\x0f")


def seeds_command():
    for i, line in enumerate([b"copy data.cfg 1.CFG /y > nul", b"del 1.CFG > NUL",
                              b"ren lgiosys.001 rlock.exe > NUL",
                              b"rlock /d 1.CFG crypt.tmp /Klgiosys.002 > NUL",
                              b"type error.ans", b"cd\\", b"cd..", b"C:", b"command",
                              b"\"/srv/my bbs/tone/tone\" +1000", b"doors/sysinfo.sh",
                              b"sort < in.txt >> out.txt", b"echo \"a > b\" > \"c d\"",
                              b"\t  ", b">", b"<<>>\"\""]):
        write("command", "line%02d" % i, line + SEP + b"/srv/my bbs/x")


def seeds_telnet():
    IAC = 255
    script = bytes([4 * 5, *b"hello", 1, 1, 1 + 4, 3, 2 + 4 * 3, 24, 1, 0, 0, 3, 3 + 4 * 5])
    write("telnet", "script", b"\x00" + script)
    write("telnet", "script_cr", b"\x00" + bytes([4 * 7]) + b"ab\r\ncd\r\x00e\xff")
    write("telnet", "send", b"\x01" + b"text \xff\xff\xfe\r\n\x00")
    write("telnet", "send_lines", b"\x02" + b"a\nb\r\nc\n\n\xff\r")
    raw = bytes([IAC, 251, 1, IAC, 253, 3, IAC, 250, 24, 0, 65, IAC, 240, 104, 105, 13, 10,
                 IAC, IAC, IAC, 250, 86, IAC, 240, 120])
    write("telnet", "raw", b"\x03" + raw)
    write("telnet", "raw_unterminated_sb", b"\x03" + bytes([IAC, 250, 31]) + b"\x00" * 200)


def frame(t, payload):
    return bytes([t, len(payload) & 255, len(payload) >> 8]) + payload


def seeds_mirror():
    screen = sample("ABOUT.ASC")
    hostile = (b"\x1b]0;title\x07\x1b]52;c;Y2xpcA==\x1b\\\x1bc\x1b[1;10r\x1b[6n\x1b[?1049h"
               b"\x1bP+q\x1b\\\x9b31m\x0c\x7f\x01\x1b[" + b"9" * 40 + b"m")
    status = b"Test Caller\xb3 20 \xb3\x07\x1b[2J" + b"\x00" * 60
    write("mirror", "screen", bytes([25, 80]) + frame(2, screen) + SEP + b"hello\x1c\x1dgone")
    write("mirror", "hostile", bytes([25, 80]) + frame(2, hostile) + frame(1, status) + SEP)
    write("mirror", "frames", bytes([40, 132]) + frame(3, b"\xd0\x07") + frame(3, b"\x00\x00") +
          frame(4, b"\x01") + frame(5, b"") + frame(2, b"\x1b[") + frame(2, b"?25lx") +
          frame(9, b"??") + b"\x02\x10" + SEP + b"\x1c")


def pairs(keys, gap=0x05):
    """Keys typed gap x 400 ms apart."""
    out = b""
    for c in keys:
        out += bytes([gap, c])
    return out


def seeds_visit():
    L20, L10, L255 = b"\x02", b"\x01", b"\x06"
    write("visit", "login", L20 + pairs(b"1\ropensesame\r"))
    write("visit", "wrong_passwords", L20 + pairs(b"1\rwrong\r 1\rbad\r 1\rno\r "))
    write("visit", "unvalidated", L10 + pairs(b"1\r 2\r 6\r"))
    write("visit", "info_menu", L20 + pairs(b"3\r") + pairs(b"\x1b[B\x1b[B\r\r", 0x03))
    write("visit", "page_and_message", L20 + pairs(b"4\rwhy\r") + bytes([0x2f, 0x20]) +
          pairs(b"y\rhello sysop\r/s\r"))
    write("visit", "get_password", L20 + pairs(b"6\rTester\r "))
    write("visit", "help_hangup", L20 + pairs(b"7\r  8\r"))
    write("visit", "exit_backstage", L20 + pairs(b"9\rbackstage\r"))
    write("visit", "sysop_chat", L20 + bytes([0x45, 0x14]) + pairs(b"chat\r") +
          pairs(b"hi there\r") + bytes([0x45, 0x1b]))
    write("visit", "idle", L20 + bytes([0x2f, 0x20, 0x2f, 0x20, 0x3f, 0x20]))
    write("visit", "drop", L20 + pairs(b"1\rope") + bytes([0x81, 0]))
    write("visit", "pass_through", L255)


def seeds_rlock():
    cfg = sample("data.cfg")
    write("rlock", "roundtrip", b"\x02\x00\x00\x00" + cfg)
    write("rlock", "roundtrip_empty", b"\x02\x00\x00\x00")
    write("rlock", "roundtrip_chunks", b"\x02\x00\x00\x00" + b"x" * (64 * 1024 + 7))
    write("rlock", "flipped_magic", b"\x01\x00\x03\x40" + cfg)
    write("rlock", "flipped_tag", b"\x01\x01\x40\x01" + cfg)
    write("rlock", "cut", b"\x01\x00\x30\x00" + cfg)
    write("rlock", "other_key", b"\x00LGRLOCK\x01" + bytes(range(24)) + b"\x00" * 60)
    write("rlock", "other_format", b"\x00LGRLOCK\x02" + b"\x00" * 40)
    write("rlock", "plain_file", b"\x00" + cfg)


def main():
    for f in (seeds_drop_file, seeds_settings, seeds_menus, seeds_screens, seeds_paths,
              seeds_command, seeds_telnet, seeds_mirror, seeds_visit, seeds_rlock):
        f()


if __name__ == "__main__":
    sys.exit(main())
