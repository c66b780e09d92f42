#!/usr/bin/env bash
# Runs every fuzz target of a VORN_FUZZ build for a bounded time, side by
# side, starting from the generated seeds. Fails when any target finds a
# crash, a leak, undefined behaviour or a broken invariant; the input that
# did it is kept in the work folder.
#   fuzz/run.sh <build folder> [seconds per target]
# VORN_JOBS caps how many targets run at once (default: the processors).
set -euo pipefail
build="$1"
seconds="${2:-60}"
jobs="${VORN_JOBS:-$(nproc)}"
work="$build/fuzz-run"
targets=(pack_header patch_reader patch_apply)

rm -rf "$work"
mkdir -p "$work"
"$build/fuzz/fuzz_seeds" "$work/seeds"

status=0
pids=()
running=()

# Waits for the oldest running target and reports it.
finish_oldest() {
    local target="${running[0]}"
    if wait "${pids[0]}"; then
        echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" || true)"
    else
        echo "fuzz_$target FAILED; the end of its log ($work/$target.log):"
        tail -n 60 "$work/$target.log"
        status=1
    fi
    pids=("${pids[@]:1}")
    running=("${running[@]:1}")
}

for target in "${targets[@]}"; do
    if [ "${#pids[@]}" -ge "$jobs" ]; then
        finish_oldest
    fi
    mkdir -p "$work/corpus/$target"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=32768 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/corpus/$target" "$work/seeds/$target" >"$work/$target.log" 2>&1 &
    pids+=($!)
    running+=("$target")
done
while [ "${#pids[@]}" -gt 0 ]; do
    finish_oldest
done
exit "$status"
