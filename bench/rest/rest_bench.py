"""Drives orvrest, started by a running Orvane, and prints POST throughput and GET latency."""
import http.client, json, os, shutil, socket, sqlite3, statistics, subprocess, sys, tempfile, threading, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchfolder import free_port, set_key, pct  # noqa: E402

program_dir, n, posts, clients = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])


def read_key(path, key):
    for l in open(path, encoding="utf-8").read().splitlines():
        if l.split("=")[0].strip().lower() == key.lower():
            return l.split("=", 1)[1].strip()
    return ""


def dataset(i, patient):
    return json.dumps({
        "PatientName": {"vr": "PN", "Value": [{"Alphabetic": f"BENCH^PATIENT{i}"}]},
        "PatientID": {"vr": "LO", "Value": [patient]},
        "AccessionNumber": {"vr": "SH", "Value": [f"RA{i:08d}"]},
        "ScheduledProcedureStepSequence": {"vr": "SQ", "Value": [{
            "Modality": {"vr": "CS", "Value": ["CT"]},
            "ScheduledProcedureStepStartDate": {"vr": "DA", "Value": ["20270101"]},
            "ScheduledProcedureStepStartTime": {"vr": "TM", "Value": ["0800"]}}]}}).encode()


root = tempfile.mkdtemp(prefix="orv-bench-rest-")
proc = None
try:
    shutil.copytree(program_dir, root, dirs_exist_ok=True)
    for leftover in ("log", "job", "HL7", "bck_txt", "fail", "Portico/config.ini", "Portico/odbc.ini"):
        p = os.path.join(root, leftover)
        shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))
    rest_port, scp_port = free_port(), free_port()
    config = f"{root}/Portico/config.ini"
    for key, value in (("autostart", "1"), ("RemoveDays", "3650"), ("RestActive", "1"), ("RestPort", str(rest_port)),
                       ("RestBindAddress", "127.0.0.1")):
        set_key(config, "Main", key, value)
    set_key(f"{root}/Portico/dicom.ini", "sscscp", "TCPPort", str(scp_port))

    # The worklist filled before the start, as a site's table after months of orders.
    db = sqlite3.connect(f"{root}/Portico/database/Orvdb.mdb", timeout=30)
    columns = [r[1] for r in db.execute("PRAGMA table_info(DICOMWorkList)")]
    t0 = time.time()
    rows = []
    for i in range(n):
        v = {"WLID": f"2026{i:013d}", "StudyInsta": f"1.2.826.0.9.{i}", "AccessionN": f"A{i:08d}",
             "PatientNam": f"FILL^PATIENT{i}", "PatientID": f"F{i:07d}", "Modality": ("CT", "MR", "US")[i % 3],
             "StartDate": f"2027{1 + i % 12:02d}{1 + i % 28:02d}", "StartTime": "0900", "FetchCount": 0}
        rows.append(tuple(v.get(c, "") for c in columns))
    db.executemany(f"INSERT INTO DICOMWorkList ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})", rows)
    db.commit()
    db.close()
    print(f"worklist filled with {n} entries in {time.time() - t0:.1f} s")

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ODBCSYSINI=f"{root}/Portico")
    proc = subprocess.Popen([f"{root}/Orvane"], cwd=root, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 120
    while True:
        try:
            c = http.client.HTTPConnection("127.0.0.1", rest_port, timeout=5)
            c.request("GET", "/health")
            if c.getresponse().status == 200:
                break
        except OSError:
            pass
        if proc.poll() is not None or time.time() > deadline:
            sys.exit("orvrest did not answer: " + (proc.stderr.read().decode(errors="replace") if proc.poll() else ""))
        time.sleep(0.1)
    token = read_key(config, "RestToken")
    auth = {"Authorization": f"Bearer {token}", "Content-Type": "application/dicom+json"}

    # POST: CLIENTS connections, each posting its share; then findscu until the last entry answers.
    post_times, failures = [], []
    lock = threading.Lock()

    def poster(k):
        c = http.client.HTTPConnection("127.0.0.1", rest_port, timeout=60)
        for i in range(k, posts, clients):
            body = dataset(i, "LASTPOST" if i == posts - 1 else f"R{i:07d}")
            t = time.time()
            c.request("POST", "/worklists", body, auth)
            r = c.getresponse()
            r.read()
            with lock:
                post_times.append(time.time() - t)
                if r.status != 201:
                    failures.append(r.status)

    t_start = time.time()
    threads = [threading.Thread(target=poster, args=(k,)) for k in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    t_posted = time.time()
    out = f"{root}/answers"
    found = False
    while time.time() < t_posted + 60:
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run(["findscu", "-W", "-X", "-od", out, "-aet", "CT1", "-aec", "ORVANE", "-k", "0010,0020=LASTPOST",
                        "-k", "0040,0100[0].0008,0060", "127.0.0.1", str(scp_port)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if any(f.startswith("rsp") for f in os.listdir(out)):
            found = True
            break
    t_found = time.time()
    if failures or not found:
        sys.exit(f"POST failures {len(failures)}, last entry found: {found}")
    ms = [t * 1000 for t in post_times]
    print(f"POST {posts} entries over {clients} connections at {n} entries:")
    print(f"  {posts / (t_found - t_start):8.1f} entries/s until the last is found by findscu "
          f"({t_posted - t_start:.2f} s posting, {t_found - t_posted:.2f} s to findable)")
    print(f"  per request: median {statistics.median(ms):.1f} ms  p90 {pct(ms, 90):.1f} ms  max {max(ms):.1f} ms")

    # GET latency at N + POSTS entries, one connection, each request 20 times.
    c = http.client.HTTPConnection("127.0.0.1", rest_port, timeout=120)
    c.request("POST", "/worklists", dataset(0, "PROBE"), auth)
    probe = json.loads(c.getresponse().read())["ID"]
    cases = [("by ID", f"/worklists/{probe}"),
             ("PatientID=F0050000", "/worklists?PatientID=F0050000"),
             ("PatientName=FILL^PATIENT4999*", "/worklists?PatientName=FILL%5EPATIENT4999*"),
             ("date 20270315, limit 100", "/worklists?ScheduledProcedureStepStartDate=20270315&limit=100"),
             ("Modality=MR, limit 100 offset 30000", "/worklists?Modality=MR&limit=100&offset=30000")]
    print(f"GET at {n + posts + 1} entries (20 requests each):")
    for label, target in cases:
        times, count = [], 0
        for _ in range(20):
            t = time.time()
            c.request("GET", target, headers=auth)
            r = c.getresponse()
            body = r.read()
            times.append((time.time() - t) * 1000)
            if r.status != 200:
                sys.exit(f"GET {target}: {r.status} {body[:200]}")
            d = json.loads(body)
            count = len(d) if isinstance(d, list) else 1
        print(f"  {label:38s} {count:5d} datasets  median {statistics.median(times):8.1f} ms  "
              f"p90 {pct(times, 90):8.1f} ms  max {max(times):8.1f} ms")
finally:
    if proc:
        proc.kill()
        proc.wait()
    # The children Orvane started from this folder outlive it: each is ended by its process id.
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe").startswith(root + "/"):
                os.kill(int(pid), 9)
        except OSError:
            pass
    shutil.rmtree(root, ignore_errors=True)
