/*
 * Reads and edits the rows of Structure by row id, which serves both as a row's identity and as
 * its place in the order. Reading hands out the row ids that the update, delete and swap calls
 * take back.
 */
#include "worklistdb/structuretable.h"

namespace orv {

namespace {
// The order must match the column lists of both the INSERT and the UPDATE, whose markers are
// positional.
Params valuesOf(const StructureRow& r) {
    return {r.DicomTag, r.Description, r.length, r.FieldType, r.DicomType, r.HL7};
}

void update(Database& db, qint64 rowid, const StructureRow& row) {
    Params params = valuesOf(row);
    // The row id comes last because it fills the seventh marker, the one in the WHERE clause.
    params.append(rowid);
    db.exec(QStringLiteral("UPDATE Structure SET DicomTag = ?, Description = ?, length = ?, FieldType = ?, "
                           "DicomType = ?, HL7 = ? WHERE rowid = ?;"),
            params);
}
} // namespace

QList<StoredStructureRow> readStructureRows(Database& db) {
    const Rows rows =
        db.query(QStringLiteral("SELECT rowid, DicomTag, Description, length, FieldType, DicomType, "
                                "HL7 FROM Structure ORDER BY rowid;"));
    QList<StoredStructureRow> out;
    out.reserve(rows.size());
    for (int r = 0; r < rows.size(); ++r)
        out.append({rows.value(r, 0).toLongLong(),
                    {rows.value(r, 1), rows.value(r, 2), rows.value(r, 3).toInt(), rows.value(r, 4),
                     rows.value(r, 5), rows.value(r, 6)}});
    return out;
}

// No row id is given, so SQLite takes the highest one plus one, which puts the field last.
void insertStructureRow(Database& db, const StructureRow& row) {
    db.exec(QStringLiteral("INSERT INTO Structure (DicomTag, Description, length, FieldType, DicomType, HL7) "
                           "VALUES (?, ?, ?, ?, ?, ?);"),
            valuesOf(row));
}

void updateStructureRow(Database& db, qint64 rowid, const StructureRow& row) {
    update(db, rowid, row);
}

void deleteStructureRow(Database& db, qint64 rowid) {
    db.exec(QStringLiteral("DELETE FROM Structure WHERE rowid = ?;"), {rowid});
}

void swapStructureRows(Database& db, qint64 a, qint64 b) {
    StructureRow rowA, rowB;
    bool foundA = false, foundB = false;
    for (const StoredStructureRow& stored : readStructureRows(db)) {
        if (stored.rowid == a) rowA = stored.row, foundA = true;
        if (stored.rowid == b) rowB = stored.row, foundB = true;
    }
    // If either row is gone, nothing is written.
    if (!foundA || !foundB) return;
    WriteTransaction transaction(db);
    // Both rows were copied beforehand, so this write can't lose the values of b that the next one
    // needs.
    update(db, b, rowA);
    update(db, a, rowB);
    transaction.commit();
}

} // namespace orv
