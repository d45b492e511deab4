#!/bin/sh
# with-realm.sh PEER DIR COMMAND...: runs COMMAND KEYTAB in the environment of a throwaway realm
# that PEER (negauth-wine-peer, harness/) starts in DIR and that is stopped afterwards: alice's
# tickets in KRB5CCNAME, the keytab of HTTP/localhost appended as the last argument.
set -eu
peer=$1
dir=$2
shift 2
realm_sh=$(dirname "$0")/../windows/realm/realm.sh
sh "$realm_sh" start "$dir" "$peer"
trap 'sh "$realm_sh" stop "$dir"' EXIT
set -a
. "$dir/env"
set +a
status=0
"$@" "${KRB5_KTNAME#FILE:}" || status=$?
exit $status
