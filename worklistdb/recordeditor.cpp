#include "worklistdb/recordeditor.h"

#include "common/clock.h"
#include "common/text.h"

#include <QFile>
#include <stdexcept>

namespace orv {

QList<RecordField> readRecordFields(const QString& definitionFile) {
    QFile file(definitionFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(definitionFile, file.errorString())
                                     .toStdString());
    QStringList lines = decodeText(file.readAll()).split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return recordFieldsOf(lines);
}

QStringList loadRecordValues(Database& db, const QString& wlid, int fieldCount) {
    QStringList values(fieldCount);
    const Rows rows = db.query(QStringLiteral("SELECT * FROM DICOMWorkList WHERE WLID = ?;"), {wlid});
    if (rows.size() != 1 || rows.columnCount() <= 6) return values;
    for (int column = 2; column <= rows.columnCount() - 5; ++column) {
        const int rank = column - 2;
        const QString value = rows.value(0, column);
        if (rank < fieldCount && !value.isEmpty()) values[rank] = value;
    }
    return values;
}

QString generatedRecordWlid(const QDateTime& when) {
    return formatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), when);
}

QString generatedRecordStudyUid(const QDateTime& when) {
    return QStringLiteral("1.2.256.") + formatDateTime(QStringLiteral("yyyy.m.d.z.h.n.s"), when);
}

QString saveRecord(Database& db, const QString& editedWlid, const QStringList& values) {
    const QDateTime made = Clock::stamp();
    Params params{generatedRecordWlid(made), generatedRecordStudyUid(made)};
    QStringList marks{QStringLiteral("?"), QStringLiteral("?")};
    for (const QString& value : values) {
        params.append(value.isNull() ? QString(QLatin1String("")) : value);
        marks.append(QStringLiteral("?"));
    }
    for (const QVariant& scp :
         {QVariant(0), QVariant(0), QVariant(0), QVariant(QString(QLatin1String("")))}) {
        params.append(scp);
        marks.append(QStringLiteral("?"));
    }
    WriteTransaction transaction(db);
    if (!editedWlid.isNull())
        db.exec(QStringLiteral("DELETE FROM DICOMWorkList WHERE WLID = ?;"), {editedWlid});
    db.exec(QStringLiteral("INSERT INTO DICOMWorkList VALUES (%1);").arg(marks.join(QLatin1String(", "))),
            params);
    transaction.commit();
    return params.first().toString();
}

} // namespace orv
