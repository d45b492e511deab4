#!/usr/bin/env python3
"""A plain HTTP upstream for the proxy's tests: answers every request with the request's header
lines as its body, the port the request came from, its own port and the target it got, after a
pause of ?delay=SECONDS; on /digest, the body's length and SHA-256 alone, read as it comes
(Content-Length or chunked). Prints "port N" once it listens on 127.0.0.1. With --tls CERT KEY
it serves HTTPS."""
import hashlib
import http.server
import ssl
import sys
import time
import urllib.parse


class Echo(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The headers and the body are two writes: without this, a kept-alive connection waits for
    # the proxy's delayed ACK between them.
    disable_nagle_algorithm = True

    def digest(self):
        sha, length = hashlib.sha256(), 0

        def take(count):
            nonlocal length
            while count:
                block = self.rfile.read(min(count, 65536))
                if not block:
                    raise ConnectionError("body cut short")
                sha.update(block)
                length += len(block)
                count -= len(block)

        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            framing = "chunked"
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                take(size)
                self.rfile.readline()
        else:
            framing = "length"
            take(int(self.headers.get("Content-Length", "0")))
        body = f"{framing} {length} {sha.hexdigest()}\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if urllib.parse.urlparse(self.path).path == "/digest":
            self.digest()
            return
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        time.sleep(min(float(query.get("delay", ["0"])[0]), 10.0))
        length = int(self.headers.get("Content-Length", "0"))
        if length:
            self.rfile.read(length)
        body = "".join(f"{name}: {value}\n" for name, value in self.headers.items())
        body += f"Echo-From-Port: {self.client_address[1]}\n"
        body += f"Echo-Port: {self.server.server_address[1]}\nEcho-Path: {self.path}\n"
        body = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
if sys.argv[1:2] == ["--tls"]:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
