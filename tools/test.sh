#!/usr/bin/env bash
# Builds everything and runs every test: the whole set-up on a fresh Debian 12.
# Environment: VORN_BUILD_DIR, VORN_JOBS (parallel jobs, default: the processors),
# VORN_FUZZ_SECONDS (each fuzz target's time, default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_BUILD_DIR:-$root/build}"
jobs="${VORN_JOBS:-$(nproc)}"

"$root/tools/install-deps.sh" run test

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON
cmake --build "$build" -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The Qt-free libraries (platform, assets) once more under AddressSanitizer
# and UndefinedBehaviorSanitizer.
sanitize="${build}-sanitize"
cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON \
    -DVORN_WITH_QT=OFF -DVORN_BUILD_BENCH=OFF -DVORN_SANITIZE=ON
cmake --build "$sanitize" -j "$jobs"
ctest --test-dir "$sanitize" --output-on-failure -j "$jobs"

# The fuzz targets of the pack and patch readers and the patch applier
# (clang's libFuzzer, also under both sanitizers), each for a bounded time.
fuzz="${build}-fuzz"
cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON \
    -DVORN_WITH_QT=OFF -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++
cmake --build "$fuzz" -j "$jobs"
"$root/fuzz/run.sh" "$fuzz" "${VORN_FUZZ_SECONDS:-60}"

# The Qt-free parts cross-built for Windows, their tests under Wine.
"$root/tools/test-windows.sh"
