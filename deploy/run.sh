#!/usr/bin/env bash
# `make run`: the local demo. Starts the reference operator service and the
# SIP server with their data under ./run/, then the client from a working
# folder of its own, and stops the servers when the client ends.
#
#   bash deploy/run.sh [build-folder]      (default: build)
#
# Everything is encrypted: the run's deployment file names https:// for
# every address of the service (same ports), sip_transport=tls and the SIP
# server's TLS port, and ca_file=run/tls/ca.pem, the authority of this
# machine that deploy/make-certs.sh makes at the first start and keeps.
#
# CORVID_RUN_DIR (default ./run) moves the run folder. CORVID_SIP_PORT moves
# the SIP server's UDP and TCP port (default: sip_port of the deployment
# file, else 10090); CORVID_SIP_TLS_PORT its TLS port (default 10091). The
# run's deployment file then carries the port of the client's transport, so
# the SIP server and the client's identity and registrar agree (the tests of
# this script use both). CORVID_SIP_TRANSPORT (udp, tcp or tls) sets the
# run's sip_transport; the SIP server serves UDP and TCP on its port either
# way, and TLS on the TLS port. CORVID_PLAIN=1 runs the service over plain
# http:// and keeps the deployment file's sip_transport (udp unless it says
# otherwise), as before encryption, for tests and SIP phones without TLS;
# the SIP server then has no TLS port unless the client's transport is tls.
#
# Folders:  run/service   corvid-service database, demo notes, log
#           run/kamailio  SIP server pid, runtime files, log, dialog key,
#                         tls.cfg (its TLS settings)
#           run/tls       ca.pem, ca.key (the authority), server.pem (with the
#                         chain) and server.key of the service and SIP server
#           run/client    the client's working folder (its OVPhone data)
#           run/client.log  what the client and its libraries print
#                         (Qt WebEngine, PulseAudio, ...)
#           run/deployment.conf  the deployment settings of this run
set -u

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bin="$build/bin"
run="${CORVID_RUN_DIR:-$root/run}"
case "$run" in /*) ;; *) run="$PWD/$run" ;; esac
sip_port="${CORVID_SIP_PORT:-}"
sip_transport="${CORVID_SIP_TRANSPORT:-}"
tls_port="${CORVID_SIP_TLS_PORT:-10091}"
plain=""
case "${CORVID_PLAIN:-}" in
    ''|0) ;;
    1) plain=1 ;;
    *) printf 'make run: CORVID_PLAIN is 1 (plain http) or unset\n' >&2; exit 1 ;;
esac
tls_dir="$run/tls"

say() { printf '%s\n' "$*"; }
die() { printf 'make run: %s\n' "$*" >&2; exit 1; }

[ -x "$bin/corvid-service" ] || die "$bin/corvid-service is missing; run 'make build' first"
command -v kamailio >/dev/null 2>&1 || die "kamailio is not installed; run 'make deps'"

case "$run" in *'"'*|*'\'*) die "the run folder '$run' has a quote or backslash in its name" ;; esac
mkdir -p "$run/service" "$run/kamailio" "$run/client" || die "cannot create $run"

# The run's deployment file, refreshed from the build (or the source copy)
# so the service, the SIP server and the client always agree.
if [ -f "$bin/deployment.conf" ]; then
    cp "$bin/deployment.conf" "$run/deployment.conf"
else
    cp "$root/deploy/deployment.conf" "$run/deployment.conf"
fi
deployment="$run/deployment.conf"
setting() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$deployment" | tail -n 1 | tr -d '\r'; }
sip_domain="$(setting sip_domain)"
sip_domain="${sip_domain:-127.0.0.1}"
case "$sip_domain" in *[!A-Za-z0-9.-]*) die "sip_domain '$sip_domain' in $deployment is not a host name" ;; esac
[ -n "$sip_port" ] || sip_port="$(setting sip_port)"
sip_port="${sip_port:-10090}"
check_port() { # what value
    case "$2" in
        ''|*[!0-9]*|0*) die "the $1 '$2' is not a port number (1..65535)" ;;
    esac
    [ "${#2}" -le 5 ] && [ "$2" -le 65535 ] || die "the $1 '$2' is not a port number (1..65535)"
}
check_port "SIP port" "$sip_port"
check_port "SIP TLS port" "$tls_port"
[ "$tls_port" != "$sip_port" ] || die "the SIP TLS port $tls_port is also the UDP and TCP port"
set_setting() { # key value: the run's deployment file says key=value
    sed -i "/^[[:space:]]*$1[[:space:]]*=/d" "$deployment" && printf '%s=%s\n' "$1" "$2" >>"$deployment" \
        || die "cannot write $deployment"
}
if [ -z "$sip_transport" ]; then
    if [ -n "$plain" ]; then
        sip_transport="$(setting sip_transport)"
        sip_transport="${sip_transport:-udp}"
    else
        sip_transport=tls
    fi
fi
case "$sip_transport" in
    udp|tcp|tls) ;;
    *) die "the SIP transport '$sip_transport' is not udp, tcp or tls" ;;
esac
set_setting sip_transport "$sip_transport"
# The client registers on the port the SIP server of this run listens on
# for its transport.
if [ "$sip_transport" = tls ]; then set_setting sip_port "$tls_port"; else set_setting sip_port "$sip_port"; fi

# The certificates of this machine's authority, and the service's
# addresses over https:// on the same ports.
scheme=http
if [ -z "$plain" ]; then
    scheme=https
    sed -i -E 's#^([[:space:]]*(account_api|message_server|mobile_site|user_center|payment_site|official_site|info_site|location_service)[[:space:]]*=[[:space:]]*)http://#\1https://#' \
        "$deployment" || die "cannot write $deployment"
fi
with_tls=""
if [ -z "$plain" ] || [ "$sip_transport" = tls ]; then
    with_tls=1
    hosts=()
    [ "$sip_domain" = 127.0.0.1 ] || hosts+=("$sip_domain")
    certs="$(bash "$root/deploy/make-certs.sh" "$tls_dir" "${hosts[@]}")" \
        || die "cannot make the certificates in $tls_dir"
    [ -z "$certs" ] || say "$certs"
    set_setting ca_file "$tls_dir/ca.pem"
fi

# A server left over from an earlier run of this folder (terminal closed):
# only a process of that name whose command line names this run folder.
stop_stale() { # pidfile name
    local pid
    [ -f "$1" ] || return 0
    pid="$(cat "$1" 2>/dev/null)"
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] \
        && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$run/"; then
        say "stopping $2 left from an earlier run (pid $pid)"
        if [ "$2" = kamailio ]; then kill -TERM -- "-$pid" 2>/dev/null; else kill "$pid" 2>/dev/null; fi
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        [ "$2" = kamailio ] && kill -KILL -- "-$pid" 2>/dev/null
    fi
    rm -f "$1"
}
stop_stale "$run/service/service.pid" corvid-service
stop_stale "$run/kamailio/kamailio.pid" kamailio

service_pid=""
kamailio_pid=""
stop_servers() {
    trap - EXIT INT TERM HUP
    # Kamailio leads its own process group (setsid below): stop the group,
    # and kill what is left if its shutdown hangs.
    [ -n "$kamailio_pid" ] && kill -TERM -- "-$kamailio_pid" 2>/dev/null
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    for pid in $kamailio_pid $service_pid; do
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    done
    if [ -n "$kamailio_pid" ] && kill -KILL -- "-$kamailio_pid" 2>/dev/null; then
        for _ in $(seq 50); do kill -0 "$kamailio_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$run/service/service.pid"
    say "servers stopped"
}
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# --- the operator service -------------------------------------------------
rm -f "$run/service/service.ports"
# The service's folder and log are this user's only; the demo passwords
# and cards are kept in demo-account.txt (0600), never in the log.
chmod 700 "$run/service" || die "cannot protect $run/service"
(umask 077 && : >>"$run/service/service.log") && chmod 600 "$run/service/service.log" \
    || die "cannot create $run/service/service.log"
service_args=(--data "$run/service" --deployment "$deployment")
[ -n "$plain" ] || service_args+=(--tls-cert "$tls_dir/server.pem" --tls-key "$tls_dir/server.key")
"$bin/corvid-service" "${service_args[@]}" >>"$run/service/service.log" 2>&1 &
service_pid=$!
echo "$service_pid" >"$run/service/service.pid"
for _ in $(seq 300); do
    [ -f "$run/service/service.ports" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -f "$run/service/service.ports" ]; then
    service_pid=""
    tail -n 20 "$run/service/service.log" >&2
    die "corvid-service did not start (is another 'make run' using ports 8899/8898?)"
fi
. <(sed -n 's/^\(api\|web\)=\([0-9]*\)$/\1_port=\2/p' "$run/service/service.ports")
say "operator service: $scheme://127.0.0.1:${api_port:-?} (account API) and $scheme://127.0.0.1:${web_port:-?} (web pages)"

# --- the SIP server ----------------------------------------------------------
kamailio_args=(-f "$root/deploy/kamailio.cfg" -DD -E -m 32 -M 8
    -P "$run/kamailio/kamailio.pid" -Y "$run/kamailio" -w "$run/kamailio"
    -A "SIP_PORT=$sip_port" -A "SIP_REALM=\"$sip_domain\""
    -A "DBURL=\"sqlite:///$run/service/corvid.db\"")
case "$sip_domain" in
    127.0.0.1) ;;
    *) kamailio_args+=(-A "SIP_ALIAS=$sip_domain:$sip_port") ;;
esac
if [ -n "$with_tls" ]; then
    # Kamailio's own TLS settings: this machine's certificate; phones are
    # not asked for one (they sign in with their digest).
    (umask 077 && cat >"$run/kamailio/tls.cfg" <<EOF
[server:default]
method = TLSv1.2+
verify_certificate = no
require_certificate = no
certificate = $tls_dir/server.pem
private_key = $tls_dir/server.key
ca_list = $tls_dir/ca.pem

[client:default]
method = TLSv1.2+
verify_certificate = yes
require_certificate = yes
ca_list = $tls_dir/ca.pem
EOF
    ) || die "cannot write $run/kamailio/tls.cfg"
    kamailio_args+=(-A WITH_TLS -A "SIP_TLS_PORT=$tls_port" -A "TLS_CONFIG=\"$run/kamailio/tls.cfg\"")
    case "$sip_domain" in
        127.0.0.1) ;;
        *) kamailio_args+=(-A "SIP_TLS_ALIAS=$sip_domain:$tls_port") ;;
    esac
fi
tcp_listens() { # port: a TCP socket listens on it on the loopback address (state 0A)
    grep -qi "^ *[0-9]*: 0100007F:$(printf '%04X' "$1") 00000000:0000 0A " /proc/net/tcp 2>/dev/null
}
sip_udp_bound() { # a UDP socket is bound to the port on the loopback address
    grep -qi "^ *[0-9]*: 0100007F:$(printf '%04X' "$sip_port") " /proc/net/udp 2>/dev/null
}
sip_tcp_listens() { tcp_listens "$sip_port"; }
sip_tls_listens() { [ -z "$with_tls" ] || tcp_listens "$tls_port"; }
sip_ready() { sip_udp_bound && sip_tcp_listens && sip_tls_listens; }
sip_udp_bound && die "UDP port $sip_port is already in use (another SIP server or 'make run'?)"
sip_tcp_listens && die "TCP port $sip_port is already in use (another SIP server or 'make run'?)"
[ -n "$with_tls" ] && tcp_listens "$tls_port" \
    && die "TCP port $tls_port (SIP over TLS) is already in use (another SIP server or 'make run'?)"
# The key of the SIP server's dialogs, kept from run to run so calls outlive
# a restart of the server; readable by this user only, and given to the
# server in its environment (a command line is every local user's to read).
secret_file="$run/kamailio/dialog.key"
if [ ! -s "$secret_file" ]; then
    (umask 077 && od -An -N32 -tx1 /dev/urandom | tr -d ' \n' >"$secret_file") || die "cannot write $secret_file"
fi
chmod 600 "$secret_file" 2>/dev/null
CORVID_SIP_SECRET="$(cat "$secret_file")" \
    setsid kamailio "${kamailio_args[@]}" >>"$run/kamailio/kamailio.log" 2>&1 </dev/null &
kamailio_pid=$!

for _ in $(seq 100); do
    kill -0 "$kamailio_pid" 2>/dev/null || break
    sip_ready && break
    sleep 0.1
done
if ! kill -0 "$kamailio_pid" 2>/dev/null || ! sip_ready; then
    grep -E 'ERROR|CRITICAL' "$run/kamailio/kamailio.log" | tail -n 10 >&2
    die "the SIP server did not start (is port $sip_port${with_tls:+ or $tls_port} in use?); see $run/kamailio/kamailio.log"
fi
if [ -n "$with_tls" ]; then
    say "SIP server: sip:127.0.0.1:$sip_port over UDP and TCP, sip:127.0.0.1:$tls_port;transport=tls over TLS (domain $sip_domain; the client uses $sip_transport)"
    say "certificate authority of this run: $tls_dir/ca.pem (a browser opened outside the client does not know it)"
else
    say "SIP server: sip:127.0.0.1:$sip_port over UDP and TCP (domain $sip_domain; the client uses $sip_transport)"
fi

say ""
if [ -f "$run/service/demo-account.txt" ]; then
    cat "$run/service/demo-account.txt"
fi
say "logs: $run/service/service.log, $run/kamailio/kamailio.log, $run/client.log"
say ""

# --- the client ------------------------------------------------------------------
if [ ! -x "$bin/corvid" ]; then
    say "The client ($bin/corvid) is not built yet. The servers stay up; press Ctrl-C to stop them."
    wait "$service_pid"
    exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    say "No display found. To run the client on a virtual X display:"
    say "    xvfb-run -a -s '-screen 0 1280x800x24' make run"
    say "The servers stay up meanwhile; press Ctrl-C to stop them."
    wait "$service_pid"
    exit 0
fi
say "starting the client (working folder $run/client)"
say "To stop: 退出 in the client's menu (its tray icon; on desktops without one,"
say "the ⋮ button in the phone window's caption), or Ctrl-C here. The servers stop"
say "with the client."
# The client's own output and its libraries' chatter go to the log; a
# failing client shows the end of it here.
printf '\n--- %s: client started\n' "$(date '+%F %T')" >>"$run/client.log"
(cd "$run/client" && CORVID_DEPLOYMENT="$deployment" exec "$bin/corvid") >>"$run/client.log" 2>&1 </dev/null
status=$?
if [ "$status" -ne 0 ] && [ "$status" -lt 128 ]; then
    say "the client ended with exit code $status; the end of $run/client.log:"
    tail -n 15 "$run/client.log" >&2
else
    say "client ended"
fi
exit "$status"
