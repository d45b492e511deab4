#!/usr/bin/env bash
# The config file's sections: a [[listener]], and [[location]]s whose settings override the top
# level's under their path. The path a location is matched on, and the one the upstream gets, is
# the normalised one: no spelling of a protected path reaches an upstream through the public
# location unauthenticated (curl --path-as-is sends each as written). Then --check-config's
# errors in the sections, each with its line.
#   host_locations_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_locations_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
# echo_upstream NAME: one more echo, its port in ECHO_PORT (not in a subshell: the harness
# must know it to stop it).
echo_upstream() {
    "$python" "$here/echo_upstream.py" >"$WORK/$1.out" 2>&1 &
    HOST_PIDS+=($!)
    for _ in $(seq 100); do grep -q '^port ' "$WORK/$1.out" && break; sleep 0.05; done
    ECHO_PORT=$(sed -n 's/^port //p' "$WORK/$1.out")
}
echo_upstream protected
protected=$ECHO_PORT
echo_upstream public
public=$ECHO_PORT

cat >"$WORK/proxy.toml" <<TOML
upstream = "127.0.0.1:$protected"
allow-basic-over-http = true

[[listener]]
address = "::1"
port = 0

[[location]]
path = "/public"
authentication = false
upstream = "127.0.0.1:$public"

[[location]]
path = "/public/private"

[[location]]
path = "/ntlm"
mechanisms = "ntlm"

[[location]]
path = "/no-basic"
basic = false

[[location]]
path = "/renamed"
identity-header = "X-User"
mechanism-header = ""
TOML
start_host sections --config "$WORK/proxy.toml"
proxy=$PORT

# status TARGET [CURL ARGS...]: by the name Kerberos is offered for, the status and the echo's port and path, as "STATUS PORT PATH".
status() {
    local target=$1
    shift
    curl -s --path-as-is -o "$WORK/body" -w '%{http_code}' "$@" "http://localhost:$proxy$target"
    printf ' %s %s' "$(sed -n 's/^Echo-Port: //p' "$WORK/body")" \
        "$(sed -n 's/^Echo-Path: //p' "$WORK/body")"
}
# Each target, unauthenticated: the public upstream gets only public paths, as normalised;
# every spelling of another path is challenged or refused, never forwarded.
while read -r target wanted; do
    expect "unauthenticated $target" is "$(status "$target")" "${wanted//_/ }"
done <<TABLE
/public/page                200_${public}_/public/page
/public//a/./b/../c?q=/../x 200_${public}_/public/a/c?q=/../x
/%70ublic/x                 200_${public}_/public/x
/secret/../public/x         200_${public}_/public/x
/public/../secret           401__
/public/%2e%2e/secret       401__
/public/%2E%2e/secret/x     401__
/public/.%2e/secret         401__
/public/x/../../secret      401__
/public//..//secret         401__
/public/..                  401__
/public/private/x           401__
/public/./private           401__
/publicity                  401__
/public/..%2fsecret         400__
/public%2f..%2fsecret       400__
/public/..%5csecret         400__
/public/%00/../secret       400__
TABLE
expect "signed in, the protected upstream gets the normalised path" \
    is "$(status /public/%2e%2e/secret --negotiate -u :)" "200 $protected /secret"
expect "... and who signed in" has "$(cat "$WORK/body")" '^X-Remote-User: alice@TEST.LOCAL$'
status /public/page -H 'X-Remote-User: admin' -H 'X-User: root' >/dev/null
expect "public: a client's identity headers never reach the upstream" \
    test -z "$(grep -iE '^x-(remote-)?user:' "$WORK/body")"
expect "a location's mechanisms: Kerberos refused where only NTLM is taken" \
    is "$(status /ntlm/x --negotiate -u :)" "401  "
expect "... and taken elsewhere" is "$(status /x --negotiate -u :)" "200 $protected /x"
expect "a location without Basic: refused there" \
    is "$(status /no-basic -u alice:alice-Passw0rd)" "403  "
expect "... taken elsewhere" is "$(status /basic -u alice:alice-Passw0rd)" "200 $protected /basic"
status /renamed/x --negotiate -u : >/dev/null
expect "a location's identity header" is "$(grep -iE '^x-(remote-)?(user|mechanism)' "$WORK/body")" \
    "X-User: alice@TEST.LOCAL"
ipv6=$(sed -n 's/^also listening on \[::1\]:\([0-9]*\)$/\1/p' "$WORK/sections.out")
expect "a [[listener]]: listens and serves the same locations" is \
    "$(curl -s -o /dev/null -w '%{http_code}' -g "http://[::1]:$ipv6/public/x")" 200

# SIGHUP reads the sections anew: the public location gone, its paths sign in.
sections_pid=${HOST_PIDS[-1]}
sed -i '/^authentication = false$/d' "$WORK/proxy.toml"
kill -HUP "$sections_pid"
sleep 0.3
expect "SIGHUP: a location's settings read anew" is "$(status /public/page)" "401  "

# --check-config: each error in a section names its file and line, exit 2.
check() {
    printf '%s\n' "$@" >"$WORK/bad.toml"
    "$BUILD/proxy/negauth-proxy" --check-config --config "$WORK/bad.toml" 2>&1
    echo "exit $?"
}
expect "an unknown key in a location" has "$(check '[[location]]' 'path = "/a"' 'colour = 1')" \
    "bad\.toml:3: unknown setting colour in a location"
expect "a location without a path" has "$(check 'realm = "x"' '[[location]]' 'basic = false')" \
    "bad\.toml:2: a location without a path"
expect "a second location for a path, spelled otherwise" has \
    "$(check '[[location]]' 'path = "/a"' '[[location]]' 'path = "/a/./"')" \
    "bad\.toml:4: a second location for /a"
expect "a path not beginning with /" has "$(check '[[location]]' 'path = "a"')" \
    "bad\.toml:2: a location's path begins with '/'"
expect "a location's value checked as its flag is" has \
    "$(check '[[location]]' 'path = "/a"' 'mechanisms = "spnego"')" \
    "bad\.toml:3: --mechanisms takes negotiate, kerberos or ntlm"
expect "an unknown key in a listener" has "$(check '[[listener]]' 'port = 0' 'realm = "c"')" \
    "bad\.toml:3: unknown setting realm in a listener"
expect "... and the exit status" has "$(check '[[location]]')" "^exit 2$"

finish
