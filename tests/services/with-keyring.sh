#!/bin/sh
# Runs a test program inside a session bus of its own with an unlocked GNOME
# keyring answering as the Secret Service, in a throw-away home folder.
# Exits with 77 (skipped) only where those programs are not installed.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "with-keyring: $tool is not installed; skipped"
        exit 77
    fi
done
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
status=0
# The keyring's password only unlocks this throw-away keyring.
dbus-run-session -- sh -c \
    'printf "keyring-test" | gnome-keyring-daemon --unlock --components=secrets > /dev/null &&
     "$@"' with-keyring "$@" || status=$?
exit "$status"
