#include "worklistdb/recordeditor.h"

#include "worklistdb/entryids.h"

#include "common/clock.h"
#include "common/text.h"
#include "dicom/worklistschema.h"

#include <QFile>
#include <QRegularExpression>
#include <stdexcept>

namespace orv {

namespace {

QString worklistTable() {
    return quoteIdentifier(QLatin1String(tables::kWorkList));
}
QString wlidColumn() {
    return quoteIdentifier(QLatin1String(tables::kWlid));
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

// The SCP's four columns after the fields: 0, 0, 0 and empty text for a new row.
const QVariant kNewScpColumns[] = {QVariant(0), QVariant(0), QVariant(0),
                                   QVariant(QString(QLatin1String("")))};

QString notNull(const QString& value) {
    return value.isNull() ? QString(QLatin1String("")) : value;
}

// The worklist's columns in table order, as the editor shows them: WLID, the Study Instance UID,
// the fields, then the SCP's four columns.
QStringList worklistColumns(Database& db) {
    return db.query(QStringLiteral("SELECT * FROM %1 LIMIT 0;").arg(worklistTable())).columnNames();
}

// Inserts a row with a new WLID and `studyUid`, or a new Study Instance UID when it is empty; inside
// the caller's write transaction. Each value goes into the column it was shown under, by name. Gives
// the new row's WLID.
QString insertRecord(Database& db, const QString& studyUid, const QStringList& values) {
    const QStringList columns = worklistColumns(db);
    const NewEntryIds ids = newEntryIds(db, columns.value(1));
    Params params{ids.wlid, studyUid.isEmpty() ? ids.studyUid : studyUid};
    for (const QString& value : values)
        params.append(notNull(value));
    for (const QVariant& scp : kNewScpColumns)
        params.append(scp);
    if (params.size() > columns.size())
        throw DatabaseError(QStringLiteral("%1 values for the %2 columns of %3")
                                .arg(params.size())
                                .arg(columns.size())
                                .arg(QLatin1String(tables::kWorkList)));
    QStringList names, marks;
    for (qsizetype i = 0; i < params.size(); ++i) {
        names << quoteIdentifier(columns[i]);
        marks << QStringLiteral("?");
    }
    db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);")
                .arg(worklistTable(), names.join(QLatin1String(", ")), marks.join(QLatin1String(", "))),
            params);
    return ids.wlid;
}

} // namespace

QList<RecordField> readRecordFields(const QString& definitionFile) {
    return recordFieldsOf(definitionLines(definitionFile));
}

QString studyUidFieldName(const QString& definitionFile) {
    const QStringList lines = definitionLines(definitionFile);
    // The fourth line, read as the editor reads every field line (the name from character 20).
    const QList<RecordField> fields =
        recordFieldsOf(QStringList{QString(), QString(), QString(), QString()} + lines.mid(3, 1));
    return fields.isEmpty() ? QString() : fields.first().name;
}

QStringList loadRecordValues(Database& db, const QString& wlid, int fieldCount) {
    QStringList values(fieldCount);
    const Rows rows =
        db.query(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?;").arg(worklistTable(), wlidColumn()), {wlid});
    if (rows.size() != 1 || rows.columnCount() <= 6) return values;
    for (int column = 2; column <= rows.columnCount() - 5; ++column) {
        const int rank = column - 2;
        const QString value = rows.value(0, column);
        if (rank < fieldCount && !value.isEmpty()) values[rank] = value;
    }
    return values;
}

QString loadRecordStudyUid(Database& db, const QString& wlid) {
    const Rows rows =
        db.query(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?;").arg(worklistTable(), wlidColumn()), {wlid});
    return rows.size() == 1 && rows.columnCount() > 1 ? rows.value(0, 1) : QString();
}

QString addRecord(Database& db, const QStringList& values) {
    WriteTransaction transaction(db);
    const QString wlid = insertRecord(db, QString(), values);
    transaction.commit();
    return wlid;
}

QString updateRecord(Database& db, const QString& wlid, const QString& studyUid, const QStringList& values) {
    const QString uid = studyUid.trimmed();
    static const QRegularExpression uidForm(QStringLiteral(R"(^[0-9]+(\.[0-9]+)*$)"));
    if (!uid.isEmpty() && (uid.size() > 64 || !uidForm.match(uid).hasMatch()))
        throw DatabaseError(
            QStringLiteral("\"%1\" is not a Study Instance UID (digits and dots, at most 64)").arg(studyUid));
    WriteTransaction transaction(db);
    // The SCP's four columns keep the fetch statistics and are not touched.
    const QStringList columns = worklistColumns(db);
    const qsizetype fields = columns.size() - 6;
    if (fields < 0 || values.size() != fields)
        throw DatabaseError(QStringLiteral("%1 values for the %2 fields of %3")
                                .arg(values.size())
                                .arg(std::max<qsizetype>(fields, 0))
                                .arg(QLatin1String(tables::kWorkList)));
    // An emptied Study Instance UID is made anew.
    const QString storedUid = uid.isEmpty() ? newEntryIds(db, columns[1]).studyUid : uid;
    QStringList assignments{quoteIdentifier(columns[1]) + QStringLiteral(" = ?")};
    Params params{storedUid};
    for (qsizetype i = 0; i < fields; ++i) {
        assignments << quoteIdentifier(columns[2 + i]) + QStringLiteral(" = ?");
        params << notNull(values[i]);
    }
    params << wlid;
    const int changed =
        db.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?;")
                    .arg(worklistTable(), assignments.join(QLatin1String(", ")), wlidColumn()),
                params);
    // Deleted meanwhile (by an order or another operator): the operator's values are not lost.
    const QString written = changed == 0 ? insertRecord(db, storedUid, values) : wlid;
    transaction.commit();
    return written;
}

} // namespace orv
