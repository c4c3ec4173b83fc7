#!/usr/bin/env bash
# Lintelgard's demo: on a fresh Debian machine, installs what the build needs,
# builds the door and the host stand-in lg-host for use (build-release/, no
# sanitizers; the tests keep build/ to themselves), installs the sample into
# ./demo-bbs (kept between runs, so edits there stay), makes a self-signed
# certificate there for the web terminal and runs lg-host in the foreground,
# for telnet and for browsers (https). Arguments are passed on to lg-host
# (for example --port 2424, --web 9443 or --ssh 2022).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
build=build-release
cmake -S . -B "$build" -G Ninja -DLG_TESTS=OFF
cmake --build "$build"
scripts/install-sample.sh demo-bbs

if [ ! -x "$build"/lg-host ]; then
    echo >&2
    echo "demo: $build/lg-host was not built: this checkout has no host stand-in yet," >&2
    echo "demo: so there is nothing to connect to. The sample is installed in" >&2
    echo "demo: demo-bbs/lintelgard." >&2
    exit 1
fi

port=2323
web_port=8443
ssh_port=2222
new_level=(--new-level 20)  # new callers may try the gate unless told otherwise
web=(--web "$web_port")     # the browser's way in, unless told otherwise
ssh=(--ssh "$ssh_port")     # and SSH's
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --port) port="${args[i + 1]:-$port}" ;;
        --port=*) port="${args[i]#--port=}" ;;
        --web) web_port="${args[i + 1]:-$web_port}"; web=() ;;
        --ssh) ssh_port="${args[i + 1]:-$ssh_port}"; ssh=() ;;
        --new-level | --new-level=*) new_level=() ;;
    esac
done

# A certificate of the demo's own for https and wss, made once and kept in
# demo-bbs (the key readable by this user alone). Browsers warn about it
# once: it is signed by no one.
cert=demo-bbs/web.crt key=demo-bbs/web.key
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
    (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        -keyout "$key" -out "$cert" 2>/dev/null)
    chmod 600 "$key"
    chmod 644 "$cert"
fi

cat <<INFO

Lintelgard demo - the door's home directory is demo-bbs/lintelgard.

  Connect:             telnet localhost $port
  Or in a browser:     https://localhost:$web_port/
                       (the demo's own certificate: accept the browser's warning once)
  Or by SSH:           ssh -p $ssh_port yourname@localhost   (no SSH password: the door asks)
  System password:     opensesame   (menu entry 1; validated callers only)
  Command password:    backstage    (menu entry 9)
  Chat password:       chat

  The screens are CP437 with ANSI colours: lg-host turns them into UTF-8
  for a caller whose telnet reports a UTF-8 terminal type (xterm and the
  like), and asks "Press 1 or 2" when the type does not tell (--charset).

  New callers get level 20, the sample's validated level (data.cfg line 12),
  so they may try the system-password gate. That hands the system password
  to anyone who calls (menu entry 6 shows it to a validated caller): keep
  this demo on your own machine. lg-host's own default is level 10, not
  validated; scripts/demo.sh --new-level 10 shows the door to such a caller.

  Activity logs: demo-bbs/logs   Messages: demo-bbs/msgs   Ctrl-C stops the host.

INFO
if [ -x "$build/lg-sysop" ]; then
    echo "  Sysop console, in another terminal:"
    echo "    $build/lg-sysop --bbs demo-bbs              lists the nodes with a caller"
    echo "    $build/lg-sysop --bbs demo-bbs 1            attaches to node 1 (Ctrl-] leaves)"
    echo "    $build/lg-sysop --bbs demo-bbs available on lets callers page you"
else
    echo "  $build/lg-sysop was not built: nobody can answer a page from the node."
fi
echo
exec "$build"/lg-host --bbs demo-bbs "${new_level[@]}" "${web[@]}" "${ssh[@]}" --cert "$cert" --key "$key" "$@"
