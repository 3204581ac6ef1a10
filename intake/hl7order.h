#pragma once
// HL7-to-order conversion: one message file becomes one order file asking for a NEW worklist
// entry, through the HL7 mapping file (section "HL7": 8-digit DICOM tag = HL7 reference, or "---"
// for a tag with no HL7 source). The mapping file itself is derived from the database definition
// file, whose lines carry an HL7 reference for every worklist field.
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

// Values made for "---" entries: "1.254.54.5." + "yyyy.m.d.h.m.s.z", and 14 digits
// "yyyymmddhhmmss" for the accession number.
QString generatedConversionStudyUid(const QDateTime& when);
QString generatedAccessionNumber(const QDateTime& when);

// The order values a message text gives under a mapping, in mapping order, "Action" first.
// Throws Hl7ReferenceError for a malformed reference (an empty one included).
OrderValues orderValuesOf(const QString& messageText, const QList<std::pair<QString, QString>>& mapping,
                          const QDateTime& now);

// Writes an order file at once: "[Worklist]", then key=value lines, CRLF, UTF-8.
void writeOrderFile(const QString& path, const OrderValues& values);

// Converts one message file into an order file in files.outputFolder, named by the time of the
// move "yyyymmddhhmmsszzz.txt" (a later name when that one is taken). Returns the order file's
// path. Throws MessageFileError (unreadable message file), Hl7ReferenceError (malformed mapping
// reference) and OrderFileWriteError. Every conversion starts from an empty scratch file, so
// nothing of an earlier failed conversion can reach this order.
QString HL7ToOrderFile(const QString& messageFile, const ConversionFiles& files);

} // namespace orv
