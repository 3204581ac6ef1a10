#pragma once
// One row of the table Structure: one worklist field, as stored.
#include <QString>

namespace orv {

struct StructureRow {
    QString dicomTag;    // eight hexadecimal digits, group then element, lower case ("0020000d")
    QString description; // its first ten characters, trimmed, name the field's column
    int length = 0;
    QString fieldType; // "SQL_C_CHAR"
    QString dicomType; // "DT_STR", "DT_UI", "DT_DATE", "DT_TIME", "DT_STARTSEQUENCE", "DT_ENDSEQUENCE"
    QString hl7;       // HL7 reference, or "---" for none
};

} // namespace orv
