#!/usr/bin/env bash
# --replay-store: two hosts, each with its own file replay cache as two machines would have,
# share a Redis; a Kerberos token accepted by one is refused by the other.
#   host_replay_store_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_replay_store_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)


redis_port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/redis"
(cd "$WORK/redis" && exec redis-server --bind 127.0.0.1 --port "$redis_port" --save "" \
    --appendonly no >"$WORK/redis.log" 2>&1) &
HOST_PIDS+=($!)
for _ in $(seq 100); do
    redis-cli -p "$redis_port" ping 2>/dev/null | grep -q PONG && break
    sleep 0.05
done
redis-cli -p "$redis_port" ping 2>/dev/null | grep -q PONG || { cat "$WORK/redis.log"; exit 1; }

store=(--replay-store "redis://127.0.0.1:$redis_port/test")
mkdir -p "$WORK/rcache-a" "$WORK/rcache-b"
KRB5RCACHEDIR=$WORK/rcache-a start_host a "${store[@]}" --status-port 0
a=$PORT
a_status=$(sed -n 's/^status on .*:\([0-9]*\)$/\1/p' "$WORK/a.out")
KRB5RCACHEDIR=$WORK/rcache-b start_host b "${store[@]}"
b=$PORT

expect "a token accepted by one host is refused by the other" \
    is "$("$python" "$here/negotiate_peer.py" across "$a" "$b")" "200 401"
expect "the tag is in the store under the URL's prefix" \
    test "$(redis-cli -p "$redis_port" --scan --pattern 'test*' | wc -l)" -ge 1
expect "a fresh token is accepted by the second host" \
    is "$(curl -s -o /dev/null -w '%{http_code}' --negotiate -u : "http://localhost:$b/")" 200

# The store stopped: a Kerberos client is told to come back (503 with Retry-After), not refused.
redis-cli -p "$redis_port" shutdown nosave >/dev/null 2>&1
outage=$(curl -s -o /dev/null -D - -w 'status %{http_code}\n' --negotiate -u : "http://localhost:$a/")
expect "with the store stopped, Kerberos gets 503" has "$outage" '^status 503$'
expect "... with Retry-After" has "$outage" '^Retry-After: [0-9]+'
expect "... counted in /metrics" has "$(curl -s "http://127.0.0.1:$a_status/metrics")" \
    '^negauth_proxy_authority_unreachable_total 1$'

# The in-process store cannot guard several processes: the host refuses to start.
"$BUILD/proxy/negauth-proxy" --workers 2 --replay-store memory >"$WORK/memory.out" 2>&1
expect "--workers 2 with the in-process store exits with a usage error" is "$?" 2
expect "and says why" grep -q -- "--replay-store memory keeps the tags in one process" \
    "$WORK/memory.out"

finish
