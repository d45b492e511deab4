#!/usr/bin/env bash
# The README's quick start host against curl and against the quick start client: Kerberos with
# the keytab and service it is given on its command line, with KRB5_KTNAME unset; a keytab
# without the service's key stops it.
#   quickstart_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"

start_services "${1:?usage: quickstart_test.sh BUILD_DIR}"
keytab=${KRB5_KTNAME#FILE:}
failed=0

env -u KRB5_KTNAME "$BUILD/examples/negauth-quickstart" "$keytab" HTTP/localhost@TEST.LOCAL \
    >"$WORK/quickstart.out" 2>&1 &
HOST_PIDS+=($!)
port=
for _ in $(seq 200); do
    port=$(sed -n 's/^listening on 127.0.0.1://p' "$WORK/quickstart.out")
    [ -n "$port" ] && break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "the quick start host did not start:"
    cat "$WORK/quickstart.out"
    exit 1
fi

body=$(curl -s --negotiate -u : "http://localhost:$port/")
if [ "$body" != "Hello, alice@TEST.LOCAL" ]; then
    echo "FAILED: Kerberos sign-in; got: $body"
    cat "$WORK/quickstart.out"
    failed=1
fi
# The quick start client, as alice from her ticket cache: Kerberos with the server's proof.
body=$("$BUILD/examples/negauth-quickstart-client" localhost "$port" 2>"$WORK/client.err")
if [ "$body" != "Hello, alice@TEST.LOCAL" ]; then
    echo "FAILED: the quick start client; got: $body"
    cat "$WORK/client.err" "$WORK/quickstart.out"
    failed=1
fi
status=$(curl -s -o /dev/null -w '%{http_code}' "http://localhost:$port/")
if [ "$status" != 401 ]; then
    echo "FAILED: no credentials gave $status, not 401"
    failed=1
fi
if env -u KRB5_KTNAME "$BUILD/examples/negauth-quickstart" "$keytab" HTTP/other@TEST.LOCAL \
    >"$WORK/nokey.out" 2>&1; then
    echo "FAILED: a keytab without the service's key did not stop the host"
    failed=1
elif ! grep -q '^NoKerberosKey: ' "$WORK/nokey.out"; then
    echo "FAILED: the host did not say why it stopped:"
    cat "$WORK/nokey.out"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "quick start: 4 passed"
exit "$failed"
