/*
 * Decides from a received message alone whether the listener stores it, treats it as training,
 * refuses it or leaves it unanswered. The header checks come first and use the already parsed MSH;
 * then the text is split into segments for the PID and ORC checks, and after that the orders and
 * their identifiers go through the same functions the conversion uses. The first failing check
 * returns at once, so a sender learns one reason at a time and later checks may rely on what
 * earlier ones established. Nothing is kept between calls.
 */
#include "listener/screening.h"

#include "hl7/hl7.h"
#include "hl7/ordercontrol.h"

#include <QRegularExpression>
#include <QStringList>

namespace orv {
namespace {

Screening refuse(QByteArray reason, int code, ErrorLocation at) {
    return {Verdict::Refuse, std::move(reason), Hl7Error{code, std::move(at)}};
}

// The message's segments without their ends, blank ones left out; the start byte and the end
// block are no part of them.
QStringList segmentsOf(const QString& text) {
    // Bytes after the first 0x1C are dropped too, not only the end block itself. A CR LF pair
    // splits into a segment and an empty piece, which the blank test below removes.
    QString body = text.startsWith(QChar(0x0B)) ? text.mid(1) : text;
    const qsizetype end = body.indexOf(QChar(0x1C));
    if (end >= 0) body.truncate(end);
    static const QRegularExpression kSegmentEnd(QStringLiteral("[\\r\\n]"));
    QStringList segments;
    for (const QString& s : body.split(kSegmentEnd))
        if (!s.trimmed().isEmpty()) segments << s;
    return segments;
}

QString idOf(const QString& segment) {
    return segment.section(u'|', 0, 0);
}

// A name is there when a repetition of PID-5 names someone, as the conversion chooses it.
bool isNameGiven(const QString& name) {
    return patientNameRepetition(name.split(u'~')) >= 0;
}

} // namespace

Screening screenMessage(const ReceivedMessage& message, const Hl7Mapping& mapping,
                        const PatientIdRule& patientIds) {
    const MessageHeader& h = message.header;
    // This has to precede the other header checks: an acknowledgement without a control ID would
    // otherwise be refused, and so answered.
    if (h.found && h.messageCode() == "ACK")
        return {Verdict::NoAnswer, "An acknowledgement (" + h.messageType + ") is never answered", {}};
    if (!h.found) return refuse("No message header (MSH)", kSegmentSequenceError, {});
    if (!h.first)
        return refuse("Segments before the message header (MSH)", kSegmentSequenceError, {"MSH", 1, 0, 0});
    if (!h.controlId || h.controlId->trimmed().isEmpty())
        return refuse("No message control ID", kRequiredFieldMissing, {"MSH", 1, 10, 0});

    const QByteArray code = h.messageCode().trimmed();
    const QByteArray trigger = h.triggerEvent().trimmed();
    if (code.isEmpty()) return refuse("No message type", kRequiredFieldMissing, {"MSH", 1, 9, 0});
    if (code != "ORM" && code != "OMI")
        return refuse("Message type " + h.messageType + " is not an order: only ORM^O01 and OMI^O23 are",
                      kUnsupportedMessageType, {"MSH", 1, 9, 1});
    // Only ORM may leave the trigger out: "ORM" passes, "OMI" alone does not. ORM^O02 gets past
    // the type check above and fails here, with the error placed at component 2 instead of 1.
    if (!(code == "ORM" && (trigger == "O01" || trigger.isEmpty())) && !(code == "OMI" && trigger == "O23"))
        return refuse("Message type " + h.messageType + " is not an order: only ORM^O01 and OMI^O23 are",
                      kUnsupportedEventCode, {"MSH", 1, 9, 2});

    // Only the first component counts, so "T^X" is read as T. An empty field passes and is handled
    // as a live order.
    const QByteArray processing = h.processingId.split('^').first().trimmed();
    if (!processing.isEmpty() && processing != "P" && processing != "T" && processing != "D")
        return refuse("Processing ID " + h.processingId + " is none of P, T and D", kUnsupportedProcessingId,
                      {"MSH", 1, 11, 0});

    const QStringList segments = segmentsOf(message.text);
    bool patient = false;
    int orc = 0;
    for (const QString& segment : segments) {
        const QString id = idOf(segment);
        if (id == u"PID" && !patient) {
            // Only the first PID is checked; later ones pass unread.
            patient = true;
            if (!isNameGiven(segment.section(u'|', 5, 5)))
                return refuse("No patient name (PID-5)", kRequiredFieldMissing, {"PID", 1, 5, 0});
        } else if (id == u"ORC") {
            // Counted so that the error names the right repetition: a bad code in the second ORC
            // is reported at {"ORC", 2, 1, 0}.
            ++orc;
            // The segment is wrapped as a message of its own, so the lookup reads this ORC and not
            // the first one of the whole message.
            const QString control = ReferenceValue(QStringLiteral("ORC.1"), QChar(0x0B) + segment + u'\r');
            if (orderControlOf(control) == OrderControl::Unknown)
                return refuse("Order control " + control.toUtf8() + " is not a worklist order: it acts on " +
                                  knownOrderControls().toLatin1(),
                              kTableValueNotFound, {"ORC", orc, 1, 0});
        }
    }
    if (!patient) return refuse("No patient (PID segment)", kSegmentSequenceError, {"PID", 1, 0, 0});
    // Each order as the intake will decide it: a change without its OBR, or a status that names no
    // order, would be set aside after the acknowledgement.
    bool accessionMapped = false;
    try {
        accessionMapped = accessionFromMessage(mapping);
    } catch (const Hl7ReferenceError&) {
        // The conversion reports a malformed reference.
    }
    for (const OrderGroup& order : orderGroups(message.text)) {
        // An empty action means that the order cannot be carried out, and one such order refuses
        // the whole message.
        const OrderDecision decision = decideOrder(order.text, accessionMapped, orderIdentityOf(order));
        if (!decision.action.isEmpty()) continue;
        const bool withoutObr = SegmentFields(QStringLiteral("OBR"), order.text).isEmpty();
        return withoutObr ? refuse(decision.refusal.toUtf8(), kSegmentSequenceError, {"OBR", 1, 0, 0})
                          : refuse(decision.refusal.toUtf8(), kRequiredFieldMissing, {});
    }
    ValueContext context;
    context.charset = messageCharset(message.text);
    context.patientIds = patientIds;
    // Both results are computed before the loop starts; the Patient ID's refusal is reported first
    // when both fail.
    for (const MessageRefusal& refusal : {patientIdRefusal(message.text, mapping, context),
                                          identifierRefusal(message.text, mapping, context)})
        if (!refusal.isEmpty())
            return refuse(refusal.reason.toUtf8(), refusal.error.code, refusal.error.location);

    // Tested last, so a training message has to pass the same checks as a live one and is refused
    // for the same faults.
    if (processing == "T" || processing == "D")
        return {Verdict::Training, "Training message (processing ID " + processing + ")", {}};
    return {};
}

} // namespace orv
