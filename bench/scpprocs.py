"""The worklist SCP's processes as the kernel shows them: the listening process and its children
(one per association, and the database preparation just after the start). Memory is counted as
PSS, so the pages the children share with the listening process count once."""
import os
import threading
import time


def children(pid):
    out = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                out += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return out


def threads(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


def kb(pid, key, source="status"):
    """A "Key: N kB" figure of /proc/PID/status or /proc/PID/smaps_rollup; 0 when gone."""
    try:
        with open("/proc/%d/%s" % (pid, source)) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def total_pss_kb(pid):
    return sum(kb(p, "Pss", "smaps_rollup") for p in [pid] + children(pid))


def private_kb(pid):
    return kb(pid, "Private_Clean", "smaps_rollup") + kb(pid, "Private_Dirty", "smaps_rollup")


class Peak(threading.Thread):
    """Samples, every 20 ms until stopped, the SCP's memory: the largest total (PSS of all its
    processes), the largest private memory of one association's process and the most processes."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.total_kb, self.child_private_kb, self.processes = pid, 0, 0, 0
        self._done = threading.Event()
        self.start()

    def run(self):
        while not self._done.is_set():
            kids = children(self.pid)
            self.processes = max(self.processes, 1 + len(kids))
            self.total_kb = max(self.total_kb, total_pss_kb(self.pid))
            for k in kids:
                self.child_private_kb = max(self.child_private_kb, private_kb(k))
            time.sleep(0.02)

    def stop(self):
        self._done.set()
        self.join()
        return self
