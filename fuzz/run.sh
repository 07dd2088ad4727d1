#!/usr/bin/env bash
# Fuzzes every target of a fuzz build for a bounded time, each on a copy of
# its seed corpus (the repository is never changed), then runs the seeds and
# the regression inputs once (ctest). Fails when any target finds a crash,
# undefined behaviour, a leak, a hang or a memory blow-up; the input is kept
# in <build>/fuzz-findings/<target>/ to be added to fuzz/regressions/<target>/.
#   fuzz/run.sh <fuzz build folder> [seconds per target]
# The search starts from a fixed seed (FUZZ_SEED, default 1), so a run
# repeats the search of the last one as far as the time allows; set another
# seed to look elsewhere.
set -u
build=${1:?usage: run.sh <fuzz build folder> [seconds per target]}
seconds=${2:-30}
seed=${FUZZ_SEED:-1}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvid-fuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=()
for corpus in "$here"/corpus/*/; do
    name=$(basename "$corpus")
    target="$build/fuzz/fuzz_$name"
    [ -x "$target" ] || { echo "fuzz: no target fuzz_$name in $build" >&2; failed+=("$name"); continue; }
    mkdir -p "$work/$name" "$build/fuzz-findings/$name"
    cp -r "$corpus". "$work/$name/"
    dict=()
    [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
    echo "fuzz: $name for ${seconds}s from seed $seed"
    if ! "$target" "${dict[@]}" -max_total_time="$seconds" -seed="$seed" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
            -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$name/" \
            "$work/$name" >"$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log" >&2
        echo "fuzz: $name found a fault; the input is in $build/fuzz-findings/$name/" >&2
        failed+=("$name")
    else
        grep -E '^stat::number_of_executed_units' "$work/$name.log" | sed "s/^/fuzz: $name /"
    fi
done

echo "fuzz: seeds and regression inputs"
if ! (cd "$build" && ctest -L fuzz --output-on-failure -j "${JOBS:-2}"); then failed+=(regressions); fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: no findings"
