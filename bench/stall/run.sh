#!/usr/bin/env bash
# Stalls of the interface thread, in one run: the worst lateness of a 5 ms
# watchdog timer on the interface thread while each action that waits for
# the account service (a stub answering after 5 s) or the engine runs,
# through the real windows offscreen; and sign-in click to the phone window
# painted against a service that answers at once, with the time of each step.
# Needs sipp (the hang-up ends a call a sipp callee answered); takes about
# 3 minutes with the default rounds.
# Targets: every action's stall under 50 ms; sign-in under 250 ms.
#   bench/stall/run.sh [build-dir] [rounds] [sign-in rounds]   (defaults: build, 3, 10)
# Prints the per-round lines and the tables; the tables go to bench/stall/latest.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
shift || true
command -v sipp >/dev/null || { echo "sipp missing: make deps" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" -j "${CORVID_BENCH_JOBS:-6}" --target bench_stall >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && QT_QPA_PLATFORM=offscreen "$build/bench/bin/bench_stall" "$@" 2>"$work/stderr.log") >"$work/out.txt" ||
  { cat "$work/out.txt"; tail -n 40 "$work/stderr.log" >&2; exit 1; }
grep -v '^|' "$work/out.txt" | sed '/^$/d' >&2
grep -q 'bench_stall:' "$work/stderr.log" && grep 'bench_stall:' "$work/stderr.log" >&2
{
  echo "## Stalls of the interface thread"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r), offscreen; \`bench/stall/run.sh${*:+ $*}\`."
  echo
  sed -n '/^| action/,$p' "$work/out.txt"
} >"$here/latest.md"
cat "$here/latest.md"
