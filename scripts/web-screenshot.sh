#!/usr/bin/env bash
# Makes docs/screenshots/web-main-menu.png: the sample's main menu in a web
# caller's browser, as the browser test takes it (headless Chromium through
# lg-host's web listener, tests/lghost/web_browser_test.cpp):
#
#     scripts/web-screenshot.sh [BUILD_DIR]
#
# Runs that test in BUILD_DIR (default build/, configured with the tests;
# scripts/test.sh makes it) and copies the screenshot it wrote there. Needs
# Debian's chromium and the npm packages of tools/lghost/web
# (scripts/setup-debian.sh installs both).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shot="$build/screenshots/web-main-menu.png"
rm -f "$shot"
ctest --test-dir "$build" -R '^WebBrowser\.' --output-on-failure
if [ ! -s "$shot" ]; then
    echo "web-screenshot: the test wrote no $shot (was it skipped?)" >&2
    exit 1
fi
cp "$shot" "$root/docs/screenshots/web-main-menu.png"
echo "web-screenshot: docs/screenshots/web-main-menu.png"
