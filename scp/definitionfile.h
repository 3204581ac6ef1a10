#pragma once
// Writing the database definition file dicom.sql from the table structure. The worklist SCP
// reads it to make its table; BuildHL7Mapping and the record editor read its lines at fixed
// positions ("{ 0x", four digits, ", 0x", four digits, ", \""), so values go in as stored.
#include "worklistdb/structurerow.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace orv {

// The header line, the opening brace and the line of WLID, the row key, which precedes every field.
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

} // namespace orv
