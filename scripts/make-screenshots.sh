#!/usr/bin/env bash
# Makes the screenshots of the sample installation in docs/screenshots/:
#
#     scripts/make-screenshots.sh [BUILD_DIR]
#
# Builds the door and lg-host in BUILD_DIR (default build-shot, never build/),
# installs the sample into a temporary BBS folder, starts lg-host there on a
# free port of 127.0.0.1 and calls it as a telnet caller (a small Python
# client that takes the telnet commands out). As the caller it types a name,
# captures the main menu, chooses "Enter the board", types the start of the
# system password and captures the password screen, then finishes the login.
# Each capture is the door's own bytes from its last screen clear on, CP437
# and ANSI as a caller's terminal receives them, saved as
# docs/screenshots/*.ans and rendered to PNG by ansilove in its 80x25 IBM VGA
# font. lg-host and the temporary folder are removed however the script ends.
#
# Needs python3 and ansilove (Debian's package); missing Debian packages are
# installed. Only this script needs ansilove: the build and the tests do not.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-shot}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
if [ "$(cd "$(dirname "$build")" 2>/dev/null && pwd)/$(basename "$build")" = "$root/build" ]; then
    echo "$0: use a build directory of its own, not build/" >&2
    exit 2
fi
out="$root/docs/screenshots"
name="Screen Shot"            # the caller's name at lg-host's login
password="opensesame"         # the sample's system password (data.cfg line 10)
typed=4                       # characters typed before the password screen is captured

say() { echo "make-screenshots: $*"; }
die() { echo "make-screenshots: $*" >&2; exit 1; }

# --- Tools -----------------------------------------------------------------

need=()
command -v ansilove >/dev/null || need+=(ansilove)
command -v python3 >/dev/null || need+=(python3)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    say "installing ${need[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
fi

# --- Build -----------------------------------------------------------------

cmake -S "$root" -B "$build" -G Ninja -DLG_TESTS=OFF >/dev/null
ninja -C "$build" lintelgard lg-host smbutil tone >/dev/null

# --- The call --------------------------------------------------------------

tmp="$(mktemp -d "${TMPDIR:-/tmp}/lg-screenshots.XXXXXX")"
host_pid=""
cleanup() {
    set +e
    if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
        kill -TERM "$host_pid"
        for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$host_pid" 2>/dev/null
        wait "$host_pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$root/scripts/install-sample.sh" "$tmp/bbs" >/dev/null
# --charset cp437: the caller is sent the door's own bytes, which ansilove draws.
"$build/lg-host" --bbs "$tmp/bbs" --port 0 --new-level 20 --charset cp437 >"$tmp/host.out" 2>&1 &
host_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on 127\.0\.0\.1 port \([0-9][0-9]*\).*/\1/p' "$tmp/host.out")"
    [ -n "$port" ] && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$port" ] || { cat "$tmp/host.out" >&2; die "lg-host did not start"; }
say "lg-host is listening on 127.0.0.1 port $port"

mkdir -p "$out"
cat >"$tmp/caller.py" <<'PYEOF'
# The caller: logs in to lg-host and captures screens as the bytes the door sent.
import socket, sys, time
port, out_dir, name, password, typed = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
IAC, SB, SE = 255, 250, 240
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.settimeout(0.1)
raw = bytearray()   # what the caller's terminal would show, telnet commands taken out
state, mark = 0, 0  # telnet parser state; where the wait for the next text starts

def take(data):
    global state
    for b in data:
        if state == 0:
            if b == IAC: state = 1
            else: raw.append(b)
        elif state == 1:  # after IAC
            if b == IAC: raw.append(b); state = 0
            elif b == SB: state = 3
            elif b in (251, 252, 253, 254): state = 2
            else: state = 0
        elif state == 2: state = 0          # the option of WILL/WONT/DO/DONT
        elif state == 3: state = 4 if b == IAC else 3   # inside SB
        elif state == 4: state = 0 if b == SE else 3

def pump(seconds):
    end = time.time() + seconds
    got = False
    while time.time() < end:
        try:
            d = s.recv(65536)
        except socket.timeout:
            continue
        if not d: raise SystemExit("make-screenshots: lg-host closed the connection")
        take(d); got = True
    return got

def wait_for(text, seconds=15):
    global mark
    end = time.time() + seconds
    while time.time() < end:
        at = raw.find(text, mark)
        if at >= 0:
            mark = at + len(text)
            return
        pump(0.1)
    sys.stderr.write(raw[-2000:].decode("cp437", "replace") + "\n")
    raise SystemExit("make-screenshots: gave up waiting for %r" % text)

def settle():  # until nothing new has come for half a second
    for _ in range(40):
        if not pump(0.5): return

def capture(name):
    settle()
    screen = raw[raw.rfind(b"\x1b[2J"):]
    # Twenty-five rows, as the caller's 80x25 terminal has them.
    screen += b"\x1b[0m\x1b[25;1H "
    with open("%s/%s.ans" % (out_dir, name), "wb") as f:
        f.write(screen)
    print("make-screenshots: captured %s (%d bytes)" % (name, len(screen)))

send = lambda text: s.sendall(text.encode("cp437"))
wait_for(b"Your name:")
send(name + "\r")
wait_for(b"Your choice")
capture("main-menu")
send("1\r")  # main menu entry 1 is *LOGIN (sample/menu/MAIN.CMD)
wait_for(b"System password")
settle()
send(password[:typed])
wait_for(b"*" * typed)
capture("login")
send(password[typed:] + "\r")
try:  # lg-host's board says goodbye and hangs up
    pump(5)
except SystemExit:
    pass
PYEOF
python3 "$tmp/caller.py" "$port" "$out" "$name" "$password" "$typed"

for shot in main-menu login; do
    ansilove -q -f 80x25 -c 80 -o "$out/$shot.png" "$out/$shot.ans" >/dev/null
    say "wrote docs/screenshots/$shot.png"
done
say "lg-host's log: $(tail -n 1 "$tmp/bbs/host.log" 2>/dev/null || echo '(nothing)')"
