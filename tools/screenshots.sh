#!/usr/bin/env bash
# Screenshots of the real launcher against the development server, for a
# person to look at (not a comparison test). A private X server of the
# window's size, the launcher as tools/run-dev.sh builds and serves it, and
# ImageMagick's import, in these states:
#   updating-1.png, updating-2.png  the full download running, a few seconds apart
#   signed-out.png                  the update done, nobody signed in, the first
#                                   of the server's three news items
#   news-second.png                 the second news item, its bar clicked
#   login.png                       the login popup open
#   error.png                       LOGIN with empty fields: the error above it
#   signed-in.png                   the development account typed in, Return
#   settings.png                    the settings popup open
#   language.png                    the language list open above its button
#   ready.png                       signed in as the development account, ready to play
# tools/screenshots.sh --help tells the options and the environment.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
    cat <<'EOF'
Usage: tools/screenshots.sh [OPTION]...

Screenshots of the real launcher against the development server, for a look
at the window: tools/run-dev.sh builds and serves it, the launcher runs on a
private X server of the window's size, xdotool clicks through it and
ImageMagick's import saves updating-1.png, updating-2.png, signed-out.png,
news-second.png, login.png, error.png, signed-in.png, settings.png,
language.png and ready.png, with the logs, in the output folder. The launcher
always runs there from a game folder and with a home of its own (HOME, XDG
folders, runtime folder), both empty at the start, so neither the settings of a
development run nor its game reach the pictures. The X server takes the first
free display unless VORN_SHOT_DISPLAY names one.

Options: those of tools/run-dev.sh (the game options), and
  -h, --help               print this text and exit

Environment:
  VORN_SHOT_DIR=DIR        the output folder (default: BUILD/screenshots)
  VORN_SHOT_DISPLAY=:N     the private X server's display (default: the first
                           free one)
  VORN_DEV_RATE_KIB=128    pace of file downloads in KiB/s, so the update shows
  VORN_SKIP_DEPS=1         do not check for or install Debian packages
  and VORN_DEV_PORT, VORN_DEV_BUILD_DIR (BUILD, default: build-dev) and
  VORN_JOBS of tools/run-dev.sh
EOF
}

for argument in "$@"; do
    case "$argument" in
        -h | --help)
            usage
            exit 0
            ;;
    esac
done
build="${VORN_DEV_BUILD_DIR:-$root/build-dev}"
out="${VORN_SHOT_DIR:-$build/screenshots}"
shot_seconds=60
# The development account's user name, which is also its password.
dev_account=player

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

# Clicks a point of the window, which stands at the screen's top-left corner,
# then moves the pointer off to the footer's empty middle so that no hover
# look shows, and lets the popups' fades end.
click() {
    xdotool mousemove "$1" "$2" click 1
    xdotool mousemove 400 660
    sleep 1
}

# The popups, opened as a player opens them, from the signed-out window; the
# sign-in through the login popup on the way.
# Where the controls are: the second news bar 30 + 48 + 10 from the left,
# at the panel's top; the header's Log In and settings buttons; the login
# popup (820 x 476, centred) with LOGIN at the foot of its form and its
# user name field at the top of its form; the error box's OK (310 x 170,
# centred); the settings popup's SAVE (520 x 500, centred); the footer's
# Language button.
shoot_popups() {
    click 112 442
    shoot news-second
    click 955 27
    shoot login
    click 749 379
    shoot error
    click 590 403
    click 749 215
    xdotool type --delay 50 "$dev_account"
    xdotool key Tab
    xdotool type --delay 50 "$dev_account"
    xdotool key Return
    sleep 2
    shoot signed-in
    click 1046 27
    shoot settings
    click 791 561
    click 97 659
    shoot language
    xdotool key Escape
    sleep 1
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
    mkdir -p "$XDG_CONFIG_HOME/Vorn Games"
    printf '[auth]\nrememberme=true\ntoken=%s\n' "$token" >"$XDG_CONFIG_HOME/Vorn Games/VORN.conf"
}

# Run by tools/run-dev.sh while the server runs: game folder, base URL.
capture() {
    local game=$1 base=$2
    launcher=
    trap stop_launcher EXIT
    # The game folder starts without data.pak: the update starts with the
    # full download, which the server paces so that it takes a while.
    start_launcher "$game" "$out/launcher-update.log"
    sleep 3
    shoot updating-1
    sleep 4
    shoot updating-2
    wait_for_line "$out/launcher-update.log" "Special files to update" "$shot_seconds"
    sleep 3
    shoot signed-out
    shoot_popups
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

# Starts the private X server on the named display, or on the first free one
# (Xvfb picks it and tells it when it is ready), and sets display.
start_x_server() {
    local named=$1 number
    if [ -n "$named" ]; then
        Xvfb "$named" -screen 0 1180x694x24 -nolisten tcp >"$out/xvfb.log" 2>&1 9>&- &
        xvfb=$!
        display=$named
    else
        Xvfb -displayfd 8 -screen 0 1180x694x24 -nolisten tcp 8>"$out/xvfb.display" \
            >"$out/xvfb.log" 2>&1 9>&- &
        xvfb=$!
        display=
    fi
    for _ in $(seq 100); do
        if ! kill -0 "$xvfb" 2>/dev/null; then
            echo "screenshots: Xvfb did not start (see $out/xvfb.log)" >&2
            return 1
        fi
        if [ -z "$display" ] && number="$(head -n 1 "$out/xvfb.display")" && [ -n "$number" ]; then
            display=":$number"
        fi
        if [ -n "$display" ] && DISPLAY="$display" xdpyinfo >/dev/null 2>&1; then
            echo "screenshots: X server on display $display"
            return 0
        fi
        sleep 0.1
    done
    echo "screenshots: Xvfb does not answer (see $out/xvfb.log)" >&2
    return 1
}

if [ "${VORN_SKIP_DEPS:-0}" != "1" ]; then
    "$root/tools/install-deps.sh" run screenshots
fi

# The development run's lock, taken before the output folder is cleared and
# handed down to tools/run-dev.sh on descriptor 9.
mkdir -p "$build"
exec 9>>"$build/run-dev.lock"
if ! flock -n 9; then
    echo "screenshots: a development run is already going in $build; end it first," \
        "or give this one another VORN_DEV_BUILD_DIR" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out"
xvfb=
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi' EXIT
start_x_server "${VORN_SHOT_DISPLAY:-}"

# The shots start signed out, with nothing of an earlier run or of the user's.
unset VORN_DEV_REAL_HOME
export DISPLAY="$display" VORN_SHOT_DIR="$out" VORN_DEV_HOME="$out/home" VORN_DEV_GAME="$out/game"
export VORN_DEV_RATE_KIB="${VORN_DEV_RATE_KIB:-128}"
VORN_DEV_RUN="$0 --capture" "$root/tools/run-dev.sh" "$@"
