#pragma once
// HL7-to-order conversion: one message file becomes one order file asking for a NEW worklist
// entry for each of its orders (each OBR with its ORC), through the HL7 mapping file (section
// "HL7": 8-digit DICOM tag = HL7 reference, or "---" for a tag with no HL7 source). The mapping
// file itself is derived from the database definition file, whose lines carry an HL7 reference for
// every worklist field.
#include "common/definition.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <stdexcept>
#include <utility>

namespace orv {

// (tag, value) pairs of an order file's one section, in file order.
using OrderValues = QList<std::pair<QString, QString>>;

// Raised when the converted order file cannot be put in place (scratch file or output folder not
// writable). The message file itself is sound and may be converted again later.
class OrderFileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a conversion reads and writes.
struct ConversionFiles {
    QString mappingFile;  // Portico/HL7.ini
    QString scratchFile;  // tmp.dat, the order file in the making
    QString outputFolder; // with a trailing "/": the order loop's job folder

    // The program folder's files, with converted orders going to `jobFolder`.
    static ConversionFiles forProgramFolder(const QString& jobFolder);
};

// Updates the mapping file from the definition file: each line starting "{ 0x" that carries a
// reference sets its tag's entry (in place, or added at the end). No entry is ever removed.
// Throws when the definition file cannot be read or the mapping file cannot be written.
void BuildHL7Mapping(const QString& definitionFile, const QString& mappingFile);
// The program folder's Portico/dicom.sql into Portico/HL7.ini.
void BuildHL7Mapping();

// The key of an order file that says by which tag UPDATE and DELETE find their entries. Its one
// meaningful value is the accession number's tag, kFindByAccession: the converted orders of
// changed and cancelled orders name their entry that way, since the Study Instance UID the
// conversion makes is new with every message. Without it an order file finds its entries by
// Study Instance UID (0020000D), or by accession number when it has no Study Instance UID.
inline constexpr const char* kFindByKey = "FindBy";
inline constexpr const char* kFindByAccession = "00080050";

// Raised for a message that is no order for the worklist: an order control code (ORC-1) of a
// result ("RE"), a reply ("OK", "UA") or any other code the worklist does not act on, or a change
// that carries no order details to change the entry with. The message is set aside, not retried.
class OrderControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one order's control code (ORC-1, HL7 table 0119) asks of the worklist.
struct OrderDecision {
    QString control;          // ORC-1 as sent; empty when missing or without ORC segment
    QString action;           // "NEW", "UPDATE" or "DELETE"; empty: no worklist order
    bool byAccession = false; // UPDATE and DELETE name the entry by its accession number
    QString refusal;          // why it is no worklist order (action empty)
    bool operator==(const OrderDecision&) const = default;
};

// The decision for one order's text (one ORC/OBR group, see orderTexts):
// - "NW", an empty or missing ORC-1, no ORC segment: NEW;
// - "XO", "SC", "XX", "RO" (changed, replaced) with an OBR: UPDATE by accession number; without
//   OBR there is nothing to change the entry with, and the order is refused;
// - "CA", "DC", "OC", "OD" (cancelled, discontinued): DELETE by accession number;
// - any other code: refused.
// Without `accessionMapped` (the mapping gives the accession number no HL7 source) an order has
// no identity to find its entry by: changes and cancels are NEW orders, as every order was
// before order control codes were read.
OrderDecision decideOrder(const QString& orderText, bool accessionMapped);

// Raised for a message with a value that cannot become the DICOM value its field needs: an
// identifier (accession number, patient ID, step and procedure IDs, UIDs) too long for its
// attribute, or a UID that is none. An identifier is never cut, since a cut one names another
// order; the message is set aside, not retried.
class OrderValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Values made for "---" entries: "1.254.54.5." + "yyyy.m.d.h.m.s.z", and 14 digits
// "yyyymmddhhmmss" for the accession number.
QString generatedConversionStudyUid(const QDateTime& when);
QString generatedAccessionNumber(const QDateTime& when);

// The order values a message text gives under a mapping, in mapping order, "Action" = "NEW" first:
// each made fit for its DICOM attribute (common/hl7mapping.h). Throws Hl7ReferenceError for a
// malformed reference (an empty one included) and OrderValueError for an identifier that does not
// fit. `part` (from 0) tells the orders of one message apart: a generated Study Instance UID of a
// later part ends in "." + (part + 1), so every order of a message has its own.
// For a `change` of an order only the fields the message gives are written: an empty field leaves
// the stored value, the HL7 null "" empties it. `notes` gets one line for
// each value changed to fit its attribute.
OrderValues orderValuesOf(const QString& messageText, const QList<std::pair<QString, QString>>& mapping,
                          const QDateTime& now, int part = 0, bool change = false,
                          QStringList* notes = nullptr);

// The message texts of a message's orders. A message with several ORC/OBR groups (one order, several
// procedures) gives one text per group that has an OBR: the segments before the first group (MSH,
// PID, PV1…), then that group's segments (its ORC, OBR and what follows them up to the next
// group). A message with at most one OBR gives itself, unchanged.
QStringList orderTexts(const QString& messageText);

// Writes an order file at once: "[Worklist]", then key=value lines, CRLF, UTF-8.
void writeOrderFile(const QString& path, const OrderValues& values);

// Where a converted order came from, written into each order file ("MessageFile", "MessageId",
// "MessagePart" = "2/3"), so that the loop can keep a rejected order's message beside it and never
// applies one part of a message twice, also when the conversion ran again after a crash.
struct MessageSource {
    QString file; // name of the message file where the loop keeps it until its orders are handled
    QString id;   // name, size and modification time of the message file as it arrived
};

// One order file a conversion wrote, and the decision it carries.
struct ConvertedOrder {
    QString path;
    OrderDecision decision;
    QStringList notes; // values changed to fit their DICOM attributes, for the activity log
};

// Converts one message file into order files in files.outputFolder, one per order of the message,
// each named by the time of the move "yyyymmddhhmmsszzz.txt" (a later name when that one is
// taken, so the files sort in the message's order). Each order's control code sets its "Action"
// (decideOrder); an UPDATE or DELETE by accession number carries "FindBy" = "00080050" after it.
// Returns the order files in the message's order. Throws MessageFileError (unreadable message
// file), Hl7ReferenceError (malformed mapping reference), OrderControlError (an order of the
// message is no worklist order: no file is written for any of its orders), OrderValueError (an
// identifier that does not fit: no file is written either) and
// OrderFileWriteError. Every conversion starts from an empty scratch file, so nothing of an
// earlier failed conversion can reach this order.
// `when` is the time of the conversion (the clock's time when not given).
QList<ConvertedOrder> HL7ToOrderFile(const QString& messageFile, const ConversionFiles& files,
                                     const MessageSource& source = {}, const QDateTime& when = {});

} // namespace orv
