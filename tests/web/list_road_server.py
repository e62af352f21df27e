#!/usr/bin/env python3
"""The vendor's server as an attacker or a broken link makes it, for the
unattended table of the list road: one loopback port per folder of ROOT
(each a site: values/, bvfiles/bvstartup/), the ports written to
ROOT/ports as "NAME PORT" lines once all listen. Each site's MODE file says
how its download folder's files (all but the list and its signature) are
answered:

  plain     as they are, with their length
  endless   200 without a length, bytes for ever until the client leaves
  drip      200 with the right length, 50 bytes a second
  etag-lf   with an ETag holding a bare line break, the body cut halfway
            (a client that echoed the ETag would send the injected line)

Every request's line and header lines go to ROOT/NAME.log as they came.

    list_road_server.py ROOT
"""

import http.server
import os
import socketserver
import sys
import threading
import time

ROOT = os.path.abspath(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        site = self.server.site
        with open(os.path.join(ROOT, site + ".log"), "a", encoding="latin-1") as log:
            log.write(self.requestline + "\n" + str(self.headers))
        path = os.path.normpath(self.path.split("?", 1)[0]).lstrip("/")
        full = os.path.join(ROOT, site, path)
        if path.startswith("..") or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        with open(full, "rb") as f:
            body = f.read()
        mode = open(os.path.join(ROOT, site, "MODE")).read().strip()
        name = os.path.basename(path)
        special = path.startswith("bvfiles/") and not name.startswith("sha256sums")
        try:
            if not special or mode == "plain":
                self.answer(body)
            elif mode == "endless":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                block = b"e" * 65536
                while True:
                    self.wfile.write(block)
            elif mode == "drip":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                for at in range(0, len(body), 50):
                    self.wfile.write(body[at:at + 50])
                    self.wfile.flush()
                    time.sleep(1)
            elif mode == "etag-lf":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.wfile.write(b'ETag: "a\nX-Injected: 1"\r\n')
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    servers = []
    for site in sorted(os.listdir(ROOT)):
        if os.path.isdir(os.path.join(ROOT, site)):
            server = Server(("127.0.0.1", 0), Handler)
            server.site = site
            servers.append(server)
            threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(ROOT, "ports.new"), "w") as f:
        for server in servers:
            f.write("%s %d\n" % (server.site, server.server_address[1]))
    os.replace(os.path.join(ROOT, "ports.new"), os.path.join(ROOT, "ports"))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
