/*
 * Looks up a DICOM attribute by its hexadecimal tag and tells which limits its value has and
 * whether an overlong one may be cut. dicomAttributeOf searches the constant table kKnown and
 * takes the length from maxLengthOf by way of the value representation, so the table itself holds
 * no lengths. A tag outside the table still gives a usable DicomAttribute, whose empty vr marks it
 * as unknown and which label() then shows by number alone. The tables are constant, so no call
 * depends on an earlier one.
 */
#include "dicom/dicomattributes.h"

#include <QStringList>

namespace orv {
namespace {

// One row of kKnown. The tag holds group and element in one number, 0x0020000d for (0020,000d),
// the form dicomAttributeOf parses a key into; a vr that maxLengthOf does not list leaves the
// attribute without a length limit.
struct Known {
    quint32 tag;
    const char* vr;
    const char* name;
    Overflow overflow;
};

constexpr Overflow R = Overflow::Refuse;
constexpr Overflow S = Overflow::Shorten;

// The attributes of the Modality Worklist Information Model (PS3.4 K.6) and those a site's
// worklist commonly adds. Identifiers, codes and UIDs refuse; free text and names shorten.
constexpr Known kKnown[] = {
    // SOP Common, Patient Identification and Demographics
    {0x00080005, "CS", "Specific Character Set", R},
    {0x00100010, "PN", "Patient's Name", S},
    {0x00100020, "LO", "Patient ID", R},
    {0x00100021, "LO", "Issuer of Patient ID", R},
    {0x00100030, "DA", "Patient's Birth Date", R},
    {0x00100032, "TM", "Patient's Birth Time", R},
    {0x00100040, "CS", "Patient's Sex", R},
    {0x00101000, "LO", "Other Patient IDs", R},
    {0x00101001, "PN", "Other Patient Names", S},
    {0x00101010, "AS", "Patient's Age", R},
    {0x00101020, "DS", "Patient's Size", R},
    {0x00101030, "DS", "Patient's Weight", R},
    {0x00101040, "LO", "Patient's Address", S},
    {0x00101060, "PN", "Patient's Mother's Birth Name", S},
    {0x00102000, "LO", "Medical Alerts", S},
    {0x00102110, "LO", "Allergies", S},
    {0x00102154, "SH", "Patient's Telephone Numbers", S},
    {0x00102160, "SH", "Ethnic Group", S},
    {0x00102180, "SH", "Occupation", S},
    {0x001021b0, "LT", "Additional Patient History", S},
    {0x001021c0, "US", "Pregnancy Status", R},
    {0x00104000, "LT", "Patient Comments", S},
    // Visit
    {0x00380010, "LO", "Admission ID", R},
    {0x00380050, "LO", "Special Needs", S},
    {0x00380300, "LO", "Current Patient Location", S},
    {0x00380500, "LO", "Patient State", S},
    {0x00081080, "LO", "Admitting Diagnoses Description", S},
    {0x00080080, "LO", "Institution Name", S},
    {0x00080081, "ST", "Institution Address", S},
    // Imaging Service Request and Requested Procedure
    {0x00080050, "SH", "Accession Number", R},
    {0x00080090, "PN", "Referring Physician's Name", S},
    {0x00321032, "PN", "Requesting Physician", S},
    {0x00321033, "LO", "Requesting Service", S},
    {0x00321060, "LO", "Requested Procedure Description", S},
    {0x00321070, "LO", "Requested Contrast Agent", S},
    {0x00081030, "LO", "Study Description", S},
    {0x0020000d, "UI", "Study Instance UID", R},
    {0x00080020, "DA", "Study Date", R},
    {0x00080030, "TM", "Study Time", R},
    {0x00401001, "SH", "Requested Procedure ID", R},
    {0x00401002, "LO", "Reason for the Requested Procedure", S},
    {0x00401003, "SH", "Requested Procedure Priority", R},
    {0x00401004, "LO", "Patient Transport Arrangements", S},
    {0x00401005, "LO", "Requested Procedure Location", S},
    {0x00401400, "LT", "Requested Procedure Comments", S},
    {0x00402001, "LO", "Reason for the Imaging Service Request", S},
    {0x00402016, "LO", "Placer Order Number / Imaging Service Request", R},
    {0x00402017, "LO", "Filler Order Number / Imaging Service Request", R},
    {0x00402400, "LT", "Imaging Service Request Comments", S},
    // Scheduled Procedure Step
    {0x00080060, "CS", "Modality", R},
    {0x00400001, "AE", "Scheduled Station AE Title", R},
    {0x00400002, "DA", "Scheduled Procedure Step Start Date", R},
    {0x00400003, "TM", "Scheduled Procedure Step Start Time", R},
    {0x00400004, "DA", "Scheduled Procedure Step End Date", R},
    {0x00400005, "TM", "Scheduled Procedure Step End Time", R},
    {0x00400006, "PN", "Scheduled Performing Physician's Name", S},
    {0x00400007, "LO", "Scheduled Procedure Step Description", S},
    {0x00400009, "SH", "Scheduled Procedure Step ID", R},
    {0x00400010, "SH", "Scheduled Station Name", R},
    {0x00400011, "SH", "Scheduled Procedure Step Location", R},
    {0x00400012, "LO", "Pre-Medication", S},
    {0x00400020, "CS", "Scheduled Procedure Step Status", R},
    {0x00400400, "LT", "Comments on the Scheduled Procedure Step", S},
    // Code Sequence items
    {0x00080100, "SH", "Code Value", R},
    {0x00080102, "SH", "Coding Scheme Designator", R},
    {0x00080103, "SH", "Coding Scheme Version", R},
    {0x00080104, "LO", "Code Meaning", S},
};

// Maximum characters of each value representation (PS3.5 Table 6.2-1); PN is per component group.
int maxLengthOf(const QString& vr) {
    static const std::pair<const char*, int> kLengths[] = {
        {"AE", 16},    {"AS", 4},  {"CS", 16}, {"DA", 8},    {"DS", 16}, {"IS", 12}, {"LO", 64},
        {"LT", 10240}, {"PN", 64}, {"SH", 16}, {"ST", 1024}, {"TM", 16}, {"UI", 64},
    };
    for (const auto& [name, length] : kLengths)
        if (vr == QLatin1String(name)) return length;
    // US, the representation of Pregnancy Status, ends here: it is not in the list, and 0 means
    // that no limit is known.
    return 0;
}

} // namespace

QString DicomAttribute::label() const {
    // 0x0020000d splits into 0x20 and 0xd, each padded to four digits, and becomes "(0020,000D)";
    // toUpper runs before the name is joined on, so the name keeps its case.
    const QString where = QStringLiteral("(%1,%2)")
                              .arg(tag >> 16, 4, 16, QLatin1Char('0'))
                              .arg(tag & 0xffff, 4, 16, QLatin1Char('0'))
                              .toUpper();
    // The empty vr decides, since an unknown attribute has no name to put in front.
    return vr.isEmpty() ? where : name + QLatin1Char(' ') + where;
}

DicomAttribute dicomAttributeOf(const QString& key) {
    DicomAttribute a;
    // The part after the last dot counts: "00321064.00080100" gives "00080100", and a key without
    // a dot stays whole.
    const QString tag = key.section(QLatin1Char('.'), -1);
    bool ok = false;
    // A part that is not eight characters long is not parsed and leaves ok false, so "80050" does
    // not pass for 0x00080050.
    a.tag = tag.size() == 8 ? tag.toUInt(&ok, 16) : 0;
    if (!ok) a.tag = 0;
    // Tag 0, which an unreadable key ends up with, has no row in kKnown, so such a key falls
    // through to the unknown case.
    for (const Known& k : kKnown)
        if (k.tag == a.tag) {
            a.vr = QLatin1String(k.vr);
            a.name = QLatin1String(k.name);
            a.maxLength = maxLengthOf(a.vr);
            a.overflow = k.overflow;
            return a;
        }
    // Has to be set because the member's default is Refuse; vr and name stay empty and maxLength
    // stays 0.
    a.overflow = Overflow::Shorten; // nothing is known, so nothing is refused
    return a;
}

// Compares exactly: "m" and " M" give false, so a caller that accepts them has to convert them
// first.
bool isDicomPatientSex(const QString& value) {
    return value.isEmpty() || value == u"M" || value == u"F" || value == u"O";
}

} // namespace orv
