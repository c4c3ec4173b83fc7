#!/usr/bin/env bash
# Installs the Debian packages Lintelgard's build, tests and tools need.
set -euo pipefail
packages=(build-essential cmake ninja-build googletest libgtest-dev libgmock-dev
          libbenchmark-dev clang-format libsodium-dev libtelnet-dev telnet fail2ban
          logrotate libssh-dev openssh-client)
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
