#!/usr/bin/env bash
# Installs the Debian 12 packages of the named lists, tools/debian-packages-<list>.txt
# (run, screenshots, test; "#" starts a comment), and does nothing when every
# one of them is installed already.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$#" -eq 0 ]; then
    echo "usage: tools/install-deps.sh LIST... (run, screenshots, test)" >&2
    exit 2
fi
packages=()
for list in "$@"; do
    file="$here/debian-packages-$list.txt"
    if [ ! -f "$file" ]; then
        echo "install-deps: no package list $file" >&2
        exit 2
    fi
    mapfile -t -O "${#packages[@]}" packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$file" | grep -v '^$')
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
        missing+=("$package")
    fi
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
