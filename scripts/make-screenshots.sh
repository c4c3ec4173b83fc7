#!/usr/bin/env bash
# Makes the screenshots of the sample installation in docs/screenshots/:
#
#     scripts/make-screenshots.sh [BUILD_DIR]
#
# Builds the door and lg-host in BUILD_DIR (default build-shot, never build/),
# installs the sample into a temporary BBS folder, starts lg-host there on a
# free port of 127.0.0.1 and calls it from telnet in a detached 80x25 tmux
# session, with luit translating the screens' CP437 to UTF-8. As the caller
# it types a name, captures the main menu, chooses "Enter the board",
# types the start of the system password and captures the password screen,
# then finishes the login. The captures (tmux capture-pane -e, colours kept)
# are saved as docs/screenshots/*.ans and rendered to PNG by
# scripts/render-ansi.py. lg-host, the tmux session and the temporary folder
# are removed however the script ends.
#
# Needs tmux, telnet, a luit that knows CP437, python3 with PIL and DejaVu
# Sans Mono; missing Debian packages are installed. Debian 12's luit
# (x11-utils, 1.1.1) cannot translate CP437: when the luit found cannot, the
# script unpacks Debian's newer luit package into BUILD_DIR (installing it
# would remove x11-utils) and uses that one. Set LUIT to use another luit.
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
typed="${password:0:4}"       # what is typed before the password screen is captured

say() { echo "make-screenshots: $*"; }
die() { echo "make-screenshots: $*" >&2; exit 1; }

# --- Tools -----------------------------------------------------------------

need=()
command -v tmux >/dev/null || need+=(tmux)
command -v telnet >/dev/null || need+=(telnet)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ] || need+=(fonts-dejavu-core)
python=""
for p in python3 /usr/bin/python3; do
    if command -v "$p" >/dev/null && "$p" -c 'import PIL' 2>/dev/null; then python="$p"; break; fi
done
[ -n "$python" ] || need+=(python3-pil)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    say "installing ${need[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
    for p in python3 /usr/bin/python3; do
        if command -v "$p" >/dev/null && "$p" -c 'import PIL' 2>/dev/null; then python="$p"; break; fi
    done
    [ -n "$python" ] || die "no python3 with PIL"
fi

# A luit that turns CP437 0xC9 into U+2554 (the box corner) will do.
luit_knows_cp437() {
    [ -x "$1" ] || command -v "$1" >/dev/null || return 1
    [ "$(printf '\311' | "$1" -c -encoding CP437 2>/dev/null)" = $'\u2554' ]
}
luit="${LUIT:-}"
if [ -n "$luit" ]; then
    luit_knows_cp437 "$luit" || die "LUIT=$luit does not translate CP437"
elif luit_knows_cp437 luit; then
    luit=luit
elif luit_knows_cp437 "$build/luit/usr/bin/luit"; then
    luit="$build/luit/usr/bin/luit"
else
    command -v apt-get >/dev/null || die "no luit that translates CP437 (set LUIT)"
    say "the installed luit cannot translate CP437: unpacking Debian's luit package into $build/luit"
    mkdir -p "$build/luit-deb"
    (cd "$build/luit-deb" && rm -f luit_*.deb && apt-get download -q luit)
    dpkg-deb -x "$build"/luit-deb/luit_*.deb "$build/luit"
    luit="$build/luit/usr/bin/luit"
    luit_knows_cp437 "$luit" || die "Debian's luit package does not translate CP437 either"
fi

# --- Build -----------------------------------------------------------------

cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" lintelgard lg-host smbutil tone >/dev/null

# --- The session -----------------------------------------------------------

tmp="$(mktemp -d "${TMPDIR:-/tmp}/lg-screenshots.XXXXXX")"
sock="$tmp/tmux.sock"  # inside $tmp, so it goes with it
host_pid=""
cleanup() {
    set +e
    tmux -S "$sock" kill-server 2>/dev/null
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
"$build/lg-host" --bbs "$tmp/bbs" --port 0 --new-level 20 >"$tmp/host.out" 2>&1 &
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

# A tmux of our own (its own socket, no user configuration), 80x25 without a
# status line, in a UTF-8 locale.
cat >"$tmp/tmux.conf" <<'EOF'
set -g status off
set -g remain-on-exit on
set -g history-limit 0
EOF
export LANG=C.UTF-8 LC_ALL=C.UTF-8
t() { tmux -S "$sock" "$@"; }
t -f "$tmp/tmux.conf" -u new-session -d -s shot -x 80 -y 25 \
    "$luit -encoding CP437 telnet 127.0.0.1 $port"

# Waits until the screen shows TEXT (a fixed string), at most SECONDS.
wait_for() {
    local text="$1" seconds="${2:-10}"
    for _ in $(seq $((seconds * 10))); do
        t capture-pane -p -t shot | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    echo "---- the screen:" >&2
    t capture-pane -p -t shot >&2 || true
    die "gave up waiting for \"$text\""
}
# Waits until the screen has not changed for a moment, so a capture is whole.
settle() {
    local before now
    before="$(t capture-pane -e -p -t shot)"
    for _ in $(seq 30); do
        sleep 0.3
        now="$(t capture-pane -e -p -t shot)"
        [ "$now" = "$before" ] && return 0
        before="$now"
    done
}
capture() {  # NAME: docs/screenshots/NAME.ans and NAME.png
    settle
    t capture-pane -e -p -t shot >"$out/$1.ans"
    local cursor
    cursor="$(t display-message -p -t shot '#{cursor_x},#{cursor_y}')"
    "$python" "$root/scripts/render-ansi.py" "$out/$1.ans" "$out/$1.png" --cursor "$cursor"
    say "wrote docs/screenshots/$1.png (cursor at $cursor)"
}

mkdir -p "$out"
wait_for "Your name:"
t send-keys -t shot -l "$name"
t send-keys -t shot Enter
wait_for "Your choice"
capture main-menu

# Main menu entry 1 is *LOGIN (sample/menu/MAIN.CMD).
t send-keys -t shot -l "1"
t send-keys -t shot Enter
wait_for "System password"
settle
t send-keys -t shot -l "$typed"
wait_for "$(printf '%*s' ${#typed} '' | tr ' ' '*')"
capture login

# Finish the login: the rest of the password and Enter. A caller the door
# lets through lands on lg-host's board, which says goodbye and hangs up.
t send-keys -t shot -l "${password:${#typed}}"
t send-keys -t shot Enter
for _ in $(seq 100); do
    grep -q "let through\|hung up\|dropped" "$tmp/bbs/host.log" 2>/dev/null && break
    sleep 0.1
done
say "lg-host's log: $(tail -n 1 "$tmp/bbs/host.log" 2>/dev/null || echo '(nothing)')"
