#pragma once
// Order messages as current radiology interfaces send them, for the value conversion tests: an
// OMI^O23 of HL7 2.5.1 (identifiers, step and station in IPC, time and priority in TQ1) and an
// ORM^O01 of HL7 2.3.1 with escapes, accents, a five-component name and doctors with IDs.
#include "intake/tests/ormmessage.h"

#include <QString>
#include <QStringList>

namespace orv::testing {

// Fields numbered from 1; the rest empty.
inline QString numbered(const QString& name, const QList<std::pair<int, QString>>& fields) {
    int last = 0;
    for (const auto& f : fields)
        last = std::max(last, f.first);
    QStringList list(last);
    for (const auto& [n, value] : fields)
        list[n - 1] = value;
    return segment(name, list);
}

// One scheduled procedure step (IPC) beyond the order's first.
struct OmiStep {
    QString accession;
    QString stepId;   // IPC-4
    QString modality; // IPC-5.1
    QString protocol; // IPC-6
    QString station;  // IPC-7
    QString stationAe; // IPC-9
};

struct OmiOrder {
    QString control = QStringLiteral("NW");
    QString start = QStringLiteral("20261217083000");           // TQ1-7
    QString priority = QStringLiteral("A^ASAP^HL70078");        // TQ1-9
    QString procedure = QStringLiteral("MRKN^MR KNIE LINKS^L"); // OBR-4
    bool withIpc = true;
    QString accession = QStringLiteral("ACC-OMI-1");
    QString protocol = QStringLiteral("PROT7^Knie Routine^99ORV"); // IPC-6
    QString station = QStringLiteral("MR1");                       // IPC-7
    QString stationAe = QStringLiteral("MRAE1");                   // IPC-9
    QString charset = QStringLiteral("UNICODE UTF-8");
    QString patientName = QStringLiteral("D\u00DCRR^\u00C9MILE");
    QString controlId = QStringLiteral("OMI00001");
    QString placer = QStringLiteral("ORD-OMI"); // ORC-2, OBR-2
    QString filler = QStringLiteral("FIL-OMI"); // ORC-3, OBR-3
    QString studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.77"); // IPC-3
    QString stepId = QStringLiteral("SPS-OMI");                         // IPC-4
    QList<OmiStep> moreSteps; // IPC segments after the first, of the same requested procedure
};

// The order's message with another control code that names one of its steps alone (its IPC).
inline OmiOrder stepMessage(const QString& control, const QString& controlId, const QString& accession,
                            const QString& stepId) {
    OmiOrder o;
    o.control = control;
    o.controlId = controlId;
    o.accession = accession;
    o.stepId = stepId;
    return o;
}

inline QString ipcSegment(const OmiOrder& o, const OmiStep& step) {
    return numbered("IPC", {{1, step.accession + "^RIS"},
                            {2, "RP-OMI"},
                            {3, o.studyUid},
                            {4, step.stepId},
                            {5, step.modality + "^^DCM"},
                            {6, step.protocol},
                            {7, step.station},
                            {8, "ROOM3^Raum 3"},
                            {9, step.stationAe}});
}

inline QString omiMessage(const OmiOrder& o = {}) {
    QString moreSteps;
    for (const OmiStep& step : o.moreSteps)
        moreSteps += ipcSegment(o, step);
    return QStringLiteral("\x0B") +
           numbered("MSH", {{1, "^~\\&"},
                            {2, "RIS"},
                            {3, "HOSP"},
                            {4, "ORVANE"},
                            {5, "SITE"},
                            {6, "20261215120000"},
                            {8, "OMI^O23^OMI_O23"},
                            {9, o.controlId},
                            {10, "P"},
                            {11, "2.5.1"},
                            {17, o.charset}}) +
           numbered("PID",
                    {{1, "1"}, {3, "PAT-OMI^^^HOSP^MR"}, {5, o.patientName}, {7, "19700101"}, {8, "M"}}) +
           numbered("PV1", {{1, "1"}, {2, "O"}, {8, "991^HOUSE^GREGORY^^^DR"}}) +
           numbered("ORC", {{1, o.control}, {2, o.placer}, {3, o.filler}}) +
           numbered("TQ1", {{1, "1"}, {7, o.start}, {9, o.priority}}) +
           numbered("OBR", {{1, "1"}, {2, o.placer}, {3, o.filler}, {4, o.procedure}, {24, "MR"}}) +
           (o.withIpc ? numbered("IPC", {{1, o.accession + "^RIS"},
                                         {2, "RP-OMI"},
                                         {3, o.studyUid},
                                         {4, o.stepId},
                                         {5, "MR^Magnetic Resonance^DCM"},
                                         {6, o.protocol},
                                         {7, o.station},
                                         {8, "ROOM3^Raum 3"},
                                         {9, o.stationAe}})
                      : QString()) +
           moreSteps +
           QStringLiteral("\x1C\r");
}

} // namespace orv::testing
