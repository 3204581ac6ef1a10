#pragma once
// Between DICOM datasets and the SCP's plain query and answer types: the identifier of a C-FIND
// becomes a WorklistQuery (values decoded from the query's Specific Character Set), a matched row
// becomes a response dataset, a failure becomes an error detail. No network and no database here,
// so character sets and statuses can be tried with datasets built in a test.
#include "orvfind/matching.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

class DcmDataset;
class OFCondition;

namespace orv {

// An identifier that cannot be turned into a query (unknown character set, an attribute sent as a
// sequence that is none): answered with A900, "identifier does not match SOP class".
class BadIdentifier : public std::runtime_error {
public:
    explicit BadIdentifier(const QString& why) : std::runtime_error(why.toStdString()), why_(why) {}
    const QString& why() const { return why_; }

private:
    QString why_;
};

// What the values of a dataset are after convertCharacterSet.
enum class TextEncoding {
    Default,   // no character set named: bytes outside ASCII are read as UTF-8, else Windows-1252
    Utf8,      // converted from the named character set
    Unreadable // the named set cannot be converted here: only values in ASCII can be read
};
// Converts the dataset's values from its Specific Character Set to UTF-8 where the toolkit can;
// `charset` gets the set as named. Never throws.
TextEncoding convertCharacterSet(DcmDataset& dataset, QString* charset = nullptr);

// One text value as read after convertCharacterSet, blanks around it removed; false when its bytes
// cannot be read (outside ASCII, or an ISO 2022 escape, in a set that is Unreadable).
bool readableText(const QByteArray& bytes, TextEncoding encoding, QString& out);

// Teaches DCMTK's data dictionary the fields of dicom.sql it does not know (the entry identifier
// WLID, (0020,2222), and any a site adds), with a VR after their DicomType: LO for text (LT beyond
// 64 characters), DA, TM, UI. So such a key is read and written as text in every transfer syntax:
// in Implicit VR Little Endian the VR comes from the dictionary alone. A key sent as UN in Explicit
// VR is read by that VR too. Once, before the first association.
void teachDictionary(const Definition& definition);

// Reads the identifier's Specific Character Set and converts its values to UTF-8; returns whether
// they are UTF-8 now (false: no character set, the default repertoire, whose bytes outside ASCII are
// read as UTF-8, else Windows-1252). Throws BadIdentifier for a set whose values cannot be read.
bool readCharacterSet(DcmDataset& identifier);

// The identifier as plain values: top-level keys, and sequence keys with the keys of their first
// item. `utf8` is what readCharacterSet returned. Throws BadIdentifier.
WorklistQuery queryOf(DcmDataset& identifier, bool utf8);

// One pending response for a row of the statement: the keys asked for with their values, and the
// Specific Character Set. With `latin1` the response is "ISO_IR 100" when every value can be written
// in Latin-1; otherwise it is "ISO_IR 192" (UTF-8), so no character is lost on its way to the
// modality, and `widened` says so.
struct Response {
    std::unique_ptr<DcmDataset> dataset;
    bool widened = false;
};
Response responseOf(const WorklistSql& sql, const QStringList& row, bool latin1);

// Status of the pending responses: FF01 when a key with a value could not be matched, else FF00.
quint16 pendingStatus(const WorklistSql& sql);

// Whether what the look for a C-CANCEL between two responses found ends the answer: an abort, a
// release request or a lost connection (nothing is sent or counted after it), unlike nothing
// waiting or another command (a protocol error the answer goes on after).
bool answerCutOff(const OFCondition& incoming);

// The status detail of a failed C-FIND: Error Comment (LO, one value of at most 64 characters).
std::unique_ptr<DcmDataset> errorDetail(const QString& comment);

} // namespace orv
