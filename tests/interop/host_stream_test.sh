#!/usr/bin/env bash
# Large request bodies are relayed to the upstream as they arrive: a 64 MiB upload, with a
# Content-Length and chunked, reaches the upstream whole while the proxy's peak memory grows by
# a fixed buffer, not by the body, and the connection serves on; a chunked body over --max-body
# is still refused, a small body still goes with its length, and an answer before a streamed
# body's end closes cleanly.
#   host_stream_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_stream_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
# peak PID: the most memory the process has held (kB)
peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

"$python" "$here/echo_upstream.py" >"$WORK/upstream.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/upstream.out" && break; sleep 0.05; done
upstream=$(sed -n 's/^port //p' "$WORK/upstream.out")

start_host proxy --upstream "127.0.0.1:$upstream" --allow-basic-over-http on \
    --max-body $((128 << 20))
proxy=$PORT
proxy_pid=${HOST_PIDS[-1]}
post() { curl -s --basic -u alice:alice-Passw0rd --data-binary "@$1" "${@:2}" \
    "http://127.0.0.1:$proxy/digest"; }

head -c $((64 << 20)) /dev/urandom >"$WORK/large"
head -c 1000 /dev/urandom >"$WORK/small"
large_sum=$(sha256sum "$WORK/large" | cut -d' ' -f1)
small_sum=$(sha256sum "$WORK/small" | cut -d' ' -f1)

# A small upload first, so the baseline holds what serving any request costs.
expect "a small body: forwarded whole, with its length" is "$(post "$WORK/small")" \
    "length 1000 $small_sum"
before=$(peak "$proxy_pid")
expect "64 MiB with a Content-Length: arrives intact" is "$(post "$WORK/large")" \
    "length $((64 << 20)) $large_sum"
expect "64 MiB chunked: arrives intact, chunked" is \
    "$(post "$WORK/large" -H 'Transfer-Encoding: chunked')" "chunked $((64 << 20)) $large_sum"
after=$(peak "$proxy_pid")
# A streamed body read to its end leaves the connection to serve the next request.
expect "after a streamed body, the connection is kept" is "$(curl -s --basic \
    -u alice:alice-Passw0rd --data-binary "@$WORK/large" -o /dev/null \
    "http://127.0.0.1:$proxy/digest" --next --basic -u alice:alice-Passw0rd \
    -o /dev/null -w '%{http_code} %{num_connects}' "http://127.0.0.1:$proxy/digest")" "200 0"
echo "proxy peak memory: ${before} kB before the uploads, ${after} kB after"
expect "the proxy's peak memory grew by less than 16 MiB" test $((after - before)) -lt $((16 << 10))

start_host capped --upstream "127.0.0.1:$upstream" --allow-basic-over-http on --max-body 1048576
head -c $((2 << 20)) /dev/urandom >"$WORK/over"
expect "a chunked body over --max-body: 413" is "$(curl -s -o /dev/null -w '%{http_code}' \
    --basic -u alice:alice-Passw0rd -H 'Transfer-Encoding: chunked' --data-binary "@$WORK/over" \
    "http://127.0.0.1:$PORT/digest")" 413

# Answered before the streamed body ended: a Basic logon refused while the body was coming, an
# upstream that cannot be reached.
code() { curl -s -o /dev/null -w '%{http_code}' --data-binary "@$WORK/over" "$@"; }
expect "a refused logon with a streamed body: 401" is \
    "$(code --basic -u alice:wrong "http://127.0.0.1:$proxy/digest")" 401
start_host down --upstream "127.0.0.1:1" --allow-basic-over-http on
expect "an unreachable upstream with a streamed body: 502" is \
    "$(code --basic -u alice:alice-Passw0rd -H 'Transfer-Encoding: chunked' \
        "http://127.0.0.1:$PORT/digest")" 502

finish
