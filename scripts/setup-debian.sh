#!/usr/bin/env bash
# Installs the Debian packages Lintelgard's build, tests and tools need, and
# the web terminal's npm packages (tools/lghost/web/node_modules, pinned by
# its package-lock.json).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages=(build-essential cmake ninja-build googletest libgtest-dev libgmock-dev
          libbenchmark-dev clang-format libsodium-dev libtelnet-dev telnet fail2ban
          logrotate libssh-dev openssh-client libwslay-dev libssl-dev openssl chromium)
# Node.js and npm for the web terminal, unless the machine has them already
# (the browser test's Playwright wants Node.js 20 or later, and is skipped
# with an older one).
command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
# xterm.js for the page lg-host --web serves, and Playwright for the browser
# test: again whenever package-lock.json has changed since the last install.
web="$root/tools/lghost/web"
if [ ! -f "$web/node_modules/.package-lock.json" ] ||
   [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund)
fi
