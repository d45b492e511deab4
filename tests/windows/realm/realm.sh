#!/bin/sh
# The realm of the Windows tests, around a CTest run under Wine:
#   realm.sh start DIR PEER   starts PEER (negauth-wine-peer, a native program) on DIR, detached
#                             from CTest's output, and waits until it has written DIR/env
#   realm.sh stop DIR         stops it and waits until it has ended
set -eu
dir=$2
case "$1" in
start)
    peer=$3
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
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
    [ -f "$dir/pid" ] || exit 0
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 100 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    rm -f "$dir/pid"
    ;;
esac
