#!/bin/sh
# The realm of the Windows tests, around a CTest run under Wine:
#   realm.sh start DIR PEER   starts PEER (negauth-wine-peer, a native program) on DIR, detached
#                             from CTest's output, and waits until it has written DIR/env
#   realm.sh stop DIR         stops it and waits until it has ended
set -eu
dir=$2

# The peer this folder's pid file names, if it still runs: a pid that another program has taken
# since is left alone.
running_peer() {
    [ -f "$dir/pid" ] || return 1
    pid=$(cat "$dir/pid")
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "negauth-wine-peer $dir"
}

stop_peer() {
    running_peer || return 0
    kill "$pid" 2>/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 100 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
}

case "$1" in
start)
    peer=$3
    # One left by a run that was interrupted.
    stop_peer
    rm -rf "$dir"
    mkdir -p "$dir"
    setsid "$peer" "$dir" </dev/null >"$dir/log" 2>&1 &
    echo $! >"$dir/pid"
    # The realm is ready in about half a second; 30 s is a machine under load.
    tries=0
    while [ ! -f "$dir/env" ]; do
        if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null || [ $tries -ge 300 ]; then
            echo "the realm did not start:" >&2
            cat "$dir/log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
    ;;
stop)
    stop_peer
    rm -f "$dir/pid"
    ;;
esac
