#!/usr/bin/env python3
"""A bad line for the end-to-end tests, in front of a vendor's server: it
passes every GET on to UPSTREAM (a loopback port) and the answer back, but it
can cut each connection after a number of body bytes, ignore the client's
Range (and If-Range) so the whole file comes again, and answer 404 for files
that are not there yet. The value file names this server's own download
folder, so every download goes through it.

    cut_proxy.py UPSTREAM_PORT PORT_FILE CONTROL_FILE LOG_FILE

CONTROL_FILE is read at every request (the tests change it between runs):
JSON with "cut" (body bytes per connection, 0 for none), "rate" (body bytes
a second, sent a tenth of them every tenth of a second; 0 for no pace), "range" (true:
Range and If-Range go to the server), "missing" (file names answered
with 404) and "unavailable" (file names, each with how many of its first
requests since the control was last written are answered 503); no file means no
cut, ranges honoured and nothing missing.
LOG_FILE gets one line a request: the path, the Range asked for ("-" when
none), the status and the body bytes sent. Writes its port into PORT_FILE
once it listens; runs until it is killed.
"""

import http.client
import http.server
import json
import os
import socket
import sys
import threading
import time

PIECE = 64 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def control(self):
        try:
            with open(self.server.control_file) as f:
                text = f.read()
            # Each write of the control counts again, even of the same text.
            written = (text, os.stat(self.server.control_file).st_mtime_ns)
            ctl = json.loads(text)
        except (OSError, ValueError):
            written, ctl = None, {}
        with self.server.log_lock:
            if written != self.server.control_text:
                self.server.control_text = written
                self.server.refused = {}
        return ctl

    def refuse_now(self, ctl, name):
        """Whether this request is one of the first that are answered 503."""
        with self.server.log_lock:
            done = self.server.refused.get(name, 0)
            if done >= int(ctl.get("unavailable", {}).get(name, 0)):
                return False
            self.server.refused[name] = done + 1
            return True

    def log_line(self, asked, status, sent):
        with self.server.log_lock, open(self.server.log_file, "a") as f:
            f.write("GET %s range=%s status=%d sent=%d\n" % (self.path, asked or "-", status, sent))

    def do_GET(self):
        ctl = self.control()
        cut = int(ctl.get("cut", 0))
        rate = int(ctl.get("rate", 0))
        honour = bool(ctl.get("range", True))
        asked = self.headers.get("Range")
        name = self.path.rsplit("/", 1)[-1]
        if self.path == "/values/bvstartup.url":
            body = ("http://127.0.0.1:%d/bvfiles/bvstartup/" % self.server.server_port).encode("ascii")
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            return
        for status, refused in ((404, name in ctl.get("missing", [])), (503, self.refuse_now(ctl, name))):
            if not refused:
                continue
            body = b"not here" if status == 404 else b"try later"
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.log_line(asked, status, 0)
            return
        headers = {"Pragma": "no-cache"}
        if honour:
            for h in ("Range", "If-Range"):
                if self.headers.get(h):
                    headers[h] = self.headers.get(h)
        conn = http.client.HTTPConnection("127.0.0.1", self.server.upstream, timeout=30)
        conn.request("GET", self.path, headers=headers)
        answer = conn.getresponse()
        self.send_response(answer.status, answer.reason)
        for h in ("Content-Type", "Content-Length", "Content-Range", "ETag", "Last-Modified"):
            if answer.getheader(h) is not None:
                self.send_header(h, answer.getheader(h))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            while True:
                piece = answer.read(PIECE)
                if not piece:
                    break
                step = max(1, rate // 10) if rate else len(piece)
                dropped = False
                for at in range(0, len(piece), step):
                    part = piece[at : at + step]
                    if cut and sent + len(part) >= cut:
                        part = part[: cut - sent]
                        self.wfile.write(part)
                        sent += len(part)
                        self.wfile.flush()
                        # The line drops: no more bytes, the connection closed.
                        self.connection.shutdown(socket.SHUT_RDWR)
                        dropped = True
                        break
                    self.wfile.write(part)
                    sent += len(part)
                    if rate:
                        self.wfile.flush()
                        time.sleep(0.1)
                if dropped:
                    break
        except OSError:
            pass
        finally:
            conn.close()
            self.close_connection = True
            self.log_line(asked, answer.status, sent)

    def log_message(self, fmt, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.upstream = int(sys.argv[1])
    server.control_file = sys.argv[3]
    server.log_file = sys.argv[4]
    server.log_lock = threading.Lock()
    server.control_text = None
    server.refused = {}
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write("%d\n" % server.server_port)
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
