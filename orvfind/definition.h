#pragma once
// The database definition file (dicom.sql) as the worklist SCP reads it: a header line, "{", one
// definition line per field and "}". The main program writes it from the table structure; each
// definition line reads
//     { 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" },
// (the last one without the closing comma).
#include <QList>
#include <QString>

namespace orv {

struct DefinitionField {
    quint16 group = 0;   // from the four hex digits after "{ 0x"
    quint16 element = 0; // from the four hex digits after ", 0x"
    QString description; // between the quotes
    int length = 0;
    QString fieldType; // e.g. SQL_C_CHAR
    QString dicomType; // DT_UI, DT_STR, DT_DATE, DT_TIME, DT_STARTSEQUENCE, DT_ENDSEQUENCE
    QString hl7;       // the HL7 reference or "---"
    // false for DT_STARTSEQUENCE/DT_ENDSEQUENCE lines and descriptions beginning "----"
    bool definesColumn() const;
    // orv::columnNameOf(description) from common/worklistnames.h
    QString columnName() const;
};

struct Definition {
    QList<DefinitionField> fields;          // every definition line in file order, the WLID line first
    QList<DefinitionField> columns() const; // fields that define a column, in order (WLID first)
};

// Reads dicom.sql: header line, "{", one "{ 0x...}" line per field, "}". Throws std::runtime_error
// naming the file and line on a malformed file.
Definition readDefinitionFile(const QString& path);

// One definition line (without its line break) as readDefinitionFile takes it; false when the line
// is not one. Exposed for the tests and for tools that check single lines.
bool parseDefinitionLine(const QString& line, DefinitionField& out);

} // namespace orv
