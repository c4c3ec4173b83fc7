#!/usr/bin/env python3
"""lg-host under load, against the real door and against its floors.

    bench/lghost_bench.py callers [--build DIR] [--callers N] [--idle SECONDS]
    bench/lghost_bench.py screen  [--build DIR] [--pairs N] [--size BYTES]
    bench/lghost_bench.py ssh-screen [--build DIR] [--pairs N] [--size BYTES]
    bench/lghost_bench.py web-screen [--build DIR] [--pairs N] [--size BYTES]

callers: N callers (250) connect to lg-host at the same moment, each logs in
with its own name and waits for the sample's main menu; the run reports how
many reached it and how long the slowest took (bounded: every caller gives
up after 120 s). With all of them idle at the menu, the CPU time used over
--idle seconds by lg-host and its per-caller processes, and by the doors, is
reported as a share of one core.

screen: a 1 MiB ANSI screen through lg-host (a door that is `cat` of the
file) against `cat` of the same file straight to a TCP socket, in
interleaved pairs; the medians of the transfer rates (first byte to last)
and their ratio.

ssh-screen: the same screen through lg-host's SSH listener against
bench/ssh_floor, a plain libssh server that writes the same file to its
channel, both read by OpenSSH's ssh client (the same client, the same
cipher), in interleaved pairs, each timed from the screen's first byte.

web-screen: the same screen through lg-host's web listener (a WebSocket
caller, who gets it as UTF-8) against bench/ws_floor, a plain WebSocket
server that writes the same UTF-8 bytes with wslay; the same medians, rates
of the bytes the caller receives.

All build nothing: point --build at a release build (default build-bench).
"""
import argparse
import os
import random
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MENU_MARK = b"Main menu"


def start_host(build, bbs, door, nodes, extra=(), kind="telnet"):
    """lg-host on a port of its own choosing; (process, port of the listener
    of kind). The bench's callers report no terminal type, so the character
    set is fixed."""
    proc = subprocess.Popen(
        [os.path.join(build, "lg-host"), "--port", "0", "--nodes", str(nodes), "--bbs", bbs,
         "--door", door, "--new-level", "20", "--charset", "cp437", *extra],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    # "lg-host: telnet listening on 127.0.0.1 port N", one line a listener,
    # then "lg-host: K nodes, ..."
    ports = {}
    while True:
        line = proc.stdout.readline().decode()
        if not line or " nodes, " in line:
            break
        if " listening on " in line:
            ports.setdefault(line.split()[1], int(line.split(" port ")[1].split()[0]))
    return proc, ports[kind]


def stop_host(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def cpu_ticks(pid):
    """utime + stime of one process, in clock ticks (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            rest = f.read().rsplit(")", 1)[1].split()
        return int(rest[11]) + int(rest[12])
    except (OSError, IndexError):
        return 0


def descendants(pid):
    """Every process below pid, as {pid: parent}."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError):
            pass
    out, todo = {}, [pid]
    while todo:
        p = todo.pop()
        for child, parent in parents.items():
            if parent == p and child not in out:
                out[child] = parent
                todo.append(child)
    return out


def run_callers(args):
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="lghost-bench-")
    bbs = os.path.join(tmp, "bbs")
    subprocess.run([os.path.join(ROOT, "scripts", "install-sample.sh"), bbs], check=True,
                   stdout=subprocess.DEVNULL)
    host, port = start_host(build, bbs, os.path.join(build, "lintelgard"), args.callers)
    sel = selectors.DefaultSelector()
    state = {}
    t0 = time.monotonic()
    socks = []
    for k in range(args.callers):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
        state[s] = {"k": k, "seen": b"", "named": False, "at_menu": None}
        sel.register(s, selectors.EVENT_READ)
    reached = 0
    deadline = t0 + 120
    while reached < args.callers and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            st = state[s]
            try:
                data = s.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                continue
            st["seen"] += data
            if not st["named"] and b"Your name: " in st["seen"]:
                st["named"] = True
                s.send(f"Bench caller {st['k']}\r".encode())
            if st["at_menu"] is None and MENU_MARK in st["seen"]:
                st["at_menu"] = time.monotonic() - t0
                st["seen"] = b""
                reached += 1
            elif st["named"] and len(st["seen"]) > 1 << 20:
                st["seen"] = st["seen"][-4096:]
    times = sorted(st["at_menu"] for st in state.values() if st["at_menu"] is not None)
    print(f"callers: {reached} of {args.callers} reached the main menu"
          + (f"; median {statistics.median(times):.2f} s, slowest {times[-1]:.2f} s" if times else ""))
    if reached:
        # Idle: everyone waits at the menu. lg-host's own processes are the
        # listener and its direct children; the doors are everything below.
        time.sleep(2)
        tree = descendants(host.pid)
        hosts = [host.pid] + [p for p, parent in tree.items() if parent == host.pid]
        doors = [p for p, parent in tree.items() if parent != host.pid]
        before = ({p: cpu_ticks(p) for p in hosts}, {p: cpu_ticks(p) for p in doors})
        start = time.monotonic()
        time.sleep(args.idle)
        wall = time.monotonic() - start
        tick = os.sysconf("SC_CLK_TCK")
        for label, group, base in (("lg-host and its per-caller processes", hosts, before[0]),
                                   ("the doors", doors, before[1])):
            used = sum(cpu_ticks(p) - base[p] for p in group) / tick
            print(f"idle {args.idle} s, {label} ({len(group)}): {used:.2f} s CPU,"
                  f" {100 * used / wall:.3f}% of a core")
    for s in socks:
        s.close()
    stop_host(host)
    shutil.rmtree(tmp, ignore_errors=True)
    return 0 if reached == args.callers else 1


def ansi_screen(size):
    """About size bytes of ANSI art: colour codes, CP437 blocks, CR LF lines,
    no IAC byte."""
    rnd = random.Random(11)
    out = bytearray()
    while len(out) < size:
        line = bytearray()
        while len(line) < 76:
            line += f"\x1b[{rnd.choice((0, 1))};{rnd.randint(30, 37)}m".encode()
            line += bytes(rnd.choice(b"\xb0\xb1\xb2\xdb\xdc\xdf\xc4\xcd ") for _ in range(8))
        out += line + b"\r\n"
    return bytes(out[:size - 2]) + b"\r\n"


def receive_all(sock, skip_to=None):
    """Reads until the far end closes; the seconds from the first byte of the
    screen (after skip_to, when given) to the last, and the bytes counted."""
    buf = bytearray(1 << 20)
    first = last = None
    count = 0
    pre = b""
    while True:
        n = sock.recv_into(buf)
        if n == 0:
            break
        now = time.perf_counter()
        chunk = bytes(buf[:n]) if skip_to is not None else None
        if skip_to is not None:
            pre += chunk
            at = pre.find(skip_to)
            if at < 0:
                pre = pre[-len(skip_to):]
                continue
            n = len(pre) - at - len(skip_to)
            skip_to = None
        if first is None:
            first = now
        last = now
        count += n
    return (last - first) if first is not None else 0.0, count


def through_host(port, size):
    s = socket.create_connection(("127.0.0.1", port))
    seen = b""
    while b"Your name: " not in seen:
        seen += s.recv(4096)
    s.sendall(b"Bench\r")
    secs, count = receive_all(s, skip_to=b"SCREEN-BEGINS\r\n")
    s.close()
    return secs, count


def through_cat(path):
    lst = socket.socket()
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    client = socket.create_connection(lst.getsockname())
    conn, _ = lst.accept()
    cat = subprocess.Popen(["cat", path], stdout=conn)
    conn.close()
    secs, count = receive_all(client)
    cat.wait()
    client.close()
    lst.close()
    return secs, count


class PipeReader:
    """A pipe read the way receive_all reads a socket."""

    def __init__(self, f):
        self.fd = f.fileno()

    def recv_into(self, buf):
        return os.readv(self.fd, [buf])


def ssh_client(port, user):
    """OpenSSH's client on port, with no terminal and no configuration of
    this machine's; its standard input stays open until it ends."""
    return subprocess.Popen(
        ["ssh", "-T", "-F", "/dev/null", "-p", str(port), "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", f"{user}@127.0.0.1"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def through_ssh(port, skip_to=None):
    client = ssh_client(port, "Bench")
    secs, count = receive_all(PipeReader(client.stdout), skip_to=skip_to)
    client.stdin.close()
    client.wait()
    return secs, count


def run_ssh_screen(args):
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="lghost-ssh-screen-")
    bbs = os.path.join(tmp, "bbs")
    os.makedirs(os.path.join(bbs, "lintelgard"))
    screen = os.path.join(tmp, "screen.ans")
    with open(screen, "wb") as f:
        f.write(b"SCREEN-BEGINS\r\n" + ansi_screen(args.size))
    door = os.path.join(tmp, "cat-door")
    with open(door, "w") as f:
        f.write(f"#!/bin/sh\nexec cat '{screen}'\n")
    os.chmod(door, 0o755)
    host, port = start_host(build, bbs, door, 4, ("--ssh", "0"), kind="ssh")
    floor = subprocess.Popen([os.path.join(build, "bench", "ssh_floor"), screen],
                             stdout=subprocess.PIPE)
    floor_port = int(floor.stdout.readline().split()[1])
    rates = {"host": [], "floor": []}
    for _ in range(args.pairs):
        for name, run in (("host", lambda: through_ssh(port, b"SCREEN-BEGINS\r\n")),
                          ("floor", lambda: through_ssh(floor_port, b"SCREEN-BEGINS\r\n"))):
            secs, count = run()
            if count != args.size:
                print(f"{name}: {count} bytes, not {args.size}", file=sys.stderr)
            rates[name].append(count / secs / 1e6 if secs > 0 else float("inf"))
    floor.kill()
    floor.wait()
    stop_host(host)
    shutil.rmtree(tmp, ignore_errors=True)
    h, c = statistics.median(rates["host"]), statistics.median(rates["floor"])
    print(f"screen {args.size} bytes over SSH, {args.pairs} pairs: through lg-host {h:.0f} MB/s"
          f" ({min(rates['host']):.0f}-{max(rates['host']):.0f}), libssh server floor {c:.0f} MB/s"
          f" ({min(rates['floor']):.0f}-{max(rates['floor']):.0f}), ratio {h / c:.2f}")
    return 0


def ws_connect(port):
    """A WebSocket to the terminal's path on port, past its upgrade."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET /terminal HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    if not head.startswith(b"HTTP/1.1 101 "):
        raise SystemExit("the WebSocket was refused: " + head.decode(errors="replace"))
    return s


def ws_send(sock, text):
    """text as one masked text frame, as a browser sends keys."""
    data = text.encode()
    mask = b"\x11\x22\x33\x44"
    sock.sendall(bytes([0x81, 0x80 | len(data)]) + mask +
                 bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def ws_receive_all(sock, skip_to=None):
    """Reads frames until the close; the seconds from the first byte of the
    screen's payload (after skip_to, when given) to the last, and the payload
    bytes counted."""
    buf = bytearray(1 << 20)
    raw = bytearray()
    first = last = None
    count = 0
    pre = b""
    closed = False
    while not closed:
        n = sock.recv_into(buf)
        if n == 0:
            break
        now = time.perf_counter()
        raw += buf[:n]
        got = 0
        while len(raw) >= 2:
            opcode, length, at = raw[0] & 0x0f, raw[1] & 0x7f, 2
            if length == 126:
                if len(raw) < 4:
                    break
                length, at = int.from_bytes(raw[2:4], "big"), 4
            elif length == 127:
                if len(raw) < 10:
                    break
                length, at = int.from_bytes(raw[2:10], "big"), 10
            if len(raw) < at + length:
                break
            payload = bytes(raw[at:at + length])
            del raw[:at + length]
            if opcode == 0x8:
                closed = True
                break
            if opcode > 2:
                continue
            if skip_to is not None:
                pre += payload
                where = pre.find(skip_to)
                if where < 0:
                    pre = pre[-len(skip_to):]
                    continue
                got += len(pre) - where - len(skip_to)
                skip_to = None
            else:
                got += len(payload)
        if got:
            if first is None:
                first = now
            last = now
            count += got
    return (last - first) if first is not None else 0.0, count


def through_web(port):
    s = ws_connect(port)
    seen = b""
    while b"Your name: " not in seen:
        # The login's bytes come in small frames: their payloads, roughly.
        seen += s.recv(4096)
    ws_send(s, "Bench\r")
    secs, count = ws_receive_all(s, skip_to=b"SCREEN-BEGINS\r\n")
    s.close()
    return secs, count


def through_ws_floor(port):
    s = ws_connect(port)
    secs, count = ws_receive_all(s)
    s.close()
    return secs, count


def run_web_screen(args):
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="lghost-web-screen-")
    bbs = os.path.join(tmp, "bbs")
    os.makedirs(os.path.join(bbs, "lintelgard"))
    screen = os.path.join(tmp, "screen.ans")
    body = ansi_screen(args.size)
    with open(screen, "wb") as f:
        f.write(b"SCREEN-BEGINS\r\n" + body)
    # The floor writes what the web caller gets: the screen as UTF-8.
    shown = body.decode("cp437").encode("utf-8")
    floor_file = os.path.join(tmp, "shown.txt")
    with open(floor_file, "wb") as f:
        f.write(shown)
    door = os.path.join(tmp, "cat-door")
    with open(door, "w") as f:
        f.write(f"#!/bin/sh\nexec cat '{screen}'\n")
    os.chmod(door, 0o755)
    host, port = start_host(build, bbs, door, 4, ("--web", "0"), kind="web")
    floor = subprocess.Popen([os.path.join(build, "bench", "ws_floor"), floor_file],
                             stdout=subprocess.PIPE)
    floor_port = int(floor.stdout.readline().split()[1])
    rates = {"web": [], "floor": []}
    for _ in range(args.pairs):
        for name, run in (("web", lambda: through_web(port)),
                          ("floor", lambda: through_ws_floor(floor_port))):
            secs, count = run()
            if count != len(shown):
                print(f"{name}: {count} bytes, not {len(shown)}", file=sys.stderr)
            rates[name].append(count / secs / 1e6 if secs > 0 else float("inf"))
    floor.kill()
    floor.wait()
    stop_host(host)
    shutil.rmtree(tmp, ignore_errors=True)
    w, f = statistics.median(rates["web"]), statistics.median(rates["floor"])
    print(f"screen {args.size} bytes ({len(shown)} as UTF-8), {args.pairs} pairs: through lg-host's"
          f" web listener {w:.0f} MB/s, wslay WebSocket server {f:.0f} MB/s, ratio {w / f:.2f}")
    return 0


def run_screen(args):
    build = os.path.abspath(args.build)
    tmp = tempfile.mkdtemp(prefix="lghost-screen-")
    bbs = os.path.join(tmp, "bbs")
    os.makedirs(os.path.join(bbs, "lintelgard"))
    screen = os.path.join(tmp, "screen.ans")
    with open(screen, "wb") as f:
        f.write(b"SCREEN-BEGINS\r\n" + ansi_screen(args.size))
    # The floor gets exactly the bytes the caller gets through lg-host.
    body = os.path.join(tmp, "body.ans")
    with open(body, "wb") as f:
        f.write(ansi_screen(args.size))
    door = os.path.join(tmp, "cat-door")
    with open(door, "w") as f:
        f.write(f"#!/bin/sh\nexec cat '{screen}'\n")
    os.chmod(door, 0o755)
    host, port = start_host(build, bbs, door, 4)
    rates = {"host": [], "cat": []}
    for _ in range(args.pairs):
        for name, run in (("host", lambda: through_host(port, args.size)),
                          ("cat", lambda: through_cat(body))):
            secs, count = run()
            if count != args.size:
                print(f"{name}: {count} bytes, not {args.size}", file=sys.stderr)
            rates[name].append(count / secs / 1e6 if secs > 0 else float("inf"))
    stop_host(host)
    shutil.rmtree(tmp, ignore_errors=True)
    h, c = statistics.median(rates["host"]), statistics.median(rates["cat"])
    print(f"screen {args.size} bytes, {args.pairs} pairs: through lg-host {h:.0f} MB/s,"
          f" cat to TCP {c:.0f} MB/s, ratio {h / c:.2f}")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("what", choices=("callers", "screen", "ssh-screen", "web-screen"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--callers", type=int, default=250)
    ap.add_argument("--idle", type=int, default=30)
    ap.add_argument("--pairs", type=int, default=15)
    ap.add_argument("--size", type=int, default=1 << 20)
    args = ap.parse_args()
    runs = {"callers": run_callers, "screen": run_screen, "ssh-screen": run_ssh_screen,
            "web-screen": run_web_screen}
    return runs[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
