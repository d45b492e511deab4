#!/usr/bin/env bash
# A real browser signs in to the proxy with Kerberos: Firefox ESR, headless, with a fresh
# profile that trusts localhost for Negotiate and the realm's ticket cache in its environment.
# A second profile that does not trust localhost must get the 401 and nothing else.
#   browser_test.sh BUILD_DIR [SCREENSHOT.png]
# The screenshot of the signed-in page is kept where the second argument, or else the variable
# NEGAUTH_SCREENSHOT, says.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: browser_test.sh BUILD_DIR [SCREENSHOT.png]}"
keep=${2:-${NEGAUTH_SCREENSHOT:-}}
start_host back
back=$PORT
browser=$(command -v firefox-esr || command -v firefox) || { echo "firefox-esr is missing"; exit 1; }

# browse NAME TRUSTED: one headless run with a profile of its own; sets SHOT.
browse() {
    local name=$1 trusted=$2 profile="$WORK/$1/profile"
    mkdir -p "$profile" "$WORK/$name/home"
    {
        # Firefox ESR (153 here) negotiates with a non-FQDN host such as localhost whenever
        # allow-non-fqdn is true, whatever trusted-uris says: distrust needs both.
        if [ "$trusted" = yes ]; then
            echo 'user_pref("network.negotiate-auth.trusted-uris", "localhost");'
            echo 'user_pref("network.negotiate-auth.allow-non-fqdn", true);'
        else
            echo 'user_pref("network.negotiate-auth.trusted-uris", "example.invalid");'
        fi
        # Nothing of its own on the network: this machine reaches no outside host.
        for pref in app.update.enabled browser.shell.checkDefaultBrowser \
            datareporting.policy.dataSubmissionEnabled network.captive-portal-service.enabled \
            network.connectivity-service.enabled browser.safebrowsing.malware.enabled \
            browser.safebrowsing.phishing.enabled toolkit.telemetry.reportingpolicy.firstRun; do
            echo "user_pref(\"$pref\", false);"
        done
    } >"$profile/user.js"
    SHOT="$WORK/$name/page.png"
    HOME="$WORK/$name/home" TMPDIR="$WORK/$name" "$browser" --headless --no-remote \
        --profile "$profile" --window-size=900,300 --screenshot "$SHOT" \
        "http://localhost:$back/" >"$WORK/$name/browser.log" 2>&1 &
    local pid=$! waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 600 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "the browser outlived its 60 s; stopping it"
        kill -KILL "$pid"
    fi
    wait "$pid" 2>/dev/null
}

record() { cat "$WORK/back-access.log" 2>/dev/null; }

browse trusted yes
expect "the trusting browser was challenged first" grep -q ' GET / 401 - - - - - -$' "$WORK/back-access.log"
expect "it completed Kerberos for alice: 200 with the final token" \
    grep -q ' GET / 200 Negotiate alice TEST.LOCAL mutual Kerberos -$' "$WORK/back-access.log"
expect "its screenshot was written" test -s "$SHOT"
[ -n "$keep" ] && [ -s "$SHOT" ] && cp "$SHOT" "$keep"

: >"$WORK/back-access.log"
browse untrusting no
expect "the untrusting browser got the 401" grep -q ' GET / 401 - - - - - -$' "$WORK/back-access.log"
expect "and no user was authenticated" bash -c '! grep -q " 200 " "$1"' _ "$WORK/back-access.log"

if [ "$failed" -ne 0 ]; then
    echo "host's access record:"; record
    for log in "$WORK"/*/browser.log; do echo "$log:"; tail -5 "$log"; done
fi
finish
