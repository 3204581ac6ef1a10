#include "orvfind/worklistsource.h"

#include "common/clock.h"
#include "dicom/worklistschema.h"
#include "orvfind/odbc.h"
#include "orvfind/rebuild.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <sqlext.h>

#include <cstdio>
#include <vector>

namespace orv {

namespace {

bool succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Busy as the driver's diagnostic records say (isBusyDiagnostic), never by the words of a message.
SourceError sourceError(const QString& what, const OdbcDiagnostics& diagnostics) {
    return SourceError(what + QLatin1String(": ") + diagnostics.text, diagnostics.busy);
}
SourceError sourceError(const QString& what, const OdbcError& e) {
    return SourceError(what + QLatin1String(": ") + QString::fromUtf8(e.what()), e.busy());
}

// What the source asks of a statement, the same through ODBC and through SQLite's own API; values
// are always bound, never pasted into the text. Failures are SourceError.
class Statement {
public:
    virtual ~Statement() = default;
    // The parameters as UTF-8 text, the database's encoding.
    virtual void execute(std::vector<QByteArray> params) = 0;
    // Each row as it is read, every value as text (NULL as empty); the read ends with the last row.
    virtual void forEachRow(const std::function<void(QStringList&&)>& each) = 0;

    void execute(const QStringList& params) {
        std::vector<QByteArray> values;
        values.reserve(size_t(params.size()));
        for (const QString& p : params)
            values.push_back(p.toUtf8());
        execute(std::move(values));
    }
    QList<QStringList> rows() {
        QList<QStringList> out;
        forEachRow([&out](QStringList&& row) { out << std::move(row); });
        return out;
    }
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual std::unique_ptr<Statement> prepare(const QString& sql) = 0;
    // A statement without results and without parameters. Throws SourceError.
    virtual void execute(const QString& sql) = 0;
};

// BEGIN IMMEDIATE ... COMMIT: the main program writes the same file, so the write lock is taken at
// the start rather than at the first write. Rolls back unless committed.
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(Connection& connection) : connection_(connection) {
        connection_.execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~ImmediateTransaction() {
        if (!open_) return;
        try {
            connection_.execute(QStringLiteral("ROLLBACK"));
        } catch (const SourceError&) {
            // SQLite may have rolled back already (it does so on some errors).
        }
    }
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
    void commit() {
        connection_.execute(QStringLiteral("COMMIT"));
        open_ = false;
    }

private:
    Connection& connection_;
    bool open_ = true;
};

// The schema module's view of a connection of either kind.
class SourceSchemaConnection : public SchemaConnection {
public:
    explicit SourceSchemaConnection(Connection& connection) : connection_(connection) {}
    void execute(const QString& sql) override { connection_.execute(sql); }
    QList<QStringList> rows(const QString& sql) override {
        const std::unique_ptr<Statement> statement = connection_.prepare(sql);
        statement->execute(QStringList{});
        return statement->rows();
    }

private:
    Connection& connection_;
};

// ---- Through ODBC: a data source of any driver.

// Callers of the source know only SourceError: an OdbcError leaving a worker thread would end the
// program.
OdbcStmtHandle newStatement(OdbcConnection& connection) {
    try {
        return connection.newStatement();
    } catch (const OdbcError& e) {
        throw sourceError(QStringLiteral("statement"), e);
    }
}

class OdbcStatement : public Statement {
public:
    OdbcStatement(OdbcConnection& connection, const QString& sql)
        : h_(newStatement(connection)), sql_(sql.toUtf8()) {
        if (!succeeded(
                SQLPrepare(h_.get(), reinterpret_cast<SQLCHAR*>(sql_.data()), SQLINTEGER(sql_.size()))))
            throw sourceError(QStringLiteral("prepare"), diag());
    }

    using Statement::execute;
    void execute(std::vector<QByteArray> params) override {
        SQLFreeStmt(h_.get(), SQL_CLOSE);
        SQLFreeStmt(h_.get(), SQL_RESET_PARAMS);
        values_ = std::move(params); // not resized afterwards: the driver keeps the pointers
        lengths_.assign(values_.size(), 0);
        for (size_t i = 0; i < values_.size(); ++i) {
            QByteArray& v = values_[i];
            lengths_[i] = SQLLEN(v.size());
            if (!succeeded(SQLBindParameter(h_.get(), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                            SQL_VARCHAR, SQLULEN(std::max<qsizetype>(v.size(), 1)), 0,
                                            v.data(), SQLLEN(v.size()), &lengths_[i])))
                throw sourceError(QStringLiteral("bind"), diag());
        }
        const SQLRETURN rc = SQLExecute(h_.get());
        if (!succeeded(rc) && rc != SQL_NO_DATA) throw sourceError(QStringLiteral("execute"), diag());
    }

    // The cursor is closed at the end (which ends the statement's read).
    void forEachRow(const std::function<void(QStringList&&)>& each) override {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(h_.get(), &columns);
        for (;;) {
            const SQLRETURN rc = SQLFetch(h_.get());
            if (rc == SQL_NO_DATA) break;
            if (!succeeded(rc)) throw sourceError(QStringLiteral("fetch"), diag());
            QStringList row;
            row.reserve(columns);
            for (SQLSMALLINT c = 1; c <= columns; ++c)
                row << text(c);
            each(std::move(row));
        }
        SQLFreeStmt(h_.get(), SQL_CLOSE);
    }

private:
    OdbcDiagnostics diag() const { return OdbcConnection::diagnostics(SQL_HANDLE_STMT, h_.get()); }

    // The database holds UTF-8 text, and the driver hands it over unchanged.
    QString text(SQLSMALLINT column) {
        QByteArray bytes;
        char buffer[512];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(h_.get(), SQLUSMALLINT(column), SQL_C_CHAR, buffer,
                                            SQLLEN(sizeof buffer), &indicator);
            if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA) break;
            if (!succeeded(rc)) throw sourceError(QStringLiteral("read"), diag());
            if (rc == SQL_SUCCESS_WITH_INFO &&
                (indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buffer))) {
                bytes.append(buffer, qsizetype(sizeof buffer) - 1); // minus the terminating zero
                continue;
            }
            bytes.append(buffer, qsizetype(indicator));
            break;
        }
        return QString::fromUtf8(bytes);
    }

    OdbcStmtHandle h_;
    QByteArray sql_;
    std::vector<QByteArray> values_;
    std::vector<SQLLEN> lengths_;
};

class OdbcLink : public Connection {
public:
    // NoCreat: a database file that is missing (the main program replaces it during maintenance)
    // must not come back as an empty file made by the SCP, which would then stand in the way of
    // the copy that brings the real one back.
    // Timeout: the SQLite driver reads the schema while connecting and, with its own busy timeout,
    // would wait that long once more there when another process holds the lock; connecting gives
    // up after 100 ms instead (it goes on without the schema), and the busy timeout proper is set
    // for the statements afterwards.
    explicit OdbcLink(const QString& connectionString) {
        try {
            connection_ =
                std::make_unique<OdbcConnection>(connectionString + QStringLiteral(";NoCreat=1;Timeout=100"));
        } catch (const OdbcError& e) {
            throw sourceError(QStringLiteral("connect"), e);
        }
    }
    std::unique_ptr<Statement> prepare(const QString& sql) override {
        return std::make_unique<OdbcStatement>(*connection_, sql);
    }
    void execute(const QString& sql) override {
        try {
            connection_->execute(sql);
        } catch (const OdbcError& e) {
            throw sourceError(QStringLiteral("statement"), e);
        }
    }

private:
    std::unique_ptr<OdbcConnection> connection_;
};

// ---- SQLite's own API, for a data source whose driver is SQLite's: the same statements without
// ODBC's call per value, which for an answer of thousands of rows costs more than the database.

bool isBusyCode(int rc) {
    const int primary = rc & 0xff; // extended codes (SQLITE_BUSY_SNAPSHOT) are SQLITE_BUSY too
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

SourceError sqliteError(const QString& what, sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SourceError(QStringLiteral("%1: [SQLite %2] %3").arg(what).arg(rc).arg(QString::fromUtf8(message)),
                       isBusyCode(rc));
}

class SqliteQuery : public Statement {
public:
    SqliteQuery(sqlite3* db, const QString& sql) : db_(db) {
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, nullptr);
        s_.reset(raw);
        if (rc != SQLITE_OK) throw sqliteError(QStringLiteral("prepare"), db, rc);
    }

    using Statement::execute;
    void execute(std::vector<QByteArray> params) override {
        sqlite3_reset(s_.get());
        sqlite3_clear_bindings(s_.get());
        values_ = std::move(params);
        for (size_t i = 0; i < values_.size(); ++i) {
            const int rc = sqlite3_bind_text(s_.get(), int(i + 1), values_[i].constData(),
                                             int(values_[i].size()), SQLITE_STATIC);
            if (rc != SQLITE_OK) throw sqliteError(QStringLiteral("bind"), db_, rc);
        }
        // A statement without rows runs now; one with rows runs as they are read.
        if (sqlite3_column_count(s_.get()) == 0) step(QStringLiteral("execute"));
    }

    void forEachRow(const std::function<void(QStringList&&)>& each) override {
        const int columns = sqlite3_column_count(s_.get());
        while (step(QStringLiteral("fetch"))) {
            QStringList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s_.get(), c));
                row << (text ? QString::fromUtf8(text, sqlite3_column_bytes(s_.get(), c)) : QString());
            }
            each(std::move(row));
        }
        sqlite3_reset(s_.get()); // ends the statement's read
    }

private:
    // True with a row; false at the end.
    bool step(const QString& what) {
        const int rc = sqlite3_step(s_.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        const SourceError error = sqliteError(what, db_, rc);
        sqlite3_reset(s_.get());
        throw error;
    }

    sqlite3* db_;
    SqliteStatement s_;
    std::vector<QByteArray> values_; // bound as they are: kept until the next execute
};

class SqliteLink : public Connection {
public:
    static constexpr int kCachePages = 128;

    // Read and write, never create: as NoCreat for ODBC, a missing file stays missing.
    SqliteLink(const QString& file, int busyTimeoutMs) {
        const int rc = openSqlite(QFile::encodeName(file).constData(), SQLITE_OPEN_READWRITE, db_);
        if (rc != SQLITE_OK)
            throw SourceError(QStringLiteral("connect: cannot open %1: %2")
                                  .arg(file, QString::fromUtf8(sqliteMessage(db_, rc))),
                              isBusyCode(rc));
        sqlite3_busy_timeout(db_.get(), busyTimeoutMs);
        // Each association is a process of its own and starts with an empty page cache, whose every
        // new page costs the process a page fault; a day's answer reads a few thousand pages once
        // each, which a small cache serves as well as a large one. SQLite's 2 MB would cost more in
        // faults than it saves in reads (measured with bench/findscp).
        execute(QStringLiteral("PRAGMA cache_size = %1").arg(kCachePages));
    }
    std::unique_ptr<Statement> prepare(const QString& sql) override {
        return std::make_unique<SqliteQuery>(db_.get(), sql);
    }
    void execute(const QString& sql) override {
        const QByteArray text = sql.toUtf8();
        const int rc = sqlite3_exec(db_.get(), text.constData(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw sqliteError(QStringLiteral("statement"), db_.get(), rc);
    }

private:
    SqliteHandle db_;
};

// Rows read at a time while an answer is streamed: large enough that the cost of each read is spread
// thin, small enough that a batch is well under a megabyte.
constexpr size_t kRowsPerRead = 1000;

// The source over either kind of connection.
class DatabaseWorklistSource : public WorklistSource {
public:
    explicit DatabaseWorklistSource(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    QList<QStringList> fetch(const WorklistSql& query) override {
        const std::unique_ptr<Statement> s = connection_->prepare(query.sql);
        s->execute(query.params);
        return s->rows();
    }

    StreamResult stream(const WorklistSql& query,
                        const std::function<bool(const QStringList&)>& each) override {
        QElapsedTimer clock;
        clock.start();
        if (query.idSql.isEmpty() || query.rowSql.isEmpty()) {
            const QList<QStringList> all = fetch(query);
            const StreamResult result{all.size(), clock.elapsed()};
            for (const QStringList& row : all)
                if (!each(row)) break;
            return result;
        }
        std::vector<qint64> ids;
        {
            const std::unique_ptr<Statement> s = connection_->prepare(query.idSql);
            s->execute(query.params);
            s->forEachRow([&ids](QStringList&& row) { ids.push_back(row.value(0).toLongLong()); });
        }
        StreamResult result{qsizetype(ids.size()), clock.elapsed()};
        const std::unique_ptr<Statement> rows = connection_->prepare(query.rowSql);
        qsizetype read = 0;
        for (size_t first = 0; first < ids.size(); first += kRowsPerRead) {
            QByteArray array = "[";
            for (size_t i = first; i < std::min(ids.size(), first + kRowsPerRead); ++i) {
                if (i > first) array += ',';
                array += QByteArray::number(ids[i]);
            }
            array += ']';
            rows->execute({QString::fromLatin1(array)});
            // Read the batch to its end before sending: the read lock is gone while the modality reads.
            const QList<QStringList> batch = rows->rows();
            read += batch.size();
            for (const QStringList& row : batch)
                if (!each(row)) return result;
        }
        // What the reading of the rows left: without the rows deleted meanwhile and the entries of
        // finished steps (the row statement leaves those out).
        result.matches = read;
        return result;
    }

    void recordFetch(const WlidList& wlids, const FetchRecord& record) override {
        const QString stamp = formatDateTime(QStringLiteral("yyyymmddhhmmss"), record.when);
        try {
            ImmediateTransaction transaction(*connection_);
            if (!wlids.isEmpty()) {
                // One statement for all rows sent, the identifiers as one JSON array parameter: a
                // statement per row would hold the write lock many times longer for large answers.
                const std::unique_ptr<Statement> update = connection_->prepare(
                    QStringLiteral("UPDATE %1 SET %3 = COALESCE(%3, 0) + 1, %4 = CASE WHEN "
                                   "COALESCE(%4, 0) = 0 THEN ? ELSE %4 END, %5 = ?, %6 = ? "
                                   "WHERE %2 IN (SELECT value FROM json_each(?))")
                        .arg(name(tables::kWorkList), name(tables::kWlid), name(tables::kFetchCount),
                             name(tables::kFirstFetch), name(tables::kLastFetch),
                             name(tables::kLastFetchAE)));
                update->execute(std::vector<QByteArray>{stamp.toUtf8(), stamp.toUtf8(),
                                                        record.callingAe.toUtf8(), wlids.json()});
            }
            if (hasSubmissions()) {
                const std::unique_ptr<Statement> insert =
                    connection_->prepare(QStringLiteral("INSERT INTO %1 (\"QueryTime\", \"CallingAE\", "
                                                        "\"Keys\", \"Matches\") VALUES (?, ?, ?, ?)")
                                             .arg(name(tables::kSubmissions)));
                insert->execute({stamp, record.callingAe, record.keys, QString::number(record.matches)});
            }
            transaction.commit();
        } catch (const SourceError& e) {
            throw within(QStringLiteral("fetch statistics"), e);
        }
    }

    SchemaUpgrade upgradeSchema() override {
        try {
            SourceSchemaConnection schema(*connection_);
            const SchemaUpgrade upgrade = upgradeWorklistSchema(schema);
            schemaReady_ = true;
            return upgrade;
        } catch (const SourceError& e) {
            throw within(QStringLiteral("database tables"), e);
        }
    }

    void execute(const QString& sql) override { connection_->execute(sql); }

    bool hasPerformedSteps() override {
        if (!hasSteps_) hasSteps_ = hasTable(steps::kTable);
        return hasSteps_;
    }

    bool hasStepsLinkedByAccession() override {
        // The partial index holds exactly these steps, so this is one lookup however many steps are
        // kept (the other indexes would read every step without a Study Instance UID). A database
        // whose index is not there yet is taken to have such steps.
        std::unique_ptr<Statement> s;
        try {
            s = connection_->prepare(
                QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 INDEXED BY %2 WHERE %3 IS NULL AND "
                               "%4 IS NOT NULL LIMIT 1)")
                    .arg(name(steps::kTable), name(steps::kAccessionOnlyIndex), name(steps::kStudyUid),
                         name(steps::kAccession)));
        } catch (const SourceError&) {
            return true;
        }
        s->execute(QStringList());
        const QList<QStringList> rows = s->rows();
        return rows.isEmpty() || rows[0].value(0).toInt() > 0;
    }

    StepVerdict createPerformedStep(const PerformedStepRequest& request, const QString& callingAe,
                                    const QDateTime& when, const EntryLinkColumns& entries) override {
        const QString stamp = formatDateTime(QStringLiteral("yyyymmddhhmmss"), when);
        try {
            // Upgraded outside the transaction: a refused request rolls that back.
            prepareSchema();
            ImmediateTransaction transaction(*connection_);
            const std::unique_ptr<Statement> find =
                connection_->prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?")
                                         .arg(name(steps::kTable), name(steps::kInstanceUid)));
            find->execute({request.instanceUid});
            const QList<QStringList> found = find->rows();
            const bool exists = !found.isEmpty() && found[0].value(0).toInt() > 0;
            const StepVerdict verdict = judgeCreate(exists, request.status);
            if (!verdict.ok()) return verdict;
            // Empty values are kept as NULL, so an entry without a Study Instance UID or accession
            // number is never linked by its empty value.
            const std::unique_ptr<Statement> insert = connection_->prepare(
                QStringLiteral(
                    "INSERT INTO %1 (\"SOPInstanceUID\", \"Item\", \"Status\", \"State\", "
                    "\"StudyUID\", \"AccessionN\", \"ReqProcID\", \"SchedPSID\", \"PPSID\", "
                    "\"Modality\", \"StationAE\", \"CallingAE\", \"StartDate\", \"StartTime\", "
                    "\"EndDate\", \"EndTime\", \"Created\", \"Updated\", \"ReasonCode\", "
                    "\"ReasonScheme\", \"ReasonMeaning\") VALUES (?, ?, ?, ?, NULLIF(?, ''), "
                    "NULLIF(?, ''), NULLIF(?, ''), NULLIF(?, ''), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    .arg(name(steps::kTable)));
            QList<ScheduledStepLink> links = request.links;
            if (links.isEmpty())
                links.append(ScheduledStepLink{}); // performed unscheduled: kept, linked to nothing
            const auto& v = request.values;
            for (qsizetype i = 0; i < links.size(); ++i) {
                const ScheduledStepLink& l = links[i];
                insert->execute({request.instanceUid,
                                 QString::number(i),
                                 stepStatusText(verdict.next),
                                 QString::number(int(verdict.next)),
                                 l.studyUid,
                                 l.accession,
                                 l.requestedProcedureId,
                                 l.scheduledStepId,
                                 v.value(QStringLiteral("PPSID")),
                                 v.value(QStringLiteral("Modality")),
                                 v.value(QStringLiteral("StationAE")),
                                 callingAe,
                                 v.value(QStringLiteral("StartDate")),
                                 v.value(QStringLiteral("StartTime")),
                                 v.value(QStringLiteral("EndDate")),
                                 v.value(QStringLiteral("EndTime")),
                                 stamp,
                                 stamp,
                                 v.value(QLatin1String(steps::kReasonCode)),
                                 v.value(QLatin1String(steps::kReasonScheme)),
                                 v.value(QLatin1String(steps::kReasonMeaning))});
            }
            moveEntriesOn(request.instanceUid, entries);
            transaction.commit();
            hasSteps_ = true;
            return verdict;
        } catch (const SourceError& e) {
            throw within(QStringLiteral("performed step"), e);
        }
    }

    StepVerdict setPerformedStep(const PerformedStepRequest& request, const QDateTime& when,
                                 const EntryLinkColumns& entries) override {
        const QString stamp = formatDateTime(QStringLiteral("yyyymmddhhmmss"), when);
        try {
            // Upgraded outside the transaction: a refused request rolls that back.
            prepareSchema();
            ImmediateTransaction transaction(*connection_);
            const std::unique_ptr<Statement> find = connection_->prepare(
                QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5 = ? LIMIT 1")
                    .arg(name(steps::kState), name(steps::kReasonCode), name(steps::kReasonScheme),
                         name(steps::kTable), name(steps::kInstanceUid)));
            find->execute({request.instanceUid});
            const QList<QStringList> found = find->rows();
            std::optional<StepState> current;
            if (!found.isEmpty()) current = StepState(found[0].value(0).toInt());
            // The reason this request sets, else the one an earlier request set.
            const StepVerdict verdict =
                request.hasReason
                    ? judgeSet(current, request.status, request.reasonCode, request.reasonScheme)
                : found.isEmpty() ? judgeSet(current, request.status)
                                  : judgeSet(current, request.status, found[0].value(1), found[0].value(2));
            if (!verdict.ok()) return verdict;
            // Only the columns the SCP itself names; the values are parameters.
            static const QStringList kSettable = {QStringLiteral("PPSID"),
                                                  QStringLiteral("Modality"),
                                                  QStringLiteral("StationAE"),
                                                  QStringLiteral("StartDate"),
                                                  QStringLiteral("StartTime"),
                                                  QStringLiteral("EndDate"),
                                                  QStringLiteral("EndTime"),
                                                  QLatin1String(steps::kReasonCode),
                                                  QLatin1String(steps::kReasonScheme),
                                                  QLatin1String(steps::kReasonMeaning)};
            QStringList assignments = {QStringLiteral("\"Status\" = ?"), QStringLiteral("\"State\" = ?"),
                                       QStringLiteral("\"Updated\" = ?")};
            QStringList params = {stepStatusText(verdict.next), QString::number(int(verdict.next)), stamp};
            for (const QString& column : kSettable)
                if (request.values.contains(column)) {
                    assignments << quoteIdentifier(column) + QLatin1String(" = ?");
                    params << request.values.value(column);
                }
            params << request.instanceUid;
            const std::unique_ptr<Statement> update =
                connection_->prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                         .arg(name(steps::kTable), assignments.join(QLatin1String(", ")),
                                              name(steps::kInstanceUid)));
            update->execute(params);
            moveEntriesOn(request.instanceUid, entries);
            transaction.commit();
            return verdict;
        } catch (const SourceError& e) {
            throw within(QStringLiteral("performed step"), e);
        }
    }

private:
    static QString name(const char* identifier) { return quoteIdentifier(QString::fromLatin1(identifier)); }
    static SourceError within(const QString& what, const SourceError& e) {
        return SourceError(what + QLatin1String(": ") + QString::fromUtf8(e.what()), e.busy());
    }

    // The main program drops the query log table after a rebuild; the log is then not kept.
    bool hasSubmissions() { return hasTable(tables::kSubmissions); }

    bool hasTable(const char* table) {
        const std::unique_ptr<Statement> s =
            connection_->prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                                "name = ? COLLATE NOCASE"));
        s->execute({QString::fromLatin1(table)});
        const auto rows = s->rows();
        return !rows.isEmpty() && rows[0].value(0).toInt() > 0;
    }

    // A database of an older version is brought up to date before the first step is kept.
    void prepareSchema() {
        if (schemaReady_) return;
        SourceSchemaConnection schema(*connection_);
        upgradeWorklistSchema(schema);
        schemaReady_ = true;
    }

    // The entries the step names have another state now: their version moves on, so a writer that
    // read them before (the record editor, a REST client) sees that they changed.
    void moveEntriesOn(const QString& instanceUid, const EntryLinkColumns& entries) {
        QStringList links;
        for (const QString& link : {studyLinkCondition(entries, QStringLiteral("p")),
                                    accessionLinkCondition(entries, QStringLiteral("p"))})
            if (!link.isEmpty()) links << QLatin1Char('(') + link + QLatin1Char(')');
        if (links.isEmpty()) return;
        // Concatenated, not built with arg(): a column name comes from a description and may hold "%1".
        const QString version = name(tables::kEntryVersion);
        const std::unique_ptr<Statement> bump = connection_->prepare(
            QLatin1String("UPDATE ") + name(tables::kWorkList) + QLatin1String(" SET ") + version +
            QLatin1String(" = ") + version + QLatin1String(" + 1 WHERE EXISTS (SELECT 1 FROM ") +
            name(steps::kTable) + QLatin1String(" p WHERE p.") + name(steps::kInstanceUid) +
            QLatin1String(" = ? AND (") + links.join(QLatin1String(" OR ")) + QLatin1String("))"));
        bump->execute(QStringList{instanceUid});
    }

    std::unique_ptr<Connection> connection_;
    bool hasSteps_ = false;   // once there, the table stays while the SCP runs (a rebuild needs it stopped)
    bool schemaReady_ = false; // the tables are of this program's version
};

} // namespace

void WlidList::append(const QString& wlid) {
    if (count_ > 0) items_ += ',';
    items_ += '"';
    for (const char c : wlid.toUtf8()) {
        if (c == '"' || c == '\\') {
            items_ += '\\';
            items_ += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            items_ += escaped;
        } else
            items_ += c;
    }
    items_ += '"';
    ++count_;
}

QByteArray WlidList::json() const {
    return '[' + items_ + ']';
}

std::unique_ptr<WorklistSource> openOdbcWorklistSource(const QString& connectionString, int busyTimeoutMs) {
    auto link = std::make_unique<OdbcLink>(connectionString);
    link->execute(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMs));
    return std::make_unique<DatabaseWorklistSource>(std::move(link));
}

std::unique_ptr<WorklistSource> openSqliteWorklistSource(const QString& file, int busyTimeoutMs) {
    return std::make_unique<DatabaseWorklistSource>(std::make_unique<SqliteLink>(file, busyTimeoutMs));
}

std::unique_ptr<WorklistSource> openWorklistSource(const WorklistDatabase& database, int busyTimeoutMs) {
    return database.sqliteFile.isEmpty() ? openOdbcWorklistSource(database.connectionString, busyTimeoutMs)
                                         : openSqliteWorklistSource(database.sqliteFile, busyTimeoutMs);
}

QString sqliteFileOf(const QString& connectionString) {
    try {
        const OdbcConnection connection(connectionString + QStringLiteral(";NoCreat=1;Timeout=100"));
        if (connection.info(SQL_DBMS_NAME) != QLatin1String("SQLite")) return {};
        const QString file = connection.info(SQL_DATABASE_NAME);
        // An in-memory or temporary database is the driver's own: only a file is the data source's.
        return file.isEmpty() || file.startsWith(QLatin1Char(':')) || !QFileInfo(file).isFile() ? QString()
                                                                                                : file;
    } catch (const OdbcError& e) {
        throw sourceError(QStringLiteral("connect"), e);
    }
}

} // namespace orv
