#!/usr/bin/env bash
# Who may pass once signed in, against the Active Directory domain: curl --negotiate as alice
# reaches the echoing upstream as alice with her group SIDs (named where the SID map names
# them), by Kerberos and by NTLM; a location that requires a group she lacks, a user she is not or a realm not hers
# answers 403 once, never a challenge again; bob is refused on her group's path, by SID and by
# name. Then --check-config's errors in the allow lists and the SID map, each with its line.
#   host_authorization_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_domain "${1:?usage: host_authorization_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
"$python" "$here/echo_upstream.py" >"$WORK/echo.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$WORK/echo.out" && break; sleep 0.05; done
echo_port=$(sed -n 's/^port //p' "$WORK/echo.out")

engineers=$NEGAUTH_SID_ENGINEERS
staff=$NEGAUTH_SID_STAFF
users=$NEGAUTH_SID_DOMAIN_USERS
printf '# the test domain'"'"'s groups\n%s  Engineering Team\n%s\tstaff\n' "$engineers" "$staff" \
    >"$WORK/groups.map"
cat >"$WORK/proxy.toml" <<TOML
upstream = "127.0.0.1:$echo_port"
group-names = "$WORK/groups.map"
groups-header = "X-Remote-Groups"
allow-realms = ["AD.TEST"]

[[location]]
path = "/engineers"
allow-groups = ["$engineers"]

[[location]]
path = "/staff"
allow-groups = ["STAFF"]

[[location]]
path = "/admins"
allow-groups = ["S-1-5-32-544"]

[[location]]
path = "/bob"
allow-users = ["bob@ad.test"]

[[location]]
path = "/alice-by-sid"
allow-users = ["$NEGAUTH_SID_ALICE"]

[[location]]
path = "/elsewhere"
allow-realms = ["OTHER.TEST"]
TOML
start_host authz --config "$WORK/proxy.toml"
proxy=$PORT

# as USER TARGET [CURL ARGS...]: the status of USER's request through the proxy (alice, bob:
# Kerberos; alice-ntlm: no ticket, so SPNEGO takes NTLM, which the proxy checks with the domain
# controller), its body and head in $WORK/body and $WORK/head.
as() {
    local cache=$NEGAUTH_ALICE_CCACHE
    [ "$1" = bob ] && cache=$NEGAUTH_BOB_CCACHE
    [ "$1" = alice-ntlm ] && cache=FILE:$WORK/no-tickets
    KRB5CCNAME=$cache NTLM_USER_FILE=$NEGAUTH_ALICE_NTLM_FILE curl -s -o "$WORK/body" \
        -D "$WORK/head" -w '%{http_code}' --negotiate -u : "${@:3}" "http://localhost:$proxy$2"
}

expect "alice reaches the upstream" is "$(as alice /page)" 200
expect "... as alice" has "$(cat "$WORK/body")" '^X-Remote-User: alice@AD.TEST$'
groups=$(sed -n 's/^X-Remote-Groups: //p' "$WORK/body")
expect "... with her group, named by the SID map" has "$groups" "(^|, )$engineers;name=\"Engineering Team\"(,|$)"
expect "... the group of her group" has "$groups" "(^|, )$staff;name=\"staff\"(,|$)"
expect "... and Domain Users, which the map does not name" has "$groups" "(^|, )$users(,|$)"

as alice /page -H 'X-Remote-Groups: S-1-5-32-544' -H 'x-remote-groups: S-1-5-32-544' >/dev/null
expect "a client's own groups header never reaches the upstream" \
    is "$(grep -ci '^x-remote-groups:' "$WORK/body")" 1
expect "... nor its groups" test -z "$(grep -F S-1-5-32-544 "$WORK/body")"

expect "alice by NTLM reaches her group's path" is "$(as alice-ntlm /engineers/x)" 200
expect "... as alice of the NetBIOS domain" has "$(cat "$WORK/body")" '^X-Remote-User: alice@ADTEST$'
expect "... with her groups from the domain controller" \
    has "$(sed -n 's/^X-Remote-Groups: //p' "$WORK/body")" "(^|, )$staff;name=\"staff\"(,|$)"

# Each user on each path: a group by SID and by name (in another case), a user by name and by
# SID, a realm not theirs (the location's list replaces the top level's); NTLM's spelling is
# not Kerberos's (nor in the top level's realm), but the user SID is the same.
while read -r user target wanted; do
    expect "$user on $target" is "$(as "$user" "$target")" "$wanted"
done <<TABLE
alice /engineers/x    200
bob   /engineers/x    403
alice /staff          200
bob   /staff          403
alice /admins         403
bob   /admins         403
bob   /bob/x          200
alice /bob/x          403
alice /alice-by-sid   200
bob   /alice-by-sid   403
alice /elsewhere      403
bob   /page           200
alice-ntlm /staff     200
alice-ntlm /alice-by-sid 200
alice-ntlm /bob/x     403
alice-ntlm /page      403
TABLE

: >"$WORK/authz-access.log"
expect "refused: 403" is "$(as alice /admins/report)" 403
expect "... with a short body" has "$(cat "$WORK/body")" '^403 Forbidden: signed in, but not allowed here$'
expect "... and no challenge" test -z "$(grep -i '^WWW-Authenticate' "$WORK/head")"
# curl sends its token at once; after the 403 it must not try again.
expect "... once: no exchange again" is \
    "$(sed -n 's/^[^ ]* GET \/admins\/report \([0-9]*\) .*/\1/p' "$WORK/authz-access.log" | tr '\n' ' ')" \
    "403 "
expect "... the access log names who" has "$(cat "$WORK/authz-access.log")" \
    ' GET /admins/report 403 Negotiate alice AD\.TEST - Kerberos -$'
expect "... and the error log why" has "$(cat "$WORK/authz.out")" \
    'GET /admins/report 403: not allowed here: alice@AD\.TEST'

# SIGHUP reads the SID map anew.
sed -i 's/Engineering Team/eng/' "$WORK/groups.map"
kill -HUP "${HOST_PIDS[-1]}"
sleep 0.3
as alice /page >/dev/null
expect "SIGHUP: the SID map read anew" has "$(sed -n 's/^X-Remote-Groups: //p' "$WORK/body")" \
    "(^|, )$engineers;name=\"eng\"(,|$)"

# --check-config: each error names its file and line, exit 2.
check() {
    printf '%s\n' "$@" >"$WORK/bad.toml"
    "$BUILD/proxy/negauth-proxy" --check-config --config "$WORK/bad.toml" 2>&1
    echo "exit $?"
}
printf '%s one\n\n%s\n' "$engineers" "$staff" >"$WORK/bad.map"
expect "a line of the SID map" has "$(check "group-names = \"$WORK/bad.map\"")" \
    "bad\.map:3: a SID without a name"
cp "$WORK/groups.map" "$WORK/open.map"
chmod go+w "$WORK/open.map"
expect "a SID map others may write" has "$(check "group-names = \"$WORK/open.map\"")" \
    "open\.map: the SID map may be written by its group or by others"
expect "a group name not in the map" has "$(check "group-names = \"$WORK/groups.map\"" \
    '[[location]]' 'path = "/a"' 'allow-groups = ["S-1-5-32-544", "nobody"]')" \
    "bad\.toml:4: no group nobody in the SID map"
expect "a group name without a map" has "$(check 'allow-groups = ["staff"]')" \
    "bad\.toml:1: the group staff is given by name"
expect "... or on the command line" has \
    "$("$BUILD/proxy/negauth-proxy" --check-config --allow-groups staff 2>&1)" \
    "--allow-groups: the group staff is given by name"
expect "a user SID that is none" has "$(check '[[location]]' 'path = "/a"' \
    'allow-users = ["alice@AD.TEST",' '"S-1-5-21-x"]')" "bad\.toml:4: allow-users: not a SID"
expect "an empty list" has "$(check '[[location]]' 'path = "/a"' 'allow-realms = []')" \
    "bad\.toml:3: allow-realms takes at least one entry"
expect "a list where nobody signs in" has "$(check '[[location]]' 'path = "/a"' \
    'authentication = false' 'allow-users = ["*"]')" "bad\.toml:1: a location without authentication"
expect "... and the exit status" has "$(check 'allow-realms = ["a@b"]')" "^exit 2$"

finish
