#pragma once
// The worklist fields: the rows of the table Structure and the database definition file
// dicom.sql written from them. The main program writes the file; the worklist SCP reads it
// strictly to make its table; the HL7 mapping and the record editor read its lines at fixed
// positions ("{ 0x", four digits, ", 0x", four digits, ", \""), so values go in as stored.
//
//     *WorkList*
//     {
//     { 0x0020, 0x2222, "WLID", 32, SQL_C_CHAR, DT_STR, "---" },
//     { 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" },
//     ...
//     { 0x0040, 0x1003, "ReqProcPriority", 16, SQL_C_CHAR, DT_STR, "ORC.7.6" }
//     }
#include "dicom/worklistnames.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace orv {

// One row of the table Structure: one worklist field, as stored.
struct StructureRow {
    QString DicomTag;    // eight hexadecimal digits, group then element ("0020000d")
    QString Description; // its first ten characters, trimmed, name the field's column
    int length = 0;
    QString FieldType; // "SQL_C_CHAR"
    QString DicomType; // "DT_STR", "DT_UI", "DT_DATE", "DT_TIME", "DT_STARTSEQUENCE", "DT_ENDSEQUENCE"
    QString HL7;       // HL7 reference, or "---" for none

    // Whether the field has a column in DICOMWorkList: sequence delimiters and placeholders
    // (a description beginning "----") have none. The one rule for the rebuild, the intake, the
    // record editor and the grid.
    bool definesColumn() const;
    // The field's column in DICOMWorkList.
    QString columnName() const { return columnNameOf(Description); }
    // The tag's group (its first four characters) and element (the next four) as numbers; 0 for
    // characters that are not hexadecimal digits.
    quint16 group() const { return quint16(DicomTag.left(4).toUShort(nullptr, 16)); }
    quint16 element() const { return quint16(DicomTag.mid(4, 4).toUShort(nullptr, 16)); }
    bool operator==(const StructureRow&) const = default;
};

// The key of each row's value in an order file and in the HL7 mapping file, in row order: its tag
// as stored; a tag that more than one field holds (Code Value in the Requested Procedure Code
// Sequence and in the Scheduled Protocol Code Sequence) is named with the tag of the sequence
// around it, "00400008.00080100".
QStringList orderKeysOf(const QList<StructureRow>& rows);

// The worklist fields of a delivered database: the first content of Structure.
QList<StructureRow> defaultStructure();

// The table Structure as the delivered database has it.
inline constexpr char kStructureTableDdl[] =
    "CREATE TABLE Structure (DicomTag TEXT(8), Description TEXT(32), length INTEGER, "
    "FieldType TEXT(16), DicomType TEXT(16), HL7 TEXT(16))";

// ---- Writing dicom.sql ----

// The header line and the line of WLID, the row key, which precedes every field.
inline constexpr char kDefinitionHeader[] = "*WorkList*";
inline constexpr char kWlidDefinitionLine[] = R"({ 0x0020, 0x2222, "WLID", 32, SQL_C_CHAR, DT_STR, "---" },)";

// { 0xGGGG, 0xEEEE, "Description", length, FieldType, DicomType, "HL7" }  plus "," unless last.
QString definitionLine(const StructureRow& row, bool last);

// The whole file, lines ended by CR LF, as UTF-8. Throws std::runtime_error for an empty
// table structure: its last line would have to be made from no row at all.
QByteArray definitionFileText(const QList<StructureRow>& rows);

// Writes definitionFileText to path, replacing the file only once it is complete. Throws
// std::runtime_error naming the file when it cannot be written (nothing is written then).
void writeDefinitionFile(const QString& path, const QList<StructureRow>& rows);

// ---- Reading dicom.sql strictly (the worklist SCP) ----

struct Definition {
    QList<StructureRow> fields;          // every definition line in file order, the WLID line first
    QList<StructureRow> columns() const; // fields that define a column, in order (WLID first)
};

// Reads dicom.sql: header line, "{", one "{ 0x...}" line per field, "}". Throws std::runtime_error
// naming the file and line on a malformed file.
Definition readDefinitionFile(const QString& path);
// The same for a file's text already read; `path` names it in errors.
Definition parseDefinitionText(const QString& text, const QString& path);

// One definition line (without its line break) as readDefinitionFile takes it; false when the line
// is not one.
bool parseDefinitionLine(const QString& line, StructureRow& out);

// ---- Reading lines at fixed positions (the HL7 mapping) ----

// One mapping entry in the making, read from a definition line.
struct THL7ARRAY {
    QString HL7tag; // the HL7 reference of the line; empty when the line has none
    QString DCMtag; // the 8-digit tag of the line
    bool operator==(const THL7ARRAY&) const = default;
};

// Tag and reference of one definition line: the group at characters 5 to 8, the element at
// characters 13 to 16, and the text between the first pair of double quotes after the sixth comma
// (every comma counts, also one inside quoted text).
THL7ARRAY ParseDefinitionLine(const QString& line);

// ---- The record editor's field list ----

struct RecordField {
    QString name;      // the description as written in the file
    int maxLength = 0; // the field's length from its line; 0 when the line gives none
    QString tag;       // its 8-digit DICOM tag, and its DicomType ("DT_DATE"…); empty when the line
    QString dicomType; // gives none
};

// The fields the record editor offers, from the lines of dicom.sql: every line after the first
// four (header, "{", WLID, Study Instance UID) that begins with "{"; the name runs from
// character 20 up to the next double quote, the last character not examined; an empty name and
// a field without a column (StructureRow::definesColumn: a sequence delimiter, a description
// beginning "----") give no row.
QList<RecordField> recordFieldsOf(const QStringList& lines);

} // namespace orv
