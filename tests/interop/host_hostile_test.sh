#!/usr/bin/env bash
# The proxy against hostile clients: request framing that could smuggle a second request past
# it (RFC 9112), bodies refused before they are read, unfinished exchanges and idle connections
# that cannot fill the host, a request answered 503 never forwarded
# afterwards, a KDC that is down answered 503 rather than 502, a configuration that could never
# serve refused at start, accept() out of descriptors backing off instead of spinning, and
# worker processes supervised.
#   host_hostile_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_hostile_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
client() { "$python" "$here/hostile_client.py" "$@"; }
# peak PID: the most memory the process has held (kB)
peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
# resident PID: the memory the process holds now (kB)
resident() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# cpu_ticks PID: the process's user and system time so far, in clock ticks
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Framing: each refused case is 400 (CONNECT 501) with the connection closed, so the request
# behind it is never read as a request of its own.
start_host framing
framing=$PORT
expect "request framing: refused, and nothing smuggled behind" is "$(client framing "$framing")" \
"chunked-then-identity 400
xchunked 400
identity-with-length 400
chunked-with-length 400
chunked-twice 400
chunked-in-http/1.0 400
no-host 400
two-hosts 400
host-with-path 400
ftp-target 400
relative-target 400
connect 501
chunked 401
http/1.0-without-host 401
absolute-target 401"
expect "an absolute-form target is served as its path" \
    has "$(cat "$WORK/framing-access.log")" ' GET /absolute\?q=1 401 '

# Bodies: without credentials the answer is 401 from the head alone, the body never awaited;
# a declared length over --max-body is 413 before a byte is read.
start_host bodies
bodies=$PORT
bodies_pid=${HOST_PIDS[-1]}
expect "an 8 MiB body without credentials: 401 before the body is sent" \
    is "$(client early "$bodies" 8388608)" 401
expect "a declared 1 GiB body: 413" is "$(client early "$bodies" 1073741824)" 413
before=$(peak "$bodies_pid")
expect "32 clients, each an 8 MiB body without credentials: all challenged" \
    is "$(client bodies "$bodies" 32 8388608)" 32
grown=$((($(peak "$bodies_pid") - before) / 1024))
echo "peak memory grew by $grown MiB for 32 x 8 MiB refused bodies"
expect "... and the host's peak memory grew by less than 32 MiB" test "$grown" -lt 32

# Unfinished NTLM exchanges are bounded per address (50 here) and in all (80), the oldest
# dropped with its idle connection; with the default bounds a flood of them costs little memory,
# and what it cost returns once they are gone.
start_host pending --max-pending-per-address 50 --max-pending-exchanges 80
expect "100 first legs from one address: the oldest 50 dropped" \
    is "$(client pending "$PORT" 100 1 127.0.0.1)" "continued=100 closed=50"
expect "100 from two addresses: the oldest 20 past the total dropped" \
    is "$(client pending "$PORT" 100 1 127.0.0.2 127.0.0.3)" "continued=100 closed=20"
start_host flood --max-connections-per-address 5000
flood_pid=${HOST_PIDS[-1]}
baseline=$(resident "$flood_pid")
before=$(peak "$flood_pid")
client pending "$PORT" 2000 0.2 127.0.0.1 >/dev/null
grown=$((($(peak "$flood_pid") - before) / 1024))
sleep 2.5
kept=$((($(resident "$flood_pid") - baseline) / 1024))
echo "2000 unfinished NTLM exchanges from one address: peak +$grown MiB, +$kept MiB after they closed"
expect "... peak memory grew by less than 32 MiB" test "$grown" -lt 32
expect "... and within 12 MiB of the baseline after they closed" test "$kept" -lt 12

# Connections: one address gets its share (60 of 200 here), and near the cap the connections
# that sit idle make room, so that a newcomer still gets in.
start_host crowded --max-connections 200 --max-connections-per-address 60
crowded=$PORT
expect "200 idle connections from one address: all but 60 closed at once" \
    is "$(client idle "$crowded" 200 1 127.0.0.1)" 140
client idle "$crowded" 200 4 127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 >"$WORK/crowd.out" &
crowd=$!
sleep 2.5
expect "at the cap, idle for over a second: a newcomer is served" \
    is "$(curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.9 "http://127.0.0.1:$crowded/new")" 401
wait "$crowd"
echo "$(cat "$WORK/crowd.out") of the 200 idle connections were closed to make room"

# A POST answered 503 while the KDC is stopped is never forwarded once the KDC answers.
start_host back
back=$PORT
start_host front --upstream "127.0.0.1:$back" --upstream-negotiate on --upstream-spn HTTP@localhost \
    --kdc-deadline 1000 --allow-basic-over-http on
front=$PORT
kdc_port=$(sed -n 's/^ *kdc = 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$KRB5_CONFIG" | head -1)
kdc_pid=$(ss -Hlntup "( sport = :$kdc_port )" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)
if [ -z "$kdc_pid" ]; then
    echo "FAILED: the KDC's process was not found on port $kdc_port"
    exit 1
fi
trap 'kill -CONT "$kdc_pid" 2>/dev/null; stop_everything' EXIT
post() {
    curl -s -o /dev/null -w '%{http_code}' --basic -u alice:alice-Passw0rd -d order=1 \
        "http://127.0.0.1:$front/$1"
}
expect "with the KDC up, a POST is forwarded" is "$(post first)" 200
kill -STOP "$kdc_pid"
expect "during the outage the POST gets 503" is "$(post during-outage)" 503
kill -CONT "$kdc_pid"
sleep 2
expect "... and is never forwarded afterwards" \
    bash -c '! grep -q " POST /during-outage " "$1"' _ "$WORK/back-access.log"

# Logons have threads of their own (2 here, and 2 waiting): Basic logons stuck on the stopped
# KDC fill them, and a Kerberos client whose request needs no KDC is forwarded meanwhile.
start_host split --upstream "127.0.0.1:$back" --upstream-negotiate on \
    --upstream-spn HTTP@localhost --kdc-deadline 3000 --allow-basic-over-http on \
    --logon-threads 2 --logon-queue 2
split=$PORT
kerberos() {
    curl -s -o /dev/null -w '%{http_code}' --negotiate -u : "http://localhost:$split/$1"
}
expect "with the KDC up, a Kerberos client is forwarded (the tickets are cached)" \
    is "$(kerberos warm)" 200
kill -STOP "$kdc_pid"
for i in $(seq 8); do
    curl -s -o /dev/null --basic -u alice:alice-Passw0rd "http://127.0.0.1:$split/stuck$i" &
done
sleep 0.5
started=$(date +%s%N)
expect "with the logon threads full, a Kerberos client is still forwarded" \
    is "$(kerberos meanwhile)" 200
elapsed=$((($(date +%s%N) - started) / 1000000))
echo "forwarded in $elapsed ms beside 8 logons stuck on the KDC"
kill -CONT "$kdc_pid"
wait_clients=$(jobs -p | grep -v -F -x -f <(printf '%s\n' "${HOST_PIDS[@]}") || true)
for pid in $wait_clients; do wait "$pid"; done

# Configurations that cannot serve are refused at start.
"$BUILD/proxy/negauth-proxy" --channel-binding required >"$WORK/required.out" 2>&1 &
required=$!
sleep 2
if kill -0 "$required" 2>/dev/null; then
    kill "$required"
    wait "$required" 2>/dev/null
    expect "plain HTTP with --channel-binding required is refused at start" false
else
    wait "$required"
    status=$?
    expect "plain HTTP with --channel-binding required is refused at start" test "$status" -ne 0
    expect "... naming the reason" has "$(cat "$WORK/required.out")" 'channel-binding required'
fi

# Out of descriptors: a warning at start, and accept() waits instead of spinning.
limit=$(ulimit -Sn)
ulimit -Sn 64
start_host descriptors --io-threads 2 --max-connections 1000
descriptors=$PORT
descriptors_pid=${HOST_PIDS[-1]}
ulimit -Sn "$limit"
expect "a descriptor limit below --max-connections is warned of" \
    has "$(cat "$WORK/descriptors.out")" 'warning: the descriptor limit \(64'
"$python" "$here/negotiate_peer.py" hold "$descriptors" 100 3 >/dev/null &
held=$!
sleep 0.5
ticks=$(cpu_ticks "$descriptors_pid")
sleep 2
ticks=$(($(cpu_ticks "$descriptors_pid") - ticks))
echo "out of descriptors for 2 s, the host used $ticks clock ticks ($(getconf CLK_TCK)/s)"
expect "... and used under a quarter of a core while out of them" \
    test "$ticks" -lt "$(($(getconf CLK_TCK) / 2))"
wait "$held"

# Worker processes are supervised: a killed one is reaped and started again; when they keep
# dying, the parent stops and exits with a failure instead of living on without them.
start_host workers --workers 2 --io-threads 1
workers=$PORT
parent=${HOST_PIDS[-1]}
first=$(pgrep -P "$parent" | head -1)
kill -KILL "$first"
sleep 1
expect "a killed worker is reaped" test -z "$(ps -o stat= -p "$first")"
expect "... and another started in its place" is "$(pgrep -P "$parent" | wc -l)" 2
expect "... and the port is served" \
    is "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$workers/after")" 401
for _ in 1 2 3; do
    kill -KILL $(pgrep -P "$parent") 2>/dev/null
    sleep 0.7
done
for _ in $(seq 50); do kill -0 "$parent" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$parent" 2>/dev/null; then
    expect "workers that keep dying: the parent exits" false
else
    wait "$parent"
    expect "workers that keep dying: the parent exits with a failure" test $? -ne 0
fi

# The KDC killed: a chained logon that needs it gets 503, the upstream is not to blame. Last,
# since the realm has no KDC after it.
kill -KILL "$kdc_pid"
expect "with the KDC gone, a request that needs it gets 503" is "$(post no-kdc)" 503

finish
