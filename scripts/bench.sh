#!/usr/bin/env bash
# Every speed figure of the door and lg-host, each against its floor measured
# in the same run (interleaved pairs, medians), in one command:
#
#     scripts/bench.sh
#
# Builds a release build in build-bench/ (no sanitizers, LG_BENCH=ON), then
# runs the screens to a pipe and a TCP socket against cat (screen_bench), the
# same screen through lg-host against cat to TCP, and through its SSH listener
# against a plain libssh server (bench/ssh_floor), 250 callers at once and
# their idle CPU (bench/lghost_bench.py), the start-up to the main menu
# prompt against a small program reading the same files, and one arrow key in
# the highlight menu (bench/startup_bench.py). The system call counts need
# strace (apt install strace); without it those figures are left out.
# docs/BENCHMARKS.md keeps the latest table.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
cmake -S . -B "$build" -G Ninja -DLG_BENCH=ON -DLG_TESTS=OFF -DLG_SANITIZE=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"

if ! command -v strace >/dev/null; then
    echo "bench: strace is not installed (sudo apt install strace); the system call" >&2
    echo "bench: counts of the start-up and the arrow key are left out" >&2
fi

echo
echo "== 1 MiB ANSI screen to a pipe and to a TCP socket, against cat"
"$build"/bench/screen_bench
echo
echo "== the same screen through lg-host (telnet), against cat to TCP"
python3 bench/lghost_bench.py screen --build "$build"
echo
echo "== the same screen through lg-host's SSH listener, against a plain libssh server"
python3 bench/lghost_bench.py ssh-screen --build "$build"
echo "== the same screen through lg-host's web listener, against a wslay WebSocket server"
python3 bench/lghost_bench.py web-screen --build "$build"
echo
echo "== exec to the main menu prompt, against a program reading the same files"
python3 bench/startup_bench.py startup --build "$build"
echo
echo "== one arrow key in the highlight menu"
python3 bench/startup_bench.py arrow --build "$build"
echo
echo "== 250 callers connecting at once to lg-host, then idle"
python3 bench/lghost_bench.py callers --build "$build"
