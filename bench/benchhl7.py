"""The ORM^O01 messages the intake benchmark and the soak send, in their MLLP frame (ports and
settings keys: benchfolder.py)."""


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
