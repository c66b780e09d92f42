#!/usr/bin/env bash
# Screenshots of the real launcher against the development server, for a
# person to look at (not a comparison test). A private X server of the
# window's size, the launcher as tools/run-dev.sh builds and serves it, and
# ImageMagick's import, in these states:
#   updating-1.png, updating-2.png  the full download running, a few seconds apart
#   signed-out.png                  the update done, nobody signed in
#   ready.png                       signed in as the development account, ready to play
# Files and logs go to VORN_SHOT_DIR (default build-dev/screenshots). The
# launcher runs with a HOME of its own there, so the user's settings stay
# untouched. Arguments go to tools/run-dev.sh.
#
# Environment: VORN_SHOT_DISPLAY (default :87), and those of tools/run-dev.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${VORN_SHOT_DIR:-${VORN_DEV_BUILD_DIR:-$root/build-dev}/screenshots}"
shot_seconds=60

# Waits until the file holds the text; false after the given seconds.
wait_for_line() {
    local file=$1 text=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        if grep -qF -- "$text" "$file" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "screenshots: \"$text\" did not appear in $file" >&2
    return 1
}

shoot() {
    import -window root "$out/$1.png"
    echo "screenshots: $out/$1.png"
}

# Starts the launcher from the game folder, its log in the named file; the
# window stands once it has asked for the server state.
start_launcher() {
    local game=$1 log=$2
    "$game/launcher" >"$log" 2>&1 &
    launcher=$!
    wait_for_line "$log" "Polling: refresh all" "$shot_seconds"
    sleep 1
}

stop_launcher() {
    kill "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
}

# The session the launcher restores at start: the development account's
# token, stored with remember-me as the sign-in service reads it.
remember_session() {
    local base=$1 token
    token="$(curl -s -X POST -H "Content-Type: application/json" \
        -d '{"username":"player","password":"player"}' "${base}auth" |
        python3 -c 'import json, sys; print(json.load(sys.stdin).get("token", ""))')"
    if [ -z "$token" ]; then
        echo "screenshots: the development server gave no token" >&2
        return 1
    fi
    mkdir -p "$HOME/.config/Vorn Games"
    printf '[auth]\nrememberme=true\ntoken=%s\n' "$token" >"$HOME/.config/Vorn Games/VORN.conf"
}

# Run by tools/run-dev.sh while the server runs: game folder, base URL.
capture() {
    local game=$1 base=$2
    launcher=
    trap stop_launcher EXIT
    rm -f "$game/data.pak"
    # Without data.pak the update starts with the full download, which the
    # server paces so that it takes a while.
    start_launcher "$game" "$out/launcher-update.log"
    sleep 3
    shoot updating-1
    sleep 4
    shoot updating-2
    wait_for_line "$out/launcher-update.log" "Special files to update" "$shot_seconds"
    sleep 3
    shoot signed-out
    stop_launcher

    remember_session "$base"
    start_launcher "$game" "$out/launcher-ready.log"
    sleep 5
    shoot ready
    stop_launcher
}

if [ "${1:-}" = "--capture" ]; then
    capture "$2" "$3"
    exit 0
fi

rm -rf "$out"
mkdir -p "$out/home"
display="${VORN_SHOT_DISPLAY:-:87}"
Xvfb "$display" -screen 0 1180x694x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    if DISPLAY="$display" xdpyinfo >/dev/null 2>&1; then
        break
    fi
    sleep 0.1
done

export DISPLAY="$display" HOME="$out/home" VORN_SHOT_DIR="$out"
export VORN_DEV_RATE_KIB="${VORN_DEV_RATE_KIB:-128}"
VORN_DEV_RUN="$0 --capture" "$root/tools/run-dev.sh" "$@"
