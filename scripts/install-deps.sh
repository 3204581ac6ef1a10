#!/usr/bin/env bash
# Installs the Debian packages Orvane needs to build, run and test, and only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev libqt6sql6-sqlite libsqlite3-dev sqlite3
  qt6-httpserver-dev qt6-websockets-dev # the REST server; the HTTP server's CMake files need the WebSockets ones
  unixodbc-dev odbcinst unixodbc libsqliteodbc
  libdcmtk-dev dcmtk libssl-dev openssl # openssl: the test certificates; libssl-dev: the TLS key check
  libgtest-dev xvfb xauth openbox xdotool x11-utils trayer python3 python3-hl7 faketime curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
