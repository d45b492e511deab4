#!/usr/bin/env bash
# The proxy under wrong Basic guesses with PAM holding each failure 2 s (as Debian's login stack
# does): a legitimate client's p99 while the guesses run against its p99 while none do, as a
# ratio, in interleaved rounds of one run (bench/http/guessing_load.py).
#   guessing_bench.sh BUILD_DIR [ROUNDS [SECONDS [RATE]]]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"

start_services "${1:?usage: guessing_bench.sh BUILD_DIR [ROUNDS [SECONDS [RATE]]]}"
PAM_WRAPPER_SERVICE_DIR=$NEGAUTH_PAM_SLOW_SERVICE_DIR start_host guessed --allow-basic-over-http on
curl -s -o /dev/null --negotiate -u : "http://localhost:$PORT/warm"
echo "legitimate clients beside ${4:-40} wrong Basic guesses a second (PAM: 2 s per failure)"
/usr/bin/python3 "$here/guessing_load.py" "$PORT" "${2:-3}" "${3:-3}" "${4:-40}"
echo "guesses checked by PAM: $(grep -c ' GET /guess 401 ' "$WORK/guessed-access.log"), refused unchecked: $(grep -c ' GET /guess 429 ' "$WORK/guessed-access.log")"
