#!/bin/sh
# Runs a test program inside a session bus of its own on which a Secret
# Service owns its name and never answers (silent-secrets.py), in a throw-away
# home folder. The test finds the calls held back in the file named by
# VORN_SECRETS_CALLS. Exits with 77 (skipped) only where those programs are
# not installed.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v dbus-run-session > /dev/null 2>&1 ||
    ! /usr/bin/python3 -c 'from gi.repository import Gio' > /dev/null 2>&1; then
    echo "with-silent-keyring: dbus-run-session or python3-gi is not installed; skipped"
    exit 77
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
export XDG_RUNTIME_DIR="$home/run" VORN_SECRETS_CALLS="$home/calls"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
status=0
dbus-run-session -- sh -c '
    /usr/bin/python3 "$0" "$VORN_SECRETS_CALLS" > "$HOME/ready" &
    service=$!
    tries=0
    until grep -q ready "$HOME/ready"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "with-silent-keyring: the silent Secret Service did not start"
            kill "$service"
            exit 1
        fi
        sleep 0.1
    done
    shift
    status=0
    "$@" || status=$?
    kill "$service"
    exit "$status"' "$here/silent-secrets.py" with-silent-keyring "$@" || status=$?
exit "$status"
