#!/usr/bin/env python3
"""Throughput and acknowledgement latency of orvlisten.

Starts build/staging/orvlisten on a free port with an output folder on disk, opens N
connections that each send M framed ORM^O01 messages back to back (each waits for its
acknowledgement, as MLLP requires), checks that every message was answered AA and stored,
and prints messages per second and the ACK latency (median, p99).

    bench/listener/bench.py                 # 1 and 8 connections, 500 messages each
    bench/listener/bench.py -n 4 -m 1000    # one run
    bench/listener/bench.py --held 100      # memory: 100 connections each holding an unfinished 8 MB frame
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchfolder import wait_listening  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.path.join(ROOT, "build", "staging", "orvlisten")


def orm(control_id):
    return (b"\x0bMSH|^~\\&|RIS|HOSP|ORVANE|SITE|20250304120000||ORM^O01|" + control_id + b"|P|2.3\r"
            b"PID|1||P" + control_id + b"^^^HOSP||DOE^JOHN^A||19700101|M|||1 MAIN ST^^TOWN^^12345\r"
            b"PV1|1|O|RAD^^^HOSP||||1234^SMITH^ANNA\r"
            b"ORC|NW|A" + control_id + b"||||||^^^20250305080000||20250304120000|||1234^SMITH^ANNA\r"
            b"OBR|1|A" + control_id + b"||CTHEAD^CT HEAD WITHOUT CONTRAST|||20250305080000||||||"
            b"Headache since two weeks|||1234^SMITH^ANNA||A" + control_id + b"|A" + control_id + b"|CT||||CT\r"
            b"\x1c\r")


def free_port():
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


def sender(port, index, count, latencies, failures):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    buffer = b""
    for i in range(count):
        control_id = b"B%d-%d" % (index, i)
        started = time.perf_counter()
        sock.sendall(orm(control_id))
        while b"\x1c\r" not in buffer:
            chunk = sock.recv(4096)
            if not chunk:
                failures.append("connection closed")
                return
            buffer += chunk
        ack, buffer = buffer.split(b"\x1c\r", 1)
        latencies.append(time.perf_counter() - started)
        if b"\rMSA|AA|" + control_id + b"\r" not in ack:
            failures.append(ack)
    sock.close()


def start_listener(folder):
    """orvlisten on a free port, once it listens."""
    port = free_port()
    listener = subprocess.Popen([PROGRAM, str(port), folder + os.sep])
    wait_listening(port, 200)
    return listener, port


def run(connections, messages, folder):
    listener, port = start_listener(folder)
    try:
        latencies, failures = [], []
        threads = [threading.Thread(target=sender, args=(port, c, messages, latencies, failures))
                   for c in range(connections)]
        started = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - started
    finally:
        listener.kill()
        listener.wait()
    stored = [n for n in os.listdir(folder) if n.endswith(".hl7")]
    total = connections * messages
    if failures or len(stored) != total:
        sys.exit("FAILED: %d failures, %d of %d stored; first: %r" %
                 (len(failures), len(stored), total, failures[:1]))
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(round(0.99 * len(latencies))) - 1)]
    print("%d connection(s) x %d messages: %7.0f messages/s, ACK latency median %.2f ms, p99 %.2f ms"
          " (%d stored, each flushed to disk before its ACK)" %
          (connections, messages, total / elapsed, statistics.median(latencies) * 1000, p99 * 1000, len(stored)))


def memory_kb(pid, key):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def held(connections, folder):
    """Connections that each send the start of an 8 MB frame and never finish it: what orvlisten
    holds at its peak, how many it refused, and whether it still serves a sender afterwards."""
    listener, port = start_listener(folder)
    try:
        time.sleep(0.2)
        idle_kb = memory_kb(listener.pid, "VmRSS")
        head = orm(b"HELD")[:-2]
        block = b"x" * (1024 * 1024)
        sockets, refused = [], [0]

        def hold(sock):
            try:
                sock.sendall(head)
                for _ in range(8):
                    sock.sendall(block)
            except OSError:
                refused[0] += 1

        threads = []
        started = time.perf_counter()
        for _ in range(connections):
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            sockets.append(sock)
            threads.append(threading.Thread(target=hold, args=(sock,)))
            threads[-1].start()
        for t in threads:
            t.join()
        time.sleep(0.5)
        elapsed = time.perf_counter() - started
        peak_kb = memory_kb(listener.pid, "VmHWM")
        for sock in sockets:
            sock.close()
        time.sleep(0.5)
        latencies, failures = [], []
        sender(port, 0, 1, latencies, failures)
    finally:
        listener.kill()
        listener.wait()
    print("%d connections x unfinished 8 MB frames: %d refused at the connection cap; orvlisten memory idle %.1f MB, "
          "peak %.1f MB (%.1f s); a sender afterwards: %s" %
          (connections, refused[0], idle_kb / 1024, peak_kb / 1024, elapsed,
           "AA" if not failures and latencies else "FAILED %r" % failures[:1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-n", "--connections", type=int, action="append")
    parser.add_argument("-m", "--messages", type=int, default=500)
    parser.add_argument("--folder", help="output folder's parent (default: build/, on disk)")
    parser.add_argument("--held", type=int, metavar="N",
                        help="only the memory run: N connections each holding an unfinished 8 MB frame")
    args = parser.parse_args()
    if not os.access(PROGRAM, os.X_OK):
        sys.exit("build orvlisten first: %s is missing" % PROGRAM)
    if args.held:
        folder = tempfile.mkdtemp(prefix="bench-listener-", dir=args.folder or os.path.join(ROOT, "build"))
        try:
            held(args.held, folder)
        finally:
            shutil.rmtree(folder)
        return
    for n in args.connections or [1, 8]:
        folder = tempfile.mkdtemp(prefix="bench-listener-", dir=args.folder or os.path.join(ROOT, "build"))
        try:
            run(n, args.messages, folder)
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
