/*
 * Turns an error code into its text and writes code and text into both ERR-1 and ERR-3, with one
 * shared location string feeding ERR-1 and ERR-2.
 */
#include "hl7/hl7errors.h"

namespace orv {

const char* hl7ErrorText(int code) {
    switch (code) {
    case kSegmentSequenceError:
        return "Segment sequence error";
    case kRequiredFieldMissing:
        return "Required field missing";
    case kDataTypeError:
        return "Data type error";
    case kTableValueNotFound:
        return "Table value not found";
    case kUnsupportedMessageType:
        return "Unsupported message type";
    case kUnsupportedEventCode:
        return "Unsupported event code";
    case kUnsupportedProcessingId:
        return "Unsupported processing id";
    // Takes 207 and any unlisted number; errSegment still sends the number it was given.
    default:
        return "Application internal error";
    }
}

QByteArray errSegment(const Hl7Error& error) {
    const ErrorLocation& at = error.location;
    const QByteArray code = QByteArray::number(error.code);
    const QByteArray text = hl7ErrorText(error.code);
    QByteArray place;
    if (!at.segment.isEmpty()) {
        place = at.segment + '^' + QByteArray::number(at.sequence);
        if (at.field > 0) place += '^' + QByteArray::number(at.field);
    }
    QByteArray err = "ERR|";
    // Pads the location to three components so the code always lands in the fourth: PID without a
    // field gives "PID^1^", then "^101&…".
    err += at.segment.isEmpty() ? QByteArray("^^") : place + (at.field > 0 ? "" : "^");
    err += '^' + code + '&' + text + "&HL70357|";
    err += place;
    // The 1 fills the field repetition ahead of the component: PID field 5, component 2 gives
    // "PID^1^5^1^2".
    if (!place.isEmpty() && at.field > 0 && at.component > 0) err += "^1^" + QByteArray::number(at.component);
    err += '|' + code + '^' + text + "^HL70357|E\r";
    return err;
}

} // namespace orv
