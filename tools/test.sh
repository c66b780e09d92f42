#!/usr/bin/env bash
# Builds everything and runs every test: the whole set-up on a fresh Debian 12.
# The phases run one after another, each to its end even when one before it
# failed; a summary of their results closes the output, and the script fails
# when any phase failed.
# Environment: VORN_BUILD_DIR, VORN_JOBS (parallel jobs, default: the processors),
# VORN_FUZZ_SECONDS (each fuzz target's time, default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VORN_BUILD_DIR:-$root/build}"
jobs="${VORN_JOBS:-$(nproc)}"

build_and_tests() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON
    cmake --build "$build" -j "$jobs"
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

# The Qt-free libraries (platform, assets) once more under AddressSanitizer
# and UndefinedBehaviorSanitizer.
sanitizers() {
    local sanitize="${build}-sanitize"
    cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON \
        -DVORN_WITH_QT=OFF -DVORN_BUILD_BENCH=OFF -DVORN_SANITIZE=ON
    cmake --build "$sanitize" -j "$jobs"
    ctest --test-dir "$sanitize" --output-on-failure -j "$jobs"
}

# The fuzz targets of the pack and patch readers and the patch applier
# (clang's libFuzzer, also under both sanitizers), each for a bounded time.
fuzzers() {
    local fuzz="${build}-fuzz"
    cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON \
        -DVORN_WITH_QT=OFF -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_FUZZ=ON \
        -DCMAKE_CXX_COMPILER=clang++
    cmake --build "$fuzz" -j "$jobs"
    "$root/fuzz/run.sh" "$fuzz" "${VORN_FUZZ_SECONDS:-60}"
}

# The Qt-free parts cross-built for Windows, their tests under Wine.
windows_pass() {
    "$root/tools/test-windows.sh"
}

summary=()
failed=0

# Runs a phase in a subshell of its own with errexit, so that its first
# failing command ends it (errexit does not hold inside a condition), and
# records the result.
phase() {
    local name=$1 start status result seconds
    shift
    start=$SECONDS
    echo "test: $name"
    set +e
    (
        set -e
        "$@"
    )
    status=$?
    set -e
    result="passed"
    if [ "$status" -ne 0 ]; then
        result="FAILED (exit $status)"
        failed=1
    fi
    seconds=$((SECONDS - start))
    summary+=("$(printf '  %-16s %s in %dm%02ds' "$name" "$result" $((seconds / 60)) $((seconds % 60)))")
}

"$root/tools/install-deps.sh" run test

phase "build and tests" build_and_tests
phase "sanitizers" sanitizers
phase "fuzzers" fuzzers
phase "Windows pass" windows_pass

echo
echo "test: summary"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
    echo "test: a phase failed"
    exit 1
fi
echo "test: every phase passed"
