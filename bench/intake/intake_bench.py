"""Drives a running Orvane with order and message files and measures arrival-to-row times."""
import os, shutil, signal, socket, sqlite3, statistics, subprocess, sys, tempfile, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchfolder import free_port, set_key, pct  # noqa: E402
import benchhl7  # noqa: E402
from datetime import datetime

program_dir, n = sys.argv[1], int(sys.argv[2])


def message_file(text):
    """The message file layout: base-128 byte count, then the text in UTF-16LE."""
    body = text.encode("utf-16-le")
    size, prefix = len(body), bytearray()
    while True:
        b = size & 0x7F
        size >>= 7
        prefix.append(b | (0x80 if size else 0))
        if not size:
            return bytes(prefix) + body


def orm(i):
    return benchhl7.orm(i, f"ORD{i}", f"ACC{i:06d}", f"PAT{i}", f"MESSAGE^PATIENT{i}", "20240516")


def order(i):
    return (f"[Worklist]\r\nAction=NEW\r\n00100010=ORDER^PATIENT{i}\r\n00100020=P{i}\r\n"
            f"0020000D=1.2.826.0.1.{i}\r\n00080060=MR\r\n").encode()


def summary(label, values):
    ms = [v * 1000 for v in values]
    print(f"  {label:34s} n={len(ms):4d}  median {statistics.median(ms):8.1f} ms  "
          f"p90 {pct(ms, 90):8.1f} ms  max {max(ms):8.1f} ms")


root = tempfile.mkdtemp(prefix="orv-bench-intake-")
try:
    shutil.copytree(program_dir, root, dirs_exist_ok=True)
    for leftover in ("log", "job", "HL7", "bck_txt", "fail", "tmp.dat", "Portico/config.ini", "Portico/odbc.ini"):
        p = os.path.join(root, leftover)
        shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))
    set_key(f"{root}/Portico/config.ini", "Main", "autostart", "1")
    hl7_port, scp_port = free_port(), free_port()
    set_key(f"{root}/Portico/config.ini", "Main", "HL7Active", "1")
    set_key(f"{root}/Portico/config.ini", "Main", "HL7Port", str(hl7_port))
    set_key(f"{root}/Portico/config.ini", "Main", "RemoveDays", "3650")
    set_key(f"{root}/Portico/dicom.ini", "sscscp", "TCPPort", str(scp_port))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ODBCSYSINI=f"{root}/Portico")
    proc = subprocess.Popen([f"{root}/Orvane"], cwd=root, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 20
    while not os.path.isdir(f"{root}/log") or not os.path.isdir(f"{root}/job"):
        if proc.poll() is not None or time.time() > deadline:
            sys.exit("Orvane did not start: " + proc.stderr.read().decode(errors="replace"))
        time.sleep(0.02)
    time.sleep(0.5)  # start-up sequence done: the order loop ticks

    db = sqlite3.connect(f"{root}/Portico/database/Orvdb.mdb", timeout=10)
    outside = f"{root}/outside"
    os.makedirs(outside)
    seen = {}

    def poll(keys, limit):
        end = time.time() + limit
        while time.time() < end:
            for uid, acc in db.execute("SELECT StudyInsta, AccessionN FROM DICOMWorkList"):
                for k in (uid, acc):
                    if k in keys and k not in seen:
                        seen[k] = time.time()
            if all(k in seen for k in keys):
                return True
            time.sleep(0.005)
        return False

    # 1. One order file at a time into an idle loop: the latency a single order sees.
    single = []
    for i in range(10):
        src = f"{outside}/single{i}.txt"
        open(src, "wb").write(order(900000 + i))
        t0 = time.time()
        shutil.copy(src, f"{root}/job/single{i}.txt")
        if not poll({f"1.2.826.0.1.{900000 + i}"}, 10):
            sys.exit("single order not applied")
        single.append(seen[f"1.2.826.0.1.{900000 + i}"] - t0)
        time.sleep(0.137)  # a different phase of the 200 ms tick each time
    msg_single = []
    for i in range(10):
        tmp = f"{root}/HL7/single{i}.tmp"
        open(tmp, "wb").write(message_file(orm(900000 + i)))
        t0 = time.time()
        os.rename(tmp, f"{root}/HL7/single{i}.hl7")
        if not poll({f"ACC{900000 + i:06d}"}, 10):
            sys.exit("single message not applied")
        msg_single.append(seen[f"ACC{900000 + i:06d}"] - t0)
        time.sleep(0.137)

    # 2. A burst: N order files and N message files at once.
    arrivals, keys = {}, set()
    for i in range(n):
        open(f"{outside}/bench{i:05d}.txt", "wb").write(order(i))
        open(f"{root}/HL7/m{i:05d}.tmp", "wb").write(message_file(orm(i)))
    t_start = time.time()
    for i in range(n):
        shutil.copy(f"{outside}/bench{i:05d}.txt", f"{root}/job/bench{i:05d}.txt")
        arrivals[f"1.2.826.0.1.{i}"] = time.time()
        os.rename(f"{root}/HL7/m{i:05d}.tmp", f"{root}/HL7/m{i:05d}.hl7")
        arrivals[f"ACC{i:06d}"] = time.time()
    keys = set(arrivals)
    ok = poll(keys, 30 + n)
    t_end = max(seen[k] for k in keys if k in seen)
    if not ok:
        print(f"only {sum(k in seen for k in keys)} of {len(keys)} rows arrived")

    # 3. A backlog of order files, as they pile up while the worklist is stopped: written with an
    # old modification time and renamed in, then drained.
    backlog = int(os.environ.get("ORV_BENCH_BACKLOG", "10000"))
    for i in range(backlog):
        p = f"{outside}/b{i:05d}.txt"
        open(p, "wb").write(order(500000 + i))
        os.utime(p, (time.time() - 60, time.time() - 60))
    t_backlog = time.time()
    for i in range(backlog):
        os.rename(f"{outside}/b{i:05d}.txt", f"{root}/job/b{i:05d}.txt")
    backlog_keys = {f"1.2.826.0.1.{500000 + i}" for i in range(backlog)}
    backlog_ok = poll(backlog_keys, 120 + backlog / 10)
    backlog_end = max((seen[k] for k in backlog_keys if k in seen), default=time.time())

    # 4. HL7 messages over several connections into orvlisten, each sender waiting for its
    # acknowledgement, until the last one is found by findscu.
    import threading
    messages, conns = int(os.environ.get("ORV_BENCH_MESSAGES", "2000")), 8
    def send(indices):
        s = socket.create_connection(("127.0.0.1", hl7_port), timeout=30)
        for i in indices:
            s.sendall(orm(700000 + i).encode("latin-1"))
            answer = b""
            while b"\x1c\r" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    raise SystemExit("listener closed the connection")
                answer += chunk
        s.close()
    senders = [threading.Thread(target=send, args=(range(c, messages, conns),)) for c in range(conns)]
    t_first = time.time()
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    t_acked = time.time()
    hl7_keys = {f"ACC{700000 + i:06d}" for i in range(messages)}
    hl7_ok = poll(hl7_keys, 120)
    last_acc = max(hl7_keys, key=lambda k: seen.get(k, 0))
    found_at = None
    while time.time() < t_first + 180:
        out = subprocess.run(["findscu", "-v", "-W", "-aec", "ORVANE", "-k", f"0008,0050={last_acc}", "-k", "0010,0010",
                              "127.0.0.1", str(scp_port)], capture_output=True, text=True)
        if last_acc in out.stdout + out.stderr and "0010,0010" in out.stdout + out.stderr:
            found_at = time.time()
            break
        time.sleep(0.05)

    # Where the time goes, from the activity log (stamps in milliseconds).
    log = open(next(f"{root}/log/{f}" for f in os.listdir(f"{root}/log") if f.startswith("Jobs_")),
               encoding="utf-8").read().splitlines()
    stamp = lambda l: datetime.strptime(l[:21], "%Y%m%d %H:%M:%S %f").timestamp()
    check, apply_ms = {}, []
    for l in log:
        msg = l[24:]
        if msg.startswith("Check Order file : "):
            check[msg[19:]] = stamp(l)
        elif msg.startswith("Move file : "):
            name = msg[12:].split(" to ")[0]
            if name in check:
                apply_ms.append(stamp(l) - check[name])
    errors = [l for l in log if " - ERROR" in l]

    proc.send_signal(signal.SIGKILL)
    proc.wait()

    orders = [seen[k] - arrivals[k] for k in keys if k in seen and k.startswith("1.2.826")]
    message_times = [seen[k] - arrivals[k] for k in keys if k in seen and k.startswith("ACC")]
    total = len(orders) + len(message_times)
    print(f"Order intake, {n} order files + {n} HL7 message files, tick 200 ms")
    print("Single file into an idle loop (arrival to row):")
    summary("order file (copied into job/)", single)
    summary("message file (renamed into HL7/)", msg_single)
    print(f"Burst: {total} rows in {t_end - t_start:.2f} s = {total / (t_end - t_start):.2f} orders/s")
    summary("order files, arrival to row", orders)
    summary("message files, arrival to row", message_times)
    summary("one order applied (Check..Move)", apply_ms)
    print(f"  activity log errors: {len(errors)}")
    print(f"Backlog of {backlog} order files: {sum(k in seen for k in backlog_keys)} rows in "
          f"{backlog_end - t_backlog:.2f} s = {len(backlog_keys) / (backlog_end - t_backlog):.1f} orders/s"
          + ("" if backlog_ok else "  ** not all arrived"))
    print(f"{messages} HL7 messages over {conns} connections: all acknowledged after {t_acked - t_first:.2f} s, "
          f"last row after {max(seen.get(k, 0) for k in hl7_keys) - t_first:.2f} s, "
          + (f"found by findscu after {found_at - t_first:.2f} s" if found_at else "** not found by findscu")
          + ("" if hl7_ok else "  ** not all rows arrived"))
finally:
    shutil.rmtree(root, ignore_errors=True)
