#!/usr/bin/env python3
"""The sync server against a hostile client, at full size (not a test: the
load test runs a short version of the same attacks). Each check starts what
it needs in a scratch folder and prints its figures.

    bench/sync_attack.py smuggle [--seconds 15]
        GETs carrying second requests in their bodies, through sync-serve,
        beside honest clients of another herd fetching their own files.
    bench/sync_attack.py slow-heads [--connections 2500] [--seconds 20]
        connections from 127.0.0.2 sending their heads a byte at a time,
        through sync-serve; honest GETs from 127.0.0.1 timed throughout.
    bench/sync_attack.py idle [--connections 10000] [--seconds 20]
        idle connections from 127.0.0.2, the same honest GETs.
    bench/sync_attack.py memory [--calls 4] [--mib 64]
        that many FileToServer calls of a file that size at once, straight
        to the sync server; the growth of each worker's memory.
    bench/sync_attack.py answers PORT
        a server of hostile answers for the client: POST (any path) gets an
        answer of 64 MiB of empty values; GET /cut-digest, /whole-digest and
        /cut-plain a chunked file on a closing connection, cut before its
        last chunk or whole, with or without its Repr-Digest.
"""
import argparse
import base64
import hashlib
import http.client
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVE = os.path.join(ROOT, "server", "sync-serve")
SERVER = os.path.join(ROOT, "server", "sync_server.py")
sys.path.insert(0, os.path.join(ROOT, "server"))
import sync_load  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Proxy:
    """sync-serve on a free port in a scratch folder."""

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="sync-attack-")
        self.port = free_port()
        self.rundir = os.path.join(self.tmp, "run")
        subprocess.check_call([sys.executable, SERVE, "start", os.path.join(self.tmp, "store"), str(self.port),
                               self.rundir], stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.call([sys.executable, SERVE, "stop", self.rundir], stdout=subprocess.DEVNULL)
        shutil.rmtree(self.tmp, ignore_errors=True)


def put(port, herd, client, name, data):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("PUT", "/UPLOAD?file=%s&herdcode=%s&clientid=%s" % (urllib.parse.quote(name), herd, client), data)
    status = conn.getresponse().status
    conn.close()
    assert status == 200, status


class Honest:
    """Clients fetching their own herd's files on kept connections, every
    answer compared byte for byte; latencies kept."""

    def __init__(self, port, files, herd="honest", client="h1", threads=4, pause=0.0):
        self.port, self.files, self.herd, self.client = port, files, herd, client
        self.pause = pause
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.answers = self.wrong = self.failed = 0
        self.latencies = []
        self.errors = []
        self.threads = [threading.Thread(target=self.run, args=(i,)) for i in range(threads)]

    def run(self, index):
        conn = None
        number = index
        while not self.stop.is_set():
            name, data = self.files[number % len(self.files)]
            number += 1
            start = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                                      source_address=("127.0.0.1", 0))
                conn.request("GET", "/%s?herdcode=%s&clientid=%s" % (name, self.herd, self.client))
                resp = conn.getresponse()
                body = resp.read()
                ok = resp.status == 200 and body == data
                if resp.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                ok = None
                if conn is not None:
                    conn.close()
                conn = None
                with self.lock:
                    self.errors.append(str(e))
            took = time.monotonic() - start
            with self.lock:
                self.latencies.append(took)
                if ok is None:
                    self.failed += 1
                elif ok:
                    self.answers += 1
                else:
                    self.wrong += 1
            if self.pause:
                self.stop.wait(self.pause)

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join(60)

    def report(self):
        lat = sorted(self.latencies)
        p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))] if lat else 0
        return ("honest GETs: %d right, %d wrong, %d failed; latency max %.3f s, p99 %.3f s"
                % (self.answers, self.wrong, self.failed, max(lat) if lat else 0, p99))


def honest_files(port, herd="honest", client="h1"):
    files = []
    for i in range(5):
        data = ("honest file %d\n" % i).encode() + os.urandom(1000 * (i + 1) * 10)
        put(port, herd, client, "f%d.dat" % i, data)
        files.append(("f%d.dat" % i, data))
    return files


def smuggle(args):
    with Proxy() as proxy:
        files = honest_files(proxy.port)
        secret = {data for _, data in files}
        put(proxy.port, "attack", "a1", "own.dat", b"the attacker's own file")
        stop = threading.Event()
        tally = {"sent": 0, "answers": 0, "refused": 0, "other herd's file": 0, "other": 0}
        lock = threading.Lock()

        def attacker(index):
            number = index
            while not stop.is_set():
                name, _ = files[number % len(files)]
                number += 1
                inner = ("GET /%s?herdcode=honest&clientid=h1 HTTP/1.1\r\nHost: x\r\n\r\n" % name).encode()
                if number % 2:
                    framing, body = b"Content-Length: %d\r\n" % len(inner), inner
                else:
                    framing, body = b"Transfer-Encoding: chunked\r\n", b"%x\r\n%s\r\n0\r\n\r\n" % (len(inner), inner)
                request = b"GET /own.dat?herdcode=attack&clientid=a1 HTTP/1.1\r\nHost: x\r\n" + framing + b"\r\n" + body
                try:
                    with socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as s:
                        s.sendall(request * 3)
                        answer = sync_load.read_to_close(s)
                except OSError:
                    continue
                with lock:
                    tally["sent"] += 1
                    for part in answer.split(b"HTTP/1.1 ")[1:]:
                        tally["answers"] += 1
                        if part.startswith(b"400 "):
                            tally["refused"] += 1
                        elif any(d in part for d in secret):
                            tally["other herd's file"] += 1
                        else:
                            tally["other"] += 1

        threads = [threading.Thread(target=attacker, args=(i,)) for i in range(4)]
        with Honest(proxy.port, files) as honest:
            for t in threads:
                t.start()
            time.sleep(args.seconds)
            stop.set()
            for t in threads:
                t.join(30)
        print("smuggling through sync-serve for %d s: %s" % (args.seconds, honest.report()))
        print("attacker: %d connections of 3 smuggling GETs each; %d answers: %d refused (400), "
              "%d another herd's file, %d other" % (tally["sent"], tally["answers"], tally["refused"],
                                                    tally["other herd's file"], tally["other"]))
        return 0 if honest.wrong == 0 and tally["other herd's file"] == 0 and tally["other"] == 0 else 1


def crowd(args, trickle):
    limit = raise_file_limit()
    with Proxy() as proxy:
        files = honest_files(proxy.port)
        put(proxy.port, "attack", "a1", "own.dat", b"own")
        with sync_load.Crowd(proxy.port, args.connections, "127.0.0.2", trickle) as attack:
            time.sleep(2)  # all connected before the honest clients start
            with Honest(proxy.port, files, threads=2, pause=0.2) as honest:
                samples = []
                end = time.monotonic() + args.seconds
                while time.monotonic() < end:
                    time.sleep(1)
                    samples.append(attack.open_now)
        kind = "slow heads (a byte a second)" if trickle else "idle connections"
        print("%d %s from 127.0.0.2 through sync-serve for %d s (file limit %d): open at once %d..%d, "
              "%d dropped by nginx and reopened, %d could not open"
              % (args.connections, kind, args.seconds, limit, min(samples), max(samples), attack.dropped,
                 attack.refused))
        print(honest.report())
        slow = [t for t in honest.latencies if t > 5]
        print("honest GETs over 5 s: %d" % len(slow))
        return 0 if honest.wrong == 0 and honest.failed == 0 and not slow else 1


def memory(args):
    tmp = tempfile.mkdtemp(prefix="sync-memory-")
    proc = subprocess.Popen([sys.executable, SERVER, os.path.join(tmp, "store"), "--port", "0"],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline().split("127.0.0.1:")[1].split(",")[0])
        time.sleep(1)

        def status(pid, field):
            with open("/proc/%d/status" % pid) as f:
                return next(int(l.split()[1]) for l in f if l.startswith(field + ":"))

        workers = []
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    with open("/proc/%s/stat" % name) as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == proc.pid:
                            workers.append(int(name))
                except OSError:
                    pass
        # A small call through every worker first, so that each has settled.
        for _ in range(8):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("POST", "/BVSYNC", b"<?xml version='1.0'?><methodCall><methodName>Hello</methodName>"
                         b"<params><param><value><string>x</string></value></param></params></methodCall>")
            conn.getresponse().read()
            conn.close()
        settled = {w: status(w, "VmRSS") for w in workers}
        data = os.urandom(1 << 20) * args.mib
        call = (b"<?xml version='1.0'?><methodCall><methodName>FileToServer</methodName><params>"
                b"<param><value><string>m</string></value></param><param><value><string>c%d</string></value>"
                b"</param><param><value><string>big.dat</string></value></param><param><value><base64>\n"
                + base64.encodebytes(data) + b"</base64></value></param></params></methodCall>")
        print("%d FileToServer calls at once, %d MiB each (%d bytes of call), straight to the sync server's "
              "%d workers" % (args.calls, args.mib, len(call), len(workers)))
        peaks = dict(settled)
        done = threading.Event()

        def sample():
            while not done.is_set():
                for w in workers:
                    try:
                        peaks[w] = max(peaks[w], status(w, "VmRSS"))
                    except OSError:
                        pass
                time.sleep(0.02)

        answers = []

        def one(i):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            conn.request("POST", "/BVSYNC", call.replace(b"<string>c%d</string>", b"<string>c%d</string>" % i))
            answers.append(conn.getresponse().read())
            conn.close()

        sampler = threading.Thread(target=sample)
        sampler.start()
        start = time.monotonic()
        calls = [threading.Thread(target=one, args=(i,)) for i in range(args.calls)]
        for t in calls:
            t.start()
        for t in calls:
            t.join()
        took = time.monotonic() - start
        done.set()
        sampler.join()
        ok = sum(b"<i8>%d</i8>" % len(data) in a for a in answers)
        print("%d of %d calls stored the file, in %.1f s" % (ok, args.calls, took))
        for w in workers:
            print("worker %d: resident %d kB settled, peak %d kB during the calls (+%d kB); peak ever (VmHWM) %d kB"
                  % (w, settled[w], peaks[w], peaks[w] - settled[w], status(w, "VmHWM")))
        return 0 if ok == args.calls and all(peaks[w] - settled[w] < 32 * 1024 for w in workers) else 1
    finally:
        proc.terminate()
        proc.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


def answers(args):
    import http.server
    empties_head = b"<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data>"
    empties_tail = b"</data></array></value></param></params></methodResponse>"
    count = ((64 << 20) - len(empties_head) - len(empties_tail)) // 8
    empties = empties_head + b"<value/>" * count + empties_tail
    body = b"".join(b"line %06d of the file served in chunks\n" % i for i in range(2000))
    digest = "sha-256=:%s:" % base64.b64encode(hashlib.sha256(body).digest()).decode()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(empties)))
            self.end_headers()
            self.wfile.write(empties)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path not in ("/cut-digest", "/whole-digest", "/cut-plain"):
                self.send_error(404)
                return
            self.close_connection = True
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            if path.endswith("-digest"):
                self.send_header("Repr-Digest", digest)
            self.end_headers()
            half = len(body) // 2
            for piece in (body[:half], body[half:]):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                if path.startswith("/cut"):
                    break
            else:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("hostile answers on 127.0.0.1:%d (%d bytes of empty values; a %d-byte file, %s)"
          % (server.server_address[1], len(empties), len(body), digest), flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="check", required=True)
    p = sub.add_parser("smuggle")
    p.add_argument("--seconds", type=int, default=15)
    p.set_defaults(run=smuggle)
    p = sub.add_parser("slow-heads")
    p.add_argument("--connections", type=int, default=2500)
    p.add_argument("--seconds", type=int, default=20)
    p.set_defaults(run=lambda a: crowd(a, True))
    p = sub.add_parser("idle")
    p.add_argument("--connections", type=int, default=10000)
    p.add_argument("--seconds", type=int, default=20)
    p.set_defaults(run=lambda a: crowd(a, False))
    p = sub.add_parser("memory")
    p.add_argument("--calls", type=int, default=4)
    p.add_argument("--mib", type=int, default=64)
    p.set_defaults(run=memory)
    p = sub.add_parser("answers")
    p.add_argument("port", type=int)
    p.set_defaults(run=answers)
    args = parser.parse_args()
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
