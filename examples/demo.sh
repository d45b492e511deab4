#!/usr/bin/env bash
# The demo: a back server that demands Negotiate, a front server that accepts Negotiate or Basic
# and forwards to the back one as the client (chaining Basic credentials), and real clients
# against them, in a throwaway Kerberos realm and PAM service. Forwarding without the back
# server's service name is NTLM's; with it (--upstream-spn), Kerberos, and the back server must
# prove who it is. Prints one line per exchange and exits non-zero if any outcome is not the
# expected one.
#   examples/demo.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../harness/hosts.sh
. "$here/../harness/hosts.sh"

start_services "${1:?usage: demo.sh BUILD_DIR}"
start_demo_hosts

failures=0
# check TITLE EXPECTED_STATUS EXPECTED_TEXT COMMAND...: runs a client, prints one line.
check() {
    local title=$1 status=$2 text=$3
    shift 3
    local output got
    output=$("$@" 2>/dev/null)
    got=$(printf '%s\n' "$output" | sed -n 's/^HTTP_STATUS=//p;s/^status=//p' | head -1)
    if [ "$got" = "$status" ] && grep -qF -- "$text" <<<"$output"; then
        printf 'ok    %-56s %s %s\n' "$title" "$got" "$text"
    else
        printf 'FAIL  %-56s got %s, expected %s with "%s"\n' "$title" "${got:-nothing}" \
            "$status" "$text"
        printf '%s\n' "$output" | sed 's/^/      | /'
        failures=$((failures + 1))
    fi
}
curl_status() { curl -s -w 'HTTP_STATUS=%{http_code}\n' "$@"; }

echo "back host (Negotiate) on 127.0.0.1:$back; front hosts (Negotiate or Basic, forwarding to back) on 127.0.0.1:$front (NTLM) and 127.0.0.1:$front_kerberos (Kerberos); HTTPS host (Negotiate or Basic, a throwaway self-signed certificate) on 127.0.0.1:$secure"
check "curl --negotiate with alice's Kerberos ticket -> back" 200 \
    "authenticated user=alice domain=TEST.LOCAL scheme=Negotiate" \
    curl_status --negotiate -u : "http://localhost:$back/hello"
check "curl --negotiate over HTTPS -> secure host" 200 \
    "authenticated user=alice domain=TEST.LOCAL scheme=Negotiate" \
    curl_status --cacert "$CERT" --negotiate -u : "https://localhost:$secure/hello"
check "curl --basic over HTTPS -> secure host" 200 \
    "authenticated user=alice domain= scheme=Basic" \
    curl_status --cacert "$CERT" --basic -u "alice:alice-Passw0rd" "https://localhost:$secure/hello"
check "curl --basic over plain HTTP -> back (refused: no TLS)" 403 "refused over plain HTTP" \
    curl_status --basic -u "alice:alice-Passw0rd" "http://127.0.0.1:$back/hello"
check "curl --basic, good password -> front -> back (chained)" 200 \
    "authenticated user=alice domain= scheme=Negotiate" \
    curl_status --basic -u "alice:alice-Passw0rd" "http://127.0.0.1:$front/hello"
check "curl --basic, good password -> Kerberos front -> back" 200 \
    "authenticated user=alice domain=TEST.LOCAL scheme=Negotiate" \
    curl_status --basic -u "alice:alice-Passw0rd" "http://127.0.0.1:$front_kerberos/hello"
check "curl --basic, bad password -> front" 401 "Basic credentials refused" \
    curl_status --basic -u alice:wrong "http://127.0.0.1:$front/hello"
check "negauth-demo-client, its default identity -> back" 200 \
    "authenticated user=alice domain=TEST scheme=Negotiate" \
    "$BUILD/examples/negauth-demo-client" "127.0.0.1:$back" /hello
check "negauth-demo-client --spn HTTP/localhost -> back" 200 \
    "authenticated user=alice domain=TEST.LOCAL scheme=Negotiate" \
    "$BUILD/examples/negauth-demo-client" "127.0.0.1:$back" /hello --spn HTTP/localhost
if [ "$failures" -ne 0 ]; then
    echo "$failures of 9 exchanges did not go as expected"
    exit 1
fi
echo "all 9 exchanges went as expected"
