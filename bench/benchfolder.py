"""What the benchmarks share: free loopback ports, settings keys in a copied program folder, percentiles."""
import os, socket, time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port, tries=250):
    """Until something listens on the loopback `port`, 20 ms between tries."""
    for _ in range(tries):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


def set_key(path, section, key, value):
    lines = open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []
    out, in_sec, done = [], False, False
    for l in lines:
        if l.strip().startswith("["):
            if in_sec and not done:
                out.append(f"{key}={value}")
                done = True
            in_sec = l.strip()[1:-1].lower() == section.lower()
        elif in_sec and l.split("=")[0].strip().lower() == key.lower():
            l, done = f"{key}={value}", True
        out.append(l)
    if not done:
        if not in_sec:
            out.append(f"[{section}]")
        out.append(f"{key}={value}")
    open(path, "w", encoding="utf-8", newline="\r\n").write("\n".join(out) + "\n")


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]
