#!/usr/bin/env bash
# [[listener]] tables with a certificate and channel-binding policy of their own: a plain and an
# HTTPS listener side by side, each reached with its scheme; "required" on the HTTPS listener
# alone; a listener's certificate read anew on SIGHUP (an unreadable one keeps the old); the
# start refused for "required" on a plain listener; --check-config's errors with their line.
#   host_listener_tls_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_listener_tls_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
peer() { "$python" "$here/negotiate_peer.py" "$@"; }
make_certificate
listener_cert=$WORK/listener-cert.pem
listener_key=$WORK/listener-key.pem
cp "$CERT" "$listener_cert"
cp "$KEY" "$listener_key"

# code URL [CURL ARGS...]: the status, 000 where no HTTP answer came.
code() {
    local url=$1
    shift
    curl -s -o /dev/null -w '%{http_code}' --cacert "$listener_cert" "$@" "$url"
}
# served_fingerprint PORT: the SHA-256 fingerprint of the certificate a new connection gets.
served_fingerprint() {
    openssl s_client -connect "127.0.0.1:$1" -servername localhost </dev/null 2>/dev/null |
        openssl x509 -noout -fingerprint -sha256
}

cat >"$WORK/proxy.toml" <<TOML
[[listener]]
address = "127.0.0.1"
port = 0
tls-cert = "$listener_cert"
tls-key = "$listener_key"
channel-binding = "required"
TOML
start_host mixed --config "$WORK/proxy.toml"
plain=$PORT
https=$(sed -n 's/^also listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/mixed.out")
expect "the plain listener answers plain HTTP" is "$(code "http://localhost:$plain/x")" 401
expect "... and no TLS handshake" is "$(code "https://localhost:$plain/x")" 000
expect "the listener with a certificate answers HTTPS" is "$(code "https://localhost:$https/x")" 401
expect "... and no plain HTTP" test "$(code "http://localhost:$https/x")" != 401
expect "the plain listener keeps the top level's channel binding: Kerberos signs in" \
    is "$(code "http://localhost:$plain/x" --negotiate -u :)" 200
got=
for bindings in right none; do
    got+="$bindings=$(peer tls "$https" "$listener_cert" "$bindings") "
done
expect "channel binding required on the HTTPS listener: bound Kerberos in, unbound refused" \
    is "$got" "right=200 none=401 "

# SIGHUP: new connections get the listener's new certificate; an unreadable one keeps it.
mixed_pid=${HOST_PIDS[-1]}
before=$(served_fingerprint "$https")
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$listener_key" \
    -out "$listener_cert" >/dev/null 2>&1
kill -HUP "$mixed_pid"
for _ in $(seq 40); do grep -q 'settings reloaded' "$WORK/mixed.out" && break; sleep 0.05; done
renewed=$(served_fingerprint "$https")
expect "SIGHUP: the listener serves its new certificate" test -n "$renewed" -a "$renewed" != "$before"
expect "... bound Kerberos against it" is "$(peer tls "$https" "$listener_cert" right)" 200
echo "not a certificate" >"$listener_cert"
kill -HUP "$mixed_pid"
for _ in $(seq 40); do grep -q 'reload refused' "$WORK/mixed.out" && break; sleep 0.05; done
expect "an unreadable certificate: the reload refused" has "$(cat "$WORK/mixed.out")" \
    "reload refused.*listener-cert\.pem"
expect "... and the one in force stays" is "$(served_fingerprint "$https")" "$renewed"
printf '%s\n' '[[listener]]' 'port = 0' >>"$WORK/proxy.toml"
kill -HUP "$mixed_pid"
for _ in $(seq 40); do grep -q 'restart only' "$WORK/mixed.out" && break; sleep 0.05; done
expect "a reload that adds a listener: refused" has "$(cat "$WORK/mixed.out")" \
    "reload refused.*listeners are added or removed by a restart only"

# Inherited from the top level unless a listener says otherwise; tls-cert = "" is plain HTTP.
cat >"$WORK/inherit.toml" <<TOML
tls-cert = "$CERT"
tls-key = "$KEY"

[[listener]]
address = "127.0.0.1"
port = 0

[[listener]]
address = "::1"
port = 0
tls-cert = ""
TOML
start_host inherit --config "$WORK/inherit.toml"
inherited=$(sed -n 's/^also listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/inherit.out")
ipv6=$(sed -n 's/^also listening on \[::1\]:\([0-9]*\)$/\1/p' "$WORK/inherit.out")
expect "a listener without a certificate of its own takes the top level's" \
    is "$(code "https://localhost:$inherited/x" --cacert "$CERT")" 401
expect "tls-cert = \"\": plain HTTP on that listener" is "$(code "http://[::1]:$ipv6/x" -g)" 401

# "required" on a plain listener: the host does not start.
printf '%s\n' '[[listener]]' 'port = 0' 'channel-binding = "required"' >"$WORK/plain-required.toml"
timeout 10 "$BUILD/proxy/negauth-proxy" --config "$WORK/plain-required.toml" \
    >"$WORK/plain-required.out" 2>&1
expect "channel binding required on a plain listener: refused at the start" \
    is "$?" 1
expect "... naming the listener" has "$(cat "$WORK/plain-required.out")" \
    "the listener on 127\.0\.0\.1:0: --channel-binding required needs HTTPS"

# --check-config: a listener's certificate without its key, or the reverse, with the line.
check() {
    printf '%s\n' "$@" >"$WORK/bad.toml"
    "$BUILD/proxy/negauth-proxy" --check-config --config "$WORK/bad.toml" 2>&1
    echo "exit $?"
}
expect "a listener's certificate without its key" \
    has "$(check '[[listener]]' 'port = 0' 'tls-cert = "c.pem"')" \
    "bad\.toml:3: a listener's tls-cert and tls-key go together"
expect "... and a key without its certificate" \
    has "$(check '[[listener]]' 'port = 0' 'tls-cert = ""' 'tls-key = "k.pem"')" \
    "bad\.toml:4: a listener's tls-cert and tls-key go together"
expect "... and the exit status" has "$(check '[[listener]]' 'port = 0' 'tls-key = "k"')" "^exit 2$"
expect "a listener's channel binding checked as its flag is" \
    has "$(check '[[listener]]' 'port = 0' 'channel-binding = "always"')" \
    "bad\.toml:3: channel-binding takes off, when-supported or required"

finish
