#include "listener/received.h"

#include "common/clock.h"
#include "common/text.h"
#include "hl7/hl7.h"

#include <QStringList>

namespace orv {
namespace {

// HL7 table 0211 names; a first repetition names the character set of the whole message.
enum class Charset { Unnamed, Utf8, Latin1 };

// SegmentFields indexes of MSH: its field separator is not counted, so MSH-n is index n - 1.
constexpr int kMsh3 = 2, kMsh4 = 3, kMsh9 = 8, kMsh10 = 9, kMsh11 = 10, kMsh12 = 11, kMsh15 = 14, kMsh16 = 15,
              kMsh18 = 17;

Charset declaredCharset(const QStringList& header) {
    if (header.size() <= kMsh18) return Charset::Unnamed;
    const QString name = header[kMsh18].section(u'~', 0, 0).trimmed();
    if (name == u"UNICODE UTF-8") return Charset::Utf8;
    if (name == u"8859/1") return Charset::Latin1;
    return Charset::Unnamed;
}

QByteArray fieldOf(const QStringList& fields, int index) {
    return index < fields.size() ? fields[index].toLatin1() : QByteArray();
}

QByteArray componentOf(const QByteArray& field, int n) {
    return ComponentOf(QString::fromLatin1(field), n).toLatin1();
}

// A received value as it goes back in the acknowledgement: without control characters, which
// could end a segment or the frame early.
QByteArray echoed(const QByteArray& value) {
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value)
        if (uchar(c) >= 0x20 && uchar(c) != 0x7F) out += c;
    return out;
}

// HL7's escape sequences for the delimiters of "^~\&" and "|", so a text stays one field.
QByteArray escapedText(const QByteArray& text) {
    QByteArray out;
    for (const char c : echoed(text)) {
        switch (c) {
        case '\\': out += "\\E\\"; break;
        case '|': out += "\\F\\"; break;
        case '^': out += "\\S\\"; break;
        case '&': out += "\\T\\"; break;
        case '~': out += "\\R\\"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

QByteArray MessageHeader::messageCode() const {
    return componentOf(messageType, 1);
}

QByteArray MessageHeader::triggerEvent() const {
    return componentOf(messageType, 2);
}

ReceivedMessage decodeReceived(const QByteArray& message) {
    // The separators are ASCII and no byte of a UTF-8 or single-byte character is mistaken for
    // one, so the header can be read byte for byte before the character set is known; its fields
    // then hold the sender's bytes unchanged.
    const QString bytes = QString::fromLatin1(message);
    const QStringList fields = SegmentFields(QStringLiteral("MSH"), bytes);
    ReceivedMessage received;
    MessageHeader& h = received.header;
    h.found = !fields.isEmpty();
    h.first = h.found && bytes.mid(1).startsWith(QLatin1String("MSH|"));
    h.sendingApplication = fieldOf(fields, kMsh3);
    h.sendingFacility = fieldOf(fields, kMsh4);
    h.messageType = fieldOf(fields, kMsh9);
    if (fields.size() > kMsh10) h.controlId = fields[kMsh10].toLatin1();
    h.processingId = fieldOf(fields, kMsh11);
    h.version = fieldOf(fields, kMsh12);
    h.acceptAckType = fieldOf(fields, kMsh15).trimmed();
    h.applicationAckType = fieldOf(fields, kMsh16).trimmed();
    if (declaredCharset(fields) == Charset::Latin1)
        received.text = bytes;
    else
        // Also where UTF-8 is declared but the bytes are not: better the sender's bytes one to
        // one than replacement marks.
        received.text = isValidUtf8(message) ? QString::fromUtf8(message) : decodeWindows1252(message);
    return received;
}

bool wantsAcknowledgement(const MessageHeader& received, AckCode code) {
    const QByteArray& when = received.acceptAckType;
    if (when == "NE") return false;
    if (when == "ER") return code != AckCode::Accept;
    if (when == "SU") return code == AckCode::Accept;
    return true;
}

QByteArray acknowledgement(const MessageHeader& received, const Answer& answer,
                           const QByteArray& ackControlId, const QDateTime& now) {
    const bool enhanced = received.enhancedMode();
    const char* msa1 = answer.code == AckCode::Accept  ? (enhanced ? "CA" : "AA")
                       : answer.code == AckCode::Error ? (enhanced ? "CE" : "AE")
                                                       : (enhanced ? "CR" : "AR");
    const QByteArray trigger = echoed(received.triggerEvent());
    QByteArray ack;
    ack += '\x0B';
    ack += "MSH|^~\\&|RECEIVER|Orvane|";
    ack += echoed(received.sendingApplication) + '|' + echoed(received.sendingFacility) + '|';
    ack += formatDateTime(QStringLiteral("yyyymmddhhnnss"), now).toLatin1();
    ack += trigger.isEmpty() ? QByteArray("||ACK|") : "||ACK^" + trigger + "^ACK|";
    ack += ackControlId + '|' + echoed(received.processingId) + '|' + echoed(received.version) + '\r';
    ack += "MSA|";
    ack += msa1;
    ack += '|' + echoed(received.controlId.value_or(QByteArray()));
    if (!answer.reason.isEmpty()) ack += '|' + escapedText(answer.reason);
    ack += '\r';
    if (answer.error) ack += errSegment(*answer.error);
    ack += "\x1C\r";
    return ack;
}

QByteArray acknowledgementControlId(const QDateTime& stamp) {
    return formatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), stamp.toUTC()).toLatin1();
}

} // namespace orv
