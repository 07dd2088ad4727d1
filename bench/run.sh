#!/usr/bin/env bash
# The speed and footprint table of the client beside linphonec (Debian's
# linphone-cli) and baresip, measured in one run on this machine.
#
#   bench/run.sh [build-dir]            (default: build; configured and built if needed)
#
# Run by hand, never by ctest. It installs what only the benchmark needs
# (baresip-core) with apt-get when missing, builds the program and the
# benchmark programs, and then, with every port picked free at run time,
# all data in a temporary folder and its own Xvfb display:
#   - starts corvid-service and Kamailio (as deploy/run.sh does);
#   - starts linphonec and baresip START_RUNS times each and times them to
#     "registered", then keeps one of each registered with an account of
#     its own and answering calls by itself;
#   - starts the client START_RUNS times and times it to the sign-in window
#     (mapped, first pixel painted), then signs in (bench/lean/xclient.py);
#   - threads, RSS and PSS of the three after sign-in / registration;
#   - CPU while idle, and during a call from the client to each peer (the
#     peer answers, RTP flows both ways), as the median of REPEATS windows
#     of SECONDS each;
#   - from the call button (and the peers' dial commands) to the INVITE at a
#     sipp callee (bench/calls/bench_invite_latency, median of CALLS calls);
#   - call history rebuild of 1,000 and 10,000 records, contact list rebuild
#     of 1,000 contacts (bench/calls, bench/contacts);
#   - service requests per second: sign-ins that run the password hash,
#     cached sign-ins and balance requests (bench/service);
#   - two-way voice: mouth-to-ear delay, CPU per call and likeness under
#     packet loss, each phone with a PulseAudio server (bench/audio).
# Prints one Markdown table and writes it to bench/results.md.
# Settings (environment): CORVID_BENCH_START_RUNS (7), CORVID_BENCH_REPEATS
# (3), CORVID_BENCH_SECONDS (10), CORVID_BENCH_CALLS (20), CORVID_BENCH_KEEP=1
# keeps the temporary folder with every log.
# The machine may be shared: figures are medians, and the ranges are shown.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
starts=${CORVID_BENCH_START_RUNS:-7}
repeats=${CORVID_BENCH_REPEATS:-3}
seconds=${CORVID_BENCH_SECONDS:-10}
calls=${CORVID_BENCH_CALLS:-20}
results="$here/results.md"

say() { echo "bench: $*" >&2; }
die() { say "$*"; exit 1; }

# --- what the benchmark needs ----------------------------------------------------
need_pkgs=()
for pair in baresip:baresip-core linphonec:linphone-cli sipp:sip-tester kamailio:kamailio Xvfb:xvfb \
            python3:python3 curl:curl cmake:cmake; do
  command -v "${pair%%:*}" >/dev/null || need_pkgs+=("${pair#*:}")
done
if [ ${#need_pkgs[@]} -gt 0 ]; then
  say "installing ${need_pkgs[*]}"
  sudo_=""; [ "$(id -u)" = 0 ] || sudo_=sudo
  $sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need_pkgs[@]}" >/dev/null
fi

# --- build ---------------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  say "configuring $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
build=$(cd "$build" && pwd)
say "building (output in $build/bench-build.log)"
CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} cmake --build "$build" -j "${CORVID_BENCH_JOBS:-8}" --target \
  corvid corvid-service corvid_webengine bench_call_history bench_contacts bench_invite_latency \
  corvid_service_bench bench_audio >"$build/bench-build.log" 2>&1 || { tail -n 30 "$build/bench-build.log" >&2; die "build failed"; }
bin="$build/bin"
benchbin="$build/bench/bin"

# --- temporary folder, own display, clean-up ---------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/corvid-bench.XXXXXX")
. "$here/lib/servers.sh"
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  bench_stop_servers
  if [ -n "${CORVID_BENCH_KEEP:-}" ]; then say "logs and data kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

bench_private_home
mkdir -p "$work/client/OVPhone" "$work/linphonec" "$work/baresip" "$work/bench"
bench_start_xvfb

password=bench2468
regular=13800138000 trial=13900139000 third=13700137000

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# --- the operator service and the SIP server ------------------------------------------
bench_write_deployment
bench_start_service "$password"

salt=$(setting sign_salt)
scrambled=$(bench_scramble "$password")
# A third subscriber for baresip (the demo accounts are the client's and linphonec's).
sign=$(printf '%s%s' "$third" "$salt" | md5sum | cut -d' ' -f1)
curl -sf -G "http://127.0.0.1:$api_port/reg" --data-urlencode "phone=$third" --data-urlencode "pwd=$scrambled" \
  --data-urlencode "agent_id=" --data-urlencode "sign=$sign" -d pv=pc -d v=1.2 >"$work/service/third.json" ||
  die "registration of the baresip account failed"
grep -q '"result":"0"' "$work/service/third.json" || die "registration of the baresip account: $(cat "$work/service/third.json")"

bench_start_kamailio

# --- the peers -------------------------------------------------------------------------
cat >"$work/linphonec/rc" <<EOF
[sip]
default_proxy=0
[proxy_0]
reg_proxy=<sip:127.0.0.1:$sip_port>
reg_identity=sip:$trial@127.0.0.1:$sip_port
reg_expires=3600
reg_sendregister=1
publish=0
[auth_info_0]
username=$trial
passwd=$password
realm=127.0.0.1
domain=127.0.0.1
EOF
# baresip: G.711, a sine source and a bridge player. There is no sound card
# here; ALSA's null device is no way out: it is not paced, and liblinphone's
# capture then queues without bound (both liblinphone programs grow by about
# 750 MB/s in a call).
cat >"$work/baresip/config" <<EOF
poll_method epoll
sip_listen 127.0.0.1:0
audio_player aubridge,x
audio_alert aubridge,x
audio_source ausine,440
ausrc_srate 48000
ausrc_channels 2
module_path /usr/lib/baresip/modules
module stdio.so
module g711.so
module ausine.so
module aubridge.so
module_app account.so
module_app menu.so
EOF
echo "<sip:$third@127.0.0.1:$sip_port>;auth_pass=$password;answermode=auto;regint=3600" >"$work/baresip/accounts"

# peer_start name fd: starts the peer with its standard input on a pipe
# held open on fd; sets peer_pid and peer_ms (start to registered, -1 when
# it did not register within 10 s).
peer_start() {
  local name=$1 fd=$2 ready t0
  local dir="$work/$name"
  rm -f "$dir/in"; mkfifo "$dir/in"
  : >"$dir/out"
  t0=$(date +%s%N)
  case $name in
    linphonec)
      ready='Registration on .* successful|registered, identity='
      (cd "$dir" && exec linphonec -b "$bin/corvidrc.factory" -c "$dir/rc" -d 0 <"$dir/in" >"$dir/out" 2>&1) & ;;
    baresip)
      ready='200 OK'
      (cd "$dir" && exec baresip -f "$dir" <"$dir/in" >"$dir/out" 2>&1) & ;;
  esac
  peer_pid=$!
  eval "exec $fd>\"$dir/in\""
  peer_ms=-1
  local polls=0
  while [ $polls -lt 2000 ]; do
    if grep -Eq "$ready" "$dir/out"; then peer_ms=$(( ($(date +%s%N) - t0) / 1000000 )); break; fi
    kill -0 "$peer_pid" 2>/dev/null || break
    polls=$((polls + 1))
    # linphonec reports registration only when asked
    [ "$name" = linphonec ] && [ $((polls % 4)) = 0 ] && echo "status register" >&"$fd"
    sleep 0.005
  done
}
peer_quit() { # name fd pid
  case $1 in linphonec) echo quit >&"$2" ;; baresip) echo /quit >&"$2" ;; esac 2>/dev/null || true
  eval "exec $2>&-"
  for _ in $(seq 50); do kill -0 "$3" 2>/dev/null || return 0; sleep 0.1; done
  bench_stop_pid "$3"
}

# spread "a b c" -> "median (min-max)" of integers; median of an empty list is "n/a"
median() { tr ' ,' '\n\n' | sed '/^$/d;/^-1$/d' | sort -g | awk '{ t[NR] = $1 } END {
  if (NR == 0) { print "n/a"; exit } print (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2) }'; }
spread() { tr ' ,' '\n\n' | sed '/^$/d;/^-1$/d' | sort -g | awk '{ t[NR] = $1 } END {
  if (NR == 0) { print "n/a"; exit }
  printf "%g (%g–%g)", (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[1], t[NR] }'; }

declare -A start_ms
for name in linphonec baresip; do
  times=""
  for i in $(seq "$starts"); do
    peer_start "$name" 3
    times="$times $peer_ms"
    if [ "$i" -lt "$starts" ]; then peer_quit "$name" 3 "$peer_pid"; fi
  done
  start_ms[$name]=$times
  pids+=("$peer_pid")
  case $name in linphonec) linphonec_pid=$peer_pid; exec 4>&3 3>&- ;; baresip) baresip_pid=$peer_pid ;; esac
  say "$name start to registered (ms):$times"
done
# fd 4: linphonec's input, fd 3: baresip's input
echo "autoanswer enable" >&4

# --- the client ---------------------------------------------------------------------------
bench_start_client "$regular" "$password" "$starts"
xvalue() { sed -n "s/^$1=//p" "$work/xclient.out"; }
say "client start to sign-in window mapped (ms): $(xvalue window_ms), painted: $(xvalue painted_ms)"
# Kamailio knows the client once it has registered: wait for its location.
sleep 3 # start-up work of all three (contact list, balance, engine) settles

threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
# CPU time per thread in ns ("tid ns" lines; the scheduler's run time, finer
# than the ticks of /proc/PID/stat). A window's CPU is the sum over the
# threads of what each ran in it, so a thread that ends in the window does
# not make it negative (what it ran in the window is lost, a small part).
cpu_threads() { # pid
  local t
  for t in /proc/"$1"/task/*; do
    [ -r "$t/schedstat" ] && echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)"
  done 2>/dev/null || true
}
cpu_delta_ms() { # before-file after-file seconds -> ms of CPU per s
  awk -v s="$3" 'NR == FNR { a[$1] = $2; next } $2 != "" { d += $2 - ($1 in a ? a[$1] : 0) }
                 END { printf "%.2f", d / 1e6 / s }' "$1" "$2"
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

declare -A thr rss pss
for who in client linphonec baresip; do
  pid_var="${who}_pid"; p=${!pid_var}
  kill -0 "$p" 2>/dev/null || die "$who is no longer running"
  thr[$who]=$(threads "$p"); rss[$who]=$(rss_kb "$p"); pss[$who]=$(pss_kb "$p")
done

# cpu_windows "who..." -> sets cpu[who] = "ms/s per window" list, over $repeats windows
declare -A cpu
cpu_windows() {
  local who p r
  for who in "$@"; do cpu[$who]=""; done
  for r in $(seq "$repeats"); do
    for who in "$@"; do pid_var="${who}_pid"; cpu_threads "${!pid_var}" >"$work/cpu-$who.0"; done
    sleep "$seconds"
    for who in "$@"; do
      pid_var="${who}_pid"
      cpu_threads "${!pid_var}" >"$work/cpu-$who.1"
      cpu[$who]="${cpu[$who]} $(cpu_delta_ms "$work/cpu-$who.0" "$work/cpu-$who.1" "$seconds")"
    done
  done
}
say "idle CPU: $repeats windows of ${seconds}s"
cpu_windows client linphonec baresip
declare -A idle
for who in client linphonec baresip; do idle[$who]=${cpu[$who]}; done

# A call from the client to a peer, answered by the peer.
grow_since() { tail -c +$(( $2 + 1 )) "$1"; } # file offset
declare -A call_client call_peer call_note
for peer in linphonec baresip; do
  case $peer in linphonec) number=$trial ;; baresip) number=$third ;; esac
  out="$work/$peer/out"
  offset=$(stat -c %s "$out")
  python3 "$root/bench/lean/xclient.py" dial "$client_pid" "$number" >/dev/null
  up=no
  for _ in $(seq 200); do
    case $peer in
      linphonec) grow_since "$out" "$offset" | grep -Eqi 'connected|established' && { up=yes; break; } ;;
      baresip) grow_since "$out" "$offset" | grep -q 'Call established' && { up=yes; break; } ;;
    esac
    sleep 0.05
  done
  if [ $up = no ]; then
    call_note[$peer]="no call"; say "the call to $peer was not established"
    python3 "$root/bench/lean/xclient.py" hangup "$client_pid" >/dev/null || true
    continue
  fi
  sleep 2 # media start-up
  say "call to $peer: CPU over $repeats windows of ${seconds}s"
  cpu_windows client "$peer"
  call_client[$peer]=${cpu[client]}; call_peer[$peer]=${cpu[$peer]}
  if [ $peer = baresip ]; then
    # baresip's status line gives the audio bit rates it sends and receives
    call_note[$peer]=$(grow_since "$out" "$offset" | tr '\r' '\n' | grep -o 'audio=[0-9]*/[0-9]*' | tail -n 1 || true)
  fi
  python3 "$root/bench/lean/xclient.py" hangup "$client_pid" >/dev/null
  for _ in $(seq 100); do
    case $peer in
      linphonec) grow_since "$out" "$offset" | grep -Eqi 'ended|terminated' && break ;;
      baresip) grow_since "$out" "$offset" | grep -q 'terminated' && break ;;
    esac
    sleep 0.05
  done
done

# The interactive part is over: stop the client and the peers before the
# benchmark programs run.
echo quit >&4 2>/dev/null || true
echo /quit >&3 2>/dev/null || true
exec 3>&- 4>&-
for p in "$client_pid" "$linphonec_pid" "$baresip_pid"; do bench_stop_pid "$p"; done

# --- benchmark programs ------------------------------------------------------------------
cd "$work/bench"
export QT_QPA_PLATFORM=offscreen
say "INVITE latency ($calls calls each)"
"$benchbin/bench_invite_latency" "$calls" >"$work/bench/invite.txt" 2>"$work/bench/invite.err" || true
invite() { # who -> "median (min-max)"
  awk -v w="$1" '$1 == w && $2 == "rounds" { printf "%.1f (%.1f–%.1f)", $5, $8, $11; found = 1 }
                 END { if (!found) printf "n/a" }' "$work/bench/invite.txt"; }
invite_median() { awk -v w="$1" '$1 == w && $2 == "rounds" { print $5 }' "$work/bench/invite.txt"; }

say "call history rebuild"
"$benchbin/bench_call_history" 5 1000 10000 >"$work/bench/history.txt" 2>"$work/bench/history.err" || true
history_ms() { awk -v n="$1" '$1 == n { print $3 }' "$work/bench/history.txt"; }

say "contact list rebuild"
"$benchbin/bench_contacts" 1000 --rounds 5 >"$work/bench/contacts.txt" 2>"$work/bench/contacts.err" || true
contacts_rebuild=$(awk '$1 == 1000 { print $3 }' "$work/bench/contacts.txt" | spread)
contacts_total=$(awk '$1 == 1000 { print $5 }' "$work/bench/contacts.txt" | spread)

say "service requests"
"$benchbin/corvid_service_bench" --seconds 3 --accounts 32 >"$work/bench/service.txt" 2>"$work/bench/service.err" || true
rps() { grep -F "$1" "$work/bench/service.txt" | awk '{ for (i = 1; i < NF; i++) if ($(i + 1) == "req/s") { print $i; exit } }'; }
p50() { grep -F "$1" "$work/bench/service.txt" | sed -n 's/.*p50 \([0-9.]*\).*/\1/p'; }
unset QT_QPA_PLATFORM

# Two-way voice: every phone with a PulseAudio server of its own (bench/audio).
if command -v pulseaudio >/dev/null; then
  say "two-way voice (bench/audio, about 5 minutes)"
  "$benchbin/bench_audio" >"$work/bench/audio.md" 2>"$work/bench/audio.err" || true
fi

# --- the table ----------------------------------------------------------------------------
cell() { [ -n "$1" ] && echo "$1" || echo "n/a"; }
verdict() { [ "$1" = 1 ] && echo pass || echo "**miss**"; }
client_start=$(xvalue window_ms | spread)
client_painted=$(xvalue painted_ms | spread)
painted_median=$(xvalue painted_ms | median)
idle_c=$(echo "${idle[client]}" | median); idle_l=$(echo "${idle[linphonec]}" | median)
click=$(invite_median click)

{
  echo "## corvid beside linphonec and baresip"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -r); shared machine: medians (range) of" \
       "$starts starts, $repeats CPU windows of ${seconds}s, $calls calls."
  echo
  echo "| measure | corvid | linphonec | baresip |"
  echo "|---|---|---|---|"
  echo "| start to sign-in window mapped / to registered (ms) | $client_start | $(echo "${start_ms[linphonec]}" | spread) | $(echo "${start_ms[baresip]}" | spread) |"
  echo "| start to sign-in window painted (ms) | $client_painted | n/a | n/a |"
  echo "| sign-in click to phone window (ms) | $(cell "$(xvalue signed_in_ms)") | n/a | n/a |"
  echo "| threads after sign-in / registration | ${thr[client]} | ${thr[linphonec]} | ${thr[baresip]} |"
  echo "| RSS after sign-in / registration (MB) | $(mb "${rss[client]}") | $(mb "${rss[linphonec]}") | $(mb "${rss[baresip]}") |"
  echo "| PSS after sign-in / registration (MB) | $(mb "${pss[client]}") | $(mb "${pss[linphonec]}") | $(mb "${pss[baresip]}") |"
  echo "| CPU idle (ms/s) | $(echo "${idle[client]}" | spread) | $(echo "${idle[linphonec]}" | spread) | $(echo "${idle[baresip]}" | spread) |"
  echo "| CPU in a call with linphonec (ms/s) | $(echo "${call_client[linphonec]:-}" | spread) | $(echo "${call_peer[linphonec]:-}" | spread) | n/a |"
  echo "| CPU in a call with baresip (ms/s) | $(echo "${call_client[baresip]:-}" | spread) | n/a | $(echo "${call_peer[baresip]:-}" | spread) |"
  echo "| call button / dial command to INVITE (ms) | $(invite click) | $(invite linphonec) | $(invite baresip) |"
  echo "| placeCall to INVITE (ms, no click) | $(invite placeCall) | n/a | n/a |"
  echo "| history rebuild, 1,000 records (ms) | $(cell "$(history_ms 1000)") | n/a | n/a |"
  echo "| history rebuild, 10,000 records (ms) | $(cell "$(history_ms 10000)") | n/a | n/a |"
  echo "| contact list rebuild, 1,000 contacts (ms) | $contacts_rebuild | n/a | n/a |"
  echo "| contact list rebuild + layout + paint, 1,000 (ms) | $contacts_total | n/a | n/a |"
  echo "| service: first sign-ins, password hash (req/s; p50 ms) | $(cell "$(rps 'first sign-in')"); $(cell "$(p50 'first sign-in')") | n/a | n/a |"
  echo "| service: wrong-password sign-ins, refused past the attempt limit (req/s; p50 ms) | $(cell "$(rps 'wrong password')"); $(cell "$(p50 'wrong password')") | n/a | n/a |"
  echo "| service: cached sign-ins (req/s; p50 ms) | $(cell "$(rps 'sign-in, cached')"); $(cell "$(p50 'sign-in, cached')") | n/a | n/a |"
  echo "| service: balance requests (req/s; p50 ms) | $(cell "$(rps '/search_balance')"); $(cell "$(p50 '/search_balance')") | n/a | n/a |"
  echo
  [ -n "${call_note[linphonec]:-}" ] && echo "Call with linphonec: ${call_note[linphonec]}."
  if [ -n "${call_note[baresip]:-}" ]; then
    echo "Call with baresip, from its status line: ${call_note[baresip]} (bit/s baresip sent / received)." \
         "Without a sound device liblinphone plays to and records from files; with no file to play it sends no RTP."
  fi
  echo
  echo "| target | measured | result |"
  echo "|---|---|---|"
  echo "| idle CPU at most linphonec's | $idle_c vs $idle_l ms/s | $(verdict "$(awk -v a="$idle_c" -v b="$idle_l" 'BEGIN { print (a != "n/a" && b != "n/a" && a + 0 <= b + 0) }')") |"
  echo "| RSS at most 1.5 x linphonec's | $(mb "${rss[client]}") vs $(mb "${rss[linphonec]}") MB ($(awk -v a="${rss[client]}" -v b="${rss[linphonec]}" 'BEGIN { printf "%.2f x", a / b }')) | $(verdict "$(awk -v a="${rss[client]}" -v b="${rss[linphonec]}" 'BEGIN { print (a <= 1.5 * b) }')") |"
  echo "| sign-in window painted within 200 ms of start | $painted_median ms | $(verdict "$(awk -v a="$painted_median" 'BEGIN { print (a != "n/a" && a + 0 <= 200) }')") |"
  echo "| INVITE within 30 ms of the click | $(cell "$click") ms | $(verdict "$(awk -v a="$click" 'BEGIN { print (a != "" && a + 0 <= 30) }')") |"
  if [ -s "$work/bench/audio.md" ]; then
    echo
    echo "## Two-way voice, this run"
    echo
    echo "Each phone with a PulseAudio server of its own, calls through the local Kamailio (bench/audio/run.sh)."
    echo
    cat "$work/bench/audio.md"
  fi
  # Every other section stays: the hand-written records (voice before and
  # after its fixes) and those other benchmarks write (encryption, stalls).
  if [ -f "$results" ] && grep -v -e '^## corvid beside linphonec and baresip' -e '^## Two-way voice, this run' "$results" | grep -q '^## '; then
    echo
    awk '/^## / { keep = ($0 !~ /^## (corvid beside linphonec and baresip|Two-way voice, this run)$/) } keep' "$results"
  fi
} >"$work/results.md"
cp "$work/results.md" "$results"
cat "$results"
