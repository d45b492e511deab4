#!/usr/bin/env bash
# --workers: processes on one port (SO_REUSEPORT) sharing MIT's replay cache, then a replay
# store file. One Kerberos token sent on 24 connections, spread by the kernel over four workers,
# is accepted exactly once.
#   host_workers_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_workers_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)


for store in "" "file:$WORK/replay-table"; do
    echo "replay store: ${store:-none (MIT file cache)}"
    start_host "workers${store:+-file}" --workers 4 --io-threads 2 ${store:+--replay-store "$store"}
    "$python" "$here/negotiate_peer.py" replay "$PORT" 24 >"$WORK/replay.out"
    expect "the token is accepted once" is "$(grep -c ' 200$' "$WORK/replay.out")" 1
    expect "and refused on every other connection" is "$(grep -c ' 401$' "$WORK/replay.out")" 23
    processes=$(cut -d' ' -f1 "$WORK/replay.out" | sort -u | grep -vc '?')
    expect "the connections reached more than one worker ($processes)" test "$processes" -ge 2
    served=$(grep ' 200$' "$WORK/replay.out" | cut -d' ' -f1)
    expect "workers other than the one that accepted it refused it" \
        test "$(grep ' 401$' "$WORK/replay.out" | grep -vc "^$served ")" -ge 1
    expect "a fresh token is still accepted" \
        is "$(curl -s -o /dev/null -w '%{http_code}' --negotiate -u : "http://localhost:$PORT/")" 200
done

finish
