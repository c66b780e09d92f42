#!/usr/bin/env bash
# Builds a launcher that talks to the local development web API, generates a
# game for that server (vorn-gamegen: a real data.pak, a chain of patches and
# special files, and a stand-in game.exe among the launcher files), starts the
# server on 127.0.0.1 in the background, runs the launcher from its own game
# folder with a home of its own and stops the server when the launcher exits.
# tools/run-dev.sh --help tells the options and the environment.
#
# VORN_DEV_RUN (a command run in place of the launcher, given the game folder
# and the server's base URL, while the server runs), VORN_DEV_HOME (the
# private home) and VORN_DEV_GAME (the game folder) are for
# tools/screenshots.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
    cat <<'EOF'
Usage: tools/run-dev.sh [OPTION]...

Builds the launcher against the local development web API, generates a game
for it, starts the development server on 127.0.0.1 and runs the launcher from
its own game folder (BUILD/game); the server stops when the launcher exits.
One run at a time per build folder; CMake configures BUILD only when it is new
or these options changed.
Sign in as player / player. PLAY starts the stand-in game.exe, which prints its
command line (the token cut short) here and appends it to BUILD/game/game.log.

Game options (for tools/make-dev-content.py, whose --help lists them all):
  --game-files N          files in the generated pack
  --game-patches N        patches after the full download
  --game-max-file-kib N   largest generated file (KiB)
  --game-special-files N  generated special files
  --game-seed N           seed of the generated game
  --pak FILE              a ready-made data.pak instead (with --patches DIR,
                          --special DIR)
  -h, --help              print this text and exit

Environment:
  VORN_DEV_PORT=8470      the development server's port
  VORN_DEV_RATE_KIB=2048  pace of file downloads in KiB/s; 0 is full speed
  VORN_SKIP_DEPS=1        do not check for or install Debian packages
  VORN_DEV_BUILD_DIR=DIR  the build folder BUILD (default: build-dev in the
                          source tree)
  VORN_DEV_REAL_HOME=1    run the launcher with your own HOME, XDG folders and
                          runtime folder (for a Discord sign-in through your
                          own browser); by default they are BUILD/home
  VORN_JOBS=N             parallel build jobs (default: the processors)

A game big enough to watch the update:
  tools/run-dev.sh --game-files 300 --game-max-file-kib 2048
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
port="${VORN_DEV_PORT:-8470}"
rate="${VORN_DEV_RATE_KIB:-2048}"
jobs="${VORN_JOBS:-$(nproc)}"
base="http://127.0.0.1:$port/"

# The launcher names itself the desktop's vornlauncher handler, stores its
# session in the user's settings and keyring, and hands over to a launcher
# that already holds the user's single-instance channel: a development run
# does all of that in a home of its own.
use_private_home() {
    local home=$1
    # What the desktop's own folders lead to: the X cookie is found through
    # HOME unless named, the Wayland socket through the runtime folder.
    if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
        export XAUTHORITY="$HOME/.Xauthority"
    fi
    if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] &&
        [ -n "${XDG_RUNTIME_DIR:-}" ]; then
        export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
    fi
    mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache" "$home/.run"
    # The launcher takes a runtime folder only when it is the user's alone.
    chmod 700 "$home/.run"
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" \
        XDG_RUNTIME_DIR="$home/.run"
    # A session bus that is not there: the session key goes to a file in this
    # home instead of the desktop's keyring.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/.run/no-bus"
}

# One run per build folder: a second one would write the content folder under
# the running server and the launcher file that is running. The lock is this
# script's: the server and the launcher do not inherit it, or a browser that
# the launcher opens would hold it for its life. tools/screenshots.sh takes it
# itself and hands it down on descriptor 9.
lock_build_folder() {
    local lock="$build/run-dev.lock"
    mkdir -p "$build"
    if ! [ /proc/self/fd/9 -ef "$lock" ]; then
        exec 9>>"$lock"
    fi
    if ! flock -n 9; then
        echo "run-dev: a development run is already going in $build; end it first," \
            "or give this one another VORN_DEV_BUILD_DIR" >&2
        exit 1
    fi
}

# Configures the build folder when it is new or its options changed; the
# build itself configures again when a CMakeLists.txt changed.
configure() {
    local options=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF
        -DVORN_API_BASE_URL="$base"
        -DVORN_WEBSITE_URL="${base}site/"
        -DVORN_DISCORD_URL="${base}discord-invite")
    local stamp="$build/run-dev.options"
    if [ -f "$build/CMakeCache.txt" ] && [ -f "$stamp" ] &&
        [ "$(cat "$stamp")" = "$(printf '%s\n' "${options[@]}")" ]; then
        return 0
    fi
    rm -f "$stamp"
    cmake "${options[@]}"
    printf '%s\n' "${options[@]}" >"$stamp"
}

# Waits until the server this script started answers on the port with its own
# process number: someone else's server there must not be taken for it.
wait_for_server() {
    local status
    for _ in $(seq 100); do
        if ! kill -0 "$server" 2>/dev/null; then
            status=0
            wait "$server" || status=$?
            echo "run-dev: the development server did not start (exit $status);" \
                "the launcher is not started" >&2
            return 1
        fi
        if [ "$(curl -sf --noproxy "*" --max-time 2 "${base}dev/pid" 2>/dev/null)" = "$server" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "run-dev: the development server does not answer on $base; the launcher is not started" >&2
    return 1
}

lock_build_folder

if [ "${VORN_SKIP_DEPS:-0}" != "1" ]; then
    "$root/tools/install-deps.sh" run
fi

configure
cmake --build "$build" -j "$jobs" --target appLauncher vorn_devserver vorn_gamegen

game_source=(--gamegen "$build/bin/vorn-gamegen")
for argument in "$@"; do
    case "$argument" in
        --pak | --pak=*) game_source=() ;;
    esac
done
python3 "$root/tools/make-dev-content.py" --out "$build/dev-content" "${game_source[@]}" "$@"

# The launcher updates the folder it runs from: give it one of its own.
game="${VORN_DEV_GAME:-$build/game}"
mkdir -p "$game"
cp "$build/bin/launcher" "$game/launcher"

"$build/bin/vorn-devserver" --content "$build/dev-content" --port "$port" --rate-kib "$rate" 9>&- &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
wait_for_server

if [ "${VORN_DEV_REAL_HOME:-0}" = "1" ]; then
    where="your own home"
else
    home="${VORN_DEV_HOME:-$build/home}"
    use_private_home "$home"
    where="the home $home"
fi

status=0
if [ -n "${VORN_DEV_RUN:-}" ]; then
    $VORN_DEV_RUN "$game" "$base" 9>&- || status=$?
    exit "$status"
fi
echo "run-dev: launcher in $game against $base (account: player / player), with $where"
echo "run-dev: PLAY starts the stand-in game.exe; it prints here and to $game/game.log"
"$game/launcher" 9>&- || status=$?
exit "$status"
