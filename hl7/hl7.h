#pragma once
// Field access in HL7 message texts as the listener stores them: a start byte 0x0B, segments each
// ended by a carriage return, then 0x1C and a carriage return. Separators are fixed whatever the
// header declares: "|" between fields, "^" between components; a carriage return, a line feed or
// both end a segment. Repetition, subcomponent and escape characters carry no meaning and text is never
// unescaped: the mapping files in the field were written against exactly this reading.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <utility>

namespace orv {

// An HL7 reference whose field or component number is not a decimal integer, whose field number
// is missing or negative. It aborts the conversion of the message file it was applied to.
class Hl7ReferenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The identifier (index 0) and fields of the first segment named `name`, or an empty list. For
// MSH the field separator is not counted: index 1 holds the encoding characters, index 9 MSH-10.
// The text's first character is taken to be the start byte and is never part of an identifier.
// When the segment's closing carriage return is missing, its last field is missing too.
QStringList SegmentFields(const QString& name, const QString& text);

// The messages of a text that holds several: messages sent one after another in one frame, or an
// HL7 batch (FHS, BHS … BTS, FTS). Each message begins at an MSH segment and runs up to the next
// MSH or envelope segment; the envelope segments FHS, BHS, BTS and FTS are no messages and are left
// out. Segments that stand before an MSH without a header of their own (at the text's start, or
// after an envelope segment) stay in front of that MSH: such a message does not begin with its
// header, and whoever reads it can refuse it as a whole. Each message comes back as a message text:
// the start byte 0x0B, its segments as they stand (each ended as it was, the last one by a carriage
// return), then 0x1C and a carriage return. A text that is one message and nothing else comes back
// unchanged; blank segments alone give no message. The text is read as the listener stores it: a
// start byte first (skipped when present), an end block last (when present).
QStringList splitMessages(const QString& text);
QList<QByteArray> splitMessages(const QByteArray& frame);

// Component n (from 1) of a field, split at "^"; empty when there is no such component.
QString ComponentOf(const QString& field, int n);

// From the part of a reference after "SEG." (for "PID.7.1" that is "7.1"): the field number's
// text, and the component number's text (empty when absent or when the piece is "DATE" or "TIME").
QString FieldNumberOf(const QString& rest);
QString ComponentNumberOf(const QString& rest);

// The value an HL7 reference such as "PID.5.2", "PID.7.DATE" or "OBR.7.1.TIME" names in a message
// text, trimmed of blanks and control characters; empty when segment, field or component is
// missing. Throws Hl7ReferenceError for a malformed reference.
QString ReferenceValue(const QString& reference, const QString& text);

// One order of a message: one OBR with its ORC, and where the OBR has several scheduled
// procedure steps (IPC segments of an OMI^O23), one of them.
struct OrderGroup {
    QString text;      // the segments before the first ORC/OBR group (MSH, PID, PV1…), then the
                       // group's ORC and OBR and what follows them up to the next group, of its
                       // IPC segments only its own
    int obrsOfOrc;     // how many OBRs the group's ORC stands over (1 when each OBR has its own)
    int obrPosition;   // this OBR's place among them, from 1
    int ipcsOfObr = 1; // how many scheduled steps (IPC) the OBR has; 1 when it has at most one
    int ipcPosition = 1; // this step's place among them, from 1
    // Where the group's own segments stand in the message: of each segment name, the sequence
    // (from 1, as an ERR segment counts) of the group's first segment of that name. A name not
    // listed stands first of its kind (the header's PID, or a message of one group).
    QList<std::pair<QString, int>> sequences;

    // The sequence of the group's segment `name` in the message.
    int sequenceOf(const QString& name) const;
};

// The orders of one message. A message with several ORC/OBR groups (one order, several
// procedures) gives one group per OBR; an OBR that follows another OBR without an ORC of its own
// stands under the ORC before it, which its text then carries too (its control code, numbers and
// times hold for every OBR under it). An OBR with several IPC segments gives one group per IPC,
// each carrying the OBR, its ORC and that IPC. An ORC without OBR (a cancel, a status change) is
// a group of its own. A message with one group at most and at most one IPC gives itself,
// unchanged. The intake converts each group into one order, and the listener checks
// each before it acknowledges the message.
QList<OrderGroup> orderGroups(const QString& messageText);
// The texts of orderGroups.
QStringList orderTexts(const QString& messageText);

} // namespace orv
