#!/usr/bin/env python3
"""The door's start-up and one arrow key, against their floor.

    bench/startup_bench.py startup [--build DIR] [--pairs N]
    bench/startup_bench.py arrow   [--build DIR]

startup: the real door (release build) on the sample installation, from exec
until its main menu prompt has been written, against a small C++ program
(startup_floor) that reads the same files the door opened and writes what
the door wrote; interleaved pairs, medians of the times. With strace, the
system calls of each up to that point (strace -f -o, counted).

arrow: the door at the sample's highlight menu (main menu entry 3); the
system calls from the read that takes one arrow key (Esc [ B) up to the
next wait for a key that sleeps (a poll of the caller's line with a
time-out), by name; the first look for the next key (a poll without one)
is shown apart.

Both build nothing: point --build at a release build (default build-bench).
"""
import argparse
import collections
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MENU_PROMPT = b"Type a number and press Enter."


def drop_file(bbs):
    """The text of XTRN.DAT for a validated caller on node 1, as lg-host writes it."""
    lines = ["Bench Caller", "Lintelgard host", "The Sysop", "", bbs + "/ctrl/", bbs + "/data/",
             "4", "1", "3600", "Y", "24", "0", "20", "", "", "N", "2", "telnet", "1", "0", "0",
             "0", "N", "N", "", "", "", "", "", "", "0", "0", "", "", "", "", "0", "", "", "", "",
             "", "0", "", "0", bbs + "/exec/"]
    return "".join(line + "\r\n" for line in lines)


def make_bbs(root):
    """The sample installed in root/bbs with a host's node 1; the door's home directory."""
    bbs = os.path.join(root, "bbs")
    subprocess.run([os.path.join(ROOT, "scripts", "install-sample.sh"), bbs], check=True,
                   stdout=subprocess.DEVNULL)
    for d in ("ctrl", "data/USER", "data/MSGS", "node1"):
        os.makedirs(os.path.join(bbs, d), exist_ok=True)
    with open(os.path.join(bbs, "ctrl", "NODE.DAB"), "wb") as f:
        f.write(bytes(4 * 15))
    with open(os.path.join(bbs, "data", "USER", "NAME.DAT"), "wb") as f:
        f.write(b"The Sysop\r\nBench Caller\r\n")
    return bbs


def write_node(bbs):
    """XTRN.DAT anew and no old verdict, as a host leaves the node before each visit."""
    with open(os.path.join(bbs, "node1", "XTRN.DAT"), "w", newline="") as f:
        f.write(drop_file(bbs))
    try:
        os.unlink(os.path.join(bbs, "node1", "LGVERDCT.DAT"))
    except FileNotFoundError:
        pass


class Door:
    """The door on node 1 with pipes for the caller's line, optionally under strace."""

    def __init__(self, build, bbs, trace=None):
        write_node(bbs)
        env = dict(os.environ, SBBSNODE=bbs + "/node1/", SBBSNNUM="1")
        cmd = [os.path.join(build, "lintelgard")]
        if trace:
            cmd = ["strace", "-f", "-qq", "-o", trace] + cmd
        self.out = b""
        self.start = time.perf_counter()
        self.proc = subprocess.Popen(cmd, cwd=os.path.join(bbs, "lintelgard"), env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)

    def expect(self, mark, seconds=20):
        """Reads until mark has been seen after what was seen before; the time it arrived."""
        seen_from = len(self.out)
        until = time.perf_counter() + seconds
        fd = self.proc.stdout.fileno()
        while self.out.find(mark, seen_from) < 0:
            left = until - time.perf_counter()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError("the door did not show %r" % mark)
            chunk = os.read(fd, 65536)
            if not chunk:
                raise RuntimeError("the door ended before %r" % mark)
            self.out += chunk
        return time.perf_counter()

    def settle(self, quiet=0.5):
        """Reads until nothing has come for quiet seconds."""
        fd = self.proc.stdout.fileno()
        while select.select([fd], [], [], quiet)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            self.out += chunk

    def type(self, keys):
        self.proc.stdin.write(keys)
        self.proc.stdin.flush()

    def end(self):
        """Hangs up (the line closes) and waits for the door."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        self.settle(0.2)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def trace_lines(path):
    """The system calls of a strace -f -o file, in order: (pid, name, text)."""
    calls = []
    with open(path, errors="replace") as f:
        for line in f:
            m = re.match(r"(\d+)\s+(<\.\.\. )?(\w+)", line)
            if not m or line.startswith(m.group(1) + " +++") or "--- SIG" in line:
                continue
            if m.group(2):  # "<... read resumed>" finishes a call already counted
                continue
            calls.append((m.group(1), m.group(3), line.rstrip("\n")))
    return calls


def is_key_wait(call):
    """True for a wait on the caller's line (standard input, fd 0)."""
    _, name, text = call
    if name in ("poll", "ppoll"):
        return "fd=0," in text
    if name in ("read", "pselect6", "select"):
        return re.search(r"\w+\(0,", text) is not None
    return False


def is_blocking_wait(call):
    """True for a wait on the caller's line that sleeps (a poll with a time-out)."""
    _, name, text = call
    if name in ("poll", "ppoll"):
        m = re.search(r"\], \d+, (-?\d+)\)", text)
        return "fd=0," in text and (m is None or m.group(1) != "0")
    return is_key_wait(call)


def opened_files(calls):
    """The regular files the door opened and read, in order, once each."""
    files = []
    for _, name, text in calls:
        if name != "openat":
            continue
        m = re.search(r'openat\([^,]+, "([^"]+)", ([^)]*)\) = (\d+)', text)
        if not m or "O_DIRECTORY" in m.group(2) or "O_WRONLY" in m.group(2):
            continue
        path = m.group(1)
        if path.startswith(("/etc/", "/lib", "/usr/", "/proc/", "/sys/", "/dev/")):
            continue
        if path not in files:
            files.append(path)
    return files


def written_files(calls):
    """The files the door wrote, in order: ("--replace", target) for a file put in
    place by a rename, ("--append", path) for one appended to."""
    writes = []
    for _, name, text in calls:
        m = None
        if name == "rename":
            m = re.search(r'rename\("[^"]+", "([^"]+)"\) = 0', text)
            kind = "--replace"
        elif name == "openat" and "O_APPEND" in text:
            m = re.search(r'openat\([^,]+, "([^"]+)", [^)]*\) = \d+', text)
            kind = "--append"
        if m and (kind, m.group(1)) not in writes:
            writes.append((kind, m.group(1)))
    return writes


def prepare_floor_writes(writes, existed):
    """Each floor target (the door's file with .floor added) as the door found its
    file: there when the door's was there before the visit, else not."""
    for kind, path in writes:
        target = path + ".floor"
        if kind == "--replace" and existed[path]:
            if not os.path.exists(target):
                with open(target, "wb") as f:
                    f.write(b"old\r\n")
        elif kind == "--replace" and os.path.exists(target):
            os.unlink(target)


def run_startup(args):
    build = os.path.abspath(args.build)
    floor = os.path.join(build, "bench", "startup_floor")
    have_strace = shutil.which("strace") is not None
    with tempfile.TemporaryDirectory(prefix="lg-startup-") as root:
        bbs = make_bbs(root)
        home = os.path.join(bbs, "lintelgard")

        # One traced visit tells which files the door reads and what it writes,
        # after a first visit has left the node as every later one finds it
        # (hangup.bin, the day's log and the node's own records there).
        d = Door(build, bbs)
        d.expect(MENU_PROMPT)
        d.settle(0.3)
        d.end()
        door_calls = None
        files = []
        if have_strace:
            trace = os.path.join(root, "door.trace")
            d = Door(build, bbs, trace)
            d.expect(MENU_PROMPT)
            d.settle(0.5)
            d.end()
            calls = trace_lines(trace)
            upto = next((i for i, c in enumerate(calls) if is_key_wait(c)), len(calls))
            door_calls = calls[:upto]
            files = [os.path.join(home, f) if not f.startswith("/") else f
                     for f in opened_files(door_calls)]
            writes = [(k, os.path.normpath(os.path.join(home, f))) for k, f in
                      written_files(door_calls)]
        else:
            writes = []
            print("startup: strace is not installed (apt install strace): no system call "
                  "counts; the floor reads every file of the sample's home directory instead")
            for dirpath, _, names in os.walk(home):
                files += [os.path.join(dirpath, n) for n in sorted(names)]
        d = Door(build, bbs)
        d.expect(MENU_PROMPT)
        d.settle(0.3)
        d.end()
        screen = os.path.join(root, "screen.out")
        with open(screen, "wb") as f:
            f.write(d.out[:d.out.find(MENU_PROMPT) + len(MENU_PROMPT)])
        floor_cmd = [floor, screen] + files
        # The second floor also makes the door's file writes, each on a file
        # of its own beside the door's, found as the door finds its file.
        write_node(bbs)
        existed = {path: os.path.exists(path) for _, path in writes}
        floor_w_cmd = [floor, screen] + [a for k, path in writes
                                         for a in (k, path + ".floor")] + files

        door_ms, floor_ms, floor_w_ms = [], [], []
        for _ in range(args.pairs):
            d = Door(build, bbs)
            t = d.expect(MENU_PROMPT)
            door_ms.append((t - d.start) * 1000)
            d.end()
            for cmd, times in ((floor_cmd, floor_ms), (floor_w_cmd, floor_w_ms)):
                if cmd is floor_w_cmd:
                    if not writes:
                        continue
                    prepare_floor_writes(writes, existed)
                start = time.perf_counter()
                p = subprocess.run(cmd, cwd=home, stdout=subprocess.PIPE)
                times.append((time.perf_counter() - start) * 1000)
                if p.returncode != 0:
                    raise RuntimeError("startup_floor failed")

        floor_calls = None
        if have_strace:
            trace = os.path.join(root, "floor.trace")
            subprocess.run(["strace", "-f", "-qq", "-o", trace] + floor_cmd, cwd=home,
                           stdout=subprocess.DEVNULL, check=True)
            floor_calls = trace_lines(trace)

    door = statistics.median(door_ms)
    flo = statistics.median(floor_ms)
    print("startup: exec to the main menu prompt, %d pairs, medians" % args.pairs)
    print("  door   %.2f ms" % door + ("  %d syscalls" % len(door_calls) if door_calls else ""))
    print("  floor  %.2f ms" % flo + ("  %d syscalls" % len(floor_calls) if floor_calls else "")
          + "  (startup_floor reading the same %d files)" % len(files))
    print("  ratio  %.2fx" % (door / flo) + ("  (syscalls %.2fx)" % (len(door_calls) /
                                             len(floor_calls)) if door_calls else ""))
    if floor_w_ms:
        flo_w = statistics.median(floor_w_ms)
        print("  floor with the door's %d file writes  %.2f ms  (%s)" % (
            len(writes), flo_w, ", ".join("%s %s" % (k[2:], os.path.basename(p))
                                          for k, p in writes)))
        print("  ratio to it  %.2fx" % (door / flo_w))
    if door_calls:
        counts = collections.Counter(name for _, name, _ in door_calls)
        print("  door's calls: " + ", ".join("%s %d" % kv for kv in counts.most_common(12)))


def run_arrow(args):
    if shutil.which("strace") is None:
        print("arrow: strace is not installed (apt install strace): not measured")
        return
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory(prefix="lg-arrow-") as root:
        bbs = make_bbs(root)
        trace = os.path.join(root, "door.trace")
        d = Door(build, bbs, trace)
        d.expect(MENU_PROMPT)
        d.settle(0.3)
        d.type(b"3\r")
        d.settle(1.0)
        d.type(b"\x1b[B")
        d.settle(1.0)
        d.end()
        calls = trace_lines(trace)
    # The read that took the arrow's first byte, then everything up to the
    # next wait for a key after the whole sequence has been taken.
    start = next((i for i, c in enumerate(calls)
                  if c[1] == "read" and re.search(r'read\(0, "\\33', c[2])), None)
    if start is None:
        print("arrow: the arrow key was not seen in the trace")
        return
    last = next((j for j in range(start, len(calls)) if calls[j][1] == "read"
                 and re.search(r'read\(0, "(\\33)?\[?B"', calls[j][2])), start)
    look = next((j for j in range(last + 1, len(calls)) if is_key_wait(calls[j])), len(calls))
    end = next((j for j in range(last + 1, len(calls)) if is_blocking_wait(calls[j])), len(calls))
    window = calls[start:end]
    counts = collections.Counter(name for _, name, _ in window)
    opens = counts["openat"] + counts["open"]
    stats = sum(v for k, v in counts.items() if "stat" in k)
    scans = counts["getdents64"]
    print("arrow: one arrow key in the highlight menu (goal <= 20 syscalls)")
    print("  %d syscalls (%d opens, %d stats, %d directory reads)" % (len(window), opens, stats,
                                                                   scans))
    print("  by name: " + ", ".join("%s %d" % kv for kv in counts.most_common()))
    print("  (%d of them up to the first look for the next key, %d from there up to the "
          "wait that sleeps)" % (look - start, end - look))
    if args.verbose:
        for _, _, text in window:
            print("    " + text)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=["startup", "arrow"])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--pairs", type=int, default=21)
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    {"startup": run_startup, "arrow": run_arrow}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
