"""What a client can make orvrest hold: its memory while one client streams a large body (with a
Content-Length, and chunked without end) and while many connections each send 1 MB of a request at
once, and whether it still answers afterwards.

    python3 bench/rest/hold.py [BUILD/staging] [MB]     defaults build/staging, 500 MB

orvrest runs on its own (no Orvane) in a copy of the program folder, on a free loopback port, with
the delivered limits."""
import os, shutil, socket, subprocess, sys, tempfile, threading, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchfolder import free_port, set_key, wait_listening  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
staging = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build", "staging")
megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 500
MB = 1 << 20
TOKEN = "bench-token"


def memory_kb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def head(extra):
    return (f"POST /worklists HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {TOKEN}\r\n{extra}\r\n").encode()


def upload(port, pid, first, piece):
    """Sends `first`, then `piece` until `megabytes` MB went out or orvrest stopped taking them, while
    a thread samples orvrest's resident memory; the peak seen, what went out, the answer's status
    line and the seconds it took."""
    peak, done = [memory_kb(pid, "VmRSS")], threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], memory_kb(pid, "VmRSS"))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    started, sent = time.perf_counter(), 0
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        s.sendall(first)
        while sent < megabytes * MB:
            s.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    try:
        answer = s.recv(200).split(b"\r\n")[0].decode(errors="replace")
    except OSError as e:
        answer = f"no answer ({e})"
    s.close()
    done.set()
    sampler.join()
    return peak[0], sent, answer, time.perf_counter() - started


def many(port, pid, connections):
    """`connections` connections at once, each sending the head of a 1 MiB body and 1 MB of it; the
    peak memory, and how many were answered 503, were closed unanswered, and still wait."""
    sockets = []
    for _ in range(connections):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        try:
            s.sendall(head("Content-Length: 1048576\r\n") + b"x" * 1_000_000)
        except OSError:
            pass
        sockets.append(s)
    time.sleep(1)
    busy = closed = waiting = 0
    for s in sockets:
        s.setblocking(False)
        try:
            answer = s.recv(100)
            busy += answer.startswith(b"HTTP/1.1 503")
            closed += answer == b""
        except BlockingIOError:
            waiting += 1
        except OSError:
            closed += 1
        s.close()
    return memory_kb(pid, "VmHWM"), busy, closed, waiting


root = tempfile.mkdtemp(prefix="orv-bench-resthold-")
proc = None
try:
    shutil.copytree(staging, root, dirs_exist_ok=True)
    config = f"{root}/Portico/config.ini"
    if os.path.exists(config):
        os.remove(config)
    for key, value in (("RestToken", TOKEN), ("RestBindAddress", "127.0.0.1")):
        set_key(config, "Main", key, value)
    port = free_port()
    proc = subprocess.Popen([f"{root}/orvrest", str(port), f"{root}/Jobs.log"], cwd=root)
    wait_listening(port)
    time.sleep(0.2)
    idle = memory_kb(proc.pid, "VmRSS")
    print(f"orvrest idle: {idle / 1024:.1f} MB")
    chunk = b"x" * MB
    for name, first, piece in (
            (f"{megabytes} MB body with its Content-Length", head(f"Content-Length: {megabytes * MB}\r\n"), chunk),
            (f"{megabytes} MB chunked body without end", head("Transfer-Encoding: chunked\r\n"),
             b"100000\r\n" + chunk + b"\r\n")):
        peak, sent, answer, seconds = upload(port, proc.pid, first, piece)
        print(f"{name}: orvrest peak {peak / 1024:.1f} MB, after {memory_kb(proc.pid, 'VmRSS') / 1024:.1f} MB; "
              f"client sent {sent / MB:.0f} MB in {seconds:.1f} s; answer: {answer}")
    peak, busy, closed, waiting = many(port, proc.pid, 70)
    print(f"70 connections sending 1 MB of a request each: orvrest peak {peak / 1024:.1f} MB; {busy} answered 503, "
          f"{closed} closed at the connection cap, {waiting} still receiving")
    time.sleep(0.5)
    health = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "10",
                             f"http://127.0.0.1:{port}/health"], capture_output=True, text=True).stdout
    log = open(f"{root}/Jobs.log", encoding="utf-8", errors="replace").read()
    print(f"GET /health afterwards: {health}; orvrest's log: {log.count('(RestMaxConnections)')} connections refused "
          f"at RestMaxConnections, {log.count(' - 503 ')} requests answered 503, {log.count(' - 413 ')} 413")
finally:
    if proc:
        proc.kill()
        proc.wait()
    shutil.rmtree(root, ignore_errors=True)
