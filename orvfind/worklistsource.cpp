#include "orvfind/worklistsource.h"

#include "common/clock.h"
#include "dicom/worklistschema.h"
#include "orvfind/odbc.h"
#include "orvfind/rebuild.h"

#include <QElapsedTimer>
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

// Callers of the source know only SourceError: an OdbcError leaving a worker thread would end the
// program.
OdbcStmtHandle newStatement(OdbcConnection& connection) {
    try {
        return connection.newStatement();
    } catch (const OdbcError& e) {
        throw sourceError(QStringLiteral("statement"), e);
    }
}

// A prepared statement with text parameters; values are always bound, never pasted into the text.
class Statement {
public:
    Statement(OdbcConnection& connection, const QString& sql)
        : h_(newStatement(connection)), sql_(sql.toUtf8()) {
        if (!succeeded(
                SQLPrepare(h_.get(), reinterpret_cast<SQLCHAR*>(sql_.data()), SQLINTEGER(sql_.size()))))
            throw sourceError(QStringLiteral("prepare"), diag());
    }

    void execute(const QStringList& params) {
        std::vector<QByteArray> values;
        values.reserve(size_t(params.size()));
        for (const QString& p : params)
            values.push_back(p.toUtf8());
        execute(std::move(values));
    }

    // The parameters as UTF-8 text, the database's encoding.
    void execute(std::vector<QByteArray> params) {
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

    QList<QStringList> rows() {
        QList<QStringList> out;
        forEachRow([&out](QStringList&& row) { out << std::move(row); });
        return out;
    }

    // Each row as it is fetched; the cursor is closed at the end (which ends the statement's read).
    template <typename Each> void forEachRow(Each each) {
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

std::unique_ptr<OdbcConnection> connect(const QString& connectionString) {
    try {
        return std::make_unique<OdbcConnection>(connectionString);
    } catch (const OdbcError& e) {
        throw sourceError(QStringLiteral("connect"), e);
    }
}

// Rows read at a time while an answer is streamed: large enough that the cost of each read is spread
// thin, small enough that a batch is well under a megabyte.
constexpr size_t kRowsPerRead = 1000;

class OdbcWorklistSource : public WorklistSource {
public:
    // NoCreat: a database file that is missing (the main program replaces it during maintenance)
    // must not come back as an empty file made by the SCP, which would then stand in the way of
    // the copy that brings the real one back.
    // Timeout: the SQLite driver reads the schema while connecting and, with its own busy timeout,
    // would wait that long once more there when another process holds the lock; connecting gives
    // up after 100 ms instead (it goes on without the schema), and the busy timeout proper is set
    // for the statements afterwards.
    OdbcWorklistSource(const QString& connectionString, int busyTimeoutMs)
        : connection_(connect(connectionString + QStringLiteral(";NoCreat=1;Timeout=100"))) {
        execute(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMs));
    }

    QList<QStringList> fetch(const WorklistSql& query) override {
        Statement s(*connection_, query.sql);
        s.execute(query.params);
        return s.rows();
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
            Statement s(*connection_, query.idSql);
            s.execute(query.params);
            s.forEachRow([&ids](QStringList&& row) { ids.push_back(row.value(0).toLongLong()); });
        }
        StreamResult result{qsizetype(ids.size()), clock.elapsed()};
        Statement rows(*connection_, query.rowSql);
        qsizetype read = 0;
        for (size_t first = 0; first < ids.size(); first += kRowsPerRead) {
            QByteArray array = "[";
            for (size_t i = first; i < std::min(ids.size(), first + kRowsPerRead); ++i) {
                if (i > first) array += ',';
                array += QByteArray::number(ids[i]);
            }
            array += ']';
            rows.execute({QString::fromLatin1(array)});
            // Read the batch to its end before sending: the read lock is gone while the modality reads.
            const QList<QStringList> batch = rows.rows();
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
            OdbcImmediateTransaction transaction(*connection_);
            if (!wlids.isEmpty()) {
                // One statement for all rows sent, the identifiers as one JSON array parameter: a
                // statement per row would hold the write lock many times longer for large answers.
                Statement update(*connection_,
                                 QStringLiteral("UPDATE %1 SET %3 = COALESCE(%3, 0) + 1, %4 = CASE WHEN "
                                                "COALESCE(%4, 0) = 0 THEN ? ELSE %4 END, %5 = ?, %6 = ? "
                                                "WHERE %2 IN (SELECT value FROM json_each(?))")
                                     .arg(name(tables::kWorkList), name(tables::kWlid),
                                          name(tables::kFetchCount), name(tables::kFirstFetch),
                                          name(tables::kLastFetch), name(tables::kLastFetchAE)));
                update.execute(std::vector<QByteArray>{stamp.toUtf8(), stamp.toUtf8(),
                                                       record.callingAe.toUtf8(), wlids.json()});
            }
            if (hasSubmissions()) {
                Statement insert(*connection_, QStringLiteral("INSERT INTO %1 (\"QueryTime\", \"CallingAE\", "
                                                              "\"Keys\", \"Matches\") VALUES (?, ?, ?, ?)")
                                                   .arg(name(tables::kSubmissions)));
                insert.execute({stamp, record.callingAe, record.keys, QString::number(record.matches)});
            }
            transaction.commit();
        } catch (const OdbcError& e) {
            throw sourceError(QStringLiteral("fetch statistics"), e);
        }
    }

    SchemaUpgrade upgradeSchema() override {
        try {
            OdbcSchemaConnection schema(*connection_);
            const SchemaUpgrade upgrade = upgradeWorklistSchema(schema);
            schemaReady_ = true;
            return upgrade;
        } catch (const OdbcError& e) {
            throw sourceError(QStringLiteral("database tables"), e);
        }
    }

    void execute(const QString& sql) override {
        try {
            connection_->execute(sql);
        } catch (const OdbcError& e) {
            throw sourceError(QStringLiteral("statement"), e);
        }
    }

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
            s = std::make_unique<Statement>(
                *connection_,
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
            OdbcImmediateTransaction transaction(*connection_);
            Statement find(*connection_, QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?")
                                             .arg(name(steps::kTable), name(steps::kInstanceUid)));
            find.execute({request.instanceUid});
            const QList<QStringList> found = find.rows();
            const bool exists = !found.isEmpty() && found[0].value(0).toInt() > 0;
            const StepVerdict verdict = judgeCreate(exists, request.status);
            if (!verdict.ok()) return verdict;
            // Empty values are kept as NULL, so an entry without a Study Instance UID or accession
            // number is never linked by its empty value.
            Statement insert(
                *connection_,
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
                insert.execute({request.instanceUid,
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
        } catch (const OdbcError& e) {
            throw sourceError(QStringLiteral("performed step"), e);
        }
    }

    StepVerdict setPerformedStep(const PerformedStepRequest& request, const QDateTime& when,
                                 const EntryLinkColumns& entries) override {
        const QString stamp = formatDateTime(QStringLiteral("yyyymmddhhmmss"), when);
        try {
            // Upgraded outside the transaction: a refused request rolls that back.
            prepareSchema();
            OdbcImmediateTransaction transaction(*connection_);
            Statement find(*connection_,
                           QStringLiteral("SELECT %1, %2, %3 FROM %4 WHERE %5 = ? LIMIT 1")
                               .arg(name(steps::kState), name(steps::kReasonCode), name(steps::kReasonScheme),
                                    name(steps::kTable), name(steps::kInstanceUid)));
            find.execute({request.instanceUid});
            const QList<QStringList> found = find.rows();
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
            Statement update(*connection_,
                             QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                 .arg(name(steps::kTable), assignments.join(QLatin1String(", ")),
                                      name(steps::kInstanceUid)));
            update.execute(params);
            moveEntriesOn(request.instanceUid, entries);
            transaction.commit();
            return verdict;
        } catch (const OdbcError& e) {
            throw sourceError(QStringLiteral("performed step"), e);
        }
    }

private:
    static QString name(const char* identifier) { return quoteIdentifier(QString::fromLatin1(identifier)); }

    // The main program drops the query log table after a rebuild; the log is then not kept.
    bool hasSubmissions() { return hasTable(tables::kSubmissions); }

    bool hasTable(const char* table) {
        Statement s(*connection_,
                    QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name = ? COLLATE NOCASE"));
        s.execute({QString::fromLatin1(table)});
        const auto rows = s.rows();
        return !rows.isEmpty() && rows[0].value(0).toInt() > 0;
    }

    // A database of an older version is brought up to date before the first step is kept.
    void prepareSchema() {
        if (schemaReady_) return;
        OdbcSchemaConnection schema(*connection_);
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
        Statement bump(*connection_, QLatin1String("UPDATE ") + name(tables::kWorkList) +
                                         QLatin1String(" SET ") + version + QLatin1String(" = ") + version +
                                         QLatin1String(" + 1 WHERE EXISTS (SELECT 1 FROM ") +
                                         name(steps::kTable) + QLatin1String(" p WHERE p.") +
                                         name(steps::kInstanceUid) + QLatin1String(" = ? AND (") +
                                         links.join(QLatin1String(" OR ")) + QLatin1String("))"));
        bump.execute({instanceUid});
    }

    std::unique_ptr<OdbcConnection> connection_;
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
    return std::make_unique<OdbcWorklistSource>(connectionString, busyTimeoutMs);
}

} // namespace orv
