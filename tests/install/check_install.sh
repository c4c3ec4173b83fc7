#!/bin/sh
# Installs a build into a temporary prefix and checks that what a sysop gets
# works from there: every program answers --version, lg-host's links lead to
# the door and smbutil, the manual pages (dated by the release), the sample
# and the web page (lg-host --web starts) are in place, the docs carry Debian's copyright file and none of the
# developers' own, and the installed sample installer finds the installed
# sample.
#
#     check_install.sh BUILD_DIR RELEASE_DATE
set -eu
build="$1"
release_date="$2"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/lg-install.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/usr" >/dev/null
bin="$tmp/usr/bin"

progs="lintelgard lintelgard-run lg-host lg-sysop lintelgard-install-sample"
[ ! -x "$build/rlock" ] || progs="$progs rlock"
for prog in $progs; do
    [ -x "$bin/$prog" ] || fail "$prog is not installed in bin"
    out="$("$bin/$prog" --version)" || fail "$prog --version failed"
    case "$out" in "$prog "[0-9]*) ;; *) fail "$prog --version says: $out" ;; esac
    page="$tmp/usr/share/man/man1/$prog.1"
    if [ -f "$page.gz" ]; then
        th="$(gzip -dc "$page.gz" | head -n 1)"
    elif [ -f "$page" ]; then
        th="$(head -n 1 "$page")"
    else
        fail "no manual page for $prog"
    fi
    case "$th" in
        ".TH "*" 1 \"$release_date\" "*) ;;
        *) fail "the manual page of $prog is not dated $release_date: $th" ;;
    esac
done

# Debian's machine-readable copyright file; the developers' docs stay out.
doc="$tmp/usr/share/doc/lintelgard"
[ -f "$doc/copyright" ] || fail "no copyright file in share/doc/lintelgard"
head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable format"
for field in Files Copyright License; do
    grep -q "^$field: ." "$doc/copyright" || fail "the copyright file has no $field field"
done
! grep -q '@[A-Z_]*@' "$doc/copyright" || fail "the copyright file has an unfilled @VALUE@"
for dev in BENCHMARKS.md RELIABILITY.md; do
    [ ! -e "$doc/docs/$dev" ] || fail "the developers' $dev is installed"
done
[ -f "$doc/docs/running.md" ] || fail "the sysop's docs are not installed"

# lg-host runs the door and links smbutil from beside its own resolved path.
host="$(readlink -f "$bin/lg-host")"
[ "$(readlink -f "$(dirname "$host")/lintelgard")" = "$(readlink -f "$bin/lintelgard")" ] ||
    fail "the door is not beside lg-host"
[ -x "$(dirname "$host")/smbutil" ] || fail "smbutil is not beside lg-host"
[ -x "$(dirname "$host")/tone" ] || fail "tone is not beside lg-host"

[ -f "$tmp/usr/share/lintelgard/sample/data.cfg" ] || fail "the sample is not under share/lintelgard"
"$bin/lintelgard-install-sample" "$tmp/bbs" >/dev/null
cmp -s "$tmp/usr/share/lintelgard/sample/data.cfg" "$tmp/bbs/lintelgard/data.cfg" ||
    fail "the installed sample installer did not copy the installed sample"
[ -d "$tmp/bbs/exec" ] && [ -f "$tmp/bbs/lintelgard/HOMEDIR.DAT" ] || fail "the sample folders are missing"
# lg-host's systemd unit and logrotate file are shipped for /etc, not the home.
for etc in systemd/lg-host.service systemd/lg-host.socket logrotate/lg-host; do
    [ -f "$tmp/usr/share/lintelgard/sample/$etc" ] || fail "$etc is not under share/lintelgard/sample"
    [ ! -e "$tmp/bbs/lintelgard/$etc" ] || fail "the sample installer copied $etc into the home"
done
# The files that hold a password are private to the door's user.
for secret in data.cfg THEPASS.ASC menu/MAIN.CMD menu/INFO.CMD; do
    mode="$(stat -c %a "$tmp/bbs/lintelgard/$secret")"
    [ "$mode" = 600 ] || fail "the installed sample's $secret has mode $mode, not 600"
done
# lg-host --web finds the installed page (it refuses to start without it).
"$bin/lg-host" --bbs "$tmp/bbs" --port 0 --web 0 >"$tmp/web.out" 2>&1 &
web_pid=$!
for _ in $(seq 100); do
    grep -q " nodes, " "$tmp/web.out" && break
    kill -0 "$web_pid" 2>/dev/null || break
    sleep 0.1
done
kill "$web_pid" 2>/dev/null || true
wait "$web_pid" 2>/dev/null || true
grep -q "lg-host: web listening on " "$tmp/web.out" ||
    fail "the installed lg-host --web did not start: $(cat "$tmp/web.out")"
[ -f "$tmp/usr/share/lintelgard/web/index.html" ] || fail "the web page is not under share/lintelgard"
echo "check_install: all in place under $tmp/usr"
