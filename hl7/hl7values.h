#pragma once
// HL7 v2 values as DICOM wants them: escape sequences decoded, names reordered from HL7's XPN and
// XCN to DICOM's PN, time stamps (TS) made DICOM dates and times in the site's time, order
// priorities made DICOM's terms. Pure functions over text; the mapping (hl7/hl7mapping.h)
// decides which of them a worklist field's value goes through.
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace orv {

// The character set a message declares in MSH-18 (HL7 table 0211, its first repetition), which
// gives the bytes of a hexadecimal escape \Xhh..\ their meaning.
enum class Hl7Charset {
    Unnamed, // none or one we do not know: bytes read as UTF-8 when they are, else Windows-1252
    Latin1,  // "8859/1"
    Utf8,    // "UNICODE UTF-8"
};
Hl7Charset messageCharset(const QString& messageText);

// Decodes HL7 escape sequences (HL7 v2.5 2.7): \F\ \S\ \T\ \R\ \E\ become | ^ & ~ and the
// backslash; \Xhh..\ the characters of those bytes in `charset`; \.br\ and \.sp\ (line breaks) a
// blank; the other formatting escapes (\H\ \N\ \.in \.ti \.sk \.ce \.fi \.nf), character set
// switches (\C..\ \M..\) and local escapes (\Z..\) are dropped. A backslash that opens no complete
// sequence, and a sequence we do not know, stay as they stand.
QString decodeHl7Escapes(const QString& text, Hl7Charset charset = Hl7Charset::Unnamed);

// A text as one HL7 value: the delimiters | ^ & ~ and the backslash written as their escapes
// (\F\ \S\ \T\ \R\ \E\), control characters left out, so no character ends a field or a segment.
QString encodeHl7Escapes(const QString& text);

// An HL7 time stamp "YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]" (TS, DTM) as DICOM sees it.
struct DicomDateTime {
    QString date; // DA "YYYYMMDD"; empty when the stamp has no day
    QString time; // TM "HH", "HHMM" or "HHMMSS" as precise as the stamp (fractions left out);
                  // empty when the stamp has no time
};
// A stamp with a time and a zone offset is first converted to the time of `site`, so the offset
// never reaches DICOM, whose DA and TM have none. Nothing for a text that is no time stamp.
std::optional<DicomDateTime> dicomDateTimeOf(const QString& stamp, const QTimeZone& site);

// The moment a time stamp with a time names (a message's MSH-7), in UTC as "yyyyMMddHHmmsszzz", so
// that two such texts compare as their moments do: a stamp without zone offset is a time of
// `site`, missing minutes and seconds are 0. Empty for a text that is no time stamp with a time.
QString messageInstant(const QString& stamp, const QTimeZone& site);

// The HL7 data type of a name field.
enum class NameType {
    Xpn, // family^given^middle^suffix^prefix^degree (PID-5, NK1-2, ...)
    Xcn, // ID^family^given^middle^suffix^prefix^degree (PV1-8, OBR-16, ORC-12, ...)
};
// The name type of a field ("PV1", 8); XPN for fields we do not know as XCN.
NameType nameTypeOf(const QString& segment, int field);

// The components of a DICOM PN made from one repetition of an XPN or XCN, still escaped:
// family, given, middle, prefix, suffix. The degree and the XCN's ID number are left out; a
// family name with its own prefix as subcomponents ("BERG&VAN DER") is "VAN DER BERG".
QStringList personNameComponents(const QString& name, NameType type);

// DICOM's Requested Procedure Priority (0040,1003) for an HL7 priority (TQ1-9, ORC-7.6 / TQ-6):
// S → STAT, A → HIGH, R → ROUTINE, any other code → MEDIUM; a DICOM term (STAT, HIGH, ROUTINE,
// MEDIUM, LOW, in any letter case) stays; empty stays empty.
QString dicomPriority(const QString& hl7Priority);

// DICOM's Patient's Sex (0010,0040) for an HL7 administrative sex (PID-8, HL7 table 0001, in
// capitals): F, M and O stay; A (ambiguous) and N (not applicable) are O; U (unknown) and empty
// are empty. Any other code is empty too, and sets `unknownCode` when given.
QString dicomPatientSex(const QString& hl7Sex, bool* unknownCode = nullptr);

} // namespace orv
