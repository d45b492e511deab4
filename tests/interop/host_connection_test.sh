#!/usr/bin/env bash
# The proxy's connections: identity bound to a connection after a completed exchange (NTLM by
# default, Kerberos when asked), large Kerberos headers up to the limit and not beyond, clients
# that trickle their headers dropped at the deadline while others are served, the connection
# limit, and TLS channel bindings under each policy.
#   host_connection_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_connection_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
peer() { "$python" "$here/negotiate_peer.py" "$@"; }

# codes CURL-ARGS...: the status of each request (and how many connections it opened).
codes() { curl -s -w '\nCODE=%{http_code} %{num_connects}\n' "$@" | sed -n 's/^CODE=//p'; }

start_host default --header-timeout 2000
default=$PORT
start_host bound --connection-bound on
bound=$PORT

# NTLM: curl (no Kerberos ticket, so SPNEGO picks NTLM from gss-ntlmssp's user file) sends no
# credentials with its second request on the connection, and the host serves it as alice.
expect "NTLM: the second request on the connection is served without credentials" is \
    "$(KRB5CCNAME=FILE:$WORK/no-tickets codes --negotiate -u : \
        "http://localhost:$default/one" "http://localhost:$default/two")" "200 1
200 0"
expect "NTLM: the record says the second request was served as the bound identity" \
    has "$(cat "$WORK/default-access.log")" ' GET /two 200 Negotiate alice TEST - NTLM bound$'

expect "Kerberos, not bound by default: a request without credentials is challenged" \
    is "$(peer bound "$default")" "200 401"
expect "Kerberos with --connection-bound on: served as the bound identity" \
    is "$(peer bound "$bound")" "200 200"
expect "Kerberos bound: the record names alice on the header-less request" \
    has "$(cat "$WORK/bound-access.log")" ' GET /second 200 Negotiate alice TEST.LOCAL - Kerberos bound$'
expect "a binding belongs to its connection: a new one is challenged" \
    is "$(codes "http://localhost:$bound/new")" "401 1"

expect "a 40 KB Kerberos Authorization header is accepted" is "$(peer big "$default" 40000)" 200
expect "the 40 KB exchange named alice" \
    has "$(cat "$WORK/default-access.log")" ' GET /big 200 Negotiate alice TEST.LOCAL mutual Kerberos -$'
expect "an Authorization header over 64 KB gets 431" is "$(peer big "$default" 70000)" 431

# A client that sends its headers a byte a second is dropped at the 2 s header deadline; while
# it trickles, another client is served at once.
peer slow "$default" 10 >"$WORK/slow.out" &
slow=$!
sleep 0.5
started=$(date +%s%N)
expect "another client is served while one trickles" \
    is "$(codes --negotiate -u : "http://localhost:$default/meanwhile")" "200 1"
expect "... within a second" test $(($(date +%s%N) - started)) -lt 1000000000
wait "$slow"
expect "the trickling client is dropped at the deadline, unanswered" \
    has "$(cat "$WORK/slow.out")" '^dropped [23]$'
expect "no record for a request that never arrived" \
    bash -c '! grep -q " /slow " "$1"' _ "$WORK/default-access.log"

# At the connection limit, further connections are closed at once; those held idle for over a
# second then make room.
start_host limited --max-connections 3
limited=$PORT
peer hold "$limited" 3 3 >"$WORK/held.out" &
held=$!
sleep 0.5
expect "past --max-connections 3 a connection is closed unanswered" \
    is "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$limited/over")" 000
wait "$held"
expect "idle at the cap, the three held connections made room" is "$(cat "$WORK/held.out")" 3
expect "once they are gone, connections are served again" \
    is "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$limited/again")" 401

# Channel bindings over HTTPS (python-gssapi binds; curl does not): the host binds the exchange
# to its certificate's tls-server-end-point under each policy.
make_certificate
for policy in off when-supported required; do
    start_host "tls-$policy" --tls-cert "$CERT" --tls-key "$KEY" --channel-binding "$policy"
    got=
    for bindings in right none wrong; do
        got+="$bindings=$(peer tls "$PORT" "$CERT" "$bindings") "
    done
    # Bindings to another certificate are a token that cannot be used here (400); none where
    # they are required is a refusal (401).
    case $policy in
    off) want="right=200 none=200 wrong=200 " ;;
    when-supported) want="right=200 none=200 wrong=400 " ;;
    required) want="right=200 none=401 wrong=400 " ;;
    esac
    expect "channel bindings, policy $policy" is "$got" "$want"
done

finish
