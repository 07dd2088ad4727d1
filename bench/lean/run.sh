#!/usr/bin/env bash
# Lean-process benchmark: the signed-in client against linphonec (Debian's
# linphone-cli, the command-line client of the same SIP engine), side by
# side in one run, each registered to the same local SIP server.
#
#   bench/lean/run.sh [build-dir] [idle-seconds]     (defaults: build, 10)
#
# Starts corvid-service and Kamailio the way deploy/run.sh does, but on free
# ports of their own and with all data in a temporary folder; runs under its
# own Xvfb display. The client signs in with the regular demo
# account remembered in its settings file (the sign-in button is clicked
# through XTest), linphonec registers the trial demo account. Then, for both:
# threads, RSS, PSS and CPU over the idle seconds, and the ratios; for the
# client also the time from its start to the sign-in window being mapped and
# painted (median of CORVID_LEAN_STARTS starts, default 5). Last, the phone window's web page tab is opened, the same figures
# are taken again, and the window is written to $CORVID_LEAN_SHOT (default
# ./lean-web.png) for looking at. CORVID_LEAN_KEEP=1 keeps the temporary
# folder (logs of the client, the servers and linphonec); CORVID_LEAN_MAPS=N
# lists the client's N largest mappings by resident memory.
# Targets: at most 12 threads after sign-in; RSS within 1.5 x linphonec's;
# sign-in window shown within 200 ms of the start.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-10}
starts=${CORVID_LEAN_STARTS:-5}
bin="$build/bin"
shot=${CORVID_LEAN_SHOT:-$PWD/lean-web.png}
case "$shot" in /*) ;; *) shot="$PWD/$shot" ;; esac

for need in "$bin/corvid" "$bin/corvid-service" "$bin/corvidrc.factory" "$root/deploy/kamailio.cfg"; do
  [ -e "$need" ] || { echo "missing: $need (build the project first)" >&2; exit 1; }
done
for tool in kamailio linphonec Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "$tool missing: make deps" >&2; exit 1; }
done

die() { echo "bench/lean: $*" >&2; exit 1; }
hz=$(getconf CLK_TCK)
password=lean2468

work=$(mktemp -d)
. "$root/bench/lib/servers.sh"
cleanup() {
  bench_stop_servers
  if [ -n "${CORVID_LEAN_KEEP:-}" ]; then echo "logs and data kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
bench_private_home
mkdir -p "$work/linphonec"
# Everything below runs on a display of its own.
bench_start_xvfb

# --- deployment, the operator service and the SIP server (free ports) ------------
bench_write_deployment
sip_addr=127.0.0.1
bench_start_service "$password"
bench_start_kamailio

# --- linphonec with the trial account ---------------------------------------------
cat >"$work/linphonec/rc" <<EOF
[sip]
default_proxy=0
[proxy_0]
reg_proxy=<sip:$sip_addr:$sip_port>
reg_identity=sip:13900139000@$sip_addr:$sip_port
reg_expires=3600
reg_sendregister=1
publish=0
[auth_info_0]
username=13900139000
passwd=$password
realm=$sip_addr
domain=$sip_addr
EOF
mkfifo "$work/linphonec/in"
(cd "$work/linphonec" && exec linphonec -b "$bin/corvidrc.factory" -c "$work/linphonec/rc" -d 0 \
  <"$work/linphonec/in" >"$work/linphonec/out" 2>&1) &
linphonec_pid=$!
pids+=("$linphonec_pid")
exec 3>"$work/linphonec/in"

# --- the client with the regular account remembered ---------------------------------
bench_start_client 13800138000 "$password" "$starts"
value() { sed -n "s/^$1=//p" "$work/xclient.out"; }
spread() { # comma-separated times -> "median (min-max) ms"
  value "$1" | tr ',' '\n' | sort -n | awk '{ t[NR] = $1 } END {
    printf "%d ms (%d-%d)", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[1], t[NR] }'
}

# Registration of both: linphonec says so; the client's engine registers on
# sign-in (its state is not visible from outside, so it gets the same time).
registered=no
for _ in $(seq 100); do
  echo "status register" >&3
  sleep 0.1
  if grep -q "registered, identity=" "$work/linphonec/out"; then registered=yes; break; fi
done
sleep 3 # start-up work of both (contact list, balance, engine) settles

# --- figures ---------------------------------------------------------------------------
threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

report() { # stage
  local c0a c0b c1a c1b ta tb ra rb pa pb
  c0a=$(cpu_ticks "$client_pid"); c0b=$(cpu_ticks "$linphonec_pid")
  sleep "$seconds"
  c1a=$(cpu_ticks "$client_pid"); c1b=$(cpu_ticks "$linphonec_pid")
  ta=$(threads "$client_pid"); tb=$(threads "$linphonec_pid")
  ra=$(rss_kb "$client_pid"); rb=$(rss_kb "$linphonec_pid")
  pa=$(pss_kb "$client_pid"); pb=$(pss_kb "$linphonec_pid")
  echo "$1"
  awk -v ta="$ta" -v tb="$tb" -v ra="$ra" -v rb="$rb" -v pa="$pa" -v pb="$pb" \
      -v ca=$((c1a - c0a)) -v cb=$((c1b - c0b)) -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "  %-10s %8s %9s %9s %12s\n", "", "threads", "RSS MB", "PSS MB", "CPU ms/s"
    printf "  %-10s %8d %9.1f %9.1f %12.1f\n", "corvid", ta, ra / 1024, pa / 1024, ca * 1000 / hz / s
    printf "  %-10s %8d %9.1f %9.1f %12.1f\n", "linphonec", tb, rb / 1024, pb / 1024, cb * 1000 / hz / s
    printf "  %-10s %8.2f %9.2f %9.2f %12s\n", "ratio", ta / tb, ra / rb, pa / pb,
           (cb > 0 ? sprintf("%.2f", ca / cb) : "-")
  }'
}

echo "lean benchmark: $(nproc) cores, $(uname -r), idle CPU over ${seconds}s, SIP server $sip_addr:$sip_port"
echo "corvid start to sign-in window, median (min-max) of $starts starts: mapped $(spread window_ms)," \
     "painted $(spread painted_ms)"
echo "sign-in click to phone window $(value signed_in_ms) ms; linphonec registered: $registered"
report "after sign-in (phone window on its dial page)"
if [ -n "${CORVID_LEAN_MAPS:-}" ]; then
  # Where the client's resident memory is: RSS and PSS by mapped file.
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anon]") }
       /^Rss:/ { rss[name] += $2 } /^Pss:/ { pss[name] += $2 }
       END { for (n in rss) printf "%9.1f %9.1f  %s\n", rss[n] / 1024, pss[n] / 1024, n }' \
    "/proc/$client_pid/smaps" | sort -rn | head -n "${CORVID_LEAN_MAPS}" |
    sed '1i\   RSS MB    PSS MB  mapping (corvid)'
fi

python3 "$here/xclient.py" webshot "$client_pid" "$shot" >/dev/null || echo "  (no web page shot)"
sleep 2
report "after the web page tab was shown (window written to $shot)"
echo quit >&3 || true
exec 3>&-
