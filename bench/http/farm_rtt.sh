#!/usr/bin/env bash
# The farm's round-trip rows of the HTTP benchmark (./run bench http --farm --rtt MS): network
# namespaces for the three hosts, Redis and the load generator, each host's link to Redis through
# a vde wirefilter whose delay the benchmark sets between measurements; negauth_http_bench runs in
# the load generator's namespace, and everything made here (namespaces, bridges, taps, processes)
# is removed when the script ends, however it ends. Without root, vde (vde-switch,
# vde-wirefilter) or ping, the benchmark runs on loopback without delay and says so.
#   bench/http/farm_rtt.sh BUILD_DIR FLAGS...      FLAGS: negauth_http_bench's (--farm --rtt MS)
#
#   load generator 198.18.0.1 --- bridge "front" --- host N 198.18.0.1N (its "front" link)
#   host N 198.18.1.1N --- bridge sN --- tap hN-a = vde_switch hub = wirefilter = tap hN-b
#                      --- bridge "store" --- Redis 198.18.1.1
# 198.18.0.0/15 is the range set aside for benchmarks; here it exists only inside these
# namespaces, which no traffic leaves.
set -euo pipefail

BUILD=$1
shift
BENCH=$BUILD/bench/http/negauth_http_bench
HOSTS=3
NAME=negauth-rtt-$$
SPACES=()
WORK=

say() { printf '== %s\n' "$*" >&2; }

missing=
[ "$(id -u)" -eq 0 ] || missing="root"
for program in vde_switch wirefilter ping; do
    command -v "$program" >/dev/null || missing="${missing:+$missing, }$program"
done
if [ -n "$missing" ]; then
    say "no network namespaces with delay (missing: $missing): the farm on loopback, no delay"
    exec "$BENCH" "$@"
fi

# Every process in a namespace made here was started by this script or by the benchmark.
# shellcheck disable=SC2317  # run by the trap
stop_processes() {
    local ns pid _ left
    for ns in "${SPACES[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    done
    for _ in $(seq 50); do
        left=
        for ns in "${SPACES[@]}"; do
            [ -n "$(ip netns pids "$ns" 2>/dev/null)" ] && left=1
        done
        [ -z "$left" ] && return 0
        sleep 0.1
    done
    for ns in "${SPACES[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    done
}

# shellcheck disable=SC2317  # run by the trap
teardown() {
    set +e
    stop_processes
    # Deleting a namespace removes its links, bridges and taps with it.
    local ns
    for ns in "${SPACES[@]}"; do ip netns del "$ns" 2>/dev/null; done
    [ -n "$WORK" ] && rm -rf "$WORK"
    say "removed namespaces ${SPACES[*]}"
}
trap teardown EXIT
trap 'exit 130' INT TERM

namespace() {
    local ns=$NAME-$1
    ip netns add "$ns"
    SPACES+=("$ns")
    ip -n "$ns" link set lo up
}

# A veth from namespace $1 (named $2 there, with address $3) to the wire's bridge $4 (named $5).
link() {
    ip -n "$NAME-$1" link add "$2" type veth peer name "$5" netns "$W"
    ip -n "$W" link set "$5" master "$4" up
    ip -n "$NAME-$1" addr add "$3/24" dev "$2"
    ip -n "$NAME-$1" link set "$2" up
}

bridge() {
    ip -n "$W" link add "$1" type bridge
    ip -n "$W" link set "$1" up
}

# The wirefilters' sockets and logs, and the benchmark's temporary folders (its TMPDIR): a
# benchmark ended by a signal leaves nothing behind either.
WORK=$(mktemp -d "${TMPDIR:-/tmp}/negauth-rtt.XXXXXX")
WIRES=$WORK/wires
mkdir "$WORK/tmp" "$WIRES"
W=$NAME-wire
namespace wire
namespace client
namespace redis
bridge front
bridge store
link client eth0 198.18.0.1 front client
link redis eth0 198.18.1.1 store redis
for i in $(seq "$HOSTS"); do
    namespace "h$i"
    link "h$i" front "198.18.0.$((10 + i))" front "h$i-front"
    bridge "s$i"
    link "h$i" store "198.18.1.$((10 + i))" "s$i" "h$i-store"
    for side in a b; do ip -n "$W" tuntap add dev "h$i-$side" mode tap; done
    ip -n "$W" link set "h$i-a" master "s$i" up
    ip -n "$W" link set "h$i-b" master store up
    mkdir "$WIRES/h$i"
    ip netns exec "$W" vde_switch --daemon --hub --tap "h$i-a" --sock "$WIRES/h$i/switch" \
        </dev/null >"$WIRES/h$i/switch.log" 2>&1
    # wirefilter ends when its standard input closes: sleep holds it open. No dpipe, which
    # damages packets.
    ip netns exec "$W" setsid -f sh -c "sleep infinity | exec wirefilter \
        -v '$WIRES/h$i/switch:tap://h$i-b' -M '$WIRES/h$i/mgmt'" \
        </dev/null >"$WIRES/h$i/wirefilter.log" 2>&1
done
for i in $(seq "$HOSTS"); do
    for _ in $(seq 100); do [ -S "$WIRES/h$i/mgmt" ] && break; sleep 0.05; done
    if ! ip netns exec "$NAME-h$i" ping -q -c 1 -W 2 198.18.1.1 >/dev/null ||
        ! ip netns exec "$NAME-client" ping -q -c 1 -W 2 "198.18.0.$((10 + i))" >/dev/null; then
        say "host $i cannot reach Redis or the load generator through its links:"
        cat "$WIRES/h$i/switch.log" "$WIRES/h$i/wirefilter.log" >&2
        exit 1
    fi
done
say "namespaces ${SPACES[*]}: each host's link to Redis through a wirefilter"
# In the background, so that a TERM to this script is handled at once (the trap then ends the
# benchmark too: it runs in a namespace made here).
TMPDIR=$WORK/tmp ip netns exec "$NAME-client" "$BENCH" --netns "$NAME" --wires "$WIRES" "$@" &
status=0
wait $! || status=$?
exit "$status"
