"""A legitimate client's latency while wrong Basic guesses run, against its latency while none
do, in interleaved rounds of one run: alice's correct Basic sign-in from 127.0.0.2 and a Kerberos
client with a fresh token per request (its service ticket cached: no KDC), one request after the
other, each on a connection of its own. The guesses come at RATE a second from four addresses
fresh each round, so that every round's free failures reach PAM.

  guessing_load.py PORT ROUNDS SECONDS RATE

Prints one line per client: "CLIENT idle p99 X ms, guessed p99 Y ms, ratio R", then the slowest
request of each phase and how many requests were made.
"""
import base64
import http.client
import socket
import sys
import threading
import time

import gssapi

SERVICE = gssapi.Name("HTTP@localhost", gssapi.NameType.hostbased_service)
ALICE = "Basic " + base64.b64encode(b"alice:alice-Passw0rd").decode()
WRONG = b"Basic " + base64.b64encode(b"alice:wrong")


def kerberos(port):
    token = gssapi.SecurityContext(name=SERVICE, usage="initiate").step()
    connection = http.client.HTTPConnection("localhost", port, timeout=30)
    connection.request("GET", "/kerberos",
                       headers={"Authorization": "Negotiate " + base64.b64encode(token).decode()})
    response = connection.getresponse()
    response.read()
    connection.close()
    return response.status


def basic(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30,
                                            source_address=("127.0.0.2", 0))
    connection.request("GET", "/alice", headers={"Authorization": ALICE})
    response = connection.getresponse()
    response.read()
    connection.close()
    return response.status


def guess(port, source):
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(30)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
        sock.sendall(b"GET /guess HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                     b"Authorization: " + WRONG + b"\r\n\r\n")
        while sock.recv(65536):
            pass
        sock.close()
    except OSError:
        pass


def guesses(port, seconds, rate, round_number, stop):
    sources = [f"127.0.{10 + round_number}.{i}" for i in range(1, 5)]
    threads = []
    start = time.monotonic()
    i = 0
    while time.monotonic() - start < seconds and not stop.is_set():
        time.sleep(max(0.0, start + i / rate - time.monotonic()))
        thread = threading.Thread(target=guess, args=(port, sources[i % len(sources)]))
        thread.start()
        threads.append(thread)
        i += 1
    return threads


def p99(samples):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))] if ordered else float("nan")


def main():
    port, rounds, seconds, rate = (int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]),
                                   float(sys.argv[4]))
    clients = {"kerberos": kerberos, "basic": basic}
    latency = {(name, phase): [] for name in clients for phase in ("idle", "guessed")}
    failures = {name: 0 for name in clients}
    stragglers = []
    for round_number in range(rounds):
        for phase in ("idle", "guessed"):
            stop = threading.Event()
            flood = None
            if phase == "guessed":
                flood = threading.Thread(
                    target=lambda: stragglers.extend(
                        guesses(port, seconds, rate, round_number, stop)))
                flood.start()
                time.sleep(0.5)  # the free failures are in PAM by now
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                for name, client in clients.items():
                    started = time.monotonic()
                    status = client(port)
                    elapsed = (time.monotonic() - started) * 1000
                    if status == 200:
                        latency[(name, phase)].append(elapsed)
                    else:
                        failures[name] += 1
            stop.set()
            if flood is not None:
                flood.join()
                # Let the round's checks end before the next idle round.
                for thread in stragglers:
                    thread.join()
                stragglers.clear()
    for name in clients:
        idle, guessed = p99(latency[(name, "idle")]), p99(latency[(name, "guessed")])
        count = len(latency[(name, "idle")]) + len(latency[(name, "guessed")])
        slowest = [max(latency[(name, phase)], default=float("nan")) for phase in ("idle", "guessed")]
        print(f"{name:9} idle p99 {idle:8.1f} ms, guessed p99 {guessed:8.1f} ms, "
              f"ratio {guessed / idle:6.1f}; slowest {slowest[0]:.0f} / {slowest[1]:.0f} ms "
              f"({count} requests, {failures[name]} not 200)")


if __name__ == "__main__":
    main()
