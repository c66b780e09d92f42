#!/usr/bin/env bash
# Runs every fuzz target of a VORN_FUZZ build for a bounded time, side by
# side, starting from the generated seeds. Fails when any target finds a
# crash, a leak, undefined behaviour or a broken invariant; the input that
# did it is kept in the work folder.
#   fuzz/run.sh <build folder> [seconds per target]
set -euo pipefail
build="$1"
seconds="${2:-60}"
work="$build/fuzz-run"
targets=(pack_header patch_reader patch_apply)

rm -rf "$work"
mkdir -p "$work"
"$build/fuzz/fuzz_seeds" "$work/seeds"

pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/corpus/$target"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=32768 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target-" \
        "$work/corpus/$target" "$work/seeds/$target" >"$work/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        echo "fuzz_$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" || true)"
    else
        echo "fuzz_$target FAILED; the end of its log ($work/$target.log):"
        tail -n 60 "$work/$target.log"
        status=1
    fi
done
exit "$status"
