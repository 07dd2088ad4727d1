#!/usr/bin/env bash
# The certificates of the local demo: a certificate authority of this
# machine and a server certificate by it, for the operator service (https)
# and the SIP server (tls).
#
#   bash deploy/make-certs.sh <folder> [host...]
#
# <folder> gets ca.pem and ca.key (the authority, ~10 years), server.pem
# (the server certificate, then the authority's: the chain) and server.key
# (~2 years). The server certificate names 127.0.0.1, ::1, localhost and
# each host given. Keys are P-256 and 0600, the folder 0700.
#
# A later start keeps what is there. A server certificate that ends within
# 30 days, names other hosts, is not by this authority or does not belong to
# its key is made again by the same authority; the authority itself is made
# again only when it is unusable (missing, not matching its key, or ending
# within 30 days), and then the server certificate with it.
set -u

die() { printf 'make-certs: %s\n' "$*" >&2; exit 1; }
say() { printf '%s\n' "$*"; }

[ $# -ge 1 ] && [ -n "$1" ] || die "usage: make-certs.sh <folder> [host...]"
dir="$1"
shift
command -v openssl >/dev/null 2>&1 || die "openssl is not installed"

# The names of the server certificate, each once, in a fixed order.
names=(127.0.0.1 ::1 localhost)
for host in "$@"; do
    case "$host" in
        ''|*[!A-Za-z0-9.:-]*) die "'$host' is not a host name or address" ;;
    esac
    case " ${names[*]} " in *" $host "*) ;; *) names+=("$host") ;; esac
done
# An IPv6 address has a colon, an IPv4 one only digits and dots.
is_ip() { case "$1" in *:*) return 0 ;; *[!0-9.]*) return 1 ;; esac; }
is_ipv4() { case "$1" in *[!0-9.]*) return 1 ;; esac; }
# An IPv4 address is named twice: as an address, which browsers, curl and
# OpenSSL match, and as a DNS name, the only kind the engine's TLS library
# (mbedtls 2) compares a server's name with.
san=""
entries=0
for host in "${names[@]}"; do
    if is_ip "$host"; then san="${san:+$san,}IP:$host"; else san="${san:+$san,}DNS:$host"; fi
    entries=$((entries + 1))
    if is_ipv4 "$host"; then san="$san,DNS:$host"; entries=$((entries + 1)); fi
done

umask 077
mkdir -p "$dir" || die "cannot create $dir"
chmod 700 "$dir" || die "cannot protect $dir"
cd "$dir" || die "cannot enter $dir"

month=$((30 * 24 * 3600))

# Public key of a key file or of a certificate, for comparing the two.
key_pub() { openssl pkey -in "$1" -pubout 2>/dev/null; }
cert_pub() { openssl x509 -in "$1" -noout -pubkey 2>/dev/null; }

ca_usable() {
    [ -s ca.pem ] && [ -s ca.key ] || return 1
    openssl x509 -in ca.pem -noout -checkend "$month" >/dev/null 2>&1 || return 1
    local a b
    a="$(key_pub ca.key)" && b="$(cert_pub ca.pem)" && [ -n "$a" ] && [ "$a" = "$b" ]
}

# The certificate names exactly the wanted hosts: each of them matches, and
# it names no more than those.
names_match() {
    local host text
    text="$(openssl x509 -in "$1" -noout -ext subjectAltName 2>/dev/null | sed -n '2,$p' | tr ',' '\n' | sed 's/^[[:space:]]*//')"
    [ "$(printf '%s\n' "$text" | grep -c .)" = "$entries" ] || return 1
    for host in "${names[@]}"; do
        if is_ip "$host"; then
            openssl x509 -in "$1" -noout -checkip "$host" 2>/dev/null | grep -q ' does match ' || return 1
        fi
        if ! is_ip "$host" || is_ipv4 "$host"; then
            printf '%s\n' "$text" | grep -qxF "DNS:$host" || return 1
        fi
    done
}

server_usable() {
    [ -s server.pem ] && [ -s server.key ] || return 1
    openssl x509 -in server.pem -noout -checkend "$month" >/dev/null 2>&1 || return 1
    openssl verify -CAfile ca.pem -purpose sslserver server.pem >/dev/null 2>&1 || return 1
    names_match server.pem || return 1
    local a b
    a="$(key_pub server.key)" && b="$(cert_pub server.pem)" && [ -n "$a" ] && [ "$a" = "$b" ]
}

# A random positive serial number.
serial() { printf '0x%s' "$(openssl rand -hex 16 | sed 's/^./7/')"; }

work="$(mktemp -d .make-certs.XXXXXX)" || die "cannot write in $dir"
trap 'rm -rf "$work"' EXIT

if ! ca_usable; then
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ca.key" 2>"$work/err" \
        && openssl req -x509 -new -key "$work/ca.key" -sha256 -days 3650 -set_serial "$(serial)" \
            -subj "/O=corvid local demo/CN=corvid local demo CA ($(hostname 2>/dev/null || echo localhost))" \
            -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" \
            -addext "subjectKeyIdentifier=hash" \
            -out "$work/ca.pem" 2>>"$work/err" \
        || die "cannot make the certificate authority: $(tail -n 3 "$work/err")"
    mv -f "$work/ca.key" ca.key && mv -f "$work/ca.pem" ca.pem || die "cannot write the authority in $dir"
    rm -f server.pem server.key
    say "made a certificate authority for this machine: $PWD/ca.pem"
fi

if ! server_usable; then
    renewing=""
    [ -s server.pem ] && renewing=1
    cat >"$work/ext.cnf" <<EOF
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $san
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/server.key" 2>"$work/err" \
        && openssl req -new -key "$work/server.key" -subj "/O=corvid local demo/CN=${names[0]}" \
            -out "$work/server.csr" 2>>"$work/err" \
        && openssl x509 -req -in "$work/server.csr" -CA ca.pem -CAkey ca.key -sha256 -days 730 \
            -set_serial "$(serial)" -extfile "$work/ext.cnf" -out "$work/server.crt" 2>>"$work/err" \
        || die "cannot make the server certificate: $(tail -n 3 "$work/err")"
    cat "$work/server.crt" ca.pem >"$work/server.pem" || die "cannot write in $dir"
    mv -f "$work/server.key" server.key && mv -f "$work/server.pem" server.pem \
        || die "cannot write the server certificate in $dir"
    if [ -n "$renewing" ]; then
        say "renewed the server certificate for ${names[*]}"
    else
        say "made a server certificate for ${names[*]}"
    fi
fi
chmod 600 ca.key server.key
exit 0
