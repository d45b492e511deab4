#!/usr/bin/env bash
# One user of the Active Directory domain, as a browser-like client (curl --negotiate) meets the
# host: alice reaches the echoing upstream as herself with her group SIDs, is refused on a path
# that requires a group she lacks, and her next requests ride the session cookie without a
# Kerberos exchange (counted in /metrics), the cookie keeping her groups and the allow lists
# applying to it; through a second front host that signs in upstream with what she delegated, a
# back host that demands Negotiate checks her own ticket and tells its upstream alice and her
# groups, from the PAC of that ticket.
#   host_domain_user_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_domain "${1:?usage: host_domain_user_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
"$python" "$here/echo_upstream.py" >"$WORK/echo.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/echo.out" && break; sleep 0.05; done
echo_port=$(sed -n 's/^port //p' "$WORK/echo.out")
realm=$NEGAUTH_DOMAIN_REALM
engineers=$NEGAUTH_SID_ENGINEERS

keys=$WORK/session.keys
(umask 077 && printf 'k1 %s\n' "$(openssl rand -hex 32)" >"$keys")
cat >"$WORK/front.toml" <<TOML
upstream = "127.0.0.1:$echo_port"
groups-header = "X-Remote-Groups"
session = true
session-keys = "$keys"
status-port = 0

[[location]]
path = "/engineers"
allow-groups = ["$engineers"]

[[location]]
path = "/admins"
allow-groups = ["S-1-5-32-544"]
TOML
start_host front --config "$WORK/front.toml" --keytab "$NEGAUTH_DOMAIN_KEYTAB" \
    --service "HTTP/localhost@$realm"
front=$PORT
status_port=$(sed -n 's/^status on .*:\([0-9]*\)$/\1/p' "$WORK/front.out")
metric() { curl -s "http://127.0.0.1:$status_port/metrics" | sed -n "s/^$1 //p"; }

# get URL [CURL ARGS...]: the status; the body (the echo's view of the request) in $WORK/body,
# the response's head in $WORK/head. alice's tickets, forwardable.
get() {
    local url=$1
    shift
    KRB5CCNAME=$NEGAUTH_ALICE_CCACHE curl -s -D "$WORK/head" -o "$WORK/body" -w '%{http_code}' \
        "$@" "$url"
}
groups_seen() { sed -n 's/^X-Remote-Groups: //p' "$WORK/body"; }

jar=$WORK/cookies
expect "alice signs in with Kerberos on her group's path" \
    is "$(get "http://localhost:$front/engineers/a" --negotiate -u : -c "$jar")" 200
expect "... and reaches the upstream as alice" \
    has "$(cat "$WORK/body")" "^X-Remote-User: alice@$realm\$"
first_groups=$(groups_seen)
expect "... with her group's SID" has "$first_groups" "(^|, )$engineers(,|$)"
expect "... and is given a session cookie" has "$(cat "$WORK/head")" '^Set-Cookie: negauth-session='

expect "the cookie alone (no Negotiate) serves her next request" \
    is "$(get "http://localhost:$front/engineers/b" -b "$jar")" 200
expect "... as alice" has "$(cat "$WORK/body")" "^X-Remote-User: alice@$realm\$"
expect "... with the same groups" is "$(groups_seen)" "$first_groups"
expect "a group she lacks: 403 on the cookie too" \
    is "$(get "http://localhost:$front/admins/x" -b "$jar")" 403
expect "... and with a fresh Kerberos exchange" \
    is "$(get "http://localhost:$front/admins/x" --negotiate -u :)" 403
expect "two Kerberos exchanges in all, one for the first request and one for the refused" \
    is "$(metric 'negauth_proxy_sign_ins_total{mechanism="Kerberos",outcome="success"}')" 2
expect "the cookie was accepted twice" \
    is "$(metric 'negauth_proxy_session_cookies_total{outcome="accepted"}')" 2

# A back host that demands Negotiate, with the keys of HTTP/backend, telling its upstream (the
# echo) who signed in; a front host that signs in to it as the user, with what the user
# delegated (her forwarded ticket-granting ticket), never as itself.
start_host back --keytab "$NEGAUTH_DOMAIN_BACKEND_KEYTAB" --service "HTTP/backend@$realm" \
    --mechanisms kerberos --upstream "127.0.0.1:$echo_port" --groups-header X-Remote-Groups
back=$PORT
KRB5CCNAME=FILE:$WORK/no-tickets start_host delegating --keytab "$NEGAUTH_DOMAIN_KEYTAB" \
    --service "HTTP/localhost@$realm" --upstream "127.0.0.1:$back" --upstream-negotiate on \
    --upstream-spn HTTP@backend --upstream-delegation required \
    --session on --session-keys "$keys"
delegating=$PORT

expect "alice, delegating her tickets, reaches the back host through the front" \
    is "$(get "http://localhost:$delegating/reports" --negotiate --delegation always -u :)" 200
expect "... where her own Kerberos ticket signed her in" \
    has "$(cat "$WORK/back-access.log")" " GET /reports 200 Negotiate alice $realm mutual Kerberos"
expect "... and the back host's upstream sees alice" \
    has "$(cat "$WORK/body")" "^X-Remote-User: alice@$realm\$"
expect "... with her groups, from the PAC of the ticket the back host checked" \
    has "$(groups_seen)" "(^|, )$engineers(,|$)"
# A cookie carries no delegated credential: where each request is signed in upstream as the
# user, none is given, so the browser's next request signs in again.
expect "... and no session cookie there" test -z "$(grep -i '^Set-Cookie' "$WORK/head")"
expect "without delegating: 403, nothing sent on" \
    is "$(get "http://localhost:$delegating/reports" --negotiate -u :)" 403
expect "... and the back host saw one request only" \
    is "$(grep -c ' /reports ' "$WORK/back-access.log")" 1
finish
