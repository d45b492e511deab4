#!/usr/bin/env bash
# Forwarded requests per second with the upstream keep-alive pool against one new upstream
# connection per request (--upstream-pool 0, the proxy before the pool), in one run with
# interleaved rounds. Clients: CLIENTS curl processes, each one NTLM sign-in and then REQUESTS
# requests on its connection (bound to the identity), against tests/interop/echo_upstream.py.
#   forward_bench.sh BUILD_DIR [ROUNDS] [CLIENTS] [REQUESTS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"

start_services "${1:?usage: forward_bench.sh BUILD_DIR [ROUNDS] [CLIENTS] [REQUESTS]}"
rounds=${2:-3}
clients=${3:-4}
requests=${4:-300}
python=$(command -v /usr/bin/python3 || command -v python3)
"$python" "$here/../../tests/interop/echo_upstream.py" >"$WORK/upstream.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/upstream.out" && break; sleep 0.05; done
upstream=$(sed -n 's/^port //p' "$WORK/upstream.out")

start_host pooled --upstream "127.0.0.1:$upstream"
pooled=$PORT
start_host unpooled --upstream "127.0.0.1:$upstream" --upstream-pool 0
unpooled=$PORT

# round PORT: requests per second, or "failed" unless every request was answered 200.
round() {
    local started elapsed ok
    started=$(date +%s%N)
    for c in $(seq "$clients"); do
        KRB5CCNAME=FILE:$WORK/no-tickets curl -s -o /dev/null -w '%{http_code}\n' --negotiate -u : \
            "http://localhost:$1/c$c/[1-$requests]" >"$WORK/round.$c" &
    done
    wait_clients
    elapsed=$((($(date +%s%N) - started) / 1000))
    ok=$(cat "$WORK"/round.* | grep -c '^200$')
    rm -f "$WORK"/round.*
    if [ "$ok" -ne $((clients * requests)) ]; then echo failed; return; fi
    echo $((clients * requests * 1000000 / elapsed))
}
wait_clients() { local pid; for pid in $(jobs -p); do
    case " ${HOST_PIDS[*]} " in *" $pid "*) ;; *) wait "$pid" ;; esac; done; }

printf '%-6s %14s %14s %7s\n' round "pool (req/s)" "no pool" ratio
for r in $(seq "$rounds"); do
    # Interleaved: which goes first alternates.
    if [ $((r % 2)) -eq 1 ]; then a=$(round "$pooled"); b=$(round "$unpooled")
    else b=$(round "$unpooled"); a=$(round "$pooled"); fi
    ratio=-
    [[ $a =~ ^[0-9]+$ && $b =~ ^[0-9]+$ ]] && ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
    printf '%-6s %14s %14s %7s\n' "$r" "$a" "$b" "$ratio"
done
