#pragma once
// One row of the table Structure: one worklist field, as stored. The rows in stored order are the
// worklist fields everywhere: the definition file, the columns of DICOMWorkList, the order intake.
#include "common/worklistnames.h"

#include <QString>

namespace orv {

struct StructureRow {
    QString DicomTag;    // eight hexadecimal digits, group then element, lower case ("0020000d")
    QString Description; // its first ten characters, trimmed, name the field's column
    int length = 0;
    QString FieldType; // "SQL_C_CHAR"
    QString DicomType; // "DT_STR", "DT_UI", "DT_DATE", "DT_TIME", "DT_STARTSEQUENCE", "DT_ENDSEQUENCE"
    QString HL7;       // HL7 reference, or "---" for none

    // The field's column in DICOMWorkList.
    QString columnName() const { return columnNameOf(Description); }
    bool operator==(const StructureRow&) const = default;
};

} // namespace orv
