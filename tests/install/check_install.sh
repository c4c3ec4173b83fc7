#!/bin/sh
# Installs a build into a temporary prefix and checks that what a sysop gets
# works from there: every program answers --version, lg-host's links lead to
# the door and smbutil, the manual pages and the sample are in place, and the
# installed sample installer finds the installed sample.
#
#     check_install.sh BUILD_DIR
set -eu
build="$1"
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
    [ -f "$tmp/usr/share/man/man1/$prog.1.gz" ] || [ -f "$tmp/usr/share/man/man1/$prog.1" ] ||
        fail "no manual page for $prog"
done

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
# The files that hold a password are private to the door's user.
for secret in data.cfg THEPASS.ASC menu/MAIN.CMD menu/INFO.CMD; do
    mode="$(stat -c %a "$tmp/bbs/lintelgard/$secret")"
    [ "$mode" = 600 ] || fail "the installed sample's $secret has mode $mode, not 600"
done
echo "check_install: all in place under $tmp/usr"
