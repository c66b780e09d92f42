#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the tools need.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
mapfile -t packages < <(grep -v '^\s*$' "$here/debian-packages.txt")
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${packages[@]}"
