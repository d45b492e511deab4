#!/usr/bin/env bash
# Sessions and negotiate-once at the host, with curl --negotiate against the realm: a sign-in is
# given a sealed cookie, and the next request with the cookie alone reaches the echoing upstream
# as alice without a Kerberos exchange (counted in /metrics), the cookie itself kept from the
# upstream; an altered cookie, one moved to another listener, and one whose key was rotated out
# are challenged. Where Negotiate is offered once, a refused (replayed) token gets 401 without
# Negotiate and the configured page.
#   host_session_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_session_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
"$python" "$here/echo_upstream.py" >"$WORK/echo.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/echo.out" && break; sleep 0.05; done
echo_port=$(sed -n 's/^port //p' "$WORK/echo.out")
make_certificate

keys=$WORK/session.keys
(umask 077 && printf 'k1 %s\n' "$(openssl rand -hex 32)" >"$keys")
cat >"$WORK/proxy.toml" <<TOML
upstream = "127.0.0.1:$echo_port"
session = true
session-keys = "$keys"
status-port = 0

[[listener]]
port = 0
tls-cert = "$CERT"
tls-key = "$KEY"

[[location]]
path = "/once"
negotiate-once = true
negotiate-once-text = "Negotiate did not work here: ask the help desk."
session = false
TOML
start_host session --config "$WORK/proxy.toml"
proxy=$PORT
host_pid=${HOST_PIDS[-1]}
status_port=$(sed -n 's/^status on .*:\([0-9]*\)$/\1/p' "$WORK/session.out")
secure=$(sed -n 's/^also listening on .*:\([0-9]*\)$/\1/p' "$WORK/session.out")
metric() {
    curl -s "http://127.0.0.1:$status_port/metrics" | sed -n "s/^$1 //p"
}
kerberos_sign_ins='negauth_proxy_sign_ins_total{mechanism="Kerberos",outcome="success"}'
cookies() { metric "negauth_proxy_session_cookies_total{outcome=\"$1\"}"; }
# get URL [CURL ARGS...]: the status; the headers in $WORK/headers, the body in $WORK/body.
get() {
    local url=$1
    shift
    curl -s --cacert "$CERT" -D "$WORK/headers" -o "$WORK/body" -w '%{http_code}' "$@" "$url"
}

jar=$WORK/cookies
expect "a Kerberos sign-in" \
    is "$(get "http://localhost:$proxy/first" --negotiate -u : -c "$jar")" 200
set_cookie=$(tr -d '\r' <"$WORK/headers" | sed -n 's/^Set-Cookie: //Ip')
expect "... is given a cookie, HttpOnly, SameSite=Lax, Secure, for the whole host" \
    has "$set_cookie" \
    '^negauth-session=[A-Za-z0-9_-]+; Max-Age=3600; Path=/; HttpOnly; SameSite=Lax; Secure$'
value=$(sed 's/^negauth-session=\([^;]*\);.*/\1/' <<<"$set_cookie")

expect "curl's cookie jar alone (no Negotiate) reaches the upstream" \
    is "$(get "http://localhost:$proxy/second" -b "$jar")" 200
expect "... as alice" has "$(cat "$WORK/body")" '^X-Remote-User: alice@TEST.LOCAL$'
expect "... and no new cookie" test -z "$(grep -i '^Set-Cookie' "$WORK/headers")"
expect "one Kerberos exchange in all" is "$(metric "$kerberos_sign_ins")" 1
expect "one cookie issued, one accepted" is "$(cookies issued) $(cookies accepted)" "1 1"
get "http://localhost:$proxy/third" -H "Cookie: theme=dark; negauth-session=$value" >/dev/null
expect "the client's other cookies reach the upstream, the session's never" \
    has "$(cat "$WORK/body")" '^Cookie: theme=dark$'

altered="${value:0:40}$([ "${value:40:1}" = A ] && echo B || echo A)${value:41}"
expect "an altered cookie is challenged" \
    is "$(get "http://localhost:$proxy/x" -H "Cookie: negauth-session=$altered")" 401
expect "... with Negotiate" has "$(cat "$WORK/headers")" '^WWW-Authenticate: Negotiate'
expect "a cut one too" is "$(get "http://localhost:$proxy/x" -H "Cookie: negauth-session=${value:0:60}")" 401
expect "the plain listener's cookie on the HTTPS one" \
    is "$(get "https://localhost:$secure/x" -H "Cookie: negauth-session=$value")" 401
expect "... counted as refused" is "$(cookies altered)" 3
expect "no exchange meanwhile" is "$(metric "$kerberos_sign_ins")" 1

expect "an HTTPS sign-in" is "$(get "https://localhost:$secure/x" --negotiate -u :)" 200
https_value=$(tr -d '\r' <"$WORK/headers" | sed -n 's/^Set-Cookie: negauth-session=\([^;]*\);.*/\1/p')
expect "... gets a cookie that serves there" \
    is "$(get "https://localhost:$secure/y" -H "Cookie: negauth-session=$https_value")" 200
expect "... and not on the plain listener" \
    is "$(get "http://localhost:$proxy/y" -H "Cookie: negauth-session=$https_value")" 401

# A new key first: the old one still opens what it sealed; removed, its cookies are refused.
(umask 077 && printf 'k2 %s\n' "$(openssl rand -hex 32)" | cat - "$keys" >"$keys.new" &&
    mv "$keys.new" "$keys")
kill -HUP "$host_pid"
sleep 0.3
expect "after a rotation, the old key's cookie serves" \
    is "$(get "http://localhost:$proxy/x" -H "Cookie: negauth-session=$value")" 200
get "http://localhost:$proxy/x" --negotiate -u : >/dev/null
expect "... and the new key seals" has "$(tr -d '\r' <"$WORK/headers")" '^Set-Cookie: '
sed -i '/^k1 /d' "$keys"
kill -HUP "$host_pid"
sleep 0.3
expect "the old key removed, its cookie is challenged" \
    is "$(get "http://localhost:$proxy/x" -H "Cookie: negauth-session=$value")" 401
expect "... as one of an unknown key" is "$(cookies unknown_key)" 1
chmod 0644 "$keys"
kill -HUP "$host_pid"
sleep 0.3
expect "a key file others may read refuses the reload" \
    has "$(cat "$WORK/session.out")" "session key file .*may be read or written by others"
chmod 0600 "$keys"

# One token, three times: served, then refused as a replay where Negotiate is offered once
# (no Negotiate challenge, the configured page) and where it is not (challenged again).
token=$("$python" -c "import sys, base64; sys.path.insert(0, '$here'); import negotiate_peer
print(base64.b64encode(negotiate_peer.token()).decode())")
expect "a token" is "$(get "http://localhost:$proxy/once/a" -H "Authorization: Negotiate $token")" 200
expect "replayed where Negotiate is offered once: 401" \
    is "$(get "http://localhost:$proxy/once/b" -H "Authorization: Negotiate $token")" 401
expect "... without Negotiate" test -z "$(grep -i '^WWW-Authenticate: Negotiate' "$WORK/headers")"
expect "... with the page" is "$(cat "$WORK/body")" "Negotiate did not work here: ask the help desk."
expect "... and no cookie (no sessions there)" test -z "$(grep -i '^Set-Cookie' "$WORK/headers")"
expect "replayed elsewhere: challenged again" \
    is "$(get "http://localhost:$proxy/c" -H "Authorization: Negotiate $token")" 401
expect "... with Negotiate" has "$(cat "$WORK/headers")" '^WWW-Authenticate: Negotiate'

# The same with the legs on the worker threads.
start_host workers --upstream "127.0.0.1:$echo_port" --accept-on-workers on --session on \
    --session-keys "$keys" --negotiate-once on
workers=$PORT
token=$("$python" -c "import sys, base64; sys.path.insert(0, '$here'); import negotiate_peer
print(base64.b64encode(negotiate_peer.token()).decode())")
expect "legs on the workers: a sign-in" \
    is "$(get "http://localhost:$workers/a" -H "Authorization: Negotiate $token")" 200
value=$(tr -d '\r' <"$WORK/headers" | sed -n 's/^Set-Cookie: negauth-session=\([^;]*\);.*/\1/p')
expect "... gets a cookie that serves" \
    is "$(get "http://localhost:$workers/b" -H "Cookie: negauth-session=$value")" 200
expect "... a replay: 401 without Negotiate" \
    is "$(get "http://localhost:$workers/c" -H "Authorization: Negotiate $token")" 401
expect "... nor any challenge, Basic being off over plain HTTP" \
    test -z "$(grep -i '^WWW-Authenticate' "$WORK/headers")"

finish
