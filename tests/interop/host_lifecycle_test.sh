#!/usr/bin/env bash
# The proxy's life as a service manager sees it: every configuration that cannot serve exits
# non-zero within 2 s, in one process and with workers; SIGTERM stops accepting, closes idle
# connections, answers the request in flight and exits 0; SIGHUP serves a rotated certificate to
# new connections without dropping an open one, and a broken one is refused while the old stays.
#   host_lifecycle_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../harness/hosts.sh
. "$here/../../harness/hosts.sh"
# shellcheck source=expect.sh
. "$here/expect.sh"

start_services "${1:?usage: host_lifecycle_test.sh BUILD_DIR}"
python=$(command -v /usr/bin/python3 || command -v python3)
proxy=$BUILD/proxy/negauth-proxy
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# fails_fast ARGS...: the proxy exits non-zero (not killed by the 5 s timeout) within 2 s.
fails_fast() {
    local started rc elapsed
    started=$(date +%s%N)
    timeout -k 1 5 "$proxy" "$@" >"$WORK/failed.out" 2>&1
    rc=$?
    elapsed=$(ms_since "$started")
    [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] && [ "$elapsed" -lt 2000 ] && return 0
    echo "  exit $rc after $elapsed ms: $(head -c 300 "$WORK/failed.out")"
    return 1
}

make_certificate
start_host taken
taken=$PORT
mkdir -p "$WORK/read-only" && chmod 555 "$WORK/read-only"
bad_configurations=(
    "--keytab $WORK/missing.keytab"
    "--tls-cert $WORK/missing.pem --tls-key $KEY"
    "--tls-cert $CERT --tls-key $WORK/missing.pem"
    "--tls-cert $KEY --tls-key $CERT"
    "--access-log $WORK/read-only/sub/access.log"
    "--error-log $WORK/read-only/sub/error.log"
    "--port $taken"
    "--address 192.0.2.1"
)
for configuration in "${bad_configurations[@]}"; do
    # shellcheck disable=SC2086
    expect "exits non-zero at once: $configuration" fails_fast $configuration
    # shellcheck disable=SC2086
    expect "exits non-zero at once with workers: $configuration" \
        fails_fast --workers 2 --replay-store "file:$WORK/tags" $configuration
done
expect "an unknown flag exits 2" is "$("$proxy" --no-such-flag 1 >/dev/null 2>&1; echo $?)" 2

expect "--version names the version" has "$("$proxy" --version)" '^negauth-proxy [0-9]+\.[0-9]+\.[0-9]+$'
expect "--help: one line per flag, the config file's among them" \
    has "$("$proxy" --help)" '^  --config FILE +TOML'

# --check-config: what a start would read, without listening; errors name the file and line.
# check CONFIG-TEXT: the exit status and the first line said.
check() {
    printf '%s\n' "$1" >"$WORK/check.toml"
    "$proxy" --check-config --config "$WORK/check.toml" >"$WORK/check.out" 2>&1
    echo "$? $(head -1 "$WORK/check.out")"
}
expect "--check-config: a good file" is "$(check 'port = 8080
allow-basic-over-http = true')" "0 configuration OK"
expect "--check-config: an unknown setting, with its line" is \
    "$(check '# comment
port = 8080
no-such-setting = 1')" "2 negauth-proxy: $WORK/check.toml:3: unknown setting no-such-setting"
expect "--check-config: a bad value, with its line" has "$(check 'port = 8080
idle-timeout = "soon"')" "^2 negauth-proxy: $WORK/check.toml:2: --idle-timeout takes a number"
expect "--check-config: a TOML syntax error, with its line" has "$(check 'port = 80
keytab =')" "^2 negauth-proxy: $WORK/check.toml:2: "
expect "--check-config: a keytab without the service's key" has \
    "$(check "keytab = \"$WORK/missing.keytab\"")" '^1 negauth-proxy: no acceptor credential'

# SIGTERM with one request in flight (the upstream takes 1.5 s) and one idle connection.
upstream_out=$WORK/upstream.out
"$python" "$here/echo_upstream.py" >"$upstream_out" 2>&1 &
HOST_PIDS+=($!)
for _ in $(seq 100); do grep -q '^port ' "$upstream_out" && break; sleep 0.05; done
upstream=$(sed -n 's/^port //p' "$upstream_out")
start_host drain --upstream "127.0.0.1:$upstream"
drain=$PORT
drain_pid=${HOST_PIDS[-1]}
curl -s -o "$WORK/slow.body" -w '%{http_code}' --negotiate -u : \
    "http://localhost:$drain/slow?delay=1.5" >"$WORK/slow.status" &
slow=$!
exec {idle}<>"/dev/tcp/127.0.0.1/$drain"
sleep 0.5
started=$(date +%s%N)
kill -TERM "$drain_pid"
sleep 0.2
expect "draining: a new connection is refused" \
    is "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$drain/")" 000
wait "$slow"
expect "the request in flight is answered" is "$(cat "$WORK/slow.status")" 200
expect "... by the upstream" has "$(cat "$WORK/slow.body")" '^X-Remote-User: alice@TEST.LOCAL$'
wait "$drain_pid"
expect "then the proxy exits 0" is "$?" 0
expect "... once the request is answered, not at the drain timeout: $(ms_since "$started") ms" \
    test "$(ms_since "$started")" -lt 3000
exec {idle}>&-

start_host workers --workers 2 --replay-store "file:$WORK/worker-tags" --listen '[::1]:0'
workers_pid=${HOST_PIDS[-1]}
workers_ipv6=$(sed -n 's/^also listening on \[::1\]:\([0-9]*\)$/\1/p' "$WORK/workers.out")
expect "with workers, both listeners serve" is \
    "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/") $(curl -s -o /dev/null \
        -w '%{http_code}' -g "http://[::1]:$workers_ipv6/")" "401 401"
kill -TERM "$workers_pid"
wait "$workers_pid"
expect "with workers, SIGTERM exits 0" is "$?" 0

# SIGHUP with a rotated certificate: an open connection keeps going on the old one, a new
# connection gets the new one; a certificate that cannot be read is refused and the old stays.
cp "$CERT" "$WORK/served-cert.pem" && cp "$KEY" "$WORK/served-key.pem"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$WORK/new-key.pem" \
    -out "$WORK/new-cert.pem" >/dev/null 2>&1
start_host rotate --tls-cert "$WORK/served-cert.pem" --tls-key "$WORK/served-key.pem"
rotate=$PORT
rotate_pid=${HOST_PIDS[-1]}
rotation=$("$python" - "$rotate" "$rotate_pid" "$WORK" <<'EOF'
import hashlib, http.client, os, shutil, signal, ssl, sys, time
port, pid, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE

def get(connection):
    connection.request("GET", "/")
    response = connection.getresponse()
    response.read()
    return response.status

def served(connection):
    return hashlib.sha256(connection.sock.getpeercert(True)).hexdigest()[:12]

def named(path):
    with open(path) as pem:
        return hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem.read())).hexdigest()[:12]

old, new = named(f"{work}/served-cert.pem"), named(f"{work}/new-cert.pem")
name = lambda fingerprint: {old: "old", new: "new"}.get(fingerprint, "other")
open_one = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=5)
first = get(open_one)
sock = open_one.sock
shutil.copy(f"{work}/new-cert.pem", f"{work}/served-cert.pem")
shutil.copy(f"{work}/new-key.pem", f"{work}/served-key.pem")
os.kill(pid, signal.SIGHUP)
time.sleep(0.5)
again = get(open_one)
print(f"open connection: {first} {again} {name(served(open_one))}"
      f" {'same' if open_one.sock is sock else 'reopened'}")
fresh = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=5)
print(f"new connection: {get(fresh)} {name(served(fresh))}")
with open(f"{work}/served-cert.pem", "w") as broken:
    broken.write("not a certificate\n")
os.kill(pid, signal.SIGHUP)
time.sleep(0.5)
after = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=5)
print(f"after a broken one: {get(after)} {name(served(after))}")
EOF
)
expect "SIGHUP: the open connection is served on, on its certificate" \
    has "$rotation" '^open connection: 401 401 old same$'
expect "SIGHUP: a new connection gets the rotated certificate" \
    has "$rotation" '^new connection: 401 new$'
expect "SIGHUP with a broken certificate: refused, the rotated one stays" \
    has "$rotation" '^after a broken one: 401 new$'
expect "... and the refusal says why" has "$(cat "$WORK/rotate.out")" 'reload refused.*served-cert.pem'
expect "the proxy lives through SIGHUP" kill -0 "$rotate_pid"

finish
