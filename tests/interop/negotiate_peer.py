"""HTTP clients the interop tests need beyond curl, over python-gssapi with the realm's ticket
cache: each prints one line per request it makes.

  negotiate_peer.py bound PORT          one connection: a Kerberos request, then one without
                                        credentials; prints both statuses
  negotiate_peer.py big PORT BYTES      one Kerberos request whose SPNEGO token is padded to about
                                        BYTES of base64 (unknown mechanisms after Kerberos in its
                                        mechanism list); prints the status
  negotiate_peer.py replay PORT N       one Kerberos token sent on N connections opened first;
                                        prints the serving process (from ss) and the status of each
  negotiate_peer.py across PORT PORT2   one Kerberos token sent to the first host, then to the
                                        second; prints both statuses
  negotiate_peer.py tls PORT CERT BINDINGS
                                        one Kerberos request over HTTPS (trusting CERT), bound to
                                        the connection's tls-server-end-point ("right"), to another
                                        certificate's ("wrong") or to none ("none"); prints the
                                        status
  negotiate_peer.py hold PORT N SECONDS opens N connections, holds them SECONDS, prints how many
                                        the host closed meanwhile
  negotiate_peer.py slow PORT SECONDS   sends a request's headers a byte a second; prints
                                        "dropped" and the seconds it took when the host closes
                                        the connection, or "answered"
  negotiate_peer.py beside PORT ROUNDS  each round a Kerberos request on one connection and,
                                        50 ms later, one without credentials on another; prints
                                        both statuses, which answer came first, and each one's
                                        time from its sending in ms
  negotiate_peer.py many PORT N         N Kerberos requests, a fresh token and connection each;
                                        prints STATUSxCOUNT for each status seen
  negotiate_peer.py gone PORT N         N Kerberos requests, each connection closed as soon as
                                        its request is sent
"""
import base64
import http.client
import re
import select
import socket
import subprocess
import sys
import time

import gssapi

SPNEGO = gssapi.OID.from_int_seq("1.3.6.1.5.5.2")
KERBEROS = gssapi.OID.from_int_seq("1.2.840.113554.1.2.2")
SERVICE = gssapi.Name("HTTP@localhost", gssapi.NameType.hostbased_service)


def token(mech=SPNEGO):
    return gssapi.SecurityContext(name=SERVICE, mech=mech, usage="initiate").step()


def der(tag, body):
    if len(body) < 0x80:
        length = bytes([len(body)])
    else:
        size = len(body).to_bytes((len(body).bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + length + body


def padded_token(size):
    """A NegTokenInit with Kerberos first and a real AP-REQ as its optimistic token."""
    ap_req = token(KERBEROS)
    mechs = [der(0x06, bytes.fromhex("2a864886f712010202"))]
    i = 0
    while sum(map(len, mechs)) + len(ap_req) < size * 3 // 4:
        # 1.3.6.1.4.1.99999.i, a private arc that names no mechanism
        arc = bytes.fromhex("2b06010401868d1f") + bytes([0x80 | (i >> 7) & 0x7F, i & 0x7F])
        mechs.append(der(0x06, arc))
        i += 1
    init = der(0x30, der(0xA0, der(0x30, b"".join(mechs))) + der(0xA2, der(0x04, ap_req)))
    return der(0x60, der(0x06, bytes.fromhex("2b0601050502")) + der(0xA0, init))


def get(connection, path, token_bytes=None):
    headers = {}
    if token_bytes is not None:
        headers["Authorization"] = "Negotiate " + base64.b64encode(token_bytes).decode()
    connection.request("GET", path, headers=headers)
    response = connection.getresponse()
    response.read()
    return response.status


def bound(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    first = get(connection, "/first", token())
    print(first, get(connection, "/second"))


def big(port, size):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    print(get(connection, "/big", padded_token(size)))


def replay(port, count):
    once = token()
    connections = []
    for _ in range(count):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.connect()
        connections.append(connection)
    listing = subprocess.run(["ss", "-tnpH", "state", "established", f"( sport = :{port} )"],
                             capture_output=True, text=True, check=True).stdout
    owner = {}
    for line in listing.splitlines():
        found = re.search(r"127\.0\.0\.1:\d+\s+127\.0\.0\.1:(\d+).*pid=(\d+)", line)
        if found:
            owner[int(found.group(1))] = found.group(2)
    for connection in connections:
        process = owner.get(connection.sock.getsockname()[1], "?")
        print(process, get(connection, "/replay", once))


def across(port, second):
    once = token()
    statuses = []
    for target in (port, second):
        connection = http.client.HTTPConnection("127.0.0.1", target, timeout=10)
        statuses.append(get(connection, "/across", once))
        connection.close()
    print(*statuses)


def tls(port, cert, bindings):
    import hashlib
    import ssl
    context = ssl.create_default_context(cafile=cert)
    connection = http.client.HTTPSConnection("localhost", port, timeout=10, context=context)
    connection.connect()
    served = connection.sock.getpeercert(binary_form=True)
    # RFC 5929: the certificate hashed with its signature's digest (SHA-256 here).
    digest = hashlib.sha256(served if bindings == "right" else served + b"other").digest()
    channel = None
    if bindings != "none":
        channel = gssapi.raw.ChannelBindings(application_data=b"tls-server-end-point:" + digest)
    context = gssapi.SecurityContext(name=SERVICE, mech=SPNEGO, usage="initiate",
                                     channel_bindings=channel)
    print(get(connection, "/bound", context.step()))


def hold(port, count, seconds):
    held = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
    time.sleep(seconds)
    closed = 0
    for sock in held:
        sock.setblocking(False)
        try:
            closed += sock.recv(1) == b""
        except BlockingIOError:
            pass
        sock.close()
    print(closed)


def slow(port, seconds):
    request = b"GET /slow HTTP/1.1\r\nHost: localhost\r\nX-Filler: " + b"a" * 60 + b"\r\n\r\n"
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=seconds + 5) as sock:
        for byte in request:
            if time.monotonic() - started > seconds:
                break
            try:
                sock.sendall(bytes([byte]))
                sock.settimeout(1)
                if sock.recv(1024) == b"":
                    print("dropped", round(time.monotonic() - started))
                    return
                print("answered")
                return
            except socket.timeout:
                continue
            except (BrokenPipeError, ConnectionResetError):
                print("dropped", round(time.monotonic() - started))
                return
    print("still open")


def raw_request(path, token_bytes=None):
    lines = [f"GET {path} HTTP/1.1", "Host: localhost"]
    if token_bytes is not None:
        lines.append("Authorization: Negotiate " + base64.b64encode(token_bytes).decode())
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def status_line(sock):
    head = b""
    while b"\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            return 0
        head += chunk
    return int(head.split(b" ", 2)[1])


def beside(port, rounds):
    for _ in range(rounds):
        signin = socket.create_connection(("127.0.0.1", port))
        anonymous = socket.create_connection(("127.0.0.1", port))
        once = token()
        sent = {signin: time.monotonic()}
        signin.sendall(raw_request("/sign-in", once))
        # Sent once the host has surely taken the sign-in: a host that waits on the store with
        # its one thread reads this only after.
        time.sleep(0.05)
        sent[anonymous] = time.monotonic()
        anonymous.sendall(raw_request("/anonymous"))
        answered = {}
        pending = [signin, anonymous]
        while pending:
            ready, _, _ = select.select(pending, [], [], 10)
            if not ready:
                break
            for sock in ready:
                answered[sock] = (status_line(sock), time.monotonic())
                pending.remove(sock)
        if len(answered) < 2:
            print("unanswered")
            continue
        first = "anonymous" if answered[anonymous][1] < answered[signin][1] else "sign-in"
        print(answered[signin][0], answered[anonymous][0], first,
              round((answered[signin][1] - sent[signin]) * 1000, 1),
              round((answered[anonymous][1] - sent[anonymous]) * 1000, 1))
        signin.close()
        anonymous.close()


def many(port, count):
    seen = {}
    for _ in range(count):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        status = get(connection, "/many", token())
        connection.close()
        seen[status] = seen.get(status, 0) + 1
    print(" ".join(f"{status}x{n}" for status, n in sorted(seen.items())))


def gone(port, count):
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", port)) as sock:
            sock.sendall(raw_request("/gone", token()))


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "bound":
        bound(port)
    elif mode == "big":
        big(port, int(sys.argv[3]))
    elif mode == "replay":
        replay(port, int(sys.argv[3]))
    elif mode == "across":
        across(port, int(sys.argv[3]))
    elif mode == "tls":
        tls(port, sys.argv[3], sys.argv[4])
    elif mode == "hold":
        hold(port, int(sys.argv[3]), float(sys.argv[4]))
    elif mode == "slow":
        slow(port, int(sys.argv[3]))
    elif mode == "beside":
        beside(port, int(sys.argv[3]))
    elif mode == "many":
        many(port, int(sys.argv[3]))
    elif mode == "gone":
        gone(port, int(sys.argv[3]))
    else:
        sys.exit(__doc__)
