#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all in parallel:
#
#     scripts/fuzz.sh [SECONDS]          (default 30 seconds per target)
#
# Builds build-fuzz/ with clang++ (libFuzzer, ASan, UBSan) first. Each target
# starts from its seeds (fuzz/corpus/TARGET) and the crashes kept in
# fuzz/crashes/TARGET; what it adds goes to build-fuzz/corpus/TARGET and a
# crash to build-fuzz/crashes/TARGET/. Prints one line per target
# (executions, corpus size, crashes) and fails when any target crashed.
#
# Environment: LG_FUZZ_TARGETS (names, default all), LG_FUZZ_PARALLEL (how many
# run at once, default all), LG_FUZZ_RUNS (stop a target after this many
# executions), LG_FUZZ_UNTIL (a time, in seconds since the epoch, by which
# every target stops, however late it started), LG_FUZZ_FORK (processes per
# target, libFuzzer's -fork: a number for every target, or NAME=N words, e.g.
# "screens=3 settings=3 visit=1"; default 1, one plain process), LG_FUZZ_ARGS
# (more libFuzzer options). With -fork the executions counted are the sum of
# every process's, as libFuzzer reports it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
targets="${LG_FUZZ_TARGETS:-drop_file settings menus screens paths command telnet mirror visit rlock}"

if ! command -v clang++ >/dev/null; then
    echo "$0: clang++ is missing (Debian: apt-get install clang)" >&2
    exit 1
fi
cmake -S . -B build-fuzz -G Ninja -DLG_FUZZ=ON -DLG_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzers=()
for t in $targets; do fuzzers+=("fuzz_$t"); done
cmake --build build-fuzz --target "${fuzzers[@]}"

out=build-fuzz/runs
mkdir -p "$out"
# The scratch installations the targets write live in memory when they can.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

run_one() {
    local t="$1" seconds="$2" out="$3"
    # Absolute: a target works in its scratch installation while it runs.
    local corpus="build-fuzz/corpus/$t" crashes="$PWD/build-fuzz/crashes/$t"
    mkdir -p "$corpus" "$crashes"
    local max_len=4096
    case "$t" in
        visit) max_len=2048 ;;
        paths) max_len=600 ;;
    esac
    local runs=()
    if [ -n "${LG_FUZZ_RUNS:-}" ]; then runs=(-runs="$LG_FUZZ_RUNS"); fi
    # Processes for this target: its own NAME=N word, else a bare number.
    local fork=1 named="" w
    for w in ${LG_FUZZ_FORK:-}; do
        case "$w" in
            "$t="*) named="${w#*=}" ;;
            *=*) ;;
            *) fork="$w" ;;
        esac
    done
    [ -z "$named" ] || fork="$named"
    [ "$fork" -le 1 ] || runs+=(-fork="$fork")
    if [ -n "${LG_FUZZ_UNTIL:-}" ]; then
        local left=$((LG_FUZZ_UNTIL - $(date +%s)))
        [ "$left" -lt "$seconds" ] && seconds="$left"
        [ "$seconds" -gt 0 ] || return 0
    fi
    # shellcheck disable=SC2086
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
        -max_len="$max_len" -print_final_stats=1 -close_fd_mask=3 \
        -artifact_prefix="$crashes/" "${runs[@]}" ${LG_FUZZ_ARGS:-} \
        "$corpus" "fuzz/corpus/$t" $( [ -d "fuzz/crashes/$t" ] && echo "fuzz/crashes/$t" ) \
        >"$out/$t.log" 2>&1 || true
}
export -f run_one
export LG_FUZZ_RUNS LG_FUZZ_ARGS LG_FUZZ_UNTIL LG_FUZZ_FORK
printf '%s\n' $targets | xargs -P "${LG_FUZZ_PARALLEL:-0}" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out"

failed=0
printf '%-10s %14s %8s %8s %8s\n' target executions exec/s corpus crashes
for t in $targets; do
    log="$out/$t.log"
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    # A run stopped from outside has no final figures: its last status line.
    [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    # -fork: the last status line's rate.
    [ -n "$rate" ] || rate=$(grep -o 'exec/s:\? [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    corpus=$(find "build-fuzz/corpus/$t" "fuzz/corpus/$t" -type f | wc -l)
    crashes=$(find "build-fuzz/crashes/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    if [ -z "$execs" ] || grep -q 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error:\|FINDING:' "$log"; then
        failed=1
    fi
    [ "$crashes" -eq 0 ] || failed=1
    printf '%-10s %14s %8s %8s %8s\n' "$t" "${execs:-?}" "${rate:-?}" "$corpus" "$crashes"
done
if [ "$failed" -ne 0 ]; then
    echo "$0: a target crashed or did not run; see $out/TARGET.log and build-fuzz/crashes/" >&2
    exit 1
fi
