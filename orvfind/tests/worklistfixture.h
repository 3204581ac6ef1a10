#pragma once
// Shared by the matching and the end-to-end tests: the default table layout of dicom.sql, a
// worklist database made from it by the table rebuild, and rows put into it.
#include "common/definition.h"
#include "orvfind/odbc.h"
#include "orvfind/rebuild.h"

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace orv::test {

// The definition file as the main program writes it for its default table structure.
inline QString defaultDicomSql() {
    const char* lines[] = {
        "*WorkList*",
        "{",
        R"({ 0x0020, 0x2222, "WLID", 32, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0020, 0x000d, "StudyInstanceUID", 64, SQL_C_CHAR, DT_UI, "---" },)",
        R"({ 0x0008, 0x0050, "AccessionNumber", 16, SQL_C_CHAR, DT_STR, "OBR.18" },)",
        R"({ 0x0008, 0x0090, "ReferringPhysician", 64, SQL_C_CHAR, DT_STR, "PV1.8" },)",
        R"({ 0x0010, 0x0010, "PatientName", 64, SQL_C_CHAR, DT_STR, "PID.5" },)",
        R"({ 0x0010, 0x0020, "PatientID", 64, SQL_C_CHAR, DT_STR, "PID.3" },)",
        R"({ 0x0010, 0x0030, "PatientBirthDate", 8, SQL_C_CHAR, DT_DATE, "PID.7" },)",
        R"({ 0x0010, 0x0040, "PatientSex", 16, SQL_C_CHAR, DT_STR, "PID.8" },)",
        R"({ 0x0010, 0x1000, "OtherPatientIDs", 64, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0032, 0x1032, "ReqPhysician", 64, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0032, 0x1060, "ReqProcDescription", 64, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0100, "--------SchedProcStepSeq", 0, SQL_C_CHAR, DT_STARTSEQUENCE, "---" },)",
        R"({ 0x0008, 0x0060, "Modality", 16, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0001, "ScheduledAET", 16, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0002, "StartDate", 8, SQL_C_CHAR, DT_DATE, "---" },)",
        R"({ 0x0040, 0x0003, "StartTime", 16, SQL_C_CHAR, DT_TIME, "---" },)",
        R"({ 0x0040, 0x0006, "PerfPhysician", 64, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0007, "SchedPSDescription", 64, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0009, "SchedPSID", 16, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0010, "SchedStationName", 16, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0011, "SchedPSLocation", 16, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x0400, "SchedPSComments", 64, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0xfffe, 0xe0dd, "--------EndSchedProcStep", 0, SQL_C_CHAR, DT_ENDSEQUENCE, "---" },)",
        R"({ 0x0040, 0x1001, "ReqProcID", 16, SQL_C_CHAR, DT_STR, "---" },)",
        R"({ 0x0040, 0x1003, "ReqProcPriority", 16, SQL_C_CHAR, DT_STR, "---" })",
        "}",
    };
    QString out;
    for (const char* l : lines)
        out += QString::fromUtf8(l) + QLatin1String("\r\n");
    return out;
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

// Creates the tables in a new database file with the production rebuild and puts the rows in.
inline Definition createWorklistDatabase(const QString& folder, const QString& dbPath,
                                         const QList<Row>& rows) {
    writeFile(folder + QStringLiteral("/dicom.sql"), defaultDicomSql().toUtf8());
    Definition def = readDefinitionFile(folder + QStringLiteral("/dicom.sql"));
    OdbcConnection c(connectionStringFor(dbPath));
    rebuildTables(c, def);
    insertRows(c, rows);
    return def;
}

} // namespace orv::test
