#pragma once
// What the listener makes of one received frame, and the acknowledgement it sends back.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace orv {

struct ReceivedMessage {
    // The frame as text: decoded by the message's own character set (MSH-18) when it names
    // one we know, else as UTF-8 when the bytes are valid UTF-8, else as Windows-1252.
    QString text;
    // MSH-10 exactly as the sender's bytes have it, to be echoed; none when the header ends
    // before it or no header is found.
    std::optional<QByteArray> controlId;
};

ReceivedMessage decodeReceived(const QByteArray& frame);

// MSA-1 of the acknowledgement: accepted; not stored, try again later; refused as it stands.
enum class AckCode { Accept, Error, Reject };

// The acknowledgement frame for one message, sent in one piece: 0x0B, the header
// "MSH|^~\&|RECEIVER|Orvane|||||ACK|<time>|P|2.2", "MSA|<code>|<control ID>" and, for a
// refusal, a short reason as MSA-3; segments end with a carriage return, the frame with 0x1C 0x0D.
QByteArray acknowledgement(AckCode code, const QByteArray& controlId, const QDateTime& now,
                           const QByteArray& reason = {});

} // namespace orv
