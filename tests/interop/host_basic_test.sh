#!/usr/bin/env bash
# Basic at the proxy: the guessing limit (per user name and per client address, a delay that
# grows with every failure) and the deadline on work that waits on the KDC (a chained Kerberos
# logon while the KDC is stopped gets 503 in time, other clients are served meanwhile, and the
# host recovers when the KDC does).
#   host_basic_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_basic_test.sh BUILD_DIR}"

# basic PORT USER:PASSWORD: the status, and the Retry-After header if there is one.
basic() {
    curl -s -o /dev/null -D "$WORK/basic.headers" -w '%{http_code}' --basic -u "$2" \
        "http://127.0.0.1:$1/page"
    sed -n 's/^Retry-After: \([0-9]*\).*/ retry=\1/p' "$WORK/basic.headers"
}
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

limits=(--allow-basic-over-http on --basic-free-failures 2 --basic-delay 1000)

# Per user name: two failures are free, the third earns a 1 s delay, during which even the
# right password is refused unchecked; the next failure doubles it.
start_host users "${limits[@]}"
users=$PORT
expect "first failures are free" is "$(basic "$users" alice:wrong1)$(basic "$users" alice:wrong2)" \
    "401401"
expect "the third failure (the name in other case) is answered as usual" \
    is "$(basic "$users" ALICE:wrong3)" 401
expect "then alice is refused unchecked for 1 s, the right password too" \
    is "$(basic "$users" alice:alice-Passw0rd)" "429 retry=1"
expect "the refusal was not a logon: no record of a check" \
    has "$(tail -1 "$WORK/users-access.log")" ' GET /page 429 Basic - - - - -$'
sleep 1.2
expect "after the delay the next failure doubles it" is \
    "$(basic "$users" alice:wrong4)/$(basic "$users" alice:alice-Passw0rd)" "401/429 retry=2"
sleep 2.2
expect "after the doubled delay the right password signs alice in" \
    is "$(basic "$users" alice:alice-Passw0rd)" 200

# Per address: failures for many names from one client count against that client.
start_host addresses "${limits[@]}"
addresses=$PORT
for name in carol dave erin; do basic "$addresses" "$name:guess" >/dev/null; done
expect "failures spread over names throttle the address: bob is refused from it" \
    is "$(basic "$addresses" bob:bob-Passw0rd)" "429 retry=1"

# The KDC stopped (SIGSTOP): a Basic logon chained to a Kerberos upstream waits on it for its
# ticket. The client gets 503 at the 1.5 s deadline, not when MIT gives up.
start_host back
back=$PORT
start_host front --upstream "127.0.0.1:$back" --upstream-negotiate on --upstream-spn HTTP@localhost \
    --kdc-deadline 1500 --allow-basic-over-http on
front=$PORT
kdc_port=$(sed -n 's/^ *kdc = 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$KRB5_CONFIG" | head -1)
kdc_pid=$(ss -Hlntup "( sport = :$kdc_port )" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)
if [ -z "$kdc_pid" ]; then
    echo "FAILED: the KDC's process was not found on port $kdc_port"
    exit 1
fi
trap 'kill -CONT "$kdc_pid" 2>/dev/null; stop_everything' EXIT
# A Kerberos client with its service ticket already in the cache needs no KDC.
curl -s -o /dev/null --negotiate -u : "http://localhost:$back/warm"
expect "with the KDC up, the chained logon works" is "$(basic "$front" alice:alice-Passw0rd)" 200

kill -STOP "$kdc_pid"
started=$(date +%s%N)
basic "$front" alice:alice-Passw0rd >"$WORK/outage.status" &
outage=$!
sleep 0.3
expect "during the outage another client is served at once" \
    is "$(curl -s -o /dev/null -w '%{http_code}' --negotiate -u : "http://localhost:$back/ok")" 200
wait "$outage"
elapsed=$(ms_since "$started")
expect "the waiting client gets 503" is "$(cat "$WORK/outage.status")" "503 retry=5"
expect "... at the deadline (1.5 s), not later than 3 s" test "$elapsed" -ge 1400 -a "$elapsed" -lt 3000
kill -CONT "$kdc_pid"

recovered=
for _ in $(seq 40); do
    [ "$(basic "$front" alice:alice-Passw0rd)" = 200 ] && { recovered=yes; break; }
    sleep 0.5
done
expect "once the KDC answers again, so does the host" test -n "$recovered"

finish
