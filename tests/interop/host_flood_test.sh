#!/usr/bin/env bash
# Wrong Basic guesses at 40 a second from four addresses, each failure held 2 s by PAM as
# Debian's login stack holds it: alice's correct sign-in from the address she signed in from
# before (queued ahead of the guesses, on logon threads they cannot all take) and a Kerberos
# client that needs no KDC are served meanwhile, and no guess beyond the limit's budget reaches
# PAM.
#   host_flood_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_flood_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A 10 s first delay keeps the guesses within one window: each address gets the free failures
# and one more checked.
PAM_WRAPPER_SERVICE_DIR=$NEGAUTH_PAM_SLOW_SERVICE_DIR \
    start_host flood --allow-basic-over-http on --basic-delay 10000
flood=$PORT
basic() {
    curl -s -o /dev/null -w '%{http_code}' --interface "$1" --basic -u "$2" \
        "http://127.0.0.1:$flood/$3"
}
kerberos() { curl -s -o /dev/null -w '%{http_code}' --negotiate -u : "http://localhost:$flood/$1"; }

started=$(now_ms)
expect "PAM holds a failure" is "$(basic 127.0.0.50 bob:wrong slow)" 401
held=$(($(now_ms) - started))
echo "one wrong password took $held ms"
expect "... for a second or more" test "$held" -ge 1000
expect "a Kerberos client signs in (its ticket is cached from here)" is "$(kerberos warm)" 200
expect "alice signs in from 127.0.0.2 (a known-good address from here)" \
    is "$(basic 127.0.0.2 alice:alice-Passw0rd before)" 200

"$python" "$here/hostile_client.py" guesses "$flood" 40 4 alice:wrong \
    127.0.0.1 127.0.0.3 127.0.0.4 127.0.0.5 >"$WORK/guesses.out" &
guesser=$!
sleep 1
started=$(now_ms)
expect "during the guesses, alice signs in again" \
    is "$(basic 127.0.0.2 alice:alice-Passw0rd alice)" 200
alice_ms=$(($(now_ms) - started))
started=$(now_ms)
expect "... and a Kerberos client is served" is "$(kerberos meanwhile)" 200
kerberos_ms=$(($(now_ms) - started))
wait "$guesser"
report=$(cat "$WORK/guesses.out")
checked=$(grep -c ' GET /guess 401 ' "$WORK/flood-access.log")
echo "160 guesses: $report; $checked reached PAM; alice in $alice_ms ms, Kerberos in $kerberos_ms ms"
# A guess that waits on its address's checks in flight for longer than the KDC deadline is
# answered 503, unchecked; none is left unanswered.
expect "every guess answered: checked, or refused unchecked" \
    has "$report" '^401x[0-9]+ 429x[0-9]+( 503x[0-9]+)?$'
expect "... and no more than 4 per address reached PAM" test "$checked" -le 16

finish
