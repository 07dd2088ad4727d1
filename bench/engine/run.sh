#!/usr/bin/env bash
# Engine benchmark: the client's engine (engine_bench) and linphonec from
# Debian's linphone-cli, on this machine in the same run, each idle and during
# one call to a local sipp callee. Reports CPU time per second of wall time
# (from /proc, the same way for both), voluntary context switches per second
# and, for the client's engine, the step period's median and spread.
# Targets: idle CPU no higher than linphonec's; period median within 1 ms of 23 ms.
#   bench/engine/run.sh [build-dir] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
seconds=${2:-20}
bench="$build/bin/engine_bench"
factory="$build/bin/corvidrc.factory"
scenario="$here/../../tests/engine/uas_wait_bye.xml"
for need in "$bench" "$factory" "$scenario"; do
  [ -e "$need" ] || { echo "missing: $need (build the project first)" >&2; exit 1; }
done
command -v linphonec >/dev/null || { echo "linphonec missing: make deps" >&2; exit 1; }
command -v sipp >/dev/null || { echo "sipp missing: make deps" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/home" "$work/config"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/config"
cd "$work"

hz=$(getconf CLK_TCK)
free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port_bound() { # port
  local hex; hex=$(printf ':%04X ' "$1")
  grep -q "$hex" /proc/net/udp 2>/dev/null
}
cpu_ticks() { # pid -> utime+stime in clock ticks
  awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
switches() { # pid -> voluntary context switches of all threads
  local total=0 n
  for s in /proc/"$1"/task/*/status; do
    n=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$s" 2>/dev/null || echo 0)
    total=$((total + ${n:-0}))
  done
  echo "$total"
}
start_callee() { # -> sets callee_port, callee_pid
  callee_port=$(free_port)
  sipp -sf "$scenario" -i 127.0.0.1 -p "$callee_port" -mi 127.0.0.1 -mp "$(free_port)" \
       -nostdin -m 1 >/dev/null 2>&1 &
  callee_pid=$!
  pids+=("$callee_pid")
  for _ in $(seq 100); do port_bound "$callee_port" && return 0; sleep 0.05; done
  echo "sipp did not start" >&2; exit 1
}
measure() { # pid label -> prints cpu and switches per second over $seconds
  local pid=$1 label=$2 c0 c1 s0 s1
  sleep 2 # start-up and call set-up are not measured
  c0=$(cpu_ticks "$pid"); s0=$(switches "$pid")
  sleep "$seconds"
  c1=$(cpu_ticks "$pid"); s1=$(switches "$pid")
  awk -v l="$label" -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v hz="$hz" -v t="$seconds" \
    'BEGIN { printf "%-22s cpu_ms_per_s=%.2f wakeups_per_s=%.1f\n", l, c * 1000 / hz / t, s / t }'
}

run_engine() { # label [uri]
  local label=$1 uri=${2:-} out="$work/engine-$1.txt"
  "$bench" ${uri:+"$uri"} >"$out" 2>"$work/engine-$1.err" &
  local pid=$!
  pids+=("$pid")
  measure "$pid" "corvid $label"
  kill -TERM "$pid"; wait "$pid" || true
  echo "                       $(cat "$out")"
}
run_linphonec() { # label [uri]
  local label=$1 uri=${2:-} rc="$work/linphonec-$1.rc"
  rm -f "$work/in-$1"; mkfifo "$work/in-$1"
  : >"$rc" # linphonec needs an existing configuration file
  linphonec -b "$factory" -c "$rc" -d 0 ${uri:+-s "$uri"} <"$work/in-$1" >"$work/linphonec-$1.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  exec 3>"$work/in-$1"
  measure "$pid" "linphonec $label"
  echo quit >&3 || true
  exec 3>&-
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

echo "engine benchmark, ${seconds}s per run, $(nproc) cores, $(uname -r)"
run_engine idle
run_linphonec idle
start_callee
run_engine call "sip:13912345678@127.0.0.1:$callee_port"
kill "$callee_pid" 2>/dev/null || true
start_callee
run_linphonec call "sip:13912345678@127.0.0.1:$callee_port"
kill "$callee_pid" 2>/dev/null || true
