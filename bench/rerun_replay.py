#!/usr/bin/env python3
"""The floor of a rerun: replays, one after another, every request that the
fake storefront logged (its --log file) with the same method, target, headers
and body, and prints the seconds it took. A connection is kept per host as
the program's HTTP session keeps it; a stream-first file's GET (mirror and
files.objects hosts) reads the headers and closes the connection, as the
program does when it finds the file complete. Everything else is read whole.

    rerun_replay.py LOG PORT HTTP_PORT CA_FILE
"""
import http.client
import json
import socket
import ssl
import sys
import time

STREAM_FIRST_HOSTS = {"files.objects.localhost", "mirror.localhost"}


class LoopbackTls(http.client.HTTPSConnection):
    """TLS to 127.0.0.1 under the host's name (glibc does not resolve *.localhost).

    Without Nagle's algorithm, as libcurl and http.client's own connect():
    otherwise a request sent in two writes (headers, then a POST body; or
    the first request behind the TLS handshake) waits for the server's
    delayed acknowledgement, some 40 ms."""

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


def main():
    log, port, http_port, ca = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with open(log) as f:
        requests = [json.loads(line) for line in f if line.strip()]
    context = ssl.create_default_context(cafile=ca)
    connections = {}
    start = time.monotonic()
    for r in requests:
        key = (r["scheme"], r["host"])
        conn = connections.get(key)
        if conn is None:
            if r["scheme"] == "https":
                conn = LoopbackTls(r["host"], port, context=context)
            else:
                conn = http.client.HTTPConnection("127.0.0.1", http_port)
            connections[key] = conn
        target = r["path"] + ("?" + r["query_string"] if r["query_string"] else "")
        conn.putrequest(r["method"], target, skip_host=True, skip_accept_encoding=True)
        for name, value in r["headers"]:
            conn.putheader(name, value)
        body = r["body"].encode() if r["body"] else None
        conn.endheaders(body)
        response = conn.getresponse()
        if r["method"] == "GET" and r["host"] in STREAM_FIRST_HOSTS:
            conn.close()
            del connections[key]
        else:
            response.read()
    print(f"{time.monotonic() - start:.3f}")


if __name__ == "__main__":
    main()
