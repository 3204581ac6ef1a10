/*
 * Turns a definition file into record fields and loads the one worklist row they describe. Both
 * field readers split the file through the same helper, so a file that cannot be opened throws
 * from either. loadRecord fetches the whole row by its WLID and then picks each value by the
 * column name derived from the field's name, so values stay in step with the field list it was
 * given.
 */
#include "worklistdb/recordeditor.h"

#include "common/text.h"
#include "dicom/worklistschema.h"

#include <QFile>
#include <stdexcept>

namespace orv {

namespace {

QString worklistTable() {
    return quoteIdentifier(QLatin1String(tables::kWorkList));
}

QStringList definitionLines(const QString& definitionFile) {
    QFile file(definitionFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(definitionFile, file.errorString())
                                     .toStdString());
    QStringList lines = decodeText(file.readAll()).split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return lines;
}

} // namespace

QList<RecordField> readRecordFields(const QString& definitionFile) {
    return recordFieldsOf(definitionLines(definitionFile));
}

QString studyUidFieldName(const QString& definitionFile) {
    // mid(3, 1) is empty for a file of three lines or fewer, so a short file yields no field and
    // no index error.
    const QStringList lines = definitionLines(definitionFile);
    // The fourth line, read as the editor reads every field line (the name from character 20).
    const QList<RecordField> fields =
        recordFieldsOf(QStringList{QString(), QString(), QString(), QString()} + lines.mid(3, 1));
    return fields.isEmpty() ? QString() : fields.first().name;
}

StoredRecord loadRecord(Database& db, const QString& wlid, const QList<RecordField>& fields,
                        const QString& studyUidField) {
    StoredRecord record;
    // Sized before the query, so an entry that is not found still has one empty value per field.
    record.values = QStringList(fields.size());
    const Rows rows = db.query(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?;")
                                   .arg(worklistTable(), quoteIdentifier(QLatin1String(tables::kWlid))),
                               {wlid});
    if (rows.size() != 1) return record;
    record.found = true;
    // A field whose column the table lacks reads as empty and does not fail the load.
    auto value = [&rows](const QString& field) {
        const int column = rows.columnIndex(columnNameOf(field));
        return column < 0 ? QString() : rows.value(0, column);
    };
    for (qsizetype i = 0; i < fields.size(); ++i)
        record.values[i] = value(fields[i].name);
    if (!studyUidField.isEmpty()) record.studyUid = value(studyUidField);
    const int version = rows.columnIndex(QLatin1String(tables::kEntryVersion));
    record.version = version < 0 ? 0 : rows.value(0, version).toLongLong();
    return record;
}

} // namespace orv
