#pragma once
// A real ORM^O01 new-order message as the listener stores it, and a definition file whose lines
// map its fields, for the conversion and loop tests.
#include <QString>
#include <QStringList>

namespace orv::testing {

// Fields 1..n of a segment, joined after its name.
inline QString segment(const QString& name, const QStringList& fields) {
    return name + QLatin1Char('|') + fields.join(QLatin1Char('|')) + QLatin1Char('\r');
}

inline QString ormMessage(const QString& patientName = QStringLiteral("MUSTERMANN^ERIKA^M"),
                          const QString& obr13 = QString()) {
    QStringList obr(24);
    obr[12] = obr13;
    obr[0] = "1";
    obr[1] = "ORD1001";
    obr[2] = "FIL2002";
    obr[3] = "CTHEAD^CT HEAD WITHOUT CONTRAST";
    obr[6] = "20240516093000";
    obr[15] = "5678^REFER^ANNA";
    obr[17] = "ACC778899";
    obr[18] = "RP1001";
    obr[19] = "SPS1001";
    obr[23] = "CT";
    return QStringLiteral("\x0B") +
           segment("MSH", {"^~\\&", "RIS", "HOSP", "ORVANE", "SITE", "20240515070000", "", "ORM^O01",
                           "MSG00001", "P", "2.3"}) +
           segment("PID", {"1", "", "PAT123^^^HOSP^MR", "OLD77", patientName, "", "19650812", "F"}) +
           segment("PV1", {"1", "O", "RAD^^^HOSP", "", "", "", "1234^WHO^JOHN", "5678^REFER^ANNA"}) +
           segment("ORC", {"NW", "ORD1001", "FIL2002", "", "SC", "", "^^^20240516093000^^R"}) +
           segment("OBR", obr) + QStringLiteral("\x1C\r");
}

// The order message with another order control code (ORC-1; nullptr: without ORC segment), with
// or without its OBR, and with another accession number (OBR-18) and start (OBR-7). Its control ID
// (MSH-10) is made of its control code and start, "XO140000", as a sender gives each message its
// own: a message applied already, control ID and all, changes nothing.
inline QString orderMessage(const char* control, bool withObr = true,
                            const QString& accession = QStringLiteral("ACC778899"),
                            const QString& start = QStringLiteral("20240516093000"),
                            const QString& patientName = QStringLiteral("MUSTERMANN^ERIKA^M")) {
    QStringList kept;
    QString message = ormMessage(patientName);
    message.replace(QStringLiteral("|MSG00001|"),
                    QStringLiteral("|%1%2|").arg(QLatin1String(control ? control : "NO"), start.mid(8)));
    for (QString seg : message.split(QLatin1Char('\r'))) {
        if (seg.startsWith(QLatin1String("ORC|"))) {
            if (!control) continue;
            seg = QStringLiteral("ORC|") + QString::fromLatin1(control) + seg.mid(6);
        }
        if (seg.startsWith(QLatin1String("OBR|"))) {
            if (!withObr) continue;
            QStringList fields = seg.split(QLatin1Char('|'));
            fields[7] = start;
            fields[18] = accession;
            seg = fields.join(QLatin1Char('|'));
        }
        kept.append(seg);
    }
    return kept.join(QLatin1Char('\r'));
}

// The message with field `field` of every `name` segment set to `value` (fields added as needed).
inline QString withField(const QString& message, const QString& name, int field, const QString& value) {
    QStringList segments = message.split(QLatin1Char('\r'));
    for (QString& seg : segments) {
        const qsizetype start = seg.startsWith(QLatin1Char('\x0B')) ? 1 : 0;
        if (seg.mid(start, name.size() + 1) != name + QLatin1Char('|')) continue;
        QStringList fields = seg.mid(start).split(QLatin1Char('|'));
        while (fields.size() <= field)
            fields.append(QString());
        fields[field] = value;
        seg = seg.left(start) + fields.join(QLatin1Char('|'));
    }
    return segments.join(QLatin1Char('\r'));
}

// The message without placer and filler order numbers (ORC-2, ORC-3, OBR-2, OBR-3): its orders
// can be found again by accession number only.
inline QString withoutOrderNumbers(const QString& message) {
    QString text = message;
    for (const char* segment : {"ORC", "OBR"})
        for (int field : {2, 3})
            text = withField(text, QLatin1String(segment), field, QString());
    return text;
}

// A definition file as the database definition generation writes it for the delivered fields.
inline QByteArray definitionFile() {
    const char* rows[][4] = {
        {"0x0020, 0x000d", "StudyInstanceUID", "DT_UI", "---"},
        {"0x0008, 0x0050", "AccessionNumber", "DT_STR", "OBR.18"},
        {"0x0008, 0x0090", "ReferringPhysician", "DT_STR", "PV1.8"},
        {"0x0010, 0x0010", "PatientName", "DT_STR", "PID.5"},
        {"0x0010, 0x0020", "PatientID", "DT_STR", "PID.3.1"},
        {"0x0010, 0x0030", "PatientBirthDate", "DT_DATE", "PID.7.DATE"},
        {"0x0010, 0x0040", "PatientSex", "DT_STR", "PID.8"},
        {"0x0010, 0x1000", "OtherPatientIDs", "DT_STR", "PID.4.1"},
        {"0x0032, 0x1060", "ReqProcDescription", "DT_STR", "OBR.4.2"},
        {"0x0040, 0x0100", "--------SchedProcStepSeq", "DT_STARTSEQUENCE", "---"},
        {"0x0008, 0x0060", "Modality", "DT_STR", "OBR.24"},
        {"0x0040, 0x0002", "StartDate", "DT_DATE", "OBR.7.DATE"},
        {"0x0040, 0x0003", "StartTime", "DT_TIME", "OBR.7.TIME"},
        {"0x0040, 0x0009", "SchedPSID", "DT_STR", "OBR.20"},
        {"0xfffe, 0xe0dd", "--------EndSchedProcStep", "DT_ENDSEQUENCE", "---"},
        {"0x0040, 0x1003", "ReqProcPriority", "DT_STR", "ORC.7.6"},
    };
    QByteArray text = "*WorkList*\r\n{\r\n{ 0x0020, 0x2222, \"WLID\", 32, SQL_C_CHAR, DT_STR, \"---\" },\r\n";
    const int n = int(std::size(rows));
    for (int i = 0; i < n; ++i)
        text += QByteArray("{ ") + rows[i][0] + ", \"" + rows[i][1] + "\", 64, SQL_C_CHAR, " + rows[i][2] +
                ", \"" + rows[i][3] + (i + 1 < n ? "\" },\r\n" : "\" }\r\n");
    return text + "}\r\n";
}

} // namespace orv::testing
