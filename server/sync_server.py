#!/usr/bin/env python3
"""The reference sync server: the counterpart of the transfer client's
sync-server operations, for tests and for people trying them.

    python3 server/sync_server.py ROOT [--port 6060]

It listens on 127.0.0.1 and keeps each herd's and client's files in the folder
ROOT/<herdcode>/<clientid>/. It serves:

  POST /BVSYNC   XML-RPC: Hello(name) -> string
                          GetFiles(herdcode, clientid) -> [{filename, filedate}]
                          FileToServer(herdcode, clientid, filename, data) -> {success, filesize}
                          FileFromServer(herdcode, clientid, filename) -> base64
  PUT  /UPLOAD?file=NAME&herdcode=H&clientid=C   stores the body as NAME
  GET  /NAME?herdcode=H&clientid=C               serves NAME back

The application (server/sync_app.py) runs under gunicorn, Debian's
python3-gunicorn, with threaded workers: gunicorn reads the requests and
keeps the connections; the application only sees each request's method,
path, query and body. When this Python has no gunicorn but the system's
Python does, the server runs under that one.

Each connection has a timeout (--timeout, 30 s without progress), and each
worker process serves at most --max-connections / --workers requests at
once; further connections wait to be taken. A request body needs a
Content-Length of plain digits within the limits (--max-call for remote
calls, --max-upload for files): else 411 or 413; gunicorn refuses a
malformed or doubled length with 400.
"""
import argparse
import errno
import logging
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"

try:
    import gunicorn.app.base
    from gunicorn.workers.gthread import ThreadWorker
except ImportError:
    if (os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)
            and not os.environ.get("BV_SYNC_REEXEC")):
        os.environ["BV_SYNC_REEXEC"] = "1"
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    sys.exit("sync_server: gunicorn is not installed (Debian: apt-get install python3-gunicorn)")

sys.path.insert(0, HERE)
import sync_app  # noqa: E402

TIMEOUT = 30                  # seconds a connection may go without progress
MAX_CONNECTIONS = 64          # requests served at once, over all workers


class TimedThreadWorker(ThreadWorker):
    """gunicorn's threaded worker, with a timeout on each connection's
    socket while a thread serves it: a client that stops sending its head
    or body, or stops reading the answer, frees its thread after that long
    instead of holding it for ever."""

    io_timeout = TIMEOUT

    def handle(self, conn):
        conn.sock.settimeout(self.io_timeout)
        # An answer goes out as its head and then its body: without this the
        # body's last small segment would wait for the client's delayed
        # acknowledgement of the head.
        conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return super().handle(conn)

    def accept(self, server, listener):
        # At the file limit accept fails while the listening socket stays
        # readable: wait a little rather than spin, or end the worker with
        # the requests it is serving.
        try:
            super().accept(server, listener)
        except OSError as e:
            if e.errno not in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                raise
            time.sleep(0.1)


class _QuietTimeouts(logging.Filter):
    """A connection dropped for its timeout is routine, not an error worth
    a traceback in the log."""

    def filter(self, record):
        info = record.exc_info
        return not (info and isinstance(info[1], TimeoutError))


class Server(gunicorn.app.base.BaseApplication):
    def __init__(self, app, options):
        self.app, self.options = app, options
        super().__init__()

    def load_config(self):
        for key, value in self.options.items():
            self.cfg.set(key, value)

    def load(self):
        return self.app


def _pre_request(worker, request):
    sync_app.note_request(request)


def main():
    parser = argparse.ArgumentParser(description="The reference sync server.")
    parser.add_argument("root", help="folder holding the herds' and clients' files")
    parser.add_argument("--port", type=int, default=6060, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    parser.add_argument("--timeout", type=float, default=TIMEOUT,
                        help="seconds a connection may go without progress (default %(default)s)")
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default %(default)s)")
    parser.add_argument("--max-connections", type=int, default=MAX_CONNECTIONS,
                        help="requests served at once over all workers (default %(default)s)")
    parser.add_argument("--max-call", type=int, default=sync_app.MAX_CALL,
                        help="largest remote-call body in bytes (default %(default)s)")
    parser.add_argument("--max-upload", type=int, default=sync_app.MAX_UPLOAD,
                        help="largest upload in bytes (default %(default)s)")
    parser.add_argument("--access-log", help="log every request to this file (the worker's pid first)")
    parser.add_argument("--pid-file", help="write the main process's pid here")
    args = parser.parse_args()
    os.makedirs(args.root, exist_ok=True)
    app = sync_app.SyncApp(args.root, args.max_call, args.max_upload)
    # An upload making no progress for twice the connection timeout is dead.
    removed = app.store.remove_stale_temporaries(2 * args.timeout)
    if removed:
        print("removed %d unfinished upload(s)" % removed, file=sys.stderr, flush=True)

    def when_ready(arbiter):
        port = arbiter.LISTENERS[0].sock.getsockname()[1]
        print("sync server on 127.0.0.1:%d, files in %s" % (port, app.store.root), flush=True)

    TimedThreadWorker.io_timeout = args.timeout
    logging.getLogger("gunicorn.error").addFilter(_QuietTimeouts())
    threads = max(1, -(-args.max_connections // args.workers))
    options = {
        "bind": "127.0.0.1:%d" % args.port,
        "workers": args.workers,
        "worker_class": "__main__.TimedThreadWorker",
        "threads": threads,
        # Connections a worker holds: those being served, and as many again
        # idle between requests (nginx's kept connections).
        "worker_connections": 2 * threads,
        "keepalive": max(1, int(args.timeout)),
        # The workers' heartbeat: a worker whose main loop stops is replaced.
        "timeout": max(30, int(2 * args.timeout)),
        "graceful_timeout": 3,
        "backlog": 128,
        "limit_request_line": 8190,
        "when_ready": when_ready,
        "pre_request": _pre_request,
        "accesslog": args.access_log or ("-" if args.verbose else None),
        "access_log_format": '%(p)s %(h)s "%(r)s" %(s)s %(B)s %(L)s',
        "errorlog": "-",
        "loglevel": "info" if args.verbose else "warning",
        "pidfile": args.pid_file,
    }
    Server(app, options).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
