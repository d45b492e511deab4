#!/usr/bin/env bash
# The proxy against real HTTP clients: curl (Kerberos through SPNEGO, Basic) and the
# library's own initiator (NTLM through SPNEGO), with exact statuses and bodies.
#   demo_host_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: demo_host_test.sh BUILD_DIR}"
start_demo_hosts

# fetch ARGS...: sets STATUS, BODY and HEADERS of one curl request.
fetch() {
    local out
    out=$(curl -s -D "$WORK/headers" -o "$WORK/body" -w '%{http_code}' "$@")
    STATUS=$out
    BODY=$(cat "$WORK/body")
    HEADERS=$(tr -d '\r' <"$WORK/headers")
}

kerberos="authenticated user=alice domain=TEST.LOCAL scheme=Negotiate"

fetch "http://127.0.0.1:$front/page"
expect "no credentials: 401" is "$STATUS" 401
expect "no credentials: a Negotiate challenge" has "$HEADERS" '^WWW-Authenticate: Negotiate$'
expect "no credentials: a Basic challenge" \
    has "$HEADERS" '^WWW-Authenticate: Basic realm="negauth demo", charset="UTF-8"$'

fetch --negotiate -u : "http://localhost:$back/page"
expect "Kerberos: 200" is "$STATUS" 200
expect "Kerberos: alice in the realm" is "$BODY" "$kerberos"
expect "Kerberos: the final mutual-authentication token" \
    has "$HEADERS" '^WWW-Authenticate: Negotiate [A-Za-z0-9+/]+=*$'

# HTTPS: the host binds the exchange to its certificate when the client does (curl does not).
fetch --cacert "$CERT" --negotiate -u : "https://localhost:$secure/page"
expect "Kerberos over HTTPS: 200" is "$STATUS" 200
expect "Kerberos over HTTPS: alice in the realm" is "$BODY" "$kerberos"
expect "Kerberos over HTTPS: the final mutual-authentication token" \
    has "$HEADERS" '^WWW-Authenticate: Negotiate [A-Za-z0-9+/]+=*$'
fetch --cacert "$CERT" "https://localhost:$secure/page"
expect "HTTPS, no credentials: both challenges" \
    has "$HEADERS" '^WWW-Authenticate: Basic realm="negauth demo", charset="UTF-8"$'
fetch --cacert "$CERT" --basic -u alice:alice-Passw0rd "https://localhost:$secure/page"
expect "Basic over HTTPS: 200" is "$STATUS" 200

fetch --basic -u alice:alice-Passw0rd "http://127.0.0.1:$front/page"
expect "Basic chained: 200" is "$STATUS" 200
expect "Basic chained: the back host's answer, naming alice" is "$BODY" \
    "authenticated user=alice domain= scheme=Negotiate"
expect "Basic chained: the front host's record" \
    has "$(cat "$WORK/front-access.log")" ' GET /page 200 Basic alice - - - -$'


# With the back host's name the chained exchange is Kerberos, and the front host takes the back
# host's answer only once its final token has proved the back host.
fetch --basic -u alice:alice-Passw0rd "http://127.0.0.1:$front_kerberos/chained"
expect "Basic chained over Kerberos: 200" is "$STATUS" 200
expect "Basic chained over Kerberos: alice in the realm at the back" is "$BODY" "$kerberos"
expect "Basic chained over Kerberos: the back host sent its proof" \
    has "$(cat "$WORK/back-access.log")" ' GET /chained 200 Negotiate alice TEST.LOCAL mutual Kerberos -$'

fetch --basic -u alice:wrong "http://127.0.0.1:$front/page"
expect "Basic, wrong password: 401" is "$STATUS" 401
expect "Basic, wrong password: the logon's error" is "$BODY" "Basic credentials refused (1326)"
fetch --basic -u nobody:whatever "http://127.0.0.1:$front/page"
expect "Basic, unknown user: 401" is "$STATUS" 401

fetch --negotiate -u : "http://localhost:$front/page"
expect "Negotiate at the front, forwarded with the host's own identity" is "$BODY" \
    "authenticated user=alice domain=TEST scheme=Negotiate"
expect "Negotiate at the front: the client still gets the front host's final token" \
    has "$HEADERS" '^WWW-Authenticate: Negotiate [A-Za-z0-9+/]+=*$'

fetch --basic -u alice:alice-Passw0rd "http://127.0.0.1:$back/page"
expect "Basic over plain HTTP without the operator's leave: 403" is "$STATUS" 403
fetch "http://127.0.0.1:$back/page"
expect "no Basic challenge over plain HTTP without the operator's leave" \
    bash -c '! grep -q "^WWW-Authenticate: Basic" <<<"$1"' _ "$HEADERS"

for header in "Negotiate" "Basic" "Negotiate ***" "Basic ***" "Negotiate YWJj YWJj"; do
    fetch -H "Authorization: $header" "http://127.0.0.1:$front/page"
    expect "malformed '$header': 400" is "$STATUS" 400
done
fetch -H "Authorization: Negotiate YWJjZA==" "http://127.0.0.1:$back/page"
expect "a token that is no SPNEGO token: 400 (the peer sent something unusable)" is "$STATUS" 400

# Two requests on one connection, each with its own exchange.
# codes CURL-ARGS...: the status of each request (and how many connections it opened).
codes() { curl -s -w '\nCODE=%{http_code} %{num_connects}\n' "$@" | sed -n 's/^CODE=//p'; }
expect "a second request on the same connection after completion" is \
    "$(codes --negotiate -u : "http://localhost:$back/one" "http://localhost:$back/two")" "200 1
200 0"

out=$("$BUILD/examples/negauth-demo-client" "127.0.0.1:$back" /page)
expect "the library's initiator (NTLM, default identity)" is "$out" \
    "status=200
authenticated user=alice domain=TEST scheme=Negotiate"
out=$(PASSWORD=bob-Passw0rd "$BUILD/examples/negauth-demo-client" "127.0.0.1:$back" /page \
    --domain TEST --user bob --password-env PASSWORD)
expect "the library's initiator (NTLM, explicit identity)" is "$out" \
    "status=200
authenticated user=bob domain=TEST scheme=Negotiate"
out=$(PASSWORD=wrong "$BUILD/examples/negauth-demo-client" "127.0.0.1:$back" /page \
    --domain TEST --user bob --password-env PASSWORD)
expect "the library's initiator, wrong password: refused" has "$out" '^status=401$'
out=$("$BUILD/examples/negauth-demo-client" "127.0.0.1:$back" /page --spn HTTP/localhost)
expect "the library's initiator (Kerberos, the back host's name)" is "$out" \
    "status=200
$kerberos"
out=$("$BUILD/examples/negauth-demo-client" "127.0.0.1:$back" /page --spn HTTP/nowhere)
expect "the library's initiator, a service the realm does not know: no request sent" is "$out" \
    "status=502
failure: initiator status 0x80090303"

# 16 clients at once, 50 requests each on its own connection: Kerberos over HTTP and Basic over
# HTTPS, half each.
urls=()
for i in $(seq 50); do urls+=("http://localhost:$back/load/$i"); done
basicUrls=()
for i in $(seq 50); do basicUrls+=("https://localhost:$secure/load/$i"); done
for client in $(seq 16); do
    if [ $((client % 2)) -eq 0 ]; then
        codes --negotiate -u : "${urls[@]}"
    else
        codes --cacert "$CERT" --basic -u bob:bob-Passw0rd "${basicUrls[@]}"
    fi >"$WORK/load.$client" &
done
wait_clients=$(jobs -p | grep -v -F -x -f <(printf '%s\n' "${HOST_PIDS[@]}") || true)
for pid in $wait_clients; do wait "$pid"; done
expect "16 x 50 concurrent requests all 200, one connection per client" is \
    "$(cut -d' ' -f1 "$WORK"/load.* | sort | uniq -c | tr -s ' ')" " 800 200"

# The access record: one line per request, never a secret.
expect "access record names alice's Kerberos identity" \
    has "$(cat "$WORK/back-access.log")" ' GET /page 200 Negotiate alice TEST.LOCAL mutual Kerberos -$'
expect "no password or token in any record or output" \
    bash -c '! grep -rqE "alice-Passw0rd|bob-Passw0rd|Negotiate [A-Za-z0-9+/]{8}" \
        "$1"/*-access.log "$1"/*.out' _ "$WORK"

finish
