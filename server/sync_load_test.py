#!/usr/bin/env python3
"""The load test of the sync server, with small numbers: 50 clients at once
(5 of them slow) upload, list and fetch files of a few sizes, straight to the
server and through nginx to its two worker processes sharing one store,
while a hostile client smuggles requests in GET bodies, trickles heads and
bodies and announces oversized ones. Nothing honest fails, every file comes
back byte for byte, the attacker gets nothing of another herd's, and the
server's memory stays flat from one round of load to the next."""
import collections
import http.client
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sync_load  # noqa: E402
import sync_server_test  # noqa: E402  (its runner)

WORK = None
CLIENTS, SLOW = 50, 5
SIZES = (0, 1000, 100000, 1000000)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SyncLoadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=WORK)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def load(self, url, seed):
        # A hostile client runs beside the honest ones throughout.
        requests, failures, seconds, latencies = sync_load.run(url, CLIENTS, 2, SLOW, SIZES, seed, attack=True)
        print("%s: %d requests in %.1f s, p99 %.0f ms" % (url, requests, seconds,
              1000 * sync_load.percentile(latencies, 0.99)), flush=True)
        self.assertEqual(failures, [])
        self.assertEqual(requests, CLIENTS * 2 * 5)

    def test_straight_to_the_server(self):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "sync_server.py"),
                                 os.path.join(self.tmp, "store"), "--port", "0"],
                                stdout=subprocess.PIPE, text=True)
        try:
            port = int(proc.stdout.readline().split("127.0.0.1:")[1].split(",")[0])
            url = "http://127.0.0.1:%d" % port
            self.load(url, 1)  # the server's threads, buffers and caches settle
            settled = sync_load.resident_kb(proc.pid)
            for seed in (2, 3):
                self.load(url, seed)
            grown = sync_load.resident_kb(proc.pid) - settled
            print("server memory %d kB after the first round, %+d kB after two more" % (settled, grown))
            self.assertLess(grown, 20 * 1024)
        finally:
            proc.terminate()
            proc.wait(10)
            proc.stdout.close()

    def test_through_nginx_to_two_servers_sharing_a_store(self):
        rundir, port = os.path.join(self.tmp, "run"), free_port()
        serve = os.path.join(HERE, "sync-serve")
        subprocess.check_call([sys.executable, serve, "start", os.path.join(self.tmp, "store"), str(port),
                               rundir, "--backends", "2"])
        try:
            self.load("http://127.0.0.1:%d" % port, 4)
            # Both worker processes took their share of the requests (the
            # sync server's access log names each request's worker).
            with open(os.path.join(rundir, "backend-access.log")) as f:
                answered = collections.Counter(line.split()[0] for line in f if line.strip())
            print("requests per worker: %s" % dict(answered))
            self.assertEqual(len(answered), 2)
            self.assertGreater(min(answered.values()), 50)
        finally:
            subprocess.call([sys.executable, serve, "stop", rundir])

    def test_slow_heads_from_another_address_leave_honest_calls_answered(self):
        # 2,500 connections from 127.0.0.2 each sending its head a byte a
        # second: nginx holds them all and still takes honest connections.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = min(hard, 65536) if hard != resource.RLIM_INFINITY else 65536
        if soft < want:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
        if want < 6000:
            self.skipTest("a file limit of %d is too small for 2,500 connections" % want)
        rundir, port = os.path.join(self.tmp, "run"), free_port()
        serve = os.path.join(HERE, "sync-serve")
        subprocess.check_call([sys.executable, serve, "start", os.path.join(self.tmp, "store"), str(port),
                               rundir], stdout=subprocess.DEVNULL)
        try:
            data = os.urandom(10000)
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("PUT", "/UPLOAD?file=mine.dat&herdcode=1&clientid=2", data)
            self.assertEqual(conn.getresponse().status, 200)
            conn.close()
            with sync_load.Crowd(port, 2500, "127.0.0.2", trickle=True) as crowd:
                time.sleep(1.5)
                answered, slowest = 0, 0.0
                end = time.monotonic() + 4
                while time.monotonic() < end:
                    start = time.monotonic()
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                    conn.request("GET", "/mine.dat?herdcode=1&clientid=2")
                    resp = conn.getresponse()
                    self.assertEqual((resp.status, resp.read()), (200, data))
                    conn.close()
                    slowest = max(slowest, time.monotonic() - start)
                    answered += 1
                    time.sleep(0.1)
                held = crowd.open_now
            print("%d honest GETs beside %d slow heads, the slowest in %.3f s" % (answered, held, slowest))
            self.assertGreaterEqual(held, 2400)
            self.assertLess(slowest, 5)
        finally:
            subprocess.call([sys.executable, serve, "stop", rundir], stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    sync_server_test.main(sys.modules[__name__])
