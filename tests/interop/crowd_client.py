#!/usr/bin/env python3
"""Holds a crowd of connections on the demo host and times another client meanwhile.

    crowd_client.py PORT IDLE TRICKLING PROBES

Opens IDLE connections that send nothing and TRICKLING connections that send a request's
headers one byte a second, then makes PROBES requests from fresh connections while the crowd
is there: a request without credentials (answered 401, timed here to the answer's last byte)
and a Kerberos one through curl (200). Prints one line per kind of probe,
"NAME served N/M slowest MS", then "idle open N/M" and "trickling open N/M": how many of the
crowd's connections the host still held after the probes, which shows the crowd was really
there while they ran.
"""

import socket
import subprocess
import sys
import threading
import time

PORT, IDLE, TRICKLING, PROBES = (int(value) for value in sys.argv[1:5])
REQUEST = b"GET /crowd HTTP/1.1\r\nHost: localhost\r\n\r\n"


def connect():
    return socket.create_connection(("127.0.0.1", PORT), timeout=5)


def still_open(sock):
    """Whether the host has neither closed nor reset the connection."""
    sock.setblocking(False)
    try:
        return sock.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def answered(sock):
    """Reads one response to its end; returns its status, or None."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        body += chunk
    return int(head.split(b" ")[1])


def probe_challenge():
    started = time.monotonic()
    try:
        with connect() as sock:
            sock.sendall(REQUEST)
            status = answered(sock)
    except OSError:
        status = None
    return status == 401, time.monotonic() - started


def probe_kerberos():
    started = time.monotonic()
    result = subprocess.run(
        ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
         "--negotiate", "-u", ":", f"http://localhost:{PORT}/probe"],
        capture_output=True, text=True, check=False)
    return result.stdout == "200", time.monotonic() - started


def trickle(socks, stop):
    """One byte a second on every trickling connection, never the whole request."""
    for at in range(len(REQUEST) - 1):
        if stop.wait(1.0):
            return
        for sock in socks:
            try:
                sock.send(REQUEST[at:at + 1])
            except OSError:
                pass


def main():
    idle = [connect() for _ in range(IDLE)]
    trickling = [connect() for _ in range(TRICKLING)]
    stop = threading.Event()
    trickler = threading.Thread(target=trickle, args=(trickling, stop))
    trickler.start()
    time.sleep(0.5)
    results = {"challenge": [], "kerberos": []}
    for _ in range(PROBES):
        results["challenge"].append(probe_challenge())
        results["kerberos"].append(probe_kerberos())
        time.sleep(0.1)
    stop.set()
    trickler.join()
    for name, outcomes in results.items():
        served = sum(1 for ok, _ in outcomes if ok)
        slowest = max(seconds for _, seconds in outcomes) * 1000
        print(f"{name} served {served}/{len(outcomes)} slowest {slowest:.0f}")
    print(f"idle open {sum(still_open(s) for s in idle)}/{IDLE}")
    print(f"trickling open {sum(still_open(s) for s in trickling)}/{TRICKLING}")
    for sock in idle + trickling:
        sock.close()


main()
