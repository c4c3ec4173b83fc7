#!/usr/bin/env python3
"""Renders a terminal capture with ANSI colours to a PNG.

    scripts/render-ansi.py CAPTURE.ans OUT.png [--cols 80] [--rows 25]
                           [--cursor COL,ROW]

CAPTURE is UTF-8 text as `tmux capture-pane -e -p` writes it: one line per
row, colours as SGR sequences (ESC [ ... m). The picture is a grid of
COLS x ROWS cells in DejaVu Sans Mono, coloured with the classic 16-colour
VGA palette on black, the way a caller's DOS-style terminal shows the door.
Bold is drawn as the bright colour, as on a VGA text screen. --cursor draws
an underline cursor at a 0-based cell. Needs Debian's python3-pil and
fonts-dejavu-core.
"""

import argparse
import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_PATHS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
]
FONT_SIZE = 20

# The VGA text-mode palette, in ANSI order: black, red, green, yellow (brown),
# blue, magenta, cyan, white; then the bright ones.
VGA = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
DEFAULT_FG = 7
DEFAULT_BG = 0


def xterm256(n):
    """An xterm 256-colour index as RGB; 0-15 are the VGA colours."""
    if n < 16:
        return VGA[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return (steps[n // 36], steps[(n // 6) % 6], steps[n % 6])
    v = 8 + 10 * (n - 232)
    return (v, v, v)


class Pen:
    """The current attributes. A colour is an index 0-15 or an RGB tuple."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = DEFAULT_FG
        self.bg = DEFAULT_BG
        self.bold = False
        self.reverse = False

    def apply(self, params):
        codes = [int(p) if p.isdigit() else 0 for p in re.split("[;:]", params)] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c in (2, 22):
                self.bold = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif c == 39:
                self.fg = DEFAULT_FG
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif c == 49:
                self.bg = DEFAULT_BG
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c in (38, 48) and i + 1 < len(codes):
                colour = None
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    colour = codes[i + 2] if codes[i + 2] < 16 else xterm256(codes[i + 2])
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    colour = tuple(codes[i + 2:i + 5])
                    i += 4
                if colour is not None:
                    if c == 38:
                        self.fg = colour
                    else:
                        self.bg = colour
            # Anything else (italic, underline, blink, ...) does not change
            # the picture.
            i += 1

    def colours(self):
        fg, bg = self.fg, self.bg
        if isinstance(fg, int):
            fg = VGA[fg + 8 if self.bold and fg < 8 else fg]
        if isinstance(bg, int):
            bg = VGA[bg]
        return (bg, fg) if self.reverse else (fg, bg)


# An escape sequence: CSI (ESC [ params final), OSC (ESC ] ... BEL or ST), a
# character-set designation (ESC ( B), or a two-byte ESC x.
ESCAPE = re.compile(
    r"\x1b(?:\[([0-9;:?<=>]*)[ -/]*([@-~])|\][^\x07\x1b]*(?:\x07|\x1b\\)|[()*+].|[@-Z\\-_])")


def parse(text, cols, rows):
    """The capture as a rows x cols grid of (char, fg, bg)."""
    pen = Pen()
    blank = (" ",) + pen.colours()
    grid = [[blank] * cols for _ in range(rows)]
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for row, line in enumerate(lines[:rows]):
        col = 0
        pos = 0
        while pos < len(line):
            m = ESCAPE.match(line, pos)
            if m:
                if m.group(2) == "m":
                    pen.apply(m.group(1))
                pos = m.end()
                continue
            ch = line[pos]
            pos += 1
            if ch in "\r\x00" or ord(ch) < 0x20:
                continue
            if col < cols:
                grid[row][col] = (ch,) + pen.colours()
            col += 1
    return grid


# The line drawing characters of CP437: (up, down, left, right), each 0 for
# no line, 1 for a single line, 2 for a double line.
BOX = {
    "─": (0, 0, 1, 1), "│": (1, 1, 0, 0), "┌": (0, 1, 0, 1), "┐": (0, 1, 1, 0),
    "└": (1, 0, 0, 1), "┘": (1, 0, 1, 0), "├": (1, 1, 0, 1), "┤": (1, 1, 1, 0),
    "┬": (0, 1, 1, 1), "┴": (1, 0, 1, 1), "┼": (1, 1, 1, 1),
    "═": (0, 0, 2, 2), "║": (2, 2, 0, 0), "╔": (0, 2, 0, 2), "╗": (0, 2, 2, 0),
    "╚": (2, 0, 0, 2), "╝": (2, 0, 2, 0), "╠": (2, 2, 0, 2), "╣": (2, 2, 2, 0),
    "╦": (0, 2, 2, 2), "╩": (2, 0, 2, 2), "╬": (2, 2, 2, 2),
    "╒": (0, 1, 0, 2), "╓": (0, 2, 0, 1), "╕": (0, 1, 2, 0), "╖": (0, 2, 1, 0),
    "╘": (1, 0, 0, 2), "╙": (2, 0, 0, 1), "╛": (1, 0, 2, 0), "╜": (2, 0, 1, 0),
    "╞": (1, 1, 0, 2), "╟": (2, 2, 0, 1), "╡": (1, 1, 2, 0), "╢": (2, 2, 1, 0),
    "╤": (0, 1, 2, 2), "╥": (0, 2, 1, 1), "╧": (1, 0, 2, 2), "╨": (2, 0, 1, 1),
    "╪": (1, 1, 2, 2), "╫": (2, 2, 1, 1),
}
SHADES = {"░": 0.25, "▒": 0.5, "▓": 0.75}


def draw_box(draw, ch, x, y, w, h, fg, bg):
    """Draws a line drawing or block character; False for any other."""
    if ch in SHADES:
        a = SHADES[ch]
        mix = tuple(round(f * a + b * (1 - a)) for f, b in zip(fg, bg))
        draw.rectangle([x, y, x + w - 1, y + h - 1], fill=mix)
        return True
    blocks = {"█": (0, 0, w, h), "▀": (0, 0, w, h // 2), "▄": (0, h // 2, w, h),
              "▌": (0, 0, w // 2, h), "▐": (w // 2, 0, w, h)}
    if ch in blocks:
        x0, y0, x1, y1 = blocks[ch]
        draw.rectangle([x + x0, y + y0, x + x1 - 1, y + y1 - 1], fill=fg)
        return True
    if ch not in BOX:
        return False
    up, down, left, right = BOX[ch]
    t = max(1, round(w / 7))  # stroke width
    d = max(t + 1, round(w / 4))  # distance of a double line's strokes from the middle
    cx, cy = x + w // 2, y + h // 2

    # A stroke is widened by its own width at both ends (within the cell), so
    # that strokes meeting at a corner leave no notch.
    def hline(x0, x1, yy):
        x0, x1 = max(x, min(x0, x1) - t // 2), min(x + w - 1, max(x0, x1) + t - 1 - t // 2)
        draw.rectangle([x0, yy - t // 2, x1, yy - t // 2 + t - 1], fill=fg)

    def vline(y0, y1, xx):
        y0, y1 = max(y, min(y0, y1) - t // 2), min(y + h - 1, max(y0, y1) + t - 1 - t // 2)
        draw.rectangle([xx - t // 2, y0, xx - t // 2 + t - 1, y1], fill=fg)

    def meet(side, other, mid):
        """Where a double arm's stroke on the side of arm `side` stops."""
        if side == 2:
            return mid + d  # inside the corner it makes with that double arm
        if side == 1:
            return mid
        if other == 2:
            return mid - d  # the outside of a corner
        return mid

    vdouble = (up == 2) + (down == 2)
    hdouble = (left == 2) + (right == 2)
    # Each arm runs from the middle to its edge of the cell.
    for weight, edge, sign in ((right, x + w - 1, 1), (left, x, -1)):
        if weight == 1:
            start = cx + sign * (d if vdouble == 2 else -d if vdouble == 1 else 0)
            hline(start, edge, cy)
        elif weight == 2:
            hline(cx + sign * meet(up, down, 0), edge, cy - d)
            hline(cx + sign * meet(down, up, 0), edge, cy + d)
    for weight, edge, sign in ((down, y + h - 1, 1), (up, y, -1)):
        if weight == 1:
            start = cy + sign * (d if hdouble == 2 else -d if hdouble == 1 else 0)
            vline(start, edge, cx)
        elif weight == 2:
            vline(cy + sign * meet(left, right, 0), edge, cx - d)
            vline(cy + sign * meet(right, left, 0), edge, cx + d)
    return True


def render(grid, out, cursor=None):
    font_path = next((p for p in FONT_PATHS if _exists(p)), None)
    if font_path is None:
        sys.exit("render-ansi: DejaVu Sans Mono not found (apt-get install fonts-dejavu-core)")
    font = ImageFont.truetype(font_path, FONT_SIZE)
    ascent, descent = font.getmetrics()
    cell_w = round(font.getlength("M"))
    cell_h = ascent + descent
    rows, cols = len(grid), len(grid[0])
    img = Image.new("RGB", (cols * cell_w, rows * cell_h), VGA[DEFAULT_BG])
    draw = ImageDraw.Draw(img)
    for r, line in enumerate(grid):
        for c, (ch, fg, bg) in enumerate(line):
            x, y = c * cell_w, r * cell_h
            if bg != VGA[DEFAULT_BG]:
                draw.rectangle([x, y, x + cell_w - 1, y + cell_h - 1], fill=bg)
            if ch == " ":
                continue
            # Box lines and blocks are drawn as shapes filling the cell, so
            # that neighbouring cells join without a seam, as on a VGA screen.
            if not draw_box(draw, ch, x, y, cell_w, cell_h, fg, bg):
                draw.text((x, y), ch, font=font, fill=fg)
    if cursor is not None:
        c, r = cursor
        if 0 <= c < cols and 0 <= r < rows:
            fg = grid[r][c][1]
            x, y = c * cell_w, r * cell_h
            draw.rectangle([x, y + cell_h - 4, x + cell_w - 1, y + cell_h - 2], fill=fg)
    img.save(out)


def _exists(path):
    try:
        with open(path, "rb"):
            return True
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser(description="Renders an ANSI terminal capture to a PNG.")
    ap.add_argument("capture")
    ap.add_argument("png")
    ap.add_argument("--cols", type=int, default=80)
    ap.add_argument("--rows", type=int, default=25)
    ap.add_argument("--cursor", help="COL,ROW (0-based) of an underline cursor to draw")
    args = ap.parse_args()
    with open(args.capture, encoding="utf-8", errors="replace") as f:
        text = f.read()
    cursor = tuple(int(v) for v in args.cursor.split(",")) if args.cursor else None
    render(parse(text, args.cols, args.rows), args.png, cursor)


if __name__ == "__main__":
    main()
