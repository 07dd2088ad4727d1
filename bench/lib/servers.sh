# Sourced by the benchmark scripts: a private home and display, and the
# operator service and Kamailio started the way deploy/run.sh starts them,
# but on free loopback ports and with all their data in one folder.
#
# The caller defines die() and sets, before the first call:
#   root  the source tree      bin   the build's bin folder
#   work  an empty folder for everything the run writes
# and keeps pids (an array, may be empty), kamailio_pid and xvfb_pid
# for bench_stop_servers, which its EXIT trap calls.
#
#   bench_private_home          HOME and the XDG folders inside $work
#   bench_start_xvfb            an Xvfb display of its own; sets DISPLAY, xvfb_pid
#   bench_free_port             prints a loopback port free for UDP and TCP
#   bench_write_deployment      $work/deployment.conf from the build's, with the
#                               SIP server on a free port; sets deployment, sip_port
#   setting KEY                 a value of that deployment file
#   bench_scramble PASS         prints the password as the client sends it
#   bench_start_service PASS    corvid-service, demo accounts with password PASS,
#                               endpoints of the deployment pointed at it;
#                               sets api_port, web_port, adds its pid to pids
#   bench_start_kamailio        Kamailio on $sip_port with the service's database;
#                               sets kamailio_pid (the leader of its process group)
#   bench_start_client PHONE PASS STARTS
#                               the client, started STARTS times to its sign-in
#                               window, then signed in with the account remembered
#                               in its settings (bench/lean/xclient.py); its figures
#                               in $work/xclient.out, sets client_pid, adds it to pids
#   bench_stop_pid PID          TERM, a bounded wait, then KILL
#   bench_stop_servers          stops every pid in pids, Kamailio's group and Xvfb

pids=()
kamailio_pid=""
xvfb_pid=""

bench_private_home() {
  mkdir -p "$work/run" "$work/home" "$work/service" "$work/kamailio"
  chmod 700 "$work/run"
  export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share"
}

bench_start_xvfb() {
  Xvfb -displayfd 5 -screen 0 1280x800x24 -br -nolisten tcp -noreset 5>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local _
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || die "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset QT_QPA_PLATFORM
}

bench_free_port() {
  python3 - <<'PY'
import socket
for _ in range(100):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    port = u.getsockname()[1]
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        t.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break
PY
}

# Whether something listens on the UDP loopback port.
bench_port_used() {
  grep -qi " 0100007F:$(printf '%04X' "$1") " /proc/net/udp 2>/dev/null
}

bench_write_deployment() {
  sip_port=$(bench_free_port)
  [ -n "$sip_port" ] || die "no free loopback port for the SIP server"
  deployment="$work/deployment.conf"
  sed -e "s/^sip_domain=.*/sip_domain=127.0.0.1/" -e "/^sip_port=/d" "$bin/deployment.conf" >"$deployment"
  echo "sip_port=$sip_port" >>"$deployment"
}

setting() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$deployment" | tail -n 1 | tr -d '\r'; }

bench_scramble() {
  printf '%s' "$1" | tr 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789' "$(setting scramble_table)"
}

bench_start_service() {
  "$bin/corvid-service" --data "$work/service" --deployment "$deployment" \
    --api-port 0 --web-port 0 --demo-password "$1" >"$work/service/service.log" 2>&1 &
  local pid=$! _
  pids+=("$pid")
  for _ in $(seq 300); do
    [ -f "$work/service/service.ports" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$work/service/service.ports" ] || { tail -n 20 "$work/service/service.log" >&2; die "corvid-service did not start"; }
  api_port=$(sed -n 's/^api=//p' "$work/service/service.ports")
  web_port=$(sed -n 's/^web=//p' "$work/service/service.ports")
  sed -i -e "s#^\(account_api\|message_server\)=.*#\1=http://127.0.0.1:$api_port#" \
         -e "s#^\(mobile_site\|user_center\|payment_site\|official_site\|info_site\|location_service\)=.*#\1=http://127.0.0.1:$web_port#" \
         "$deployment"
}

bench_start_kamailio() {
  setsid kamailio -f "$root/deploy/kamailio.cfg" -DD -E -m 32 -M 8 \
    -P "$work/kamailio/kamailio.pid" -Y "$work/kamailio" -w "$work/kamailio" \
    -A "SIP_ADDR=127.0.0.1" -A "SIP_PORT=$sip_port" -A "SIP_REALM=\"127.0.0.1\"" \
    -A "DBURL=\"sqlite:///$work/service/corvid.db\"" >"$work/kamailio/kamailio.log" 2>&1 </dev/null &
  kamailio_pid=$!
  local _
  for _ in $(seq 100); do
    kill -0 "$kamailio_pid" 2>/dev/null || break
    bench_port_used "$sip_port" && break
    sleep 0.1
  done
  bench_port_used "$sip_port" || { tail -n 10 "$work/kamailio/kamailio.log" >&2; die "kamailio did not start"; }
}

bench_start_client() {
  mkdir -p "$work/client/OVPhone"
  printf 'user=%s,pwd=%s' "$1" "$(bench_scramble "$2")" >"$work/client/OVPhone/config.conf"
  (cd "$work/client" && CORVID_DEPLOYMENT="$deployment" \
    python3 "$root/bench/lean/xclient.py" start "$work/client/corvid" "$3" -- "$bin/corvid") >"$work/xclient.out" ||
    { cat "$work/xclient.out" "$work/client/corvid.log" >&2 || true; die "the client did not sign in"; }
  client_pid=$(sed -n 's/^pid=//p' "$work/xclient.out")
  pids+=("$client_pid")
}

bench_stop_pid() {
  local p=$1 _
  [ -n "$p" ] || return 0
  kill "$p" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$p" 2>/dev/null || true
}

bench_stop_servers() {
  local p _
  for p in "${pids[@]:-}"; do bench_stop_pid "$p"; done
  if [ -n "$kamailio_pid" ]; then
    kill -TERM -- "-$kamailio_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$kamailio_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$kamailio_pid" 2>/dev/null || true
  fi
  bench_stop_pid "$xvfb_pid"
}
