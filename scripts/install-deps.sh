#!/bin/sh
# Installs the Debian 12 packages that Velto needs and that are missing;
# installs nothing else and leaves the machine's services as they are.
#
# usage: scripts/install-deps.sh [run|test]
#   run:  what configuring and building the tree and running the manager
#         program need (./scripts/run.sh)
#   test: that and what the tests, benchmarks, fuzz targets and format
#         check use beside it: Xvfb and X tools, Prosody (the tests start
#         their own on a port of their own), fonts, SQLite, clang-14 with its
#         libFuzzer and sanitizer runtimes, clang-format-14 and command-line
#         tools (./scripts/test.sh, ./scripts/fuzz.sh; the default)
set -eu

RUN_PACKAGES="
  build-essential cmake pkg-config ninja-build
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools qttranslations5-l10n
  qtmultimedia5-dev libqt5x11extras5-dev libx11-dev libxcb1-dev libxcb-keysyms1-dev
  libqxmpp-dev libopencore-amrnb-dev libssl-dev libicu-dev ca-certificates
  libspng-dev libjpeg62-turbo-dev libgif-dev libsqlite3-dev
  libgoogle-perftools-dev
"
TEST_PACKAGES="
  binutils file libxml2-utils zlib1g-dev
  libqt5multimedia5-plugins libqt5sql5-sqlite libqt5svg5
  xvfb xauth xdotool xclip fonts-wqy-microhei
  prosody lua-sec openssl sqlite3 desktop-file-utils xdg-utils python3 tzdata
  clang-14 libclang-rt-14-dev clang-format-14
"

usage() { sed -n '4,12s/^# \{0,1\}//p' "$0"; }
case "${1:-test}" in
    run) PACKAGES="$RUN_PACKAGES" ;;
    test) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "install-deps: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
