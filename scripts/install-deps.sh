#!/bin/sh
# Installs everything needed to build, test and run Velto on Debian 12.
# Safe to run again: apt-get only adds what is missing.
set -eu

PACKAGES="
  build-essential cmake pkg-config ninja-build binutils file libxml2-utils
  qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools qttranslations5-l10n
  qtmultimedia5-dev libqt5multimedia5-plugins libqt5sql5-sqlite libqt5svg5
  libqt5x11extras5-dev libx11-dev libxcb1-dev libxcb-keysyms1-dev
  libqxmpp-dev libopencore-amrnb-dev libsqlite3-dev libssl-dev
  xvfb xauth xdotool xclip fonts-wqy-microhei
  prosody lua-sec openssl ca-certificates sqlite3 desktop-file-utils xdg-utils python3 tzdata
"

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
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

# The distribution's prosody service is not used: tests start their own
# throwaway server on loopback.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now prosody >/dev/null 2>&1 || true
fi
