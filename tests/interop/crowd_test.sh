#!/usr/bin/env bash
# The proxy with its default limits under a crowd: 500 connections that send nothing and
# 32 that trickle their headers a byte a second. Another client, on a connection of its own, is
# served meanwhile (the goal is 100 ms; the bound here is generous for a loaded machine), and the
# crowd is still connected when it is, so it really was there.
#   crowd_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: crowd_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
bound_ms=2000

within() {  # within NAME: that probe kind's slowest answer took under the bound
    local ms
    ms=$(sed -n "s/^$1 served [0-9]*\/[0-9]* slowest //p" <<<"$report")
    [ -n "$ms" ] && [ "$ms" -lt "$bound_ms" ] || { echo "  $1: slowest ${ms:-?} ms"; return 1; }
}

start_host crowd
report=$("$python" "$here/crowd_client.py" "$PORT" 500 32 5)
echo "$report"
expect "without credentials, every probe is challenged" has "$report" '^challenge served 5/5 '
expect "... each within ${bound_ms} ms" within challenge
expect "with Kerberos, every probe is served" has "$report" '^kerberos served 5/5 '
expect "... each within ${bound_ms} ms" within kerberos
expect "the 500 idle connections were still open" has "$report" '^idle open 500/500$'
expect "the 32 trickling connections were still open" has "$report" '^trickling open 32/32$'

finish
