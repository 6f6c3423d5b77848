#!/usr/bin/env python3
"""A loopback HTTP server for tools/bench.sh: answers every GET with one file.

  bench_server.py PORT_FILE ROUTE=FILE...

Serves FILE (with its Content-Length, as application/json) at ROUTE; any other
path gets the small answer {"ok":true}. Binds 127.0.0.1 on a free port and
writes the port to PORT_FILE once it listens.
"""
import http.server
import os
import sys

routes = {}
for arg in sys.argv[2:]:
    route, path = arg.split("=", 1)
    with open(path, "rb") as f:
        routes[route] = f.read()
small = b'{"ok":true}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = routes.get(self.path.split("?", 1)[0], small)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
tmp = sys.argv[1] + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.replace(tmp, sys.argv[1])
server.serve_forever()
