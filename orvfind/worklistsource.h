#pragma once
// The worklist SCP's view of the database: rows for a built query, and the fetch statistics and
// query log written after the answers went out. The program reaches the database through its ODBC
// data source, and where that is an SQLite file, through SQLite's own API; the same statements
// either way. One source belongs to one thread (one association) at a time.
#include "common/sqlite.h" // kBusyTimeoutMs, the wait for the main program's write lock
#include "dicom/schemaversion.h"
#include "orvfind/matching.h"
#include "orvfind/performedsteps.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace orv {

class SourceError : public std::runtime_error {
public:
    SourceError(const QString& message, bool busy) : std::runtime_error(message.toStdString()), busy_(busy) {}
    // The database stayed locked by another connection for longer than the busy timeout.
    bool busy() const { return busy_; }

private:
    bool busy_;
};

struct FetchRecord {
    QDateTime when;
    QString callingAe;
    QString keys; // describeQuery()
    int matches = 0;
};

struct StreamResult {
    qsizetype matches = 0;
    qint64 matchingMs = 0;
};

// The identifiers of the rows sent, kept as the JSON array the statistics statement takes: a tenth
// of the memory of a list of strings, which for a 100,000-match answer is megabytes.
class WlidList {
public:
    WlidList() = default;
    WlidList(std::initializer_list<QString> wlids) {
        for (const QString& wlid : wlids)
            append(wlid);
    }
    void append(const QString& wlid);
    qsizetype size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    // The identifiers as one JSON array of strings, UTF-8.
    QByteArray json() const;

private:
    QByteArray items_; // the array's elements, separated by commas
    qsizetype count_ = 0;
};

class WorklistSource {
public:
    virtual ~WorklistSource() = default;
    // Every row of the statement, each value as text (NULL as empty). Throws SourceError.
    virtual QList<QStringList> fetch(const WorklistSql& query) = 0;
    // The rows of a built query handed to `each` as they are read, until it returns false; returns
    // the number of matches (the rows read, once all are read: the row statement may leave some out)
    // and how long finding them took (the rowid query, before any row is read).
    // Only the rowids of the matches are held, and the rows are read a batch at a time, each batch in
    // its own short read, so neither memory nor the database lock grows with the answer: the main
    // program can write while a long answer is sent. Throws SourceError.
    virtual StreamResult stream(const WorklistSql& query,
                                const std::function<bool(const QStringList&)>& each) = 0;
    // FetchCount + 1, FirstFetch when still 0, LastFetch and LastFetchAE of the rows sent, and one
    // SUBMISSIONS row when that table exists: one short write transaction. Throws SourceError.
    virtual void recordFetch(const WlidList& wlids, const FetchRecord& record) = 0;
    // A statement without results, e.g. index creation. Throws SourceError.
    virtual void execute(const QString& sql) = 0;
    // Brings the tables up to this program's version (dicom/schemaversion.h), their rows kept.
    // Throws SourceError, or NewerSchemaError for a database of a newer version (left as it is).
    virtual SchemaUpgrade upgradeSchema() = 0;

    // Whether the table of performed steps exists (the C-FIND hides finished entries only then).
    // Throws SourceError.
    virtual bool hasPerformedSteps() = 0;
    // Whether a kept step names its entry by accession number alone (no Study Instance UID): only
    // then must the reading of the rows look for such links. Throws SourceError.
    virtual bool hasStepsLinkedByAccession() = 0;
    // N-CREATE and N-SET of a performed step: one write transaction that reads the kept state,
    // judges the request (judgeCreate, judgeSet) and keeps it when it is accepted; the entries it
    // names (through `entries`, the worklist's columns as "DICOMWorkList"."column") move on to their
    // next version. The tables are upgraded first when they are older. Throws SourceError (or
    // NewerSchemaError); a refusal is the verdict, not an exception.
    virtual StepVerdict createPerformedStep(const PerformedStepRequest& request, const QString& callingAe,
                                            const QDateTime& when, const EntryLinkColumns& entries) = 0;
    virtual StepVerdict setPerformedStep(const PerformedStepRequest& request, const QDateTime& when,
                                         const EntryLinkColumns& entries) = 0;
};

// Connects with an ODBC connection string ("DSN=ORVANDB", or "Driver=...;Database=..."; the source
// adds the driver's Timeout itself), sets the busy timeout: how long a statement waits for another
// connection's lock before it fails with SourceError::busy(). Throws SourceError.
std::unique_ptr<WorklistSource> openOdbcWorklistSource(const QString& connectionString,
                                                       int busyTimeoutMs = kBusyTimeoutMs);
// The same statements on an SQLite file through SQLite's own API, which reads an answer's rows
// several times faster than ODBC's call per value. Never creates the file. Throws SourceError.
std::unique_ptr<WorklistSource> openSqliteWorklistSource(const QString& file,
                                                         int busyTimeoutMs = kBusyTimeoutMs);

// The file of an ODBC data source whose driver is SQLite's (SQLGetInfo: SQL_DBMS_NAME "SQLite",
// SQL_DATABASE_NAME its file); empty for another driver. Connects once. Throws SourceError.
QString sqliteFileOf(const QString& connectionString);

// Where the worklist is: the ODBC data source, and its SQLite file once sqliteFileOf found it.
struct WorklistDatabase {
    QString connectionString; // "DSN=ORVANDB"
    QString sqliteFile;       // empty: through ODBC
};
// Through SQLite's own API where the file is known, else through ODBC. Throws SourceError.
std::unique_ptr<WorklistSource> openWorklistSource(const WorklistDatabase& database,
                                                   int busyTimeoutMs = kBusyTimeoutMs);

} // namespace orv
