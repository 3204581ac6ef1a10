#include "worklistdb/testing/worklistfixture.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace orv::testing {

QList<StructureRow> defaultStructure() {
    struct Field {
        const char* tag;
        const char* description;
        int length;
        const char* dicomType;
        const char* hl7;
    };
    static const Field fields[] = {
        {"0020000d", "StudyInstanceUID", 64, "DT_UID", "---"},
        {"00080050", "AccessionNumber", 16, "DT_STR", "OBR-18"},
        {"00080090", "ReferringPhysician", 64, "DT_STR", "PV1-8"},
        {"00100010", "PatientName", 64, "DT_STR", "PID-5"},
        {"00100020", "PatientID", 64, "DT_STR", "PID-3"},
        {"00100030", "PatientBirthDate", 8, "DT_DATE", "PID-7"},
        {"00100040", "PatientSex", 16, "DT_STR", "PID-8"},
        {"00101000", "OtherPatientIDs", 64, "DT_STR", "---"},
        {"00321032", "ReqPhysician", 64, "DT_STR", "ORC-12"},
        {"00321060", "ReqProcDescription", 64, "DT_STR", "OBR-4.2"},
        {"00080060", "Modality", 16, "DT_STR", "OBR-24"},
        {"00400001", "ScheduledAETitle", 16, "DT_STR", "---"},
        {"00400002", "StartDate", 8, "DT_DATE", "---"},
        {"00400003", "StartTime", 6, "DT_TIME", "---"},
        {"00400006", "PerfPhysician", 64, "DT_STR", "---"},
        {"00400007", "SchedPSDescription", 64, "DT_STR", "---"},
        {"00400009", "SchedPSID", 16, "DT_STR", "---"},
        {"00400010", "SchedStationName", 16, "DT_STR", "---"},
        {"00400011", "SchedPSLocation", 16, "DT_STR", "---"},
        {"00400400", "SchedPSComments", 64, "DT_STR", "---"},
        {"00401001", "ReqProcID", 16, "DT_STR", "OBR-19"},
        {"00401003", "ReqProcPriority", 16, "DT_STR", "OBR-27"},
    };
    QList<StructureRow> rows;
    for (const Field& f : fields)
        rows.append({QString::fromLatin1(f.tag), QString::fromLatin1(f.description), f.length,
                     QStringLiteral("SQL_C_CHAR"), QString::fromLatin1(f.dicomType),
                     QString::fromLatin1(f.hl7)});
    return rows;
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
