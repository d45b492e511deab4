#!/usr/bin/env bash
# Delegation to the upstream: curl signs in to a front host with Kerberos, forwarding its
# ticket-granting ticket (--delegation always), and the front host signs in to a back host that
# demands Negotiate as that user, not as itself. The front's own identity is bob's, so the back
# host's answer tells whose credential reached it. Where delegation is required, a user who
# delegated nothing is refused with the reason; where it may fall back, such a user's request
# goes upstream as the host.
#   host_delegation_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_delegation_test.sh BUILD_DIR}"

# alice's forwardable tickets for the client; bob's for the front host's own identity.
KRB5CCNAME=FILE:$WORK/alice.ccache kinit -f alice@TEST.LOCAL <<<alice-Passw0rd >/dev/null
KRB5CCNAME=FILE:$WORK/bob.ccache kinit bob@TEST.LOCAL <<<bob-Passw0rd >/dev/null

start_host back
back=$PORT
cat >"$WORK/front.toml" <<TOML
[[location]]
path = "/strict"
upstream-delegation = "required"
TOML
KRB5CCNAME=FILE:$WORK/bob.ccache start_host front --config "$WORK/front.toml" \
    --upstream "127.0.0.1:$back" --upstream-negotiate on --upstream-spn HTTP@localhost \
    --upstream-delegation fallback --allow-basic-over-http on
front=$PORT

# fetch ARGS...: sets STATUS and BODY of one curl request with alice's tickets.
fetch() {
    STATUS=$(KRB5CCNAME=FILE:$WORK/alice.ccache curl -s -o "$WORK/body" -w '%{http_code}' "$@")
    BODY=$(cat "$WORK/body")
}

alice="authenticated user=alice domain=TEST.LOCAL scheme=Negotiate"
bob="authenticated user=bob domain=TEST.LOCAL scheme=Negotiate"

fetch --negotiate --delegation always -u : "http://localhost:$front/page"
expect "delegated: 200" is "$STATUS" 200
expect "delegated: the back host sees alice, not the front's own identity" is "$BODY" "$alice"
expect "delegated: the back host checked alice's Kerberos exchange" \
    has "$(cat "$WORK/back-access.log")" ' GET /page 200 Negotiate alice TEST.LOCAL mutual Kerberos -$'

fetch --negotiate -u : "http://localhost:$front/page"
expect "nothing delegated, fallback: 200" is "$STATUS" 200
expect "nothing delegated, fallback: forwarded as the front host (bob)" is "$BODY" "$bob"

fetch --negotiate --delegation always -u : "http://localhost:$front/strict/x"
expect "required, delegated: alice at the back" is "$BODY" "$alice"

reached=$(grep -c ' /strict/x ' "$WORK/back-access.log")
fetch --negotiate -u : "http://localhost:$front/strict/x"
expect "required, nothing delegated: 403" is "$STATUS" 403
expect "required, nothing delegated: the reason" is "$BODY" \
    "this upstream is reached as the user: sign in with Kerberos, delegating your credential to this host"
expect "required, nothing delegated: nothing reached the back host" \
    is "$(grep -c ' /strict/x ' "$WORK/back-access.log")" "$reached"
expect "required, nothing delegated: the front's record names the refusal" \
    has "$(cat "$WORK/front-access.log")" ' GET /strict/x 403 Negotiate alice '

# A Basic user's own password still signs in upstream as that user where delegation is required.
fetch --basic -u alice:alice-Passw0rd "http://127.0.0.1:$front/strict/basic"
expect "required, Basic: chained as alice" is "$BODY" "$alice"

expect "upstream-delegation without --upstream-negotiate is refused" \
    has "$("$BUILD/proxy/negauth-proxy" --check-config --upstream 127.0.0.1:1 \
        --upstream-delegation required 2>&1)" 'upstream-delegation needs --upstream-negotiate on'

expect "constrained delegation without a service name is refused at the start" \
    has "$("$BUILD/proxy/negauth-proxy" --check-config --constrained-delegation on \
        --mechanisms kerberos 2>&1)" 'constrained delegation needs a service principal'

finish
