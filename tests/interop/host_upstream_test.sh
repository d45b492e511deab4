#!/usr/bin/env bash
# What a plain upstream learns from the proxy (tests/interop/echo_upstream.py echoes the headers
# it got): who signed in and how, and where the client is; every copy of those headers a client
# sent is gone, whatever its case. Then a config file (a flag overrides it, SIGHUP rereads it)
# and the listeners: IPv6 loopback and a host name.
#   host_upstream_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_upstream_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)

"$python" "$here/echo_upstream.py" >"$WORK/upstream.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/upstream.out" && break; sleep 0.05; done
upstream=$(sed -n 's/^port //p' "$WORK/upstream.out")

start_host proxy --upstream "127.0.0.1:$upstream" --allow-basic-over-http on
proxy=$PORT

echoed=$(curl -s --negotiate -u : "http://localhost:$proxy/page")
expect "Kerberos: the upstream is told the user and realm" has "$echoed" \
    '^X-Remote-User: alice@TEST.LOCAL$'
expect "... and the mechanism" has "$echoed" '^X-Remote-Mechanism: Kerberos$'
expect "... the client's address" has "$echoed" '^X-Forwarded-For: 127.0.0.1$'
expect "... the scheme" has "$echoed" '^X-Forwarded-Proto: http$'
expect "... the host the client asked for" has "$echoed" "^X-Forwarded-Host: localhost:$proxy\$"
expect "... and never the client's credentials" test -z "$(grep -i '^authorization' <<<"$echoed")"

spoofed=$(curl -s --negotiate -u : -H 'X-Remote-User: admin@TEST.LOCAL' \
    -H 'x-remote-user: root' -H 'X-REMOTE-MECHANISM: Basic' -H 'X-Forwarded-For: 192.0.2.66' \
    -H 'x-forwarded-proto: https' -H 'X-Forwarded-Host: intranet' -H 'Forwarded: for=192.0.2.66' \
    -H 'X-Other: kept' "http://localhost:$proxy/page")
expect "spoofed: only the proxy's own identity header reaches the upstream" \
    is "$(grep -i '^x-remote-user:' <<<"$spoofed")" "X-Remote-User: alice@TEST.LOCAL"
expect "spoofed: only the proxy's mechanism" \
    is "$(grep -i '^x-remote-mechanism:' <<<"$spoofed")" "X-Remote-Mechanism: Kerberos"
expect "spoofed: no client-set forwarding header" \
    test -z "$(grep -iE '192\.0\.2\.66|intranet|^forwarded:|proto: https' <<<"$spoofed")"
expect "spoofed: other headers pass" has "$spoofed" '^X-Other: kept$'

expect "Basic: the name alone, and the mechanism" is \
    "$(curl -s --basic -u alice:alice-Passw0rd "http://127.0.0.1:$proxy/" |
        grep -E '^X-Remote-(User|Mechanism):')" "X-Remote-User: alice
X-Remote-Mechanism: Basic"
expect "without credentials: 401, nothing forwarded" is \
    "$(curl -s -o /dev/null -w '%{http_code}' -H 'X-Remote-User: alice' "http://127.0.0.1:$proxy/")" 401

start_host renamed --upstream "127.0.0.1:$upstream" --identity-header X-User \
    --mechanism-header ''
renamed=$(curl -s --negotiate -u : -H 'x-user: mallory' "http://localhost:$PORT/")
expect "a renamed identity header is set, and a client's copy removed" \
    is "$(grep -i '^x-user:' <<<"$renamed")" "X-User: alice@TEST.LOCAL"
expect "an empty mechanism header is not sent" test -z "$(grep -i 'mechanism' <<<"$renamed")"

"$BUILD/proxy/negauth-proxy" --identity-header 'X-User: admin' >"$WORK/bad-name.out" 2>&1
expect "a header name with a colon is refused at start-up" is "$?" 2

# The keep-alive pool: two requests from two clients reach the upstream on one connection of
# the proxy's; with --upstream-pool 0, on two.
from_ports() {
    local p
    for p in 1 2; do curl -s --negotiate -u : "http://localhost:$1/p$p" | sed -n 's/^Echo-From-Port: //p'; done |
        sort -u | wc -l
}
expect "pooled: the second request goes on the first one's upstream connection" \
    is "$(from_ports "$proxy")" 1
start_host unpooled --upstream "127.0.0.1:$upstream" --upstream-pool 0
expect "--upstream-pool 0: a connection each" is "$(from_ports "$PORT")" 2

# HTTPS to the upstream: its certificate verified against the CA file, for the host's name.
make_certificate
"$python" "$here/echo_upstream.py" --tls "$CERT" "$KEY" >"$WORK/tls-upstream.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/tls-upstream.out" && break; sleep 0.05; done
tls_upstream=$(sed -n 's/^port //p' "$WORK/tls-upstream.out")
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj /CN=other \
    -keyout "$WORK/other-key.pem" -out "$WORK/other-ca.pem" >/dev/null 2>&1
# through NAME ARGS...: a proxy started with ARGS (not in a subshell: the harness must know
# it), then THROUGH: the status of a Kerberos request through it.
through() {
    start_host "tls-$1" --upstream "localhost:$tls_upstream" --upstream-tls on "${@:2}"
    THROUGH=$(curl -s -o "$WORK/through.body" -w '%{http_code}' --negotiate -u : \
        "http://localhost:$PORT/")
}
through good --upstream-ca "$CERT"
expect "HTTPS upstream, its CA given: served" is "$THROUGH" 200
expect "... and told who signed in" has "$(cat "$WORK/through.body")" '^X-Remote-User: alice@TEST.LOCAL$'
through other --upstream-ca "$WORK/other-ca.pem"
expect "HTTPS upstream, a certificate no given CA signed: 502" is "$THROUGH" 502
through name --upstream-ca "$CERT" --upstream-tls-name www.example.com
expect "HTTPS upstream, a certificate for another name: 502" is "$THROUGH" 502
expect "HTTPS upstream, a CA file that cannot be read: the start fails" \
    is "$("$BUILD/proxy/negauth-proxy" --upstream localhost:1 --upstream-tls on \
        --upstream-ca "$WORK/missing-ca.pem" >/dev/null 2>&1; echo $?)" 1

# The logs: the access log as JSON, common and combined; the error log, a line per refusal.
start_host json --upstream "127.0.0.1:$upstream" --allow-basic-over-http on \
    --access-log-format json --error-log "$WORK/json-error.log"
curl -s -o /dev/null --negotiate -u : "http://localhost:$PORT/signed?in=1"
curl -s -o /dev/null -u alice:Wrong-Secret-7 "http://127.0.0.1:$PORT/refused"
json=$(head -1 "$WORK/json-access.log")
expect "json: the client, user, mechanism, status and upstream status" has "$json" \
    '"client":"127.0.0.1".*"path":"/signed\?in=1","status":200,"bytes":[1-9][0-9]*,"duration_ms":[0-9.]+,"user":"alice","domain":"TEST.LOCAL","scheme":"Negotiate","mechanism":"Kerberos","upstream_status":200}$'
expect "json: one object per line" "$python" -c 'import json, sys
for line in open(sys.argv[1]): json.loads(line)' "$WORK/json-access.log"
refusal_id=$(tail -1 "$WORK/json-access.log" | sed -n 's/.*"request_id":"\([^"]*\)".*/\1/p')
expect "the error log: the refusal, with its request id, client and reason" \
    has "$(cat "$WORK/json-error.log")" "^[0-9T:Z-]+ \[$refusal_id\] client 127.0.0.1 GET /refused 401: Basic credentials refused"
expect "the error log has no line for the request that was served" \
    test "$(wc -l <"$WORK/json-error.log")" -eq 1
expect "no log holds the password" test -z "$(grep -l 'Wrong-Secret-7' "$WORK"/json-*.log)"

start_host common --upstream "127.0.0.1:$upstream" --access-log-format common
curl -s -o /dev/null --negotiate -u : "http://localhost:$PORT/c"
expect "common: Apache's form" has "$(cat "$WORK/common-access.log")" \
    '^127\.0\.0\.1 - alice \[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9:]{8} \+0000\] "GET /c HTTP/1\.1" 200 [0-9]+$'
start_host combined --upstream "127.0.0.1:$upstream" --access-log-format combined
curl -s -o /dev/null --negotiate -u : -A 'probe "1"' -e http://ref/ "http://localhost:$PORT/d"
expect "combined: then the referer and the user agent, quotes made harmless" \
    has "$(cat "$WORK/combined-access.log")" ' "GET /d HTTP/1\.1" 200 [0-9]+ "http://ref/" "probe _1_"$'

# The status listener: /health and Prometheus' /metrics, apart from the clients' port.
start_host status --upstream "127.0.0.1:$upstream" --allow-basic-over-http on --status-port 0
served=$PORT
status=$(sed -n 's/^status on .*:\([0-9]*\)$/\1/p' "$WORK/status.out")
expect "the status port is announced" test -n "$status"
expect "/health: 200 ok" is "$(curl -s -w ' %{http_code}' "http://127.0.0.1:$status/health")" "ok
 200"
expect "the clients' port has no unauthenticated /health" \
    is "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$served/health")" 401
curl -s -o /dev/null --negotiate -u : "http://localhost:$served/a"
curl -s -o /dev/null -u alice:wrong "http://127.0.0.1:$served/b"
metrics=$(curl -s "http://127.0.0.1:$status/metrics")
expect "/metrics: a Kerberos sign-in" has "$metrics" \
    '^negauth_proxy_sign_ins_total\{mechanism="Kerberos",outcome="success"\} 1$'
expect "/metrics: a Basic refusal" has "$metrics" \
    '^negauth_proxy_sign_ins_total\{mechanism="Basic",outcome="refused"\} 1$'
expect "/metrics: the latency histogram counts the three requests" has "$metrics" \
    '^negauth_proxy_request_duration_seconds_count 3$'
expect "/metrics: open connections" has "$metrics" '^negauth_proxy_open_connections [0-9]+$'
expect "/metrics: no unreachable authority yet" has "$metrics" \
    '^negauth_proxy_authority_unreachable_total 0$'
expect "the status port knows nothing else" \
    is "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$status/page")" 404

# A config file: its settings, a flag overriding one, and SIGHUP reading it anew.
write_config() {
    printf '# the proxy in front of the echo\nupstream = "127.0.0.1:%s"\nidentity-header = "%s"\n' \
        "$upstream" "$1" >"$WORK/proxy.toml"
}
user_headers() { curl -s --negotiate -u : "http://localhost:$1/" | grep -iE '^x-(one|two|flag):'; }
write_config X-One
start_host configured --config "$WORK/proxy.toml"
configured=$PORT
configured_pid=${HOST_PIDS[-1]}
start_host overridden --config "$WORK/proxy.toml" --identity-header X-Flag
expect "the config file's identity header" is "$(user_headers "$configured")" "X-One: alice@TEST.LOCAL"
expect "a flag overrides the file" is "$(user_headers "$PORT")" "X-Flag: alice@TEST.LOCAL"
write_config X-Two
kill -HUP "$configured_pid"
sleep 0.3
expect "SIGHUP reads the file anew" is "$(user_headers "$configured")" "X-Two: alice@TEST.LOCAL"
write_config X-One
start_host configured-workers --config "$WORK/proxy.toml" --workers 2 \
    --replay-store "file:$WORK/worker-tags"
workers=$PORT
write_config X-Two
kill -HUP "${HOST_PIDS[-1]}"
sleep 0.5
expect "with workers, SIGHUP reaches every worker" is \
    "$(for _ in 1 2 3 4; do user_headers "$workers"; done | sort -u)" "X-Two: alice@TEST.LOCAL"

# Listeners: IPv6 loopback, and a host name.
start_host ipv6 --address ::1
expect "IPv6 loopback: announced in brackets" has "$(cat "$WORK/ipv6.out")" '^listening on \[::1\]:[0-9]+$'
expect "IPv6 loopback: served" is \
    "$(curl -s -o /dev/null -w '%{http_code}' -g "http://[::1]:$PORT/")" 401
start_host named --address localhost
expect "a host name: served on its address" is \
    "$(curl -s -o /dev/null -w '%{http_code}' "http://localhost:$PORT/")" 401
# Several listeners: IPv4 and IPv6 loopback, one from the config file's array.
printf 'listen = ["[::1]:0"]\n' >"$WORK/listeners.toml"
start_host several --config "$WORK/listeners.toml" --listen 127.0.0.2:0
ipv6_port=$(sed -n 's/^also listening on \[::1\]:\([0-9]*\)$/\1/p' "$WORK/several.out")
second_port=$(sed -n 's/^also listening on 127\.0\.0\.2:\([0-9]*\)$/\1/p' "$WORK/several.out")
expect "several listeners: each is announced" test -n "$ipv6_port" -a -n "$second_port"
code() { curl -s -o /dev/null -w '%{http_code} ' -g "$1"; }
expect "several listeners: each serves" is "$(code "http://127.0.0.1:$PORT/")$(code \
    "http://[::1]:$ipv6_port/")$(code "http://127.0.0.2:$second_port/")" "401 401 401 "

finish
