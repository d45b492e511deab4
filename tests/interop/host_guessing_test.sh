#!/usr/bin/env bash
# The Basic guessing limit against a guesser: a burst of parallel guesses gets no more checks
# than the budget, in one process and over four workers, a guesser at one address does not lock the account's owner out at another,
# the account's own budget across addresses lets its known-good address through, and spelling
# the name otherwise (".\alice", "THISMACHINE\alice") buys no further guesses.
#   host_guessing_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_guessing_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)

# basic PORT FROM USER:PASSWORD: the status of one Basic request from loopback address FROM.
basic() {
    curl -s -o /dev/null -w '%{http_code}' --interface "$2" --basic -u "$3" \
        "http://127.0.0.1:$1/page"
}
# checks LOG: how many Basic attempts reached the logon (answered, not refused unchecked).
checks() { grep -c ' GET /burst \(401\|200\) ' "$1"; }

# 300 guesses at once from one address: the three free failures and the one that earns the
# first delay reach PAM, no more (a 10 s delay keeps the burst inside one window).
start_host burst --allow-basic-over-http on --basic-delay 10000
burst=$PORT
report=$("$python" "$here/hostile_client.py" burst "$burst" 300 alice:wrong)
echo "burst of 300 guesses: $report; $(checks "$WORK/burst-access.log") reached PAM"
expect "a burst of 300 guesses: each answered" has "$report" '^401x[0-9]+ 429x[0-9]+$'
expect "... and at most 4 reached PAM" test "$(checks "$WORK/burst-access.log")" -le 4

# The same burst spread by the kernel over four worker processes: still one budget.
start_host burst-workers --workers 4 --io-threads 2 --allow-basic-over-http on --basic-delay 10000
report=$("$python" "$here/hostile_client.py" burst "$PORT" 300 alice:wrong)
echo "burst of 300 guesses over 4 workers: $report; $(checks "$WORK/burst-workers-access.log") reached PAM"
expect "over four workers: each answered" has "$report" '^401x[0-9]+ 429x[0-9]+$'
expect "... and at most 4 reached PAM, as with one process" \
    test "$(checks "$WORK/burst-workers-access.log")" -le 4

# A guesser at 127.0.0.1 earns its delay; alice at 127.0.0.2 signs in meanwhile, and again
# after each of the guesser's windows.
start_host owner --allow-basic-over-http on --basic-free-failures 2 --basic-delay 1000
owner=$PORT
for guess in 1 2 3; do basic "$owner" 127.0.0.1 "alice:wrong$guess" >/dev/null; done
expect "the guesser is delayed" is "$(basic "$owner" 127.0.0.1 alice:wrong4)" 429
expect "alice at another address signs in meanwhile" \
    is "$(basic "$owner" 127.0.0.2 alice:alice-Passw0rd)" 200
sleep 1.1
expect "the guesser's next window: a check, and a longer delay" \
    is "$(basic "$owner" 127.0.0.1 alice:wrong5)/$(basic "$owner" 127.0.0.1 alice:wrong6)" "401/429"
expect "alice still signs in" is "$(basic "$owner" 127.0.0.2 alice:alice-Passw0rd)" 200

# The account's budget across addresses (2 failures here): one spelling of alice from each of
# three addresses is three failures of one account. A fresh address then waits; the address
# alice signed in from before does not.
machine=$(hostname -s | tr '[:lower:]' '[:upper:]')
start_host account --allow-basic-over-http on --basic-account-failures 2
account=$PORT
expect "alice signs in from 127.0.0.9" is "$(basic "$account" 127.0.0.9 alice:alice-Passw0rd)" 200
spellings=(".\\alice" "$machine\\alice" "ALICE")
for i in 0 1 2; do
    basic "$account" "127.0.0.$((i + 2))" "${spellings[$i]}:wrong" >/dev/null
done
expect "three spellings from three addresses count for one account: a fresh address waits" \
    is "$(basic "$account" 127.0.0.5 alice:alice-Passw0rd)" 429
expect "... and alice's known-good address passes" \
    is "$(basic "$account" 127.0.0.9 alice:alice-Passw0rd)" 200

finish
