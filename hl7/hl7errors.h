#pragma once
// HL7's errors (table 0357) and the ERR segment that names one, for the listener's
// acknowledgements and the application acknowledgements the order loop sends back.
#include <QByteArray>
#include <QString>

namespace orv {

// Where an error lies: segment, its sequence in the message (from 1), field, component (0: the
// whole field). An empty segment: nowhere in particular.
struct ErrorLocation {
    QByteArray segment;
    int sequence = 1;
    int field = 0;
    int component = 0;
    bool operator==(const ErrorLocation&) const = default;
};

// An error of HL7 table 0357 for the ERR segment.
struct Hl7Error {
    int code = 207;
    ErrorLocation location;
    bool operator==(const Hl7Error&) const = default;
};

// HL7 table 0357's codes the listener and the order loop answer with.
inline constexpr int kSegmentSequenceError = 100;
inline constexpr int kRequiredFieldMissing = 101;
inline constexpr int kDataTypeError = 102;
inline constexpr int kTableValueNotFound = 103;
inline constexpr int kUnsupportedMessageType = 200;
inline constexpr int kUnsupportedEventCode = 201;
inline constexpr int kUnsupportedProcessingId = 202;
inline constexpr int kApplicationInternalError = 207;

// The code's name in table 0357: "Data type error".
const char* hl7ErrorText(int code);

// The ERR segment of an error, with its carriage return:
//   ERR|<ERR-1 as HL7 v2.2 to v2.4 read it>|<ERR-2 location>|<ERR-3 code>|E
// ERR-1 is the one error field of HL7 v2.2 to v2.4 (segment^sequence^field^code&text&table);
// v2.5 keeps it for them and adds ERR-2 (location), ERR-3 (code) and ERR-4 (severity). Both are
// sent, so a sender of any version finds the error where it looks.
QByteArray errSegment(const Hl7Error& error);

} // namespace orv
