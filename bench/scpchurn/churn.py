"""Association churn against the worklist SCP; see run.sh."""
import argparse, os, re, socket, sqlite3, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import scpprocs  # noqa: E402

DRIVERS = ["/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
           "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def service_folder(folder, port, dicom_sql):
    with open(dicom_sql, "rb") as src, open(os.path.join(folder, "dicom.sql"), "wb") as dst:
        dst.write(src.read())
    with open(os.path.join(folder, "dicom.ini"), "w") as f:
        f.write("[sscscp]\nMyACRNema= ORVANE\nTCPPort= %d\nWorkListReturnsISO_IR_100= 1\n" % port)
    driver = next((d for d in DRIVERS if os.path.exists(d)), "libsqlite3odbc.so")
    with open(os.path.join(folder, "odbcinst.ini"), "w") as f:
        f.write("[SQLite3]\nDriver=%s\n" % driver)
    with open(os.path.join(folder, "odbc.ini"), "w") as f:
        f.write("[ODBC Data Sources]\nORVANDB=SQLite3\n\n[ORVANDB]\nDriver=SQLite3\nDatabase=%s\n"
                % os.path.join(folder, "Orvdb.mdb"))


def cpu_seconds(pid):
    """CPU time of the SCP: its own and that of its ended (waited-for) child processes."""
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        return sum(int(f) for f in fields[11:15]) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def snapshot(pid):
    kids = scpprocs.children(pid)
    return {"cpu": cpu_seconds(pid), "threads": scpprocs.threads(pid), "processes": 1 + len(kids),
            "rss": scpprocs.kb(pid, "VmRSS"), "total": scpprocs.total_pss_kb(pid),
            "fds": len(os.listdir("/proc/%d/fd" % pid)) if os.path.exists("/proc/%d/fd" % pid) else 0}


def idle(pid, seconds=30):
    """Waits until the SCP has no association left (processes, or threads beyond the idle ones)."""
    start = time.time()
    while time.time() - start < seconds:
        if not scpprocs.children(pid):
            return True
        time.sleep(0.1)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("associations", nargs="?", type=int, default=20000)
    ap.add_argument("clients", nargs="?", type=int, default=8)
    ap.add_argument("--orvfind", required=True)
    ap.add_argument("--churnscu", required=True)
    ap.add_argument("--dicom-sql", required=True)
    ap.add_argument("--kinds", help="churnscu's --kinds, e.g. echo or echo,find (default: every kind)")
    a = ap.parse_args()
    a.orvfind, a.churnscu = os.path.abspath(a.orvfind), os.path.abspath(a.churnscu)
    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        service_folder(folder, port, a.dicom_sql)
        env = dict(os.environ, ODBCSYSINI=folder)
        subprocess.run([a.orvfind, "-r"], cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL)
        db = sqlite3.connect(os.path.join(folder, "Orvdb.mdb"))
        db.execute("INSERT INTO DICOMWorkList (WLID, PatientNam, PatientID, Modality) "
                   "VALUES ('1', 'DOE^JOHN', 'P1', 'CT')")
        db.commit()
        db.close()
        log = os.path.join(folder, "scp.log")
        scp = subprocess.Popen([a.orvfind, '-^"%s"' % log], cwd=folder, env=env)
        for _ in range(100):
            if subprocess.run(["echoscu", "-aec", "ORVANE", "127.0.0.1", str(port)],
                              capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            sys.exit("the SCP does not answer")
        for _ in range(100):
            text = open(log, encoding="utf-8", errors="replace").read()
            if "Database indexes ready" in text or "Database not prepared" in text:
                break
            time.sleep(0.1)
        idle(scp.pid)
        time.sleep(0.5)
        before = snapshot(scp.pid)
        peak = scpprocs.Peak(scp.pid)
        kinds = ["--kinds", a.kinds] if a.kinds else []
        r = subprocess.run([a.churnscu, "--clients", str(a.clients), "--associations", str(a.associations)] + kinds
                           + ["127.0.0.1", str(port)], capture_output=True, text=True)
        peak.stop()
        alive = scp.poll() is None
        back = alive and idle(scp.pid)
        time.sleep(0.5)
        after = snapshot(scp.pid) if alive else None
        echo_after = subprocess.run(["echoscu", "-aec", "ORVANE", "127.0.0.1", str(port)],
                                    capture_output=True).returncode == 0 if alive else False
        if alive:
            scp.kill()
        scp.wait()
        text = open(log, encoding="utf-8", errors="replace").read()

    print("orvfind: %s" % a.orvfind)
    print(r.stdout.rstrip())
    if r.returncode not in (0, 1):
        print("churnscu failed: %s" % r.stderr.strip())
    print("crashes: listening process %s; association processes ended abnormally: %d"
          % ("alive" if alive else "ENDED (exit %s)" % scp.returncode, text.count("ended abnormally")))
    print("refusals logged: local limit %d, request not readable %d, not an association request %d"
          % (text.count("local limit exceeded"), text.count("association request not readable"),
             text.count("not an association request")))
    print("%-28s %8s %10s %10s %14s %6s" % ("", "threads", "processes", "RSS MB", "total PSS MB", "fds"))
    for name, s in (("before", before), ("after", after)):
        if s:
            print("%-28s %8d %10d %10.1f %14.1f %6d" % (name, s["threads"], s["processes"], s["rss"] / 1024,
                                                        s["total"] / 1024, s["fds"]))
    print("%-28s %8s %10d %10s %14.1f" % ("peak during the churn", "", peak.processes, "",
                                          peak.total_kb / 1024))
    print("largest association process: %.1f MB private" % (peak.child_private_kb / 1024))
    if after:
        print("SCP CPU time: %.1f s, %.2f ms per association" % (after["cpu"] - before["cpu"],
                                                                (after["cpu"] - before["cpu"]) * 1000 / a.associations))
    print("back to idle: %s; C-ECHO after: %s" % ("yes" if back and after and after["threads"] == before["threads"]
                                                  else "NO", "answered" if echo_after else "FAILED"))


if __name__ == "__main__":
    main()
