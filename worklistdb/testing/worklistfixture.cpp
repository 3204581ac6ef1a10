/*
 * Builds worklist databases for tests with its own SQLite connection, apart from the Database
 * class under test. Structure is created and filled in one transaction. Its rows are then turned
 * into definition text, parsed back and handed to the rebuild, which reaches the same connection
 * through a small adapter. Single worklist rows are inserted later through the test's own
 * Database.
 */
#include "worklistdb/testing/worklistfixture.h"

#include "common/sqlite.h"
#include "common/text.h"
#include "dicom/definition.h"
#include "dicom/schemaversion.h"

#include <QFile>

namespace orv::testing {

namespace {
// The engine allocates the error text, so it is copied into a QString and freed before the throw.
void run(sqlite3* db, const QString& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : "error");
        sqlite3_free(error);
        throw DatabaseError(message);
    }
}

// The rebuild's statements on the fixture's own connection.
class FixtureSchema : public SchemaConnection {
public:
    explicit FixtureSchema(sqlite3* db) : db_(db) {}
    void execute(const QString& sql) override { run(db_, sql); }
    QList<QStringList> rows(const QString& sql) override {
        QList<QStringList> out;
        char* error = nullptr;
        // The lambda captures nothing, as it must to serve as a C callback; the result list
        // arrives through the void pointer. NULL values become empty text, and returning 0 lets
        // the engine go on to the next row.
        auto each = [](void* into, int n, char** values, char**) {
            QStringList row;
            for (int i = 0; i < n; ++i)
                row << QString::fromUtf8(values[i] ? values[i] : "");
            static_cast<QList<QStringList>*>(into)->append(row);
            return 0;
        };
        if (sqlite3_exec(db_, sql.toUtf8().constData(), each, &out, &error) != SQLITE_OK) {
            const QString message = QString::fromUtf8(error ? error : "error");
            sqlite3_free(error);
            throw DatabaseError(message);
        }
        return out;
    }

private:
    sqlite3* db_;
};
} // namespace

void createWorklistDatabase(const QString& path, const QList<StructureRow>& structure) {
    QFile::remove(path);
    // A journal left from an earlier file of this name could otherwise be rolled back into the new
    // database.
    QFile::remove(path + QStringLiteral("-journal"));
    SqliteHandle db;
    const int rc =
        openSqlite(QFile::encodeName(path).constData(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db);
    if (rc != SQLITE_OK) throw DatabaseError(QString::fromUtf8(sqliteMessage(db, rc)));

    run(db.get(), QStringLiteral("BEGIN;"));
    run(db.get(), QLatin1String(kStructureTableDdl));
    // Declared after the handle, so it is finalized before the connection closes, also when an
    // exception leaves the function.
    SqliteStatement insert;
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db.get(), "INSERT INTO Structure VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &raw,
                               nullptr) != SQLITE_OK)
            throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db.get())));
        insert.reset(raw);
    }
    for (const StructureRow& row : structure) {
        sqlite3_reset(insert.get());
        // Counts the markers: 1 and 2 are tag and description, 3 the length, 4 to 6 the remaining
        // texts. The INSERT names no columns, so this must also be the table's column order.
        int i = 0;
        for (const QString& text : {row.DicomTag, row.Description}) {
            const QByteArray utf8 = text.toUtf8();
            sqlite3_bind_text(insert.get(), ++i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int(insert.get(), ++i, row.length);
        for (const QString& text : {row.FieldType, row.DicomType, row.HL7}) {
            const QByteArray utf8 = text.toUtf8();
            sqlite3_bind_text(insert.get(), ++i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(db.get())));
    }
    run(db.get(), QStringLiteral("COMMIT;"));
    // The worklist tables exactly as the worklist SCP's rebuild makes them from dicom.sql.
    if (!structure.isEmpty()) {
        const Definition definition = parseDefinitionText(QString::fromUtf8(definitionFileText(structure)),
                                                          QStringLiteral("dicom.sql"));
        FixtureSchema schema(db.get());
        rebuildWorklistTables(schema, definition);
    }
}

void insertWorklistRow(Database& db, const QMap<QString, QVariant>& values) {
    QStringList columns;
    QStringList marks;
    Params params;
    // One loop fills the three lists, so each name, marker and value share a position. The map
    // sorts by key: WLID and Modality give the columns Modality, WLID. At least one value is
    // needed, as an empty column list is a syntax error.
    for (auto it = values.begin(); it != values.end(); ++it) {
        columns.append(quoteIdentifier(it.key()));
        marks.append(QStringLiteral("?"));
        params.append(it.value());
    }
    db.exec(QStringLiteral("INSERT INTO DICOMWorkList (%1) VALUES (%2);")
                .arg(columns.join(u','), marks.join(u',')),
            params);
}

} // namespace orv::testing
