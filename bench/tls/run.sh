#!/usr/bin/env bash
# What encryption costs, in one run: the client's sign-in request over
# https:// against http://, the engine's REGISTER over TLS against UDP, and
# CPU per call with SRTP against plain RTP (two corvid programs, speech both
# ways). Real engine and programs, Kamailio and the reference service on
# loopback; takes about 4 minutes.
# Targets: sign-in under 300 ms; no more than 10 % more CPU per call.
#   bench/tls/run.sh [build-dir] [bench_tls options]
# Prints the tables and writes them to bench/tls/latest.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
shift || true
for tool in pulseaudio kamailio; do
  command -v "$tool" >/dev/null || { echo "$tool missing: make deps" >&2; exit 1; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" -j "${CORVID_BENCH_JOBS:-6}" --target bench_tls corvid corvid-service >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/bench/bin/bench_tls" "$@" 2>"$work/stderr.log") >"$work/table.md" ||
  { cat "$work/table.md"; tail -n 40 "$work/stderr.log" >&2; exit 1; }
{
  echo "## What encryption costs"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r), $(openssl version | cut -d' ' -f1-2)," \
       "kamailio $(kamailio -v 2>/dev/null | sed -n 's/^version: kamailio \([^ ]*\).*/\1/p')."
  echo
  cat "$work/table.md"
} >"$here/latest.md"
cat "$here/latest.md"
