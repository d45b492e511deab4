#!/usr/bin/env bash
# The proxy as a verifier behind Debian's nginx (auth_request) and Caddy (forward_auth): each
# asks it about every request, copies the identity headers it answers onto the request to an
# echoing upstream, and passes its challenge back on 401. Both run from configurations in the
# temporary folder, on loopback; nginx in one process. Then the verifier alone: a path prefix in
# place of the header (Envoy's form), a front server's connection never bound, the Basic
# guessing limit by the front server's clients, a peer that is not a front server, and
# --check-config's errors.
#   verifier_fronts_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

nginx=$(command -v nginx || echo /usr/sbin/nginx)
caddy=$(command -v caddy || echo /usr/bin/caddy)
[ -x "$nginx" ] || { echo "nginx is not installed (package nginx)"; exit 1; }
[ -x "$caddy" ] || { echo "caddy is not installed (package caddy)"; exit 1; }
start_services "${1:?usage: verifier_fronts_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)

"$python" "$here/echo_upstream.py" >"$WORK/echo.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/echo.out" && break; sleep 0.05; done
echo_port=$(sed -n 's/^port //p' "$WORK/echo.out")

# Kerberos binds a connection here: a front server's connection must never be bound.
cat >"$WORK/proxy.toml" <<TOML
allow-basic-over-http = true
connection-bound = true

[[listener]]
address = "::1"
port = 0

[[location]]
path = "/verify"
verifier = true
original-uri-header = "X-Original-URI"
client-address-header = "X-Real-IP"
front-servers = "127.0.0.1"

[[location]]
path = "/verify-caddy"
verifier = true
original-uri-header = "X-Forwarded-Uri"

[[location]]
path = "/check"
verifier = true
client-address-header = "X-Forwarded-For"

[[location]]
path = "/public"
authentication = false

[[location]]
path = "/ntlm"
mechanisms = "ntlm"
TOML
start_host verifier --config "$WORK/proxy.toml"
proxy=$PORT
proxy6=$(sed -n 's/^also listening on \[::1\]:\([0-9]*\)$/\1/p' "$WORK/verifier.out")

# A free port for a front server, which cannot announce one it picked.
free_port() {
    "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
front=$(free_port)
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<NGINX
daemon off;
master_process off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log info;
events { worker_connections 64; }
http {
    access_log $WORK/nginx/access.log;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    server {
        listen 127.0.0.1:$front;
        location / {
            auth_request /negauth-verify;
            auth_request_set \$negauth_user \$upstream_http_x_remote_user;
            auth_request_set \$negauth_mechanism \$upstream_http_x_remote_mechanism;
            auth_request_set \$negauth_final \$upstream_http_www_authenticate;
            proxy_set_header X-Remote-User \$negauth_user;
            proxy_set_header X-Remote-Mechanism \$negauth_mechanism;
            proxy_set_header Authorization "";
            add_header WWW-Authenticate \$negauth_final;
            proxy_pass http://127.0.0.1:$echo_port;
        }
        location = /negauth-verify {
            internal;
            proxy_pass http://127.0.0.1:$proxy/verify;
            proxy_pass_request_body off;
            proxy_set_header Content-Length "";
            proxy_set_header X-Original-URI \$request_uri;
            proxy_set_header X-Real-IP \$remote_addr;
        }
    }
}
NGINX
"$nginx" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" \
    >"$WORK/nginx.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$front/" && break
    sleep 0.05
done

# through URL [CURL ARGS...]: "STATUS" and the echo's identity and credential lines that have
# a value; the response's headers in $WORK/headers, its body in $WORK/body.
through() {
    local url=$1
    shift
    : >"$WORK/body"
    curl -s --path-as-is -D "$WORK/headers" -o "$WORK/body" -w '%{http_code}' "$@" "$url"
    grep -iE '^(x-remote-(user|mechanism)|authorization): *[^ ]' "$WORK/body" | tr -d '\r' |
        sort -r | sed 's/^/ /' | tr -d '\n'
}
# front_checks FRONT PORT URI-HEADER: what every front server must do with the verifier.
front_checks() {
    local front=$1 site="http://localhost:$2" header=$3
    expect "$front: Kerberos reaches the upstream as alice" \
        is "$(through "$site/app" --negotiate -u :)" \
        "200 X-Remote-User: alice@TEST.LOCAL X-Remote-Mechanism: Kerberos"
    expect "$front: no credentials: 401 with the challenge passed back" \
        is "$(through "$site/app")" "401"
    expect "$front: ... WWW-Authenticate: Negotiate" has "$(tr '[:upper:]' '[:lower:]' <"$WORK/headers")" \
        '^www-authenticate: negotiate'
    expect "$front: Basic" is "$(through "$site/app" -u alice:alice-Passw0rd)" \
        "200 X-Remote-User: alice X-Remote-Mechanism: Basic"
    expect "$front: a wrong Basic password: 401" is "$(through "$site/app" -u alice:wrong)" "401"
    expect "$front: forged identity headers never reach the upstream" \
        is "$(through "$site/app" --negotiate -u : -H 'X-Remote-User: admin@TEST.LOCAL' \
            -H 'x-remote-mechanism: Forged')" \
        "200 X-Remote-User: alice@TEST.LOCAL X-Remote-Mechanism: Kerberos"
    expect "$front: ... nor on a path that needs no sign-in" \
        is "$(through "$site/public/x" -H 'X-Remote-User: admin@TEST.LOCAL')" "200"
    expect "$front: ... which the upstream serves" has "$(cat "$WORK/body")" \
        '^Echo-Path: /public/x$'
    expect "$front: a client's $header cannot pick a laxer path" \
        is "$(through "$site/app" -H "$header: /public/x")" "401"
    expect "$front: the verifier decides on the path normalised" \
        is "$(through "$site/public/../app")" "401"
    expect "$front: a location's mechanisms hold" \
        is "$(through "$site/ntlm/x" --negotiate -u :)" "401"
    expect "$front: NTLM (two legs) cannot sign in" has \
        "$("$BUILD/examples/negauth-demo-client" "127.0.0.1:$2" /app)" '^status=401$'
}
front_checks nginx "$front" X-Original-URI
through "http://localhost:$front/app" --negotiate -u : >/dev/null
expect "nginx: the final token passed back" has "$(cat "$WORK/headers")" \
    '^WWW-Authenticate: Negotiate [A-Za-z0-9+/=]{20,}'

# Caddy, its state under the temporary folder, no admin endpoint.
caddy_port=$(free_port)
mkdir -p "$WORK/caddy"
cat >"$WORK/caddy/Caddyfile" <<CADDY
{
    admin off
    auto_https off
    storage file_system $WORK/caddy/data
}
http://:$caddy_port {
    bind 127.0.0.1
    forward_auth 127.0.0.1:$proxy {
        uri /verify-caddy
        copy_headers X-Remote-User X-Remote-Mechanism
    }
    request_header -Authorization
    reverse_proxy 127.0.0.1:$echo_port
}
CADDY
HOME=$WORK/caddy XDG_CONFIG_HOME=$WORK/caddy XDG_DATA_HOME=$WORK/caddy \
    "$caddy" run --config "$WORK/caddy/Caddyfile" --adapter caddyfile >"$WORK/caddy.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$caddy_port/" && break
    sleep 0.05
done
front_checks caddy "$caddy_port" X-Forwarded-Uri

# Without a front server. A path prefix names the request (Envoy's ext_authz): the answer carries the
# identity headers and no body.
check="http://localhost:$proxy/check"
expect "a path prefix names the request" is "$(curl -s -D "$WORK/headers" -o "$WORK/body" \
    -w '%{http_code}' --negotiate -u : "$check/app")" 200
expect "... the identity headers in the answer" is \
    "$(grep -iE '^x-remote-(user|mechanism):' "$WORK/headers" | tr -d '\r')" \
    "X-Remote-User: alice@TEST.LOCAL
X-Remote-Mechanism: Kerberos"
expect "... and no body" test ! -s "$WORK/body"
while read -r target args wanted; do
    # shellcheck disable=SC2086
    expect "verifier $target $args" is \
        "$(curl -s -o /dev/null -w '%{http_code}' --path-as-is ${args//_/ } "$check$target")" \
        "$wanted"
done <<TABLE
/public/x      -s                             200
/              -s                             401
/ntlm/x        --negotiate_-u_:               401
/public/../app -s                             401
TABLE
# bound_twice URL: a signed-in question, then one without credentials on the same connection.
bound_twice() {
    curl -s -D "$WORK/headers" -o /dev/null -w '%{http_code} %{num_connects}\n' --negotiate -u : \
        "$1" --next -o /dev/null -w '%{http_code} %{num_connects}\n' "$1"
}
expect "a front server's connection is never bound to an identity" is \
    "$(bound_twice "$check/app")" "200 1
401 0"
# With Negotiate legs on the worker pool, a verifier's still answers at once, as a verifier.
start_host on-workers --config "$WORK/proxy.toml" --accept-on-workers on
expect "accept-on-workers: never bound either" is \
    "$(bound_twice "http://localhost:$PORT/check/app")" "200 1
401 0"
expect "... and the answer is the verifier's" has "$(cat "$WORK/headers")" \
    '^X-Remote-User: alice@TEST.LOCAL'

# The Basic guessing limit counts the front server's clients, not the front server: a guesser
# behind it is stopped, alice behind it from elsewhere is not.
basic_from() {
    curl -s -o /dev/null -w '%{http_code}' -u "$1" -H "X-Forwarded-For: 10.0.0.1, $2" "$check/app"
}
guesses=""
for _ in 1 2 3 4 5; do guesses+=" $(basic_from bob:wrong 192.0.2.1)"; done
expect "a guesser behind the front server is limited" is "$guesses" " 401 401 401 401 429"
expect "... by its own address" is "$(basic_from alice:alice-Passw0rd 192.0.2.1)" 429
expect "... and another client of the front server is not" \
    is "$(basic_from alice:alice-Passw0rd 192.0.2.2)" 200

expect "a verifier asked from an address not among its front servers: 403" is \
    "$(curl -s -o /dev/null -w '%{http_code}' -g -H 'X-Original-URI: /public' \
        "http://[::1]:$proxy6/verify")" 403
expect "the front server names the request in exactly one header" is \
    "$(curl -s -o /dev/null -w '%{http_code}' -H 'X-Original-URI: /a' -H 'X-Original-URI: /b' \
        "http://127.0.0.1:$proxy/verify")" 400

check() {
    printf '%s\n' "$@" >"$WORK/bad.toml"
    "$BUILD/proxy/negauth-proxy" --check-config --config "$WORK/bad.toml" 2>&1
    echo "exit $?"
}
expect "front-servers takes addresses" has \
    "$(check '[[location]]' 'path = "/v"' 'verifier = true' 'front-servers = ["10.0.0.1", "nginx"]')" \
    "bad\.toml:4: front-servers takes IP addresses"
expect "a verifier's settings need verifier = true" has \
    "$(check '[[location]]' 'path = "/v"' 'original-uri-header = "X-Original-URI"')" \
    "bad\.toml:3: original-uri-header needs verifier = true"
expect "a verifier sends nothing upstream" has \
    "$(check '[[location]]' 'path = "/v"' 'verifier = true' 'upstream = "127.0.0.1:1"')" \
    "bad\.toml:4: a verifier location has no upstream"

finish
