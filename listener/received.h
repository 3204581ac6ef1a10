#pragma once
// What the listener makes of one received message, and the acknowledgement it sends back.
#include "hl7/hl7errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace orv {

// The header fields the listener answers from, each exactly as the sender's bytes have it.
struct MessageHeader {
    bool found = false;             // the message has an MSH segment
    bool first = false;             // … and it is the message's first segment
    QByteArray sendingApplication;  // MSH-3
    QByteArray sendingFacility;     // MSH-4
    QByteArray messageType;         // MSH-9, all its components
    std::optional<QByteArray> controlId; // MSH-10; none when the header ends before it
    QByteArray processingId;        // MSH-11
    QByteArray version;             // MSH-12
    QByteArray acceptAckType;       // MSH-15: when to send an accept acknowledgement
    QByteArray applicationAckType;  // MSH-16: when the application acknowledgement follows

    // Enhanced acknowledgement mode (HL7 v2.5 2.9.3): MSH-15 or MSH-16 given. Original mode otherwise.
    bool enhancedMode() const { return !acceptAckType.isEmpty() || !applicationAckType.isEmpty(); }

    QByteArray messageCode() const;  // MSH-9.1, "ORM"
    QByteArray triggerEvent() const; // MSH-9.2, "O01"
};

struct ReceivedMessage {
    // The message as text: decoded by its own character set (MSH-18) when it names one we know,
    // else as UTF-8 when the bytes are valid UTF-8, else as Windows-1252.
    QString text;
    MessageHeader header;
};

// One message, framed (start byte, segments, end block), as splitMessages gives it.
ReceivedMessage decodeReceived(const QByteArray& message);

// MSA-1 of the acknowledgement: accepted; not stored, try again later; refused as it stands. In
// enhanced mode (MSH-15 or MSH-16 set) the same three answers are the accept acknowledgements CA,
// CE, CR.
enum class AckCode { Accept, Error, Reject };

// What the listener answers to one message.
struct Answer {
    AckCode code = AckCode::Accept;
    QByteArray reason;           // plain text for MSA-3 and the log; empty for an acceptance
    std::optional<Hl7Error> error; // the ERR segment of a refusal
};

// Whether the sender asked for this answer: always in original mode; in enhanced mode as MSH-15
// says (AL always, NE never, ER only for CE and CR, SU only for CA; empty, or any other value, as
// AL).
bool wantsAcknowledgement(const MessageHeader& received, AckCode code);

// The acknowledgement frame for one message, sent in one piece:
//   0x0B
//   MSH|^~\&|RECEIVER|Orvane|<MSH-3>|<MSH-4>|<time>||ACK^<trigger>^ACK|<ackControlId>|<MSH-11>|<MSH-12>
//   MSA|<AA, AE, AR or CA, CE, CR>|<MSH-10>[|<reason>]
//   [ERR|<ERR-1 as HL7 v2.2 to v2.4 read it>|<ERR-2 location>|<ERR-3 code>|E]
//   0x1C 0x0D
// with the fields of the received header as the sender sent them (control characters left out,
// so no echoed byte can end the frame) and "ACK" alone where the message named no trigger. The
// reason is written with HL7's escape sequences, so that a "^" or "|" in it stays text.
QByteArray acknowledgement(const MessageHeader& received, const Answer& answer,
                           const QByteArray& ackControlId, const QDateTime& now);

// The control ID of an acknowledgement made at `stamp` (a Clock::stamp(), unique to the
// millisecond in this process): its UTC time "yyyymmddhhnnsszzz", 17 digits, which no clock
// change repeats.
QByteArray acknowledgementControlId(const QDateTime& stamp);

} // namespace orv
