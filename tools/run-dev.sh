#!/usr/bin/env bash
# Builds a launcher that talks to the local development web API, generates a
# game for that server (vorn-gamegen: a real data.pak, a chain of patches and
# special files), starts the server on 127.0.0.1 in the background, runs the
# launcher from its own game folder and stops the server when the launcher
# exits. Arguments go to tools/make-dev-content.py: --game-files, --game-patches,
# --game-max-file-kib and --game-seed shape the generated game; --pak
# path/to/data.pak (with --patches, --special) offers a ready-made one instead.
#
# Environment: VORN_DEV_BUILD_DIR (default build-dev), VORN_DEV_PORT (8470),
# VORN_DEV_RATE_KIB (pace file downloads, KiB/s; 0 is full speed),
# VORN_SKIP_DEPS=1 (do not install Debian packages), VORN_JOBS,
# VORN_DEV_RUN (a command run in place of the launcher, given the game folder
# and the server's base URL, while the server runs; tools/screenshots.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_DEV_BUILD_DIR:-$root/build-dev}"
port="${VORN_DEV_PORT:-8470}"
rate="${VORN_DEV_RATE_KIB:-2048}"
jobs="${VORN_JOBS:-$(nproc)}"
base="http://127.0.0.1:$port/"

if [ "${VORN_SKIP_DEPS:-0}" != "1" ]; then
    "$root/tools/install-deps.sh"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF \
    -DVORN_API_BASE_URL="$base" \
    -DVORN_WEBSITE_URL="${base}site/" \
    -DVORN_DISCORD_URL="${base}discord-invite"
cmake --build "$build" -j "$jobs" --target appLauncher vorn_devserver vorn_gamegen

game_source=(--gamegen "$build/bin/vorn-gamegen")
for argument in "$@"; do
    case "$argument" in
        --pak | --pak=*) game_source=() ;;
    esac
done
python3 "$root/tools/make-dev-content.py" --out "$build/dev-content" "${game_source[@]}" "$@"

# The launcher updates the folder it runs from: give it one of its own.
game="$build/game"
mkdir -p "$game"
cp "$build/bin/launcher" "$game/launcher"

"$build/bin/vorn-devserver" --content "$build/dev-content" --port "$port" --rate-kib "$rate" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
    if curl -s -o /dev/null "${base}server-status"; then
        break
    fi
    if ! kill -0 "$server" 2>/dev/null; then
        echo "run-dev: the development server did not start" >&2
        exit 1
    fi
    sleep 0.1
done

status=0
if [ -n "${VORN_DEV_RUN:-}" ]; then
    $VORN_DEV_RUN "$game" "$base" || status=$?
    exit "$status"
fi
echo "run-dev: launcher in $game against $base (account: player / player)"
"$game/launcher" || status=$?
exit "$status"
