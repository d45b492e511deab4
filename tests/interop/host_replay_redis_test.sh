#!/usr/bin/env bash
# The host against a Redis as it is deployed: a password (requirepass) and an ACL user, the login
# from a password file, the store's settings from flags and the config file; a store a round
# trip away that one I/O thread does not wait for; a shared-file store that fills up.
#   host_replay_redis_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_replay_redis_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
proxy=$BUILD/proxy/negauth-proxy
free_port() {
    "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
signin() { curl -s -o /dev/null -w '%{http_code}' --negotiate -u : "http://localhost:$1/"; }

# One Redis with a password for its default user and an ACL user that may only SET (and WAIT)
# the keys of the prefixes used here.
admin_password=admin-$RANDOM$RANDOM
password=negauth-$RANDOM$RANDOM
redis_port=$(free_port)
mkdir -p "$WORK/redis"
(cd "$WORK/redis" && exec redis-server --bind 127.0.0.1 --port "$redis_port" --save "" \
    --appendonly no --requirepass "$admin_password" >"$WORK/redis.log" 2>&1) &
HOST_PIDS+=($!)
cli() { REDISCLI_AUTH=$admin_password redis-cli -p "$redis_port" "$@" 2>/dev/null; }
for _ in $(seq 100); do cli ping | grep -q PONG && break; sleep 0.05; done
cli ping | grep -q PONG || { cat "$WORK/redis.log"; exit 1; }
cli acl setuser negauth on ">$password" '~far:*' '~cfg:*' '~sen:*' +set +wait >/dev/null

umask 077
printf '%s\n' "$password" >"$WORK/password"
printf 'wrong-%s\n' "$password" >"$WORK/wrong-password"
# Everything a host wrote, for the checks that no password is in any of it.
written() { cat "$WORK"/*.out "$WORK"/*.log "$WORK"/*-errors 2>/dev/null; }

# --- No I/O thread waits on the store -------------------------------------------------------
# The store 100 ms away each way; the host's one I/O thread serves a request without
# credentials on another connection while a Kerberos sign-in waits for the store's answer.
"$BUILD/harness/negauth-delayed-forwarder" "$redis_port" 100 >"$WORK/forwarder.out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^forwarding on' "$WORK/forwarder.out" && break; sleep 0.05; done
far_port=$(sed -n 's/^forwarding on //p' "$WORK/forwarder.out")
[ -n "$far_port" ] || { echo "the forwarder did not start:"; cat "$WORK/forwarder.out"; exit 1; }
start_host far --io-threads 1 --replay-store "redis://negauth@127.0.0.1:$far_port/far:" \
    --replay-store-password-file "$WORK/password" --replay-store-timeout 2000 \
    --replay-store-connect-timeout 3000 --error-log "$WORK/far-errors"
far=$PORT
# The first sign-in connects and logs in (two round trips more).
expect "a sign-in through the ACL user with its password file" is "$(signin "$far")" 200
rounds=$("$python" "$here/negotiate_peer.py" beside "$far" 3)
echo "$rounds" | sed 's/^/  sign-in, anonymous, first, ms each: /'
expect "every round: the sign-in 200, the request without credentials 401" \
    is "$(awk '{ print $1, $2 }' <<<"$rounds" | sort -u)" "200 401"
expect "every round: the request without credentials answered before the sign-in" \
    is "$(awk '{ print $3 }' <<<"$rounds" | sort -u)" anonymous
awk '{ signin += $4; anonymous += $5 } END { if (anonymous > 0)
    printf "  sign-in / anonymous time: %.1f\n", signin / anonymous }' <<<"$rounds"
expect "the tags are under the prefix the ACL user may write" \
    test "$(cli --scan --pattern 'far:*' | wc -l)" -ge 4
# Clients that go away while their sign-in waits for the store: the answers find no connection.
"$python" "$here/negotiate_peer.py" gone "$far" 5
expect "after clients left mid-sign-in, the host signs the next one in" is "$(signin "$far")" 200

# The KDC deadline bounds the wait for the store as it does a logon's: 503, and the answer that
# comes later is dropped.
start_host late --io-threads 1 --replay-store "redis://negauth@127.0.0.1:$far_port/far:" \
    --replay-store-password-file "$WORK/password" --replay-store-timeout 2000 \
    --replay-store-connect-timeout 3000 --kdc-deadline 50 --error-log "$WORK/late-errors"
late=$PORT
expect "a store slower than the KDC deadline: 503" is "$(signin "$late") $(signin "$late")" \
    "503 503"
expect "... saying the store did not answer in time" \
    grep -q 'the replay store did not answer in time' "$WORK/late-errors"
sleep 0.5  # the late answers come back meanwhile
expect "... and the host goes on serving" \
    is "$(curl -s -o /dev/null -w '%{http_code}' "http://localhost:$late/")" 401

# --- The login -------------------------------------------------------------------------------
# The store's settings from the config file, as TOML.
cat >"$WORK/store.toml" <<EOF
replay-store = "redis://127.0.0.1:$redis_port/cfg:"
replay-store-user = "negauth"
replay-store-password-file = "$WORK/password"
replay-store-timeout = 500
replay-store-connect-timeout = 1500
replay-store-replica-wait = 0
EOF
"$proxy" --check-config --config "$WORK/store.toml" >"$WORK/check.out" 2>&1
expect "--check-config takes the store's keys" is "$?:$(cat "$WORK/check.out")" "0:configuration OK"
start_host cfg --config "$WORK/store.toml" --error-log "$WORK/cfg-errors"
expect "a sign-in with the store's login from the config file" is "$(signin "$PORT")" 200
expect "its tag is under the file's prefix" test "$(cli --scan --pattern 'cfg:*' | wc -l)" -ge 1

start_host wrong --replay-store "redis://negauth@127.0.0.1:$redis_port/cfg:" \
    --replay-store-password-file "$WORK/wrong-password" --error-log "$WORK/wrong-errors"
expect "a wrong password: Kerberos gets 503" is "$(signin "$PORT")" 503
expect "... and the error log says Redis refused the login" \
    grep -q 'refused the login: WRONGPASS' "$WORK/wrong-errors"
start_host none --replay-store "redis://127.0.0.1:$redis_port/cfg:" --error-log "$WORK/none-errors"
expect "no password for a Redis that needs one: 503" is "$(signin "$PORT")" 503
expect "... and the error log names NOAUTH" grep -q 'NOAUTH' "$WORK/none-errors"

# A password file others may read is no secret: the host does not start, and says why.
printf '%s\n' "$password" >"$WORK/open-password"
chmod 644 "$WORK/open-password"
"$proxy" --check-config --replay-store "redis://negauth@127.0.0.1:$redis_port/cfg:" \
    --replay-store-password-file "$WORK/open-password" >"$WORK/open.out" 2>&1
expect "a password file open to others: --check-config exits 1" is "$?" 1
expect "... naming the file" grep -q "$WORK/open-password" "$WORK/open.out"
"$proxy" --replay-store "redis://negauth:$password@127.0.0.1:$redis_port/cfg:" >"$WORK/argv.out" 2>&1
expect "a password in the address on the command line is refused (exit 2)" is "$?" 2
expect "... pointing to the password file" grep -q -- '--replay-store-password-file' "$WORK/argv.out"
expect "no password in anything a host printed or logged" \
    bash -c '! grep -q -- "$1" <<<"$2"' _ "$password" "$(written)"

# --check-config names the line of a store setting it cannot take.
cat >"$WORK/bad.toml" <<EOF
replay-store = "redis://127.0.0.1:$redis_port/cfg:"
replay-store-timeout = 0
EOF
"$proxy" --check-config --config "$WORK/bad.toml" >"$WORK/bad.out" 2>&1
expect "a timeout of 0 ms: exit 2" is "$?" 2
expect "... with the file and line" grep -q "bad.toml:2: --replay-store-timeout" "$WORK/bad.out"
cat >"$WORK/sentinel.toml" <<EOF
replay-store-sentinel = ["127.0.0.1:26379"]
EOF
"$proxy" --check-config --config "$WORK/sentinel.toml" >"$WORK/sentinel.out" 2>&1
expect "sentinels without the master's name: exit 2" is "$?" 2
expect "... saying what is missing" grep -q -- "--replay-store-sentinel-master" "$WORK/sentinel.out"

# --- Sentinel and TLS ------------------------------------------------------------------------
# A sentinel names the master: the host finds it there, with the ACL user's login.
sentinel_port=$(free_port)
cat >"$WORK/redis/sentinel.conf" <<EOF
port $sentinel_port
bind 127.0.0.1
dir $WORK/redis
sentinel monitor replay 127.0.0.1 $redis_port 1
sentinel auth-pass replay $admin_password
EOF
(exec redis-server "$WORK/redis/sentinel.conf" --sentinel >"$WORK/sentinel.log" 2>&1) &
HOST_PIDS+=($!)
for _ in $(seq 100); do
    redis-cli -p "$sentinel_port" sentinel get-master-addr-by-name replay 2>/dev/null |
        grep -q "^$redis_port$" && break
    sleep 0.05
done
start_host sentinel --replay-store-sentinel "127.0.0.1:$sentinel_port" \
    --replay-store-sentinel-master replay --replay-store-user negauth \
    --replay-store-password-file "$WORK/password" --replay-store-prefix sen:
expect "behind a sentinel: a sign-in" is "$(signin "$PORT")" 200
expect "... its tag in the master the sentinel names, under the prefix" \
    test "$(cli --scan --pattern 'sen:*' | wc -l)" -ge 1

# rediss://: a TLS-only Redis that checks its clients' certificates.
certificate() {  # NAME SUBJECT [EXTENSIONS]: a P-256 key and a certificate signed by the CA
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$WORK/$1.key" || return
    if [ "$1" = ca ]; then
        openssl req -x509 -new -key "$WORK/ca.key" -subj "$2" -days 2 -out "$WORK/ca.crt"
    else
        openssl req -new -key "$WORK/$1.key" -subj "$2" -out "$WORK/$1.csr" &&
            openssl x509 -req -in "$WORK/$1.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" \
                -CAcreateserial -days 2 -extfile <(echo "$3") -out "$WORK/$1.crt"
    fi
}
certificate ca "/CN=negauth test CA" >/dev/null 2>&1
certificate redis-server /CN=localhost "subjectAltName=DNS:localhost" >/dev/null 2>&1
certificate redis-client /CN=negauth "extendedKeyUsage=clientAuth" >/dev/null 2>&1
tls_port=$(free_port)
(cd "$WORK/redis" && exec redis-server --bind 127.0.0.1 --port 0 --tls-port "$tls_port" \
    --tls-cert-file "$WORK/redis-server.crt" --tls-key-file "$WORK/redis-server.key" \
    --tls-ca-cert-file "$WORK/ca.crt" --tls-auth-clients yes --save "" --appendonly no \
    --dbfilename tls.rdb >"$WORK/tls-redis.log" 2>&1) &
HOST_PIDS+=($!)
tls_cli() {
    redis-cli --tls --cacert "$WORK/ca.crt" --cert "$WORK/redis-client.crt" \
        --key "$WORK/redis-client.key" -h localhost -p "$tls_port" "$@" 2>/dev/null
}
for _ in $(seq 100); do tls_cli ping | grep -q PONG && break; sleep 0.05; done
tls_store=(--replay-store "rediss://localhost:$tls_port/tls:" --replay-store-tls-ca "$WORK/ca.crt")
start_host tls "${tls_store[@]}" --replay-store-tls-cert "$WORK/redis-client.crt" \
    --replay-store-tls-key "$WORK/redis-client.key"
expect "over TLS with the CA and a client certificate: a sign-in" is "$(signin "$PORT")" 200
expect "... its tag in the TLS Redis" test "$(tls_cli --scan --pattern 'tls:*' | wc -l)" -ge 1
start_host no-client-cert "${tls_store[@]}" --error-log "$WORK/no-client-cert-errors"
expect "without the client certificate the server asks for: 503" is "$(signin "$PORT")" 503
expect "... and the error log names the TLS alert" grep -q 'alert certificate required' \
    "$WORK/no-client-cert-errors"

# --- A store that is full --------------------------------------------------------------------
# A shared-file store of 64 tags (the least): once it is full a sign-in is refused (closed), the
# error log says so and /metrics counts it.
start_host full --replay-store "file:$WORK/tags" --replay-store-capacity 64 --status-port 0 \
    --error-log "$WORK/full-errors"
full_status=$(sed -n 's/^status on .*:\([0-9]*\)$/\1/p' "$WORK/full.out")
counted=$("$python" "$here/negotiate_peer.py" many "$PORT" 72)
expect "72 sign-ins into 64 slots: most served, some refused for want of room" \
    has "$counted" '^200x(5[8-9]|6[0-4]) 503x([8-9]|1[0-4])$'
refused=$(sed -n 's/^503x//p' <<<"${counted##* }")
notices=$(grep -c 'refused for want of room' "$WORK/full-errors")
expect "the error log tells of the full store, in a line a second, not one per refusal" \
    test "$notices" -ge 1 -a "$notices" -lt "${refused:-0}"
expect "/metrics counts every refusal" has "$(curl -s "http://127.0.0.1:$full_status/metrics")" \
    "^negauth_proxy_replay_store_full_total ${refused:-x}$"

finish
