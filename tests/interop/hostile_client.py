"""Raw HTTP clients for the proxy's hostile-load checks: what curl will not send, and crowds.
Each prints what it saw.

  hostile_client.py framing PORT       the framing table: one line "CASE STATUSES" per case, with
                                       the status of every response that came back on the
                                       connection ("-" for none)
  hostile_client.py early PORT LENGTH  a POST that declares LENGTH bytes of body and sends none;
                                       prints the status that came back within 3 s, or "none"
  hostile_client.py bodies PORT N SIZE N connections at once, each a POST without credentials
                                       with SIZE bytes of body; prints how many were answered 401
  hostile_client.py burst PORT N USER:PASSWORD
                                       N connections opened first, then a Basic request on each
                                       at once; prints "STATUSxCOUNT" for each status seen
  hostile_client.py pending PORT N SECONDS FROM...
                                       N connections (from the loopback addresses FROM, in turn),
                                       an NTLM first leg on each, held SECONDS; prints how many
                                       were answered with a challenge and how many the host
                                       closed meanwhile, "continued=C closed=D"
  hostile_client.py idle PORT N SECONDS FROM...
                                       N connections that send nothing, held SECONDS; prints how
                                       many the host closed meanwhile
  hostile_client.py guesses PORT RATE SECONDS USER:PASSWORD FROM...
                                       RATE Basic requests a second for SECONDS, each on a
                                       connection of its own from the loopback addresses FROM in
                                       turn; prints "STATUSxCOUNT" for each status seen
"""
import base64
import collections
import re
import socket
import sys
import threading
import time

# (case, bytes). Each request but the refused ones carries no credentials, so it is answered
# 401; a smuggled request behind one shows as a second status.
SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
CASES = [
    ("chunked-then-identity", b"POST /a HTTP/1.1\r\nHost: localhost\r\n"
     b"Transfer-Encoding: chunked, identity\r\n\r\n" + SMUGGLED),
    ("xchunked", b"POST /a HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: xchunked\r\n\r\n"
     + SMUGGLED),
    ("identity-with-length", b"POST /a HTTP/1.1\r\nHost: localhost\r\n"
     b"Transfer-Encoding: identity\r\nContent-Length: " + str(len(SMUGGLED)).encode() +
     b"\r\n\r\n" + SMUGGLED),
    ("chunked-with-length", b"POST /a HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + SMUGGLED),
    ("chunked-twice", b"POST /a HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + SMUGGLED),
    ("chunked-in-http/1.0", b"POST /a HTTP/1.0\r\nHost: localhost\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + SMUGGLED),
    ("no-host", b"GET /a HTTP/1.1\r\n\r\n" + SMUGGLED),
    ("two-hosts", b"GET /a HTTP/1.1\r\nHost: localhost\r\nHost: other\r\n\r\n" + SMUGGLED),
    ("host-with-path", b"GET /a HTTP/1.1\r\nHost: localhost/x\r\n\r\n" + SMUGGLED),
    ("ftp-target", b"GET ftp://localhost/a HTTP/1.1\r\nHost: localhost\r\n\r\n" + SMUGGLED),
    ("relative-target", b"GET a/b HTTP/1.1\r\nHost: localhost\r\n\r\n" + SMUGGLED),
    ("connect", b"CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n" + SMUGGLED),
    # Accepted: challenged, and nothing after.
    ("chunked", b"POST /a HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
     b"Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
    ("http/1.0-without-host", b"GET /a HTTP/1.0\r\n\r\n"),
    ("absolute-target", b"GET http://localhost:1/absolute?q=1 HTTP/1.1\r\nHost: other\r\n"
     b"Connection: close\r\n\r\n"),
]


def exchange(port, data, timeout=2.0):
    received = b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(data)
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
        except (socket.timeout, ConnectionResetError):
            pass
    return re.findall(rb"^HTTP/1\.1 (\d{3})", received, re.M)


def framing(port):
    for name, data in CASES:
        statuses = exchange(port, data)
        print(name, " ".join(s.decode() for s in statuses) or "-")


def early(port, length):
    head = (b"POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
            str(length).encode() + b"\r\n\r\n")
    statuses = exchange(port, head, timeout=3.0)
    print(statuses[0].decode() if statuses else "none")


def bodies(port, count, size):
    body = b"x" * size
    head = (b"POST /upload HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
            b"Content-Length: " + str(size).encode() + b"\r\n\r\n")
    answered = []

    def one():
        received = b""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=20) as sock:
                sock.sendall(head)
                try:
                    sock.sendall(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # refused before the body: what is wanted
                try:
                    while True:
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        received += chunk
                except (socket.timeout, ConnectionResetError):
                    pass
        except OSError:
            pass
        answered.append(received.startswith(b"HTTP/1.1 401"))

    threads = [threading.Thread(target=one) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(sum(answered))


def burst(port, count, credentials):
    request = (b"GET /burst HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
               b"Authorization: Basic " + base64.b64encode(credentials.encode()) + b"\r\n\r\n")
    socks = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(count)]
    go = threading.Barrier(count)
    statuses = collections.Counter()

    def one(sock):
        go.wait()
        received = b""
        try:
            sock.sendall(request)
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
        except OSError:
            pass
        sock.close()
        match = re.match(rb"HTTP/1\.1 (\d{3})", received)
        statuses[match.group(1).decode() if match else "-"] += 1

    threads = [threading.Thread(target=one, args=(sock,)) for sock in socks]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(" ".join(f"{status}x{n}" for status, n in sorted(statuses.items())))


# A raw NTLM NEGOTIATE_MESSAGE, as a client's first leg.
NTLM_FIRST_LEG = "TlRMTVNTUAABAAAAB4IIogAAAAAAAAAAAAAAAAAAAAAKAGFKAAAADw=="


def connect_from(port, source):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(10)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def closed_by_host(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def pending(port, count, seconds, sources):
    request = (b"GET /pending HTTP/1.1\r\nHost: localhost\r\n"
               b"Authorization: Negotiate " + NTLM_FIRST_LEG.encode() + b"\r\n\r\n")
    held, continued = [], 0
    for i in range(count):
        sock = connect_from(port, sources[i % len(sources)])
        head = b""
        try:
            sock.sendall(request)
            while b"\r\n\r\n" not in head:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                head += chunk
        except OSError:
            pass  # closed at once: counted as closed below
        continued += head.startswith(b"HTTP/1.1 401") and b"WWW-Authenticate: Negotiate " in head
        held.append(sock)
    time.sleep(seconds)
    closed = sum(closed_by_host(sock) for sock in held)
    for sock in held:
        sock.close()
    print(f"continued={continued} closed={closed}")


def idle(port, count, seconds, sources):
    held = []
    for i in range(count):
        try:
            held.append(connect_from(port, sources[i % len(sources)]))
        except OSError:
            pass
    time.sleep(seconds)
    print(sum(closed_by_host(sock) for sock in held))
    for sock in held:
        sock.close()


def guesses(port, rate, seconds, credentials, sources):
    request = (b"GET /guess HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
               b"Authorization: Basic " + base64.b64encode(credentials.encode()) + b"\r\n\r\n")
    statuses = collections.Counter()
    lock = threading.Lock()

    def one(source):
        received = b""
        try:
            sock = connect_from(port, source)
            sock.settimeout(30)
            sock.sendall(request)
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
            sock.close()
        except OSError:
            pass
        match = re.match(rb"HTTP/1\.1 (\d{3})", received)
        with lock:
            statuses[match.group(1).decode() if match else "-"] += 1

    threads = []
    start = time.monotonic()
    for i in range(int(rate * seconds)):
        time.sleep(max(0.0, start + i / rate - time.monotonic()))
        thread = threading.Thread(target=one, args=(sources[i % len(sources)],))
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()
    print(" ".join(f"{status}x{n}" for status, n in sorted(statuses.items())))


if __name__ == "__main__":
    command, port = sys.argv[1], int(sys.argv[2])
    if command == "framing":
        framing(port)
    elif command == "early":
        early(port, int(sys.argv[3]))
    elif command == "bodies":
        bodies(port, int(sys.argv[3]), int(sys.argv[4]))
    elif command == "pending":
        pending(port, int(sys.argv[3]), float(sys.argv[4]), sys.argv[5:])
    elif command == "idle":
        idle(port, int(sys.argv[3]), float(sys.argv[4]), sys.argv[5:])
    elif command == "burst":
        burst(port, int(sys.argv[3]), sys.argv[4])
    elif command == "guesses":
        guesses(port, float(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6:])
    else:
        sys.exit(__doc__)
