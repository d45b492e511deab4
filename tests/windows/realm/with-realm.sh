#!/bin/sh
# with-realm.sh ENVFILE COMMAND...: runs COMMAND (wine and a test) in the realm's environment,
# read from ENVFILE, which Wine's Kerberos package takes from the process it runs in. Every run
# gets a ticket cache of its own in KRB5CCNAME, empty: Wine writes the ticket an explicit
# password gets there, and a test that wants alice's tickets copies them from
# NEGAUTH_REALM_CCACHE. Without ENVFILE (when CTest lists the tests before the realm is started)
# COMMAND runs as it is.
env_file=$1
shift
[ -f "$env_file" ] || exec "$@"
set -a
. "$env_file"
set +a
own=$(mktemp -d "${TMPDIR:-/tmp}/negauth-wine-cache.XXXXXX")
KRB5CCNAME="FILE:$own/ccache"
export KRB5CCNAME
"$@"
status=$?
rm -rf "$own"
exit $status
