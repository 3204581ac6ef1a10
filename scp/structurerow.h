#pragma once
// The table structure editor's check of one worklist field before it is stored.
#include "dicom/definition.h"

#include <QList>
#include <QString>

namespace orv {

// What is wrong with a row the operator wants to store among `others` (the table structure
// without it), as a message naming the field; empty when nothing is. A row is refused when it
// would spoil dicom.sql for its readers: a tag that is not eight hexadecimal digits, a
// description or HL7 reference holding a comma or a double quote, an HL7 reference the mapping
// cannot read, and a column name that is empty or that another field (or the row key WLID)
// already gives.
QString structureRowProblem(const StructureRow& row, const QList<StructureRow>& others);

} // namespace orv
