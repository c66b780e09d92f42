#!/usr/bin/env bash
# Cross-builds the Qt-free parts (platform layer, pack formats) for 64-bit
# Windows with mingw-w64 and runs their tests under Wine. There is no Qt for
# Windows here, so the Qt sources (app, services) are only compiled, not
# linked, against this machine's Qt and OpenSSL headers: their Windows branches
# meet the same warnings as errors.
# Environment: VORN_WINDOWS_BUILD_DIR, VORN_JOBS (parallel build jobs, default:
# the processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_WINDOWS_BUILD_DIR:-$root/build-win}"
jobs="${VORN_JOBS:-$(nproc)}"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
multiarch="$(gcc -print-multiarch)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WITH_QT=OFF -DVORN_BUILD_BENCH=OFF -DVORN_WERROR=ON \
    -DVORN_QT_HEADERS="/usr/include/$multiarch/qt6" \
    -DVORN_OPENSSL_HEADERS="/usr/include;/usr/include/$multiarch"
cmake --build "$build" -j "$jobs"
# The first start of Wine builds its prefix; do it once, outside the tests' time limits.
/usr/lib/wine/wine64 wineboot --init > /dev/null 2>&1 || true
ctest --test-dir "$build" --output-on-failure
