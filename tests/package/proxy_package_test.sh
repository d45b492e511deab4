#!/usr/bin/env bash
# The negauth-proxy package as an admin installs it, in a root of its own (dpkg-deb -x, as dpkg
# lays it out): its files, conffile and dependencies; its unit passes `systemd-analyze verify`;
# and its ExecStartPre and ExecStart lines, run as written against the packaged settings (the
# port, upstream and log folder pointed at the test's), sign alice in, tell systemd READY,
# RELOADING and STOPPING through NOTIFY_SOCKET, reload on ExecReload and exit 0 on SIGTERM.
#   proxy_package_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=../interop/expect.sh
. "$here/../interop/expect.sh"

start_services "${1:?usage: proxy_package_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/deb" >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; exit 1; }
package=$(ls "$WORK"/deb/negauth-proxy_*.deb 2>/dev/null)
[ -n "$package" ] || { echo "FAILED: no negauth-proxy package in $WORK/deb"; exit 1; }
root=$WORK/root
dpkg-deb -x "$package" "$root" && dpkg-deb -x "$WORK"/deb/libnegauth0_*.deb "$root"

for file in usr/sbin/negauth-proxy usr/lib/systemd/system/negauth-proxy.service \
    etc/negauth-proxy/negauth-proxy.toml usr/share/man/man8/negauth-proxy.8 \
    usr/share/doc/negauth-proxy/copyright; do
    expect "the package carries /$file" test -s "$root/$file"
done
expect "the settings are a conffile" is "$(dpkg-deb --info "$package" conffiles)" \
    /etc/negauth-proxy/negauth-proxy.toml
expect "it depends on the library of its own version" \
    has "$(dpkg-deb -f "$package" Depends)" '^libnegauth0 \(= [^)]+\), '
expect "the man page renders" has "$(man -l "$root/usr/share/man/man8/negauth-proxy.8" 2>&1)" \
    '^SIGNALS'

unit=$root/usr/lib/systemd/system/negauth-proxy.service
if command -v systemd-analyze >/dev/null; then
    # The binary where the unit names it, in the test's root.
    sed "s|/usr/sbin/negauth-proxy|$root/usr/sbin/negauth-proxy|g" "$unit" \
        >"$WORK/negauth-proxy.service"
    expect "systemd-analyze verify passes the unit" \
        systemd-analyze verify --man=no "$WORK/negauth-proxy.service"
else
    echo "systemd-analyze is not installed: the unit is not verified"
fi
for setting in Type=notify ExecReload= DynamicUser=yes CapabilityBoundingSet=CAP_NET_BIND_SERVICE \
    ProtectSystem=strict NoNewPrivileges=yes; do
    expect "the unit has $setting" grep -q "^$setting" "$unit"
done

# The packaged settings with the port, the upstream and the log folder the test's.
"$python" "$here/../interop/echo_upstream.py" >"$WORK/upstream.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/upstream.out" && break; sleep 0.05; done
upstream=$(sed -n 's/^port //p' "$WORK/upstream.out")
settings=$root/etc/negauth-proxy/negauth-proxy.toml
sed -i -e 's|^address = .*|address = "127.0.0.1"|' -e 's|^port = .*|port = 0|' \
    -e "s|^upstream = .*|upstream = \"127.0.0.1:$upstream\"|" -e "s|/var/log/|$root/var/log/|" \
    "$settings"
mkdir -p "$WORK/credentials"
# What LoadCredential hands over: the keytab, as %d/keytab.
cp "${KRB5_KTNAME#FILE:}" "$WORK/credentials/keytab"
# command_of KEY: the unit's line for KEY, its paths in the test's root.
command_of() {
    sed -n "s/^$1=//p" "$unit" | sed -e "s|/usr/sbin/|$root/usr/sbin/|" \
        -e "s|/etc/negauth-proxy/|$root/etc/negauth-proxy/|" -e "s|%d|$WORK/credentials|"
}
export LD_LIBRARY_PATH=$root/usr/lib
read -ra pre <<<"$(command_of ExecStartPre)"
expect "ExecStartPre (--check-config) passes the packaged settings" \
    has "$("${pre[@]}" 2>&1)" '^configuration OK$'
# What LogsDirectory= makes before ExecStart.
mkdir -p "$root/var/log/negauth-proxy"

"$python" -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
print("bound", flush=True)
while True:
    print(s.recv(4096).decode().replace("\n", " "), flush=True)
' "$WORK/notify.socket" >"$WORK/notify.log" &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q bound "$WORK/notify.log" && break; sleep 0.05; done
read -ra start <<<"$(command_of ExecStart)"
LD_PRELOAD="$NEGAUTH_PAM_WRAPPER_LIBRARY" NOTIFY_SOCKET=$WORK/notify.socket \
    "${start[@]}" >"$WORK/service.out" 2>&1 &
MAINPID=$!
HOST_PIDS+=($MAINPID)
for _ in $(seq 100); do grep -q '^listening on' "$WORK/service.out" && break; sleep 0.05; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$WORK/service.out")
expect "ExecStart listens" test -n "$port"
expect "... and tells systemd it is ready" has "$(cat "$WORK/notify.log")" '^READY=1'
expect "the packaged settings forward alice to the upstream" \
    has "$(curl -s --negotiate -u : "http://localhost:$port/")" '^X-Remote-User: alice@TEST.LOCAL$'
expect "... and log her in the packaged access log's folder, combined" \
    has "$(cat "$root/var/log/negauth-proxy/access.log")" '^127\.0\.0\.1 - alice \[.*\] "GET / HTTP/1\.1" 200 '
read -ra reload <<<"$(sed -n 's/^ExecReload=//p' "$unit" | sed "s/\$MAINPID/$MAINPID/")"
"${reload[@]}"
sleep 0.3
expect "ExecReload: reloading, then ready again" has "$(tr '\n' ' ' <"$WORK/notify.log")" \
    'RELOADING=1 READY=1'
expect "... and still serving" is \
    "$(curl -s -o /dev/null -w '%{http_code}' --negotiate -u : "http://localhost:$port/")" 200
kill -TERM "$MAINPID"
wait "$MAINPID"
expect "SIGTERM: exit 0" is "$?" 0
expect "... after telling systemd it stops" has "$(cat "$WORK/notify.log")" '^STOPPING=1'

finish
