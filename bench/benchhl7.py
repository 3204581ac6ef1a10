"""What the intake benchmark and the soak both need: ORM^O01 messages in their MLLP frame, free
loopback ports, and keys set in the program folder's settings files."""
import os
import socket


def orm(control_id, order, accession, patient_id, patient_name, day, sent="20240515070000"):
    """An ORM^O01 in its MLLP frame: order `order` (placer number) of one CT HEAD at 09:30 on `day`
    (yyyymmdd) for the patient, with `accession`; MSH-7 is `sent`."""
    obr = [""] * 24
    obr[0], obr[1], obr[3], obr[6], obr[17], obr[23] = "1", order, "CT1^CT HEAD", day + "093000", accession, "CT"
    segs = [
        f"MSH|^~\\&|RIS|HOSP|ORV|SITE|{sent}||ORM^O01|{control_id}|P|2.3",
        f"PID|1||{patient_id}^^^HOSP||{patient_name}||19650812|F",
        "PV1|1|O|RAD||||1234^WHO^JOHN|5678^REFER^ANNA",
        f"ORC|NW|{order}||||^^^{day}093000^^R",
        "OBR|" + "|".join(obr),
    ]
    return "\x0b" + "\r".join(segs) + "\r\x1c\r"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def set_key(path, section, key, value):
    """Sets one key of a settings file as the programs read it (section and key without regard to
    case), appending the key or the section where missing."""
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
