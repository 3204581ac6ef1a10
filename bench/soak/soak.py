"""Soak of the order intake: senders, a killer and the final count. See run.sh."""
import glob, os, random, shutil, signal, socket, sqlite3, subprocess, sys, tempfile, threading, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchfolder import free_port, set_key  # noqa: E402
from benchhl7 import orm  # noqa: E402
from datetime import datetime

program_dir = sys.argv[1]
total = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
connections = int(sys.argv[3]) if len(sys.argv) > 3 else 8
kills = int(sys.argv[4]) if len(sys.argv) > 4 else 40
today = datetime.now().strftime("%Y%m%d")


def message(key):
    """An ORM^O01 whose control ID, order number and accession number are all `key`."""
    return orm(key, key, key, f"P{key}", f"SOAK^PATIENT^{key}", today, sent=today + "070000").encode()


root = tempfile.mkdtemp(prefix="orv-soak-")
shutil.copytree(program_dir, root, dirs_exist_ok=True)
for leftover in ("log", "job", "HL7", "bck_txt", "fail", "tmp.dat", "Portico/config.ini", "Portico/odbc.ini"):
    p = os.path.join(root, leftover)
    shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))
hl7_port = free_port()
set_key(f"{root}/Portico/config.ini", "Main", "autostart", "1")
set_key(f"{root}/Portico/config.ini", "Main", "HL7Active", "1")
set_key(f"{root}/Portico/config.ini", "Main", "HL7Port", str(hl7_port))
set_key(f"{root}/Portico/config.ini", "Main", "RemoveDays", "3650")
set_key(f"{root}/Portico/dicom.ini", "sscscp", "TCPPort", str(free_port()))
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ODBCSYSINI=f"{root}/Portico")

lock = threading.Lock()
orvane = None
listener = None  # an orvlisten started by the soak after it killed Orvane's


def start_orvane():
    global orvane
    orvane = subprocess.Popen([f"{root}/Orvane"], cwd=root, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)


def pids(name):
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                if os.path.basename(os.readlink(f"/proc/{d}/exe")) == name:
                    out.append(int(d))
            except OSError:
                pass
    return out


acked, sent_twice, refused = set(), set(), {}
stop_killing = threading.Event()


def sender(keys):
    sock = None
    for key in keys:
        attempts = 0
        while True:
            attempts += 1
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", hl7_port), timeout=10)
                sock.sendall(message(key))
                answer = b""
                while b"\x1c\r" not in answer:
                    chunk = sock.recv(4096)
                    if not chunk:
                        raise ConnectionError("closed")
                    answer += chunk
                if b"MSA|AA|" + key.encode() in answer:
                    with lock:
                        acked.add(key)
                        if attempts > 1:
                            sent_twice.add(key)
                    break
                with lock:
                    refused[key] = answer.decode(errors="replace")
                time.sleep(0.2)  # AE: not stored, send again later
            except (OSError, ConnectionError):
                if sock:
                    sock.close()
                sock = None
                time.sleep(0.2)
    if sock:
        sock.close()


def killer():
    global listener
    done = 0
    while done < kills and not stop_killing.is_set():
        time.sleep(random.uniform(0.5, 3.0))
        if random.random() < 0.6:
            with lock:
                orvane.send_signal(signal.SIGKILL)
                orvane.wait()
                time.sleep(random.uniform(0.1, 1.5))
                start_orvane()  # kills leftover listeners and starts its own
        else:
            for pid in pids("orvlisten"):
                os.kill(pid, signal.SIGKILL)
            time.sleep(random.uniform(0.1, 1.0))
            if listener:
                listener.wait()
            # Orvane starts its listener only when it starts: the soak starts one like it.
            listener = subprocess.Popen([f"{root}/orvlisten", str(hl7_port), f"{root}/HL7/"], cwd=root, env=env)
        done += 1
    print(f"  {done} kills", flush=True)


start_orvane()
deadline = time.time() + 30
while not os.path.isdir(f"{root}/HL7") or not pids("orvlisten"):
    if time.time() > deadline:
        sys.exit("Orvane did not start its listener")
    time.sleep(0.1)
time.sleep(1)

keys = [f"S{c:02d}{i:06d}" for c in range(connections) for i in range(total // connections)]
t0 = time.time()
threads = [threading.Thread(target=sender, args=(keys[c::connections],)) for c in range(connections)]
kill_thread = threading.Thread(target=killer)
kill_thread.start()
for t in threads:
    t.start()
for t in threads:
    t.join()
stop_killing.set()
kill_thread.join()
print(f"  {len(acked)} of {len(keys)} messages acknowledged in {time.time() - t0:.1f} s", flush=True)

# Let the intake finish: everything out of HL7/ and job/.
deadline = time.time() + 600
while time.time() < deadline:
    waiting = glob.glob(f"{root}/HL7/*.hl7") + glob.glob(f"{root}/HL7/converted/*") + glob.glob(f"{root}/job/*.txt")
    if not waiting:
        break
    time.sleep(0.5)
time.sleep(1)
orvane.send_signal(signal.SIGKILL)
orvane.wait()
for pid in pids("orvlisten") + pids("orvfind"):
    os.kill(pid, signal.SIGKILL)

db = sqlite3.connect(f"{root}/Portico/database/Orvdb.mdb", timeout=10)
in_table = {}
for (acc,) in db.execute("SELECT AccessionN FROM DICOMWorkList"):
    in_table[acc] = in_table.get(acc, 0) + 1
logs = "".join(open(f, encoding="utf-8", errors="replace").read() for f in glob.glob(f"{root}/log/Jobs_*.log"))
in_fail, reasons = {}, {}
for f in glob.glob(f"{root}/fail/*.txt"):
    acc = ""
    for line in open(f, encoding="utf-8", errors="replace"):
        if line.lower().startswith("00080050="):
            acc = line.split("=", 1)[1].strip()
    in_fail[acc] = in_fail.get(acc, 0) + 1
    name = os.path.basename(f)
    reasons[acc] = [l for l in logs.splitlines() if "ERROR" in l and name.split("_")[0].split(".")[0] in l]

lost, doubled, resent_doubled, failed_without_reason = [], [], [], []
for key in sorted(acked):
    n = in_table.get(key, 0) + in_fail.get(key, 0)
    if n == 0:
        lost.append(key)
    elif n > 1:
        (resent_doubled if key in sent_twice else doubled).append(key)
    if in_fail.get(key) and not reasons.get(key):
        failed_without_reason.append(key)
waiting = glob.glob(f"{root}/HL7/*.hl7") + glob.glob(f"{root}/job/*.txt")
print(f"Soak: {len(keys)} messages, {connections} connections, {kills} kills of Orvane or orvlisten")
print(f"  rows {sum(in_table.values())}, in fail/ {sum(in_fail.values())}, still waiting {len(waiting)}")
print(f"  acknowledged but lost:            {len(lost)} {lost[:10]}")
print(f"  acknowledged and there twice:     {len(doubled)} {doubled[:10]}")
print(f"  sent again after a lost answer and stored twice (at-least-once delivery): {len(resent_doubled)}")
print(f"  in fail/ without a reason logged: {len(failed_without_reason)} {failed_without_reason[:10]}")
print(f"  refusals seen by senders:         {len(refused)}")
print(f"  program folder kept for a look:   {root}")
sys.exit(1 if lost or doubled or failed_without_reason or waiting else 0)
