#pragma once
// HL7-to-order conversion: one message file becomes one order file asking for a NEW worklist
// entry for each of its orders (each OBR with its ORC), through the HL7 mapping file (section
// "HL7": 8-digit DICOM tag = HL7 reference, or "---" for a tag with no HL7 source). The mapping
// file itself is derived from the database definition file, whose lines carry an HL7 reference for
// every worklist field.
#include "dicom/definition.h"
#include "hl7/arrivalsequence.h"
#include "hl7/hl7.h"
#include "hl7/hl7errors.h"
#include "hl7/ordercontrol.h"
#include "hl7/orderidentity.h"
#include "hl7/patientidentity.h"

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

// Where a conversion reads and writes, and the site's rule for the patient's identifier.
struct ConversionFiles {
    QString mappingFile;  // Portico/HL7.ini
    QString scratchFile;  // tmp.dat, the order file in the making
    QString outputFolder; // with a trailing "/": the order loop's job folder
    PatientIdRule patientIds; // which repetition of PID-3 is the Patient ID (config.ini)

    // The program folder's files, with converted orders going to `jobFolder`, and the rule of
    // Portico/config.ini.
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
// changed and cancelled orders without placer and filler order number name their entry that way,
// since the Study Instance UID the conversion makes is new with every message. Without it an order
// file finds its entries by its order identity (the keys below) when it carries one, else by Study
// Instance UID (0020000D), or by accession number when it has no Study Instance UID.
inline constexpr const char* kFindByKey = "FindBy";
inline constexpr const char* kFindByAccession = "00080050";

// Keys of an order file that carry its order's identity (OrderIdentity), its order control code
// and, for "STATUS", the order status (ORC-5).
inline constexpr const char* kPlacerKey = "PlacerOrder"; // an EI as sent, "ORD1^RIS"
inline constexpr const char* kFillerKey = "FillerOrder";
inline constexpr const char* kSenderKey = "OrderSender";       // "MSH-3|MSH-4"
inline constexpr const char* kProcedureKey = "OrderProcedure"; // "RP^SPS" (or as earlier versions wrote it)
inline constexpr const char* kServiceKey = "OrderService";     // OBR-4.1
inline constexpr const char* kAccessionKey = "OrderAccession"; // the accession number from the message
inline constexpr const char* kPositionKey = "OrderPosition";   // the OBR's place under a shared ORC
// How many procedures of its order the message names: a change of an order of one procedure that
// names one procedure acts on it also when its IDs changed.
inline constexpr const char* kProceduresKey = "OrderProcedures";
inline constexpr const char* kControlKey = "OrderControl";
inline constexpr const char* kStatusKey = "OrderStatus";
// The message's time (MSH-7) and control ID (MSH-10): a message older than its order's last
// change, or applied to it already, changes nothing.
inline constexpr const char* kMessageTimeKey = "MessageTime";
inline constexpr const char* kMessageControlKey = "MessageControlId";

// Raised for a message that is no order for the worklist: an order control code (ORC-1) of a
// result ("RE"), a reply ("OK", "UA") or any other code the worklist does not act on, or a change
// that carries no order details to change the entry with. The message is set aside, not retried.
class OrderControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised for a message with a value that cannot become the DICOM value its field needs: an
// identifier (accession number, patient ID, step and procedure IDs, UIDs) too long for its
// attribute, or a UID that is none; or a message without a Patient ID. An identifier is never
// cut, since a cut one names another order; the message is set aside, not retried. `error` is
// the HL7 error and its field, for the application acknowledgement.
class OrderValueError : public std::runtime_error {
public:
    explicit OrderValueError(const QString& reason, Hl7Error error = {kDataTypeError, {}})
        : std::runtime_error(reason.toStdString()), error_(std::move(error)) {}
    const Hl7Error& error() const { return error_; }

private:
    Hl7Error error_;
};

// Values made for "---" entries: "1.254.54.5." + "yyyy.m.d.h.m.s.z", and 14 digits
// "yyyymmddhhmmss" for the accession number.
QString generatedConversionStudyUid(const QDateTime& when);
QString generatedAccessionNumber(const QDateTime& when);

// The order values a message text gives under a mapping, in mapping order, "Action" = "NEW" first:
// each made fit for its DICOM attribute (hl7/hl7mapping.h). Throws Hl7ReferenceError for a
// malformed reference (an empty one included) and OrderValueError for an identifier that does not
// fit. `part` (from 0) tells the orders of one message apart: a generated Study Instance UID of a
// later part ends in "." + (part + 1), so every order of a message has its own.
// For a `change` of an order only the fields the message gives are written: an empty field leaves
// the stored value, the HL7 null "" empties it. `notes` gets one line for each value changed to fit
// its attribute.
// `patientIds` says which identifier of PID-3 is the Patient ID.
OrderValues orderValuesOf(const QString& messageText, const QList<std::pair<QString, QString>>& mapping,
                          const QDateTime& now, int part = 0, bool change = false,
                          QStringList* notes = nullptr, const PatientIdRule& patientIds = {});

// Writes an order file at once: "[Worklist]", then key=value lines, CRLF, UTF-8, and flushes it to
// disk.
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

// Converts one message file into order files in files.outputFolder, one per order of each of its
// messages, each order read against the segments of its own message only, each file named by the
// time of the move and the arrival sequence, "yyyymmddhhmmsszzz_<sequence>.txt"
// (hl7/arrivalsequence.h), so the files are taken in the messages' order and after every order
// file already waiting. The order files and the folder are on disk before this returns, so a power
// cut after the message has been set aside cannot lose its orders. Each order's control code sets
// its "Action" (decideOrder); after it come "FindBy" = "00080050" for an order found by accession
// number, or the order's identity (the keys above), its "OrderControl" and its message's time and
// control ID, and "OrderStatus" for a STATUS. Returns the order files in the messages' order.
// Throws MessageFileError (unreadable message
// file), Hl7ReferenceError (malformed mapping reference), OrderControlError (an order of the
// message is no worklist order: no file is written for any of its orders), OrderValueError (an
// identifier that does not fit, a patient without Patient ID: no file is written either) and
// OrderFileWriteError. Every conversion starts from an empty scratch file, so nothing of an
// earlier failed conversion can reach this order.
// `when` is the time of the conversion (the clock's time when not given); `sequence` gives the
// arrival sequences (one that follows the output folder when not given).
QList<ConvertedOrder> HL7ToOrderFile(const QString& messageFile, const ConversionFiles& files,
                                     const MessageSource& source = {}, const QDateTime& when = {},
                                     ArrivalSequence* sequence = nullptr);
// The same for a message text read already.
QList<ConvertedOrder> ordersFromMessage(const QString& messageText, const ConversionFiles& files,
                                        const MessageSource& source = {}, const QDateTime& when = {},
                                        ArrivalSequence* sequence = nullptr);

} // namespace orv
