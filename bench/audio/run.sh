#!/usr/bin/env bash
# Two-way voice of the client beside linphonec and baresip: mouth-to-ear
# delay both ways, CPU per call and the likeness of a speech-like signal,
# through corvid→corvid calls also with 5, 15 and 30 % of received RTP
# lost. Real corvid processes, Kamailio and the reference service on
# loopback, a PulseAudio server of its own for every phone; takes about
# 5 minutes.
# Targets: corvid's delay under 150 ms and no later than linphonec's; its CPU
# per call no more than linphonec's; likeness at 5 % loss (Opus) no more
# than 10 % below that without loss.
#   bench/audio/run.sh [build-dir] [bench_audio options]
# Prints the table and writes it to bench/audio/latest.md (bench/results.md
# holds the figures recorded before and after the voice fixes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
shift || true
for tool in pulseaudio kamailio linphonec baresip; do
  command -v "$tool" >/dev/null || { echo "$tool missing: make deps" >&2; exit 1; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" -j "${CORVID_BENCH_JOBS:-6}" --target bench_audio corvid corvid-service >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/bench/bin/bench_audio" "$@" 2>"$work/stderr.log") >"$work/table.md" ||
  { cat "$work/stderr.log" >&2; exit 1; }
{
  echo "## Two-way voice"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r), linphonec $(linphonec -v 2>/dev/null | sed -n 's/^version: //p' | tr -d '\r')," \
       "baresip $(baresip -h 2>&1 | sed -n 's/^baresip v\([^ ]*\).*/\1/p'), $(pulseaudio --version 2>/dev/null)."
  echo
  cat "$work/table.md"
} >"$here/latest.md"
cat "$here/latest.md"
