#pragma once
// Shared by the matching and the end-to-end tests: the delivered dicom.sql, a worklist database
// made from it, and rows put into it.
#include "dicom/definition.h"
#include "orvfind/odbc.h"
#include "orvfind/rebuild.h"
#include "orvfind/worklistsource.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orv::test {

// The definition file as the main program writes it for its delivered table structure.
inline QString defaultDicomSql() {
    return QString::fromUtf8(definitionFileText(defaultStructure()));
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write test file");
    f.write(bytes);
}

// Debian's SQLite3 ODBC driver.
inline QString sqliteOdbcDriver() {
    for (const char* p :
         {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
          "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"})
        if (QFile::exists(QString::fromLatin1(p))) return QString::fromLatin1(p);
    return QStringLiteral("libsqlite3odbc.so");
}

inline QString connectionStringFor(const QString& dbPath) {
    return QStringLiteral("Driver=%1;Database=%2").arg(sqliteOdbcDriver(), dbPath);
}

// The WLIDs (first column) of the rows a built query gives, read as the SCP reads them: streamed in
// batches.
inline QSet<QString> streamedWlids(WorklistSource& source, const WorklistSql& sql) {
    QSet<QString> out;
    source.stream(sql, [&out](const QStringList& row) {
        out.insert(row.value(0));
        return true;
    });
    return out;
}

// One worklist row: column name -> value; a column left out stays NULL.
using Row = QMap<QString, QString>;

inline QString literal(const QString& v) {
    QString s = v;
    s.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

inline void insertRows(OdbcConnection& c, const QList<Row>& rows) {
    c.execute(QStringLiteral("BEGIN"));
    for (const Row& r : rows) {
        QStringList cols, vals;
        for (auto it = r.begin(); it != r.end(); ++it) {
            cols << quoteIdentifier(it.key());
            vals << literal(it.value());
        }
        c.execute(QStringLiteral("INSERT INTO \"DICOMWorkList\" (%1) VALUES (%2)")
                      .arg(cols.join(QLatin1String(", ")), vals.join(QLatin1String(", "))));
    }
    c.execute(QStringLiteral("COMMIT"));
}

// The delivered dicom.sql in `folder`, a worklist database made from it (the shared test
// database: Structure and the SCP's own rebuild statements), and the rows put in through ODBC.
inline Definition createServedWorklist(const QString& folder, const QString& dbPath, const QList<Row>& rows) {
    writeFile(folder + QStringLiteral("/dicom.sql"), defaultDicomSql().toUtf8());
    Definition def = readDefinitionFile(folder + QStringLiteral("/dicom.sql"));
    orv::testing::createWorklistDatabase(dbPath);
    OdbcConnection c(connectionStringFor(dbPath));
    insertRows(c, rows);
    return def;
}

} // namespace orv::test
