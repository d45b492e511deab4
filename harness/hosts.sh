# Sourced by the demo and the interop tests: starts the realm and PAM service, and proxies,
# in a temporary directory that is removed, with everything started, when the script exits.
#   start_services BUILD_DIR      exports the services' variables; sets WORK
#   start_domain BUILD_DIR        instead, the Active Directory domain (negauth-domain-services:
#                                 its variables, alice's and bob's caches, the SIDs)
#   start_host NAME ARGS...       a negauth-proxy in the background; sets PORT
#   make_certificate              a throwaway self-signed certificate for localhost; sets CERT
#                                 and KEY
#   start_demo_hosts              a back host that demands Negotiate, two front hosts that
#                                 forward to it, without its service name (NTLM) and with it
#                                 (Kerberos), and an HTTPS host with channel bindings; sets
#                                 back, front, front_kerberos and secure to their ports

WORK=$(mktemp -d "${TMPDIR:-/tmp}/negauth-interop.XXXXXX")
HOST_PIDS=()
SERVICES_FD=
DOMAIN_FD=

stop_everything() {
    local pid
    for pid in "${HOST_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    # Closing its standard input stops the realm and the PAM service.
    [ -n "$SERVICES_FD" ] && exec {SERVICES_FD}>&-
    [ -n "$DOMAIN_FD" ] && exec {DOMAIN_FD}>&-
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap stop_everything EXIT

start_services() {
    BUILD=$1
    exec {SERVICES_FD}> >(exec "$BUILD/harness/negauth-demo-services" "$WORK/services" \
        >"$WORK/services.log" 2>&1)
    local _
    for _ in $(seq 200); do grep -q ready "$WORK/services.log" 2>/dev/null && break; sleep 0.05; done
    if ! grep -q ready "$WORK/services.log"; then
        echo "the realm and PAM service did not start:"
        cat "$WORK/services.log"
        exit 1
    fi
    set -a
    # shellcheck disable=SC1091
    . "$WORK/services/env"
    set +a
}

start_domain() {
    BUILD=$1
    exec {DOMAIN_FD}> >(exec "$BUILD/harness/negauth-domain-services" "$WORK/domain" \
        >"$WORK/domain.log" 2>&1)
    local _
    # From the run's template in under a second; without one, provisioned first (about 10 s).
    for _ in $(seq 600); do grep -q ready "$WORK/domain.log" 2>/dev/null && break; sleep 0.05; done
    if ! grep -q ready "$WORK/domain.log"; then
        echo "the domain did not start:"
        cat "$WORK/domain.log"
        exit 1
    fi
    set -a
    # shellcheck disable=SC1091
    . "$WORK/domain/env"
    set +a
}

start_host() {
    local name=$1 _
    shift
    # pam_wrapper stands in for the machine's PAM in the hosts alone; against the domain,
    # nss_wrapper lets gss-ntlmssp reach its winbindd.
    local preload=${NEGAUTH_PAM_WRAPPER_LIBRARY:-}
    if [ -n "${NEGAUTH_NSS_WRAPPER_LIBRARY:-}" ]; then
        preload+=${preload:+:}$NEGAUTH_NSS_WRAPPER_LIBRARY
    fi
    LD_PRELOAD=$preload "$BUILD/proxy/negauth-proxy" \
        --access-log "$WORK/$name-access.log" "$@" >"$WORK/$name.out" 2>&1 &
    HOST_PIDS+=($!)
    for _ in $(seq 200); do
        PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$WORK/$name.out")
        [ -n "$PORT" ] && return 0
        sleep 0.05
    done
    echo "the $name host did not start:"
    cat "$WORK/$name.out"
    exit 1
}

make_certificate() {
    CERT=$WORK/host-cert.pem
    KEY=$WORK/host-key.pem
    [ -s "$CERT" ] && return 0
    openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj /CN=localhost \
        -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$KEY" -out "$CERT" \
        >/dev/null 2>&1 || { echo "openssl could not make a certificate"; exit 1; }
}

start_demo_hosts() {
    start_host back
    back=$PORT
    # Plain HTTP between these test clients and the front hosts on loopback: Basic allowed.
    start_host front --upstream "127.0.0.1:$back" --upstream-negotiate on --allow-basic-over-http on
    front=$PORT
    start_host front-kerberos --upstream "127.0.0.1:$back" --upstream-negotiate on \
        --upstream-spn HTTP@localhost \
        --allow-basic-over-http on
    front_kerberos=$PORT
    make_certificate
    start_host secure --tls-cert "$CERT" --tls-key "$KEY"
    secure=$PORT
}
