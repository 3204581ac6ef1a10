#pragma once
// The rows of the table Structure as the table structure editor changes them. The table has no
// order column: the order of the worklist fields is the order of the rows' row ids, which never
// change; moving a field swaps the values of two neighbouring rows.
#include "dicom/definition.h"
#include "worklistdb/database.h"

namespace orv {

struct StoredStructureRow {
    qint64 rowid = 0;
    StructureRow row;
};

// Every row in the table structure's order.
QList<StoredStructureRow> readStructureRows(Database& db);
// A new row after the existing ones.
void insertStructureRow(Database& db, const StructureRow& row);
void updateStructureRow(Database& db, qint64 rowid, const StructureRow& row);
void deleteStructureRow(Database& db, qint64 rowid);
// Exchanges the values of two rows in one transaction; each keeps its row id.
void swapStructureRows(Database& db, qint64 a, qint64 b);

} // namespace orv
