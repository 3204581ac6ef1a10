#pragma once
// The version of the worklist database's tables, kept in the file itself (PRAGMA user_version),
// and the one place that makes and upgrades them. Every program brings the database up to this
// version before it writes: the main program at start, the order loop and the REST API with each
// write transaction, the worklist SCP at its start and with each performed step, the rebuild when
// it makes the tables anew. The steps an older database lacks run once each, in order, in one
// write transaction, so two programs starting at once upgrade it once, and a failed step leaves
// the database as it was. A database of a newer version is refused and left untouched: an older
// program that wrote to it could undo what the newer one relies on.
//
// Version 0 is every database made before the version was kept. The programs of those days made
// their own tables at first use (the applied order files, the HL7 order identities, the performed
// steps and their later columns and indexes), so such a database may lack any of them; it is first
// given what it lacks, in the shape the last of those programs left, and the numbered steps follow.
//
// Changing the tables: append a step to the list in schemaversion.cpp with the next number and
// raise kSchemaVersion to it, e.g.
//     {2, "the order identities keep the patient",
//      [](SchemaTables& t) { t.addColumn("HL7ORDERS", "PatientID", "TEXT"); }},
// A step acts on what the database holds (addColumn adds a column the table lacks; CREATE … IF NOT
// EXISTS), because the rebuild makes DICOMWorkList as version 0 had it and runs every step again.
// A step's statements are written out as they stand, not built from the names other modules use:
// what it did must not change when a name is changed later.
#include "dicom/definition.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <span>
#include <stdexcept>

namespace orv {

inline constexpr int kSchemaVersion = 2;

// What the upgrade needs of a connection to the database: the main program's (worklistdb/), the
// SCP's ODBC one (orvfind/). Both throw the connection's own error on failure.
class SchemaConnection {
public:
    virtual ~SchemaConnection() = default;
    // One statement without rows.
    virtual void execute(const QString& sql) = 0;
    // One statement's rows, each value as text (NULL as empty).
    virtual QList<QStringList> rows(const QString& sql) = 0;
};

// The database is of a version this program does not know.
class NewerSchemaError : public std::runtime_error {
public:
    explicit NewerSchemaError(int found);
    int found() const { return found_; }

private:
    int found_;
};

// What a step may do to the tables.
class SchemaTables {
public:
    explicit SchemaTables(SchemaConnection& db) : db_(db) {}
    void execute(const QString& sql) { db_.execute(sql); }
    bool hasTable(const QString& table);
    // The table's columns in order; empty when there is no such table.
    QStringList columns(const QString& table);
    // ALTER TABLE … ADD COLUMN, when the table is there and lacks the column (names compared
    // without regard to case, as SQLite compares them).
    void addColumn(const QString& table, const QString& column, const QString& declaration);

private:
    SchemaConnection& db_;
};

struct SchemaStep {
    int version;        // the version the database has once the step ran
    const char* change; // what the step changes, for people
    void (*apply)(SchemaTables&);
};

// The steps in order, the last of them to kSchemaVersion.
std::span<const SchemaStep> schemaSteps();

struct SchemaUpgrade {
    int from = 0;
    int to = 0;
    // False for a database without DICOMWorkList (a file the data source tool has just made, a
    // database whose tables the SCP's rebuild has not made yet): it is left as it is.
    bool worklist = true;
    bool upgraded() const { return to != from; }
};

// The database's version (PRAGMA user_version).
int worklistSchemaVersion(SchemaConnection& db);
// Throws NewerSchemaError when the database is newer than this program; changes nothing.
void refuseNewerSchema(SchemaConnection& db);

// Brings the database to the version of the last step in one BEGIN IMMEDIATE transaction, or
// throws NewerSchemaError with nothing changed. `steps` are the program's own but for tests.
SchemaUpgrade upgradeWorklistSchema(SchemaConnection& db, std::span<const SchemaStep> steps = schemaSteps());
// The same inside the caller's write transaction: a failure leaves the rollback to the caller.
SchemaUpgrade upgradeWorklistSchemaInTransaction(SchemaConnection& db,
                                                 std::span<const SchemaStep> steps = schemaSteps());

// The statements of a rebuild before the steps run: DICOMWorkList made anew, without rows, as
// version 0 had it (WLID, one TEXT column per field that defines one, in order, and the SCP's four
// fetch columns) with its indexes, the SCP's query log tables anew, and the performed steps dropped
// with the entries they belong to. Throws std::runtime_error when the columns cannot make one
// table: an empty column name, or two columns of the same name (SQLite compares names without
// regard to ASCII case).
QStringList rebuildStatements(const Definition& definition);
// The rebuild: in one BEGIN IMMEDIATE transaction, rebuildStatements and then every step, which
// makes every other table the database lacks; the database is then of kSchemaVersion. Structure is
// never touched, nor the rows of the tables the rebuild keeps (applied order files, HL7 order
// identities). Throws NewerSchemaError (nothing changed) or the connection's error (the database
// as it was).
void rebuildWorklistTables(SchemaConnection& db, const Definition& definition);

} // namespace orv
