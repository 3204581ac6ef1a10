#include "listener/received.h"

#include "common/clock.h"
#include "common/hl7.h"
#include "common/text.h"

namespace orv {
namespace {

// HL7 table 0211 names; a first repetition names the character set of the whole message.
enum class Charset { Unnamed, Utf8, Latin1 };

Charset declaredCharset(const QStringList& header) {
    constexpr int kMsh18 = 17; // MSH's field separator is not counted
    if (header.size() <= kMsh18) return Charset::Unnamed;
    const QString name = header[kMsh18].section(u'~', 0, 0).trimmed();
    if (name == u"UNICODE UTF-8") return Charset::Utf8;
    if (name == u"8859/1") return Charset::Latin1;
    return Charset::Unnamed;
}

} // namespace

ReceivedMessage decodeReceived(const QByteArray& frame) {
    // The separators are ASCII and no byte of a UTF-8 or single-byte character is mistaken for
    // one, so the header can be read byte for byte before the character set is known; its fields
    // then hold the sender's bytes unchanged.
    const QStringList header = SegmentFields(QStringLiteral("MSH"), QString::fromLatin1(frame));
    ReceivedMessage message;
    constexpr int kMsh10 = 9;
    if (header.size() > kMsh10) message.controlId = header[kMsh10].toLatin1();
    if (declaredCharset(header) == Charset::Latin1)
        message.text = QString::fromLatin1(frame);
    else
        // Also where UTF-8 is declared but the bytes are not: better the sender's bytes one to
        // one than replacement marks.
        message.text = isValidUtf8(frame) ? QString::fromUtf8(frame) : decodeWindows1252(frame);
    return message;
}

QByteArray acknowledgement(AckCode code, const QByteArray& controlId, const QDateTime& now,
                           const QByteArray& reason) {
    const char* msa1 = code == AckCode::Accept ? "AA" : code == AckCode::Error ? "AE" : "AR";
    QByteArray ack;
    ack += '\x0B';
    ack += "MSH|^~\\&|RECEIVER|Orvane|||||ACK|";
    ack += formatDateTime(QStringLiteral("yyyymmddhhmmss"), now).toLatin1();
    ack += "|P|2.2\r";
    ack += "MSA|";
    ack += msa1;
    ack += '|';
    ack += controlId;
    if (!reason.isEmpty()) {
        ack += '|';
        ack += reason;
    }
    ack += "\r\x1C\r";
    return ack;
}

} // namespace orv
