#!/usr/bin/env bash
# On a fresh Debian machine: installs what the build needs, configures and
# builds Lintelgard with AddressSanitizer and UBSan, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake -S . -B build -G Ninja -DLG_SANITIZE=ON -DLG_TESTS=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
