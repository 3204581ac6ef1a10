#pragma once
// What the worklist knows of the DICOM attributes its fields may hold: the value representation
// (PS3.6), its limits (PS3.5 6.2) and whether a value that does not fit may be shortened. The HL7
// conversion makes each value fit its target by these rules, and the HL7 listener checks the
// identifiers of a message with them before it acknowledges.
#include <QString>

namespace orv {

// How a value that is too long is treated.
enum class Overflow {
    Refuse,  // an identifier, a code, a UID: a shortened one would name something else
    Shorten, // a description or a name: shortened, with a log line
};

struct DicomAttribute {
    quint32 tag = 0;   // group << 16 | element
    QString vr;        // "PN", "DA", "SH", ...; empty for an attribute this table does not know
    QString name;      // "Accession Number"; for an unknown tag "(gggg,eeee)"
    int maxLength = 0; // characters; 0: no limit known
    Overflow overflow = Overflow::Refuse;

    // "Accession Number (0008,0050)", as log lines name a field.
    QString label() const;
};

// The attribute of a tag given as eight hexadecimal digits ("00080050"); an order file key that
// names the tag inside a sequence ("00321064.00080100") gives the attribute of its last tag. An
// unknown tag gives an attribute without VR: its value is taken as text without limits.
DicomAttribute dicomAttributeOf(const QString& tag);

// Patient's Sex (0010,0040): DICOM's defined terms are M, F and O (other); an empty value is
// "unknown". `kPatientSexTerms` says so to people.
inline constexpr quint32 kPatientSexTag = 0x00100040;
inline constexpr char kPatientSexTerms[] = "F, M or O";
bool isDicomPatientSex(const QString& value);

} // namespace orv
