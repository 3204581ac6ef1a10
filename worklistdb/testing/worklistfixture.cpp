#include "worklistdb/testing/worklistfixture.h"

#include "scp/defaultstructure.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace orv::testing {

QList<StructureRow> defaultStructure() {
    return orv::defaultStructure();
}

namespace {
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

void run(sqlite3* db, const QByteArray& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : "error");
        sqlite3_free(error);
        throw DatabaseError(message);
    }
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}
} // namespace

void createWorklistDatabase(const QString& path, const QList<StructureRow>& structure) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(raw)));

    run(db.get(), "BEGIN;"
                  "CREATE TABLE Structure (DicomTag TEXT(8), Description TEXT(32), length INTEGER,"
                  " FieldType TEXT(16), DicomType TEXT(16), HL7 TEXT(16));");
    QString table = QStringLiteral("CREATE TABLE DICOMWorkList (WLID TEXT(32)");
    for (const StructureRow& row : structure) {
        const QString sql = QStringLiteral("INSERT INTO Structure VALUES ('%1', '%2', %3, '%4', '%5', '%6');")
                                .arg(row.DicomTag, row.Description)
                                .arg(row.length)
                                .arg(row.FieldType, row.DicomType, row.HL7);
        run(db.get(), sql.toUtf8());
        if (!row.Description.startsWith(QLatin1String("----")))
            table += QStringLiteral(", %1 TEXT(%2)").arg(quoted(row.columnName())).arg(row.length);
    }
    table +=
        QStringLiteral(", FetchCount INTEGER, FirstFetch INTEGER, LastFetch INTEGER, LastFetchAE TEXT(16));");
    run(db.get(), table.toUtf8());
    run(db.get(), "COMMIT;");
}

void insertWorklistRow(Database& db, const QMap<QString, QVariant>& values) {
    QStringList columns;
    QStringList marks;
    Params params;
    for (auto it = values.begin(); it != values.end(); ++it) {
        columns.append(quoted(it.key()));
        marks.append(QStringLiteral("?"));
        params.append(it.value());
    }
    db.exec(QStringLiteral("INSERT INTO DICOMWorkList (%1) VALUES (%2);")
                .arg(columns.join(u','), marks.join(u',')),
            params);
}

} // namespace orv::testing
