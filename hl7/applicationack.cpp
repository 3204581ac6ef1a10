#include "hl7/applicationack.h"

#include "hl7/hl7.h"
#include "hl7/hl7values.h"
#include "hl7/ordercontrol.h"

#include <QRegularExpression>
#include <QStringList>

namespace orv {
namespace {

// SegmentFields indexes of MSH: its field separator is not counted, so MSH-n is index n - 1.
constexpr int kMsh3 = 2, kMsh4 = 3, kMsh5 = 4, kMsh6 = 5, kMsh9 = 8, kMsh10 = 9, kMsh11 = 10, kMsh12 = 11,
              kMsh16 = 15;

// A field of the received header as it goes back: its components as sent, without characters
// that could end a field or a segment.
QString echoed(const QString& value) {
    QString out;
    for (const QChar c : value)
        if (c.unicode() >= 0x20 && c != u'|' && c != u'\x7f') out += c;
    return out.trimmed();
}

// ORC-1 of the answer (HL7 table 0119) to an order control code.
QString answerCode(const QString& control, bool applied) {
    struct Answer {
        const char* control;
        const char* done;
        const char* refused;
    };
    static constexpr Answer kAnswers[] = {
        {"CA", "CR", "UC"}, // cancelled as requested / unable to cancel
        {"DC", "DR", "UD"}, // discontinued as requested / unable to discontinue
        {"XO", "XR", "UX"}, // changed as requested / unable to change
    };
    for (const Answer& a : kAnswers)
        if (control == QLatin1String(a.control)) return QLatin1String(applied ? a.done : a.refused);
    return applied ? QStringLiteral("OK") : QStringLiteral("UA"); // accepted / unable to accept
}

// The segments of an order group named `name`, as they stand in its text.
QStringList segmentsNamed(const QString& orderText, const QString& name) {
    QStringList found;
    const QString body = orderText.mid(1).section(QChar(0x1C), 0, 0);
    for (const QString& segment :
         body.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
        if (segment.section(u'|', 0, 0) == name) found.append(segment);
    return found;
}

// The response group of one order: its ORC with the answer, then its OBR (and for ORI, whose
// order group needs them, its IPC) as sent. ORI's order group needs an OBR: an order without one
// (a cancel by ORC alone) has none in ORI.
QStringList orderSegments(const OrderGroup& group, const OrderOutcome& outcome, bool imaging) {
    const QString control = ReferenceValue(QStringLiteral("ORC.1"), group.text);
    const QStringList orcs = segmentsNamed(group.text, QStringLiteral("ORC"));
    const QStringList obrs = segmentsNamed(group.text, QStringLiteral("OBR"));
    if (imaging && obrs.isEmpty()) return {};
    QStringList orc =
        orcs.isEmpty() ? QStringList{QStringLiteral("ORC"), QString()} : orcs.first().split(u'|');
    if (orc.size() < 2) orc.append(QString());
    orc[1] = answerCode(control, outcome.applied);
    if (orcs.isEmpty() && !obrs.isEmpty()) {
        // No ORC was sent: the answer names the order by the OBR's numbers.
        const QStringList obr = obrs.first().split(u'|');
        orc << obr.value(2) << obr.value(3);
    }
    QStringList segments{orc.join(u'|')};
    segments += obrs;
    if (imaging) segments += segmentsNamed(group.text, QStringLiteral("IPC"));
    return segments;
}

} // namespace

bool wantsApplicationAcknowledgement(const QString& messageText, bool everyOrderApplied) {
    const QString when = SegmentFields(QStringLiteral("MSH"), messageText).value(kMsh16).trimmed();
    if (when == u"AL") return true;
    if (when == u"ER") return !everyOrderApplied;
    if (when == u"SU") return everyOrderApplied;
    return false;
}

QString applicationAcknowledgement(const QString& messageText, const QList<OrderOutcome>& outcomes,
                                   const QString& controlId, const QDateTime& now) {
    const QStringList msh = SegmentFields(QStringLiteral("MSH"), messageText);
    const auto field = [&](int index) { return echoed(msh.value(index)); };
    const bool imaging = ComponentOf(msh.value(kMsh9), 1).trimmed() == u"OMI";
    const QString application = field(kMsh5).isEmpty() ? QStringLiteral("RECEIVER") : field(kMsh5);
    const QString facility = field(kMsh6).isEmpty() ? QStringLiteral("Orvane") : field(kMsh6);

    const OrderOutcome* refused = nullptr;
    int refusedPlace = 0;
    for (int i = 0; i < outcomes.size() && !refused; ++i)
        if (!outcomes[i].applied) {
            refused = &outcomes[i];
            refusedPlace = i + 1;
        }
    QString msa = QStringLiteral("MSA|") + (refused ? QStringLiteral("AR") : QStringLiteral("AA")) + u'|' +
                  field(kMsh10);
    if (refused) {
        QString reason = refused->reason;
        if (outcomes.size() > 1)
            reason += QStringLiteral(" (order %1 of %2)").arg(refusedPlace).arg(outcomes.size());
        msa += u'|' + encodeHl7Escapes(reason);
    }

    QStringList segments{
        QStringLiteral("MSH|^~\\&|%1|%2|%3|%4|%5||%6|%7|%8|%9|||AL|NE")
            .arg(application, facility, field(kMsh3), field(kMsh4),
                 now.toString(QStringLiteral("yyyyMMddHHmmss")),
                 imaging ? QStringLiteral("ORI^O24^ORI_O24") : QStringLiteral("ORR^O02"), controlId,
                 field(kMsh11), field(kMsh12)),
        msa,
    };
    if (refused) segments.append(QString::fromLatin1(errSegment(refused->error)).chopped(1));
    const QList<OrderGroup> groups = orderGroups(messageText);
    for (qsizetype i = 0; i < groups.size() && i < outcomes.size(); ++i)
        segments += orderSegments(groups[i], outcomes[i], imaging);

    bool ascii = true;
    for (const QString& segment : std::as_const(segments))
        for (const QChar c : segment)
            ascii = ascii && c.unicode() < 0x80;
    // The answer goes out as UTF-8, and says so (MSH-18) where it matters.
    if (!ascii) segments[0] += QStringLiteral("||UNICODE UTF-8");
    return QChar(0x0B) + segments.join(u'\r') + QStringLiteral("\r\x1C\r");
}

QString acknowledgementCode(const QByteArray& frame) {
    const QString text = QString::fromLatin1(frame);
    for (const QString& segment :
         text.split(QRegularExpression(QStringLiteral("[\r\n\x0B\x1C]+")), Qt::SkipEmptyParts))
        if (segment.startsWith(QLatin1String("MSA|"))) return segment.section(u'|', 1, 1).trimmed();
    return {};
}

} // namespace orv
