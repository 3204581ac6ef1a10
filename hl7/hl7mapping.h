#pragma once
// The HL7 mapping file Portico/HL7.ini (section "HL7": key = reference) and the value each of its
// entries gives in a message, made fit for its DICOM attribute.
//
// A key is the attribute's tag, eight hexadecimal digits; a tag that the worklist fields hold in
// more than one sequence is named with its sequence: "00400008.00080100" (orderKeysOf).
//
// A reference is one HL7 reference ("PID.5", "OBR.7.DATE", hl7/hl7.h), "---" for a value the
// conversion makes itself, or a list of them separated by ";" that is read from left to right
// until one gives a value: "IPC.1.1;OBR.18" takes the accession number from IPC-1 when the message
// has it, else from OBR-18. A text that is not such a list is one reference, as it always was.
#include "dicom/dicomattributes.h"
#include "hl7/hl7errors.h"
#include "hl7/hl7values.h"
#include "hl7/patientidentity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <stdexcept>
#include <utility>

namespace orv {

// (key, reference) in file order; a key listed twice keeps its first reference.
using Hl7Mapping = QList<std::pair<QString, QString>>;

// The entries of a mapping file's section "HL7". A missing file gives none.
Hl7Mapping readHl7Mapping(const QString& mappingFile);

inline constexpr char kGeneratedReference[] = "---";
inline constexpr QChar kReferenceListSeparator = u';';

// The references of an entry, in the order they are tried. Throws Hl7ReferenceError for a
// malformed reference (an empty one included).
QStringList referenceListOf(const QString& entry);

// One entry's value in one message.
struct MappedValue {
    QString value;
    // The message gives the field: a value, or the HL7 null "" that empties it. When it does not,
    // a change of an order leaves the stored value as it is.
    bool present = false;
    bool generated = false; // "---" came first: the conversion makes the value itself
    QString note;           // what was changed to fit the attribute, for the activity log
    QString refusal;        // an identifier that does not fit: no order may be made of it
    QString source;         // the reference that gave the value (or, when none did, the first)
};

struct ValueContext {
    Hl7Charset charset = Hl7Charset::Unnamed; // of the message (MSH-18)
    QTimeZone site = QTimeZone::systemTimeZone();
    // Which repetition of PID-3 a reference into it reads; of PID-5 it reads the patient's name
    // (patientNameRepetition). Every other field is read in its first repetition.
    PatientIdRule patientIds;
};

// The value that `references` (an entry's text) give for the attribute `key` in `messageText`:
// escapes decoded, made the attribute's value representation, within its length and characters.
// Throws Hl7ReferenceError for a malformed reference.
MappedValue mappedValue(const QString& key, const QString& references, const QString& messageText,
                        const ValueContext& context);

// Whether `mapping` takes the accession number (0008,0050) from the message: only then can an order
// without placer and filler number be found again by it, since a made one ("---" first) is new
// with every message. Throws Hl7ReferenceError for a malformed reference.
bool accessionFromMessage(const Hl7Mapping& mapping);

// Why a message cannot become an order as it stands, with the HL7 error (table 0357) and the field
// it lies in; empty when it can.
struct MessageRefusal {
    QString reason;
    Hl7Error error;
    bool isEmpty() const { return reason.isEmpty(); }
};

// The first value of a message that cannot become an order under `mapping`, read on each of its
// orders (orderGroups) as the conversion reads them: an identifier that does not fit its
// attribute, as "Accession Number (0008,0050) is 25 characters long, at most 16 fit", or a UID
// that is none (a data type error, 102, at the field that gave it). Empty when every value fits or
// a reference is malformed (the conversion reports that). A message of several orders names the
// order: "… (order 2 of 3)". For the listener, which refuses such a message before it
// acknowledges it.
MessageRefusal identifierRefusal(const QString& messageText, const Hl7Mapping& mapping,
                                 const ValueContext& context = {});

// A message whose patient has no Patient ID: the mapping takes 00100020 from the message, and no
// repetition of PID-3 gives one under `context.patientIds` (a required field missing, 101, at the
// field the mapping reads). Empty otherwise, also where the mapping takes no Patient ID from the
// message or a reference is malformed.
MessageRefusal patientIdRefusal(const QString& messageText, const Hl7Mapping& mapping,
                                const ValueContext& context);

} // namespace orv
