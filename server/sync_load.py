#!/usr/bin/env python3
"""Load on a sync server: many clients at once, each uploading, listing and
fetching files of a few sizes as the transfer client does, some of them
slow, every file read back and compared byte for byte.

    python3 server/sync_load.py URL [--clients 50] [--rounds 3] [--slow 5]
        [--sizes 0,1000,100000,1000000] [--server-pid PID] [--attack]

URL is the server's (or its proxy's) base address, "http://127.0.0.1:6060".
Prints one line of figures: requests, failures, requests a second, median
and 99th-percentile latency; with --server-pid, the resident memory of the
server's processes after each half of the run. Exit status 1 when any
request failed or any file came back different.

With --attack a hostile client runs beside the honest ones: it smuggles
requests for the honest clients' files in the bodies of GETs, sends heads
and bodies a trickle at a time, and announces bodies over the limits. It
must never get another herd's file, and nothing honest may fail.
"""
import argparse
import http.client
import os
import random
import selectors
import socket
import sys
import threading
import time
import urllib.parse
import xmlrpc.client

SLOW_PIECE = 4096     # a slow client sends its bodies in pieces this big
SLOW_PAUSE = 0.005    # with this pause between them


def read_to_close(sock, keep_on_error=False):
    """Everything a connection sends until the other side closes it; on a
    broken connection, what arrived before when `keep_on_error`."""
    answer = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except OSError:
            if keep_on_error:
                return answer
            raise
        if not chunk:
            return answer
        answer += chunk


def _quote(value):
    # The transfer client's escaping of query values.
    return urllib.parse.quote_plus(value.encode("utf-8"), safe="$()*,-./:@_")


class Client:
    """One client on one kept connection, with its own herd and client id."""

    def __init__(self, url, index, sizes, slow, seed, timeout=60):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port or 80
        self.herd, self.client = "load%d" % (index % 10), "c%d" % index
        self.sizes, self.slow = sizes, slow
        self.random = random.Random(seed)
        self.timeout = timeout
        self.conn = None
        self.latencies = []
        self.failures = []
        self.requests = 0

    def _connection(self):
        if self.conn is None:
            self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
        return self.conn

    def _exchange(self, method, path, body=b"", headers=None):
        """(status, body) of one request; a broken connection is a failure."""
        start = time.monotonic()
        self.requests += 1
        conn = self._connection()
        try:
            conn.putrequest(method, path)
            for name, value in (headers or {}).items():
                conn.putheader(name, value)
            if method in ("PUT", "POST"):
                conn.putheader("Content-Length", str(len(body)))
            conn.endheaders()
            if self.slow:
                for at in range(0, len(body), SLOW_PIECE):
                    conn.send(body[at:at + SLOW_PIECE])
                    time.sleep(SLOW_PAUSE)
            elif body:
                conn.send(body)
            resp = conn.getresponse()
            data = resp.read()
            if resp.will_close:
                conn.close()
                self.conn = None
            status = resp.status
        except (OSError, http.client.HTTPException) as e:
            conn.close()
            self.conn = None
            self.failures.append("%s %s: %s" % (method, path[:60], e))
            return None, b""
        self.latencies.append(time.monotonic() - start)
        return status, data

    def _call(self, method, *params):
        body = xmlrpc.client.dumps(params, method).encode()
        status, data = self._exchange("POST", "/BVSYNC", body, {"Content-Type": "text/xml"})
        if status != 200:
            if status is not None:
                self.failures.append("%s: status %s" % (method, status))
            return None
        try:
            return xmlrpc.client.loads(data, use_builtin_types=True)[0][0]
        except (xmlrpc.client.Fault, xmlrpc.client.ResponseError, ValueError) as e:
            self.failures.append("%s: %s" % (method, e))
            return None

    def round(self, number):
        size = self.random.choice(self.sizes)
        data = self.random.randbytes(size)
        name = "file %d (%d).dat" % (number % 3, size)
        query = "herdcode=%s&clientid=%s" % (_quote(self.herd), _quote(self.client))
        status, _ = self._exchange("PUT", "/UPLOAD?file=%s&%s" % (_quote(name), query), data)
        if status != 200:
            if status is not None:
                self.failures.append("PUT %s: status %s" % (name, status))
            return
        listed = self._call("GetFiles", self.herd, self.client)
        if listed is not None and name not in [f["filename"] for f in listed]:
            self.failures.append("GetFiles: %s not listed" % name)
        status, back = self._exchange("GET", urllib.parse.quote("/" + name) + "?" + query)
        if status != 200 or back != data:
            self.failures.append("GET %s: status %s, %s" % (name, status,
                                 "same bytes" if back == data else "other bytes"))
        # The same through remote calls, with a small file.
        small = self.random.randbytes(self.random.randrange(1, 20000))
        answer = self._call("FileToServer", self.herd, self.client, "rpc.dat", small)
        if answer is not None and answer != {"success": True, "filesize": len(small)}:
            self.failures.append("FileToServer: %r" % (answer,))
        fetched = self._call("FileFromServer", self.herd, self.client, "rpc.dat")
        if fetched is not None and fetched != small:
            self.failures.append("FileFromServer: other bytes")

    def close(self):
        if self.conn is not None:
            self.conn.close()


def resident_kb(pid):
    """Resident memory of a process and of its children (a server's
    workers), in kB."""
    total = 0
    pids = [pid]
    try:
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    with open("/proc/%s/stat" % name) as f:
                        if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                            pids.append(int(name))
                except (OSError, ValueError, IndexError):
                    pass
    except OSError:
        pass
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Attacker:
    """A hostile client beside the honest ones, in threads of its own until
    stop(). `failures` lists what it got that it must not have: another
    herd's file, or an answer to a request it smuggled."""

    HERD, CLIENT = "attack", "a0"
    MARK = b"attacker's own file"

    def __init__(self, url, victims, source="127.0.0.1", slow_connections=4):
        parts = urllib.parse.urlsplit(url)
        self.address = (parts.hostname, parts.port or 80)
        self.victims = victims              # [(herd, client, name)] of honest files
        self.source = source
        self.slow_connections = slow_connections
        self.failures = []
        self.counts = {"smuggled": 0, "slow": 0, "oversized": 0}
        self.stopping = threading.Event()
        self.threads = []

    def _connect(self, timeout=30):
        s = socket.create_connection(self.address, timeout=timeout, source_address=(self.source, 0))
        return s

    @staticmethod
    def _read_all(s):
        return read_to_close(s, keep_on_error=True)
        return answer

    def _smuggle(self):
        own = "/own.dat?herdcode=%s&clientid=%s" % (self.HERD, self.CLIENT)
        number = 0
        while not self.stopping.is_set():
            herd, client, name = self.victims[number % len(self.victims)]
            number += 1
            inner = ("GET %s?herdcode=%s&clientid=%s HTTP/1.1\r\nHost: x\r\n\r\n"
                     % (urllib.parse.quote("/" + name), _quote(herd), _quote(client))).encode()
            if number % 2:
                framing = b"Content-Length: %d\r\n" % len(inner)
                body = inner
            else:
                framing = b"Transfer-Encoding: chunked\r\n"
                body = b"%x\r\n%s\r\n0\r\n\r\n" % (len(inner), inner)
            try:
                with self._connect() as s:
                    # Two smuggling GETs and an honest-looking one on one
                    # connection: whatever comes back must be ours or a refusal.
                    s.sendall((b"GET %s HTTP/1.1\r\nHost: x\r\n" % own.encode()) + framing + b"\r\n" + body
                              + (b"GET %s HTTP/1.1\r\nHost: x\r\n" % own.encode()) + framing + b"\r\n" + body)
                    answer = self._read_all(s)
            except OSError:
                continue
            self.counts["smuggled"] += 1
            # One refusal, then the connection ends: neither the second GET
            # nor anything in a body is ever answered.
            answers = answer.split(b"HTTP/1.1 ")[1:]
            if len(answers) != 1 or not answers[0].startswith(b"400 "):
                self.failures.append("smuggling GETs answered: %r" % [a[:40] for a in answers])
            if b"HTTP/1.1 200 " in answer and self.MARK not in answer:
                self.failures.append("the attacker got another herd's file")

    def _slow(self, index):
        # Heads, then bodies, a few bytes at a time.
        while not self.stopping.is_set():
            if index % 2:
                request = b"GET /own.dat?herdcode=attack&clientid=a0 HTTP/1.1\r\nHost: x\r\n\r\n"
            else:
                request = (b"PUT /UPLOAD?file=slow.dat&herdcode=attack&clientid=a%d HTTP/1.1\r\n"
                           b"Host: x\r\nContent-Length: 200\r\n\r\n" % index) + b"s" * 200
            try:
                with self._connect() as s:
                    for at in range(0, len(request), 3):
                        if self.stopping.wait(0.05):
                            break
                        s.sendall(request[at:at + 3])
            except OSError:
                pass
            self.counts["slow"] += 1

    def _oversized(self):
        for head in (b"POST /BVSYNC HTTP/1.1\r\nHost: x\r\nContent-Length: 200000000\r\n\r\n",
                     b"PUT /UPLOAD?file=big.dat&herdcode=attack&clientid=a0 HTTP/1.1\r\nHost: x\r\n"
                     b"Content-Length: 5000000000\r\n\r\n"):
            while not self.stopping.is_set():
                try:
                    with self._connect() as s:
                        s.sendall(head + b"x" * 65536)
                        answer = self._read_all(s)
                except OSError:
                    continue
                self.counts["oversized"] += 1
                if not answer.startswith(b"HTTP/1.1 413 "):
                    self.failures.append("oversized body answered: %r" % answer[:60])
                break

    def start(self):
        # The attacker's own file, for the honest-looking requests.
        with self._connect() as s:
            body = self.MARK
            s.sendall(b"PUT /UPLOAD?file=own.dat&herdcode=%s&clientid=%s HTTP/1.1\r\nHost: x\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                      % (self.HERD.encode(), self.CLIENT.encode(), len(body), body))
            self._read_all(s)
        jobs = [self._smuggle, self._oversized] + [lambda i=i: self._slow(i) for i in range(self.slow_connections)]
        self.threads = [threading.Thread(target=job, daemon=True) for job in jobs]
        for t in self.threads:
            t.start()

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join(60)


class Crowd:
    """Many connections from another address, each sending a request head a
    byte at a time (or nothing at all), reopened when the server drops them."""

    def __init__(self, port, count, source, trickle):
        self.port, self.count, self.source, self.trickle = port, count, source, trickle
        self.stop = threading.Event()
        self.opened = self.dropped = self.refused = 0
        self.open_now = 0
        self.head = b"GET /own.dat?herdcode=attack&clientid=a1 HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"p" * 200
        self.thread = threading.Thread(target=self.run)

    def connect(self, sel):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((self.source, 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.refused += 1
            return
        sel.register(s, selectors.EVENT_READ, [0])
        self.opened += 1

    def run(self):
        sel = selectors.DefaultSelector()
        for _ in range(self.count):
            self.connect(sel)
        next_byte = time.monotonic()
        while not self.stop.is_set():
            for key, _ in sel.select(timeout=0.2):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                    self.dropped += 1
                    self.connect(sel)
            if self.trickle and time.monotonic() >= next_byte:
                next_byte = time.monotonic() + 1.0
                for key in list(sel.get_map().values()):
                    at = key.data[0]
                    try:
                        key.fileobj.send(self.head[at % len(self.head):at % len(self.head) + 1])
                        key.data[0] = at + 1
                    except OSError:
                        pass
            self.open_now = len(sel.get_map())
        for key in list(sel.get_map().values()):
            key.fileobj.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(60)


def run(url, clients=50, rounds=3, slow=5, sizes=(0, 1000, 100000, 1000000), seed=1, attack=False):
    """Runs the load; answers (requests, failures, seconds, sorted latencies).
    With `attack`, an Attacker runs beside the clients and its failures are
    the run's too."""
    workers = [Client(url, i, list(sizes), i < slow, seed * 1000 + i) for i in range(clients)]
    attacker = None
    if attack:
        # It asks for the files the honest clients write.
        victims = [(c.herd, c.client, "file %d (%d).dat" % (n, size))
                   for c in workers[:10] for n in range(3) for size in sizes]
        attacker = Attacker(url, victims)
        attacker.start()
    start_line = threading.Barrier(clients + 1)

    def work(c):
        start_line.wait()
        for number in range(rounds):
            c.round(number)
        c.close()

    threads = [threading.Thread(target=work, args=(c,)) for c in workers]
    for t in threads:
        t.start()
    start_line.wait()
    start = time.monotonic()
    for t in threads:
        t.join()
    seconds = time.monotonic() - start
    failures = [f for c in workers for f in c.failures]
    if attacker is not None:
        attacker.stop()
        failures += ["attacker: " + f for f in attacker.failures]
        if not attacker.counts["smuggled"] or not attacker.counts["oversized"]:
            failures.append("attacker: did not get to attack (%r)" % attacker.counts)
    latencies = sorted(x for c in workers for x in c.latencies)
    return sum(c.requests for c in workers), failures, seconds, latencies


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p))]


def main():
    parser = argparse.ArgumentParser(description="Load on a sync server.")
    parser.add_argument("url")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--slow", type=int, default=5, help="how many of the clients are slow")
    parser.add_argument("--sizes", default="0,1000,100000,1000000")
    parser.add_argument("--server-pid", type=int, help="report this process's resident memory")
    parser.add_argument("--attack", action="store_true", help="a hostile client beside the honest ones")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    memory = []
    total, failures, seconds = 0, [], 0.0
    latencies = []
    # Two halves, so that the server's memory can be compared between them.
    for half in (1, 2):
        n, f, s, l = run(args.url, args.clients, max(1, args.rounds // 2) if half == 1 else
                         max(1, args.rounds - args.rounds // 2), args.slow, sizes, seed=half,
                         attack=args.attack)
        total, seconds = total + n, seconds + s
        failures += f
        latencies += l
        if args.server_pid:
            memory.append(resident_kb(args.server_pid))
    latencies.sort()
    for f in failures[:20]:
        print("failed: " + f)
    print("clients %d: %d requests, %d failed, %.1f requests/s, median %.1f ms, p99 %.1f ms%s"
          % (args.clients, total, len(failures), total / seconds if seconds else 0,
             1000 * percentile(latencies, 0.5), 1000 * percentile(latencies, 0.99),
             (", server memory %s kB" % " -> ".join(str(m) for m in memory)) if memory else ""),
          flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
