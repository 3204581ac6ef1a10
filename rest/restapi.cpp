/*
 * Turns each request into one response and one line of the activity log. handle passes the request
 * to route, which checks path, token and body size, brings the schema up to date and picks the
 * handler for the method. Handlers return an Outcome for success and refusal alike; exceptions end
 * in handle, and answer makes the log line and the response from the Outcome. Writes run through
 * one applier inside write, and the entry's version links them to earlier reads as ETag and
 * If-Match. applierLines_ gathers what the applier says during one request, so requests must be
 * handled one after the other.
 */
#include "rest/restapi.h"

#include "common/text.h"
#include "dicom/performedstep.h"
#include "dicom/worklistschema.h"
#include "orvfind/scpsettings.h"
#include "rest/dicomjson.h"
#include "rest/restquery.h"
#include "rest/restsettings.h"
#include "worklistdb/database.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orv {

// What a handler decides, before it is logged and sent. Handlers fill it by position, so the order
// of the fields matters.
struct RestApi::Outcome {
    int status = 200;
    QJsonDocument body; // null: no body
    QString summary;    // for the log line
    QList<std::pair<QByteArray, QByteArray>> headers;
};

namespace {

const QString kWorklists = QStringLiteral("/worklists");

std::pair<QByteArray, QByteArray> header(const QByteArray& name, const QByteArray& value) {
    return {name, value};
}

// The client gets the attribute as a member of its own, while the log summary puts it before the
// reason: "PatientID (00100020): too long". Without an attribute the JSON has no such member.
RestApi::Outcome refusal(int status, const QString& reason, const QString& attribute = {}) {
    QJsonObject body{{QStringLiteral("Status"), status}, {QStringLiteral("Reason"), reason}};
    if (!attribute.isEmpty()) body.insert(QStringLiteral("Attribute"), attribute);
    return {status, QJsonDocument(body), attribute.isEmpty() ? reason : attribute + QStringLiteral(": ") + reason, {}};
}

RestApi::Outcome refusal(const AttributeProblem& p) {
    return refusal(400, p.reason, p.attribute);
}

// What a refused write says: the rule it broke, with the attribute at fault.
RestApi::Outcome refusal(const OrderApplier::Refusal& r) {
    // A dataset without a patient name is refused as a bad request, a breach of any other rule as
    // a conflict. Group 0 means that no single attribute is at fault.
    const int status = r.rule == OrderApplier::Rule::NoPatientName ? 400 : 409;
    return refusal(status, r.reason, r.group ? attributeName(r.group, r.element) : QString());
}

// The quotes belong to the tag: version 7 is sent as "7" in quotes, the form preconditionOf reads
// back.
std::pair<QByteArray, QByteArray> etag(qint64 version) {
    return {"ETag", '"' + QByteArray::number(version) + '"'};
}

// If-Match (RFC 9110, 13.1.1): "*", or a list of entity tags compared strongly, so a weak tag
// (W/"7") or one that is no tag matches no version.
struct Precondition {
    bool given = false;
    bool any = false;
    QList<qint64> versions;
    // A header that was given but yielded no usable version holds for no entry, so a malformed
    // condition refuses the write instead of being ignored.
    bool holds(qint64 version) const { return !given || any || versions.contains(version); }
};

// The header "7", W/"8", 9 yields version 7 alone: the second tag is weak and the third has no
// quotes. A missing or blank header leaves `given` false, which sets no condition.
Precondition preconditionOf(const QByteArray& header) {
    Precondition p;
    const QByteArray text = header.trimmed();
    if (text.isEmpty()) return p;
    p.given = true;
    if (text == "*") {
        p.any = true;
        return p;
    }
    for (const QByteArray& part : text.split(',')) {
        const QByteArray tag = part.trimmed();
        // Three characters are the least for two quotes with something between them. A lone quote
        // mark would otherwise pass both tests, as it starts and ends with itself.
        if (tag.size() < 3 || !tag.startsWith('"') || !tag.endsWith('"')) continue;
        bool ok = false;
        const qint64 version = tag.mid(1, tag.size() - 2).toLongLong(&ok);
        if (ok) p.versions.append(version);
    }
    return p;
}

QString requestText(const RestRequest& r) {
    const QString query = r.query.toString(QUrl::FullyDecoded);
    return QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
}

} // namespace

// The applier's messages are not logged as they come; the callback collects them for answer to add
// to the request's own line. The callback holds a pointer to this object, so the object has to
// stay where it was built.
RestApi::RestApi(Database& db, QString token, ActivityLog log, QString scpIni, Health health)
    : db_(db), token_(std::move(token)), log_(std::move(log)), scpIni_(std::move(scpIni)), health_(std::move(health)),
      applier_(db, [this](const QString& line) { applierLines_.append(line); }) {
    // A client is no window: it may wait for the order loop's or the SCP's transaction.
    applier_.setBusyTimeoutMs(5000);
}

RestApi::~RestApi() = default;

RestResponse RestApi::handle(const RestRequest& request) {
    applierLines_.clear();
    Outcome outcome;
    try {
        outcome = route(request);
    } catch (const std::exception& e) {
        // This also covers exceptions thrown outside write. When write itself threw, it has
        // already rolled back, and this is a second call.
        applier_.rollback();
        const auto* error = dynamic_cast<const DatabaseError*>(&e);
        // Only a busy database gets Retry-After, since that state passes by itself. A database of
        // a newer version stays refused until something else changes, so its 503 carries no
        // waiting time.
        if (error && error->isBusy()) {
            outcome = refusal(503, QStringLiteral("the worklist database is busy; try again"));
            outcome.headers.append(header("Retry-After", "5"));
        } else if (dynamic_cast<const NewerSchemaError*>(&e)) {
            outcome = refusal(503, QString::fromUtf8(e.what()));
        } else {
            outcome = refusal(500, QStringLiteral("the worklist database refused the request: ") +
                                       QString::fromUtf8(e.what()));
        }
    }
    // Opened for each request: Orvane may compact or replace the database file between requests.
    db_.close();
    return answer(request.peer, requestText(request), outcome);
}

// Answers a request that never goes through route: no token is checked and the database is not
// touched. The lines are cleared so that none of an earlier request appear under this one.
RestResponse RestApi::refuseUnread(const QString& peer, const QString& request, int status, const QString& reason) {
    applierLines_.clear();
    return answer(peer, request.isEmpty() ? QStringLiteral("(request not read)") : request, refusal(status, reason));
}

// A request for an unknown entry is logged as "REST PEER GET /worklists/7 - 404 no entry 7",
// followed by the applier's lines, each after a bar. arg() is applied to the status piece alone,
// so a "%1" within the request text stays as it is.
RestResponse RestApi::answer(const QString& peer, const QString& request, const Outcome& outcome) {
    // One line per request, with what the applier said of it.
    QString line = QStringLiteral("REST ") + peer + QLatin1Char(' ') + request + QStringLiteral(" - %1").arg(outcome.status);
    if (!outcome.summary.isEmpty()) line += QLatin1Char(' ') + outcome.summary;
    for (const QString& said : std::as_const(applierLines_))
        line += QStringLiteral(" | ") + said;
    try {
        log_.SetInLog(line);
    } catch (const std::exception&) {
        // The answer still goes out: the client must learn what happened to its entry.
    }
    RestResponse response;
    response.status = outcome.status;
    response.headers = outcome.headers;
    // A null document sends neither body nor Content-Type, as the 204 of a removal needs. An empty
    // list is not null and goes out as "[]".
    if (!outcome.body.isNull()) {
        response.body = outcome.body.toJson(QJsonDocument::Compact);
        response.headers.append(header("Content-Type", "application/dicom+json"));
    }
    return response;
}

RestApi::Outcome RestApi::route(const RestRequest& request) {
    // One slash at the end is dropped, so "/worklists/" is the list itself. A lone "/" is kept.
    const QString path = request.path.endsWith(QLatin1Char('/')) && request.path.size() > 1
                             ? request.path.chopped(1)
                             : request.path;
    // Decided before the token check and before the database is used, so a monitoring system needs
    // no token and gets its answer while the database is busy.
    if (path == QLatin1String("/health")) {
        if (request.method != "GET") return refusal(405, QStringLiteral("GET only"));
        const QJsonObject health = health_();
        return {200, QJsonDocument(health), health.value(QStringLiteral("Status")).toString(), {}};
    }
    // This has to stay ahead of the schema upgrade and the handlers: a request without the right
    // token must not reach the database.
    if (!bearsToken(request.authorization, token_)) {
        Outcome o = refusal(401, request.authorization.isEmpty() ? QStringLiteral("no token")
                                                                 : QStringLiteral("wrong token"));
        o.headers.append(header("WWW-Authenticate", "Bearer"));
        return o;
    }
    if (request.body.size() > kMaxBody)
        return refusal(413, QStringLiteral("a body of %1 bytes, more than %2").arg(request.body.size()).arg(kMaxBody));
    // A database of an older version is brought up to date before it is read (the ETag is its
    // entries' version); one of a newer version is refused, untouched.
    upgradeSchema(db_);
    if (path == kWorklists) {
        if (request.method == "POST") return post(request);
        if (request.method == "GET") return list(request);
        Outcome o = refusal(405, QStringLiteral("GET or POST"));
        o.headers.append(header("Allow", "GET, POST"));
        return o;
    }
    if (path.startsWith(kWorklists + QLatin1Char('/'))) {
        // The prefix has 10 characters, so the id of "/worklists/123" starts at position 11. An id
        // that is empty ("/worklists//") or holds another slash names no entry.
        const QString id = path.mid(kWorklists.size() + 1);
        if (id.isEmpty() || id.contains(QLatin1Char('/'))) return refusal(404, QStringLiteral("no such resource"));
        if (request.method == "GET") return get(id);
        if (request.method == "PUT") return put(request, id);
        if (request.method == "DELETE") return remove(request, id);
        Outcome o = refusal(405, QStringLiteral("GET, PUT or DELETE"));
        o.headers.append(header("Allow", "GET, PUT, DELETE"));
        return o;
    }
    return refusal(404, QStringLiteral("no such resource"));
}

// Runs one applier call and commits whatever result it returns, a refusal too; only an exception
// rolls back. An exception from the commit itself takes the same way. It is thrown on so that
// handle can choose the status.
OrderApplier::Result RestApi::write(const std::function<OrderApplier::Result()>& apply) {
    try {
        const OrderApplier::Result result = apply();
        applier_.commit();
        return result;
    } catch (...) {
        applier_.rollback();
        throw;
    }
}

RestApi::Outcome RestApi::post(const RestRequest& request) {
    const WorklistFields fields(db_.structure());
    QHash<QString, QString> values;
    QString givenId;
    AttributeProblem problem;
    if (!entryOfDataset(request.body, fields, values, givenId, problem)) return refusal(problem);
    const QString name = QStringLiteral("REST POST from ") + request.peer;
    const OrderApplier::Result result = write([&] { return applier_.apply(name, QStringLiteral("NEW"), values, {}); });
    // A refusal comes first because the applier then holds its rule and attribute. The next test
    // also keeps first() from being called on an empty list.
    if (result == OrderApplier::Result::Refused) return refusal(applier_.refusal());
    if (result != OrderApplier::Result::Applied || applier_.touchedEntries().isEmpty())
        return refusal(409, QStringLiteral("the entry was not made"));
    const QString id = applier_.touchedEntries().first();
    const QString where = kWorklists + QLatin1Char('/') + id;
    Outcome o{201,
              QJsonDocument(QJsonObject{{QStringLiteral("ID"), id}, {QStringLiteral("Path"), where}}),
              QStringLiteral("entry %1 made").arg(id),
              {{"Location", where.toUtf8()}}};
    // Read after the commit, so the client can send this tag in If-Match at once. If the entry has
    // gone by then, the answer is still 201, only without an ETag.
    if (const std::optional<qint64> version = OrderApplier::entryVersion(db_, id))
        o.headers.append(etag(*version));
    return o;
}

// The URL's query becomes a worklist query, then the SQL that matching uses, which is wrapped here
// for order and paging. The rows are turned back into datasets by way of values keyed by tag.
RestApi::Outcome RestApi::list(const RestRequest& request) {
    const WorklistFields fields(db_.structure());
    const ScpSettings scp = readScpSettings(scpIni_);
    RestQuery rq;
    AttributeProblem problem;
    if (!restQueryOf(request.query, fields, scp.offerStepsWithoutStation, rq, problem)) return refusal(problem);
    // What the SCP leaves out, the API leaves out; without the table of steps nothing is finished.
    const bool steps = !db_.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? "
                                                 "COLLATE NOCASE;"),
                                  {QString::fromLatin1(steps::kTable)})
                            .isEmpty();
    WorklistSql sql;
    try {
        sql = buildWorklistQuery(fields.definition(), rq.query, scp.hideFinishedSteps && steps);
    } catch (const QueryError& e) {
        return refusal(400, QString::fromUtf8(e.what()), QStringLiteral("(query)"));
    }
    Params params;
    for (const QString& p : std::as_const(sql.params))
        params.append(p);
    // Placeholders are filled by position, and those of the inner SELECT come first. With two
    // matching values, limit 50 and offset 100, the third parameter is 50 and the fourth 100,
    // which gives rows 101 to 150.
    params.append(rq.limit);
    params.append(rq.offset);
    // In the order the entries were made: the WLID is their making time.
    const Rows rows =
        db_.query(QStringLiteral("SELECT * FROM (%1) ORDER BY 1 LIMIT ? OFFSET ?;").arg(sql.sql), params);
    QJsonArray answer;
    for (int r = 0; r < rows.size(); ++r) {
        QHash<QString, QString> values;
        auto take = [&](const QList<ReturnKey>& keys) {
            // A key with a negative column has no value in the row and is left out. The others get
            // eight lower-case hex digits as their key, 0x0010 and 0x0020 giving "00100020", the
            // same form as ApiField::key.
            for (const ReturnKey& k : keys)
                if (k.column >= 0)
                    values.insert(QStringLiteral("%1%2")
                                      .arg(k.group, 4, 16, QLatin1Char('0'))
                                      .arg(k.element, 4, 16, QLatin1Char('0')),
                                  rows.value(r, k.column));
        };
        take(sql.keys);
        // The sequence's values go into the same flat map as the top-level ones; datasetOfEntry
        // puts the step's fields back into their item.
        for (const ReturnSequence& s : std::as_const(sql.sequences))
            take(s.keys);
        // Column 0 is the WLID, because the definition given to the query builder has the WLID row
        // first.
        answer.append(datasetOfEntry(fields, rows.value(r, 0), values));
    }
    return {200, QJsonDocument(answer), QStringLiteral("%1 entries").arg(answer.size()), {}};
}

// The columns are selected in the order of fields() with the version last, so column i belongs to
// field i: with 30 fields the version is column 30. Adding a column in between would shift the
// values. Without such an entry it returns false and leaves `values` and `version` as they were;
// `version` may be null.
bool RestApi::readEntry(const WorklistFields& fields, const QString& id, QHash<QString, QString>& values,
                        qint64* version) {
    QStringList columns;
    for (const ApiField& f : fields.fields())
        columns << quoteIdentifier(f.column);
    const QString wlid = quoteIdentifier(QLatin1String(tables::kWlid));
    columns << quoteIdentifier(QLatin1String(tables::kEntryVersion));
    const Rows rows = db_.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?;")
                                    .arg(columns.join(QLatin1String(", ")),
                                         quoteIdentifier(QLatin1String(tables::kWorkList)), wlid),
                                {id});
    if (rows.isEmpty()) return false;
    for (int i = 0; i < fields.fields().size(); ++i)
        values.insert(fields.fields()[i].key, rows.value(0, i));
    if (version) *version = rows.value(0, int(fields.fields().size())).toLongLong();
    return true;
}

RestApi::Outcome RestApi::get(const QString& id) {
    const WorklistFields fields(db_.structure());
    QHash<QString, QString> values;
    // The entry and its version read in one statement: the ETag is of the dataset sent.
    qint64 version = 0;
    if (!readEntry(fields, id, values, &version)) return refusal(404, QStringLiteral("no entry %1").arg(id));
    Outcome o{200, QJsonDocument(datasetOfEntry(fields, id, values)), QString(), {}};
    o.headers.append(etag(version));
    return o;
}

// Replaces the entry's fields as a whole: a field the dataset lacks arrives here empty, so a
// client has to send back all it wants to keep. The dataset is checked before the precondition, so
// a bad body gives 400 even when the version is out of date.
RestApi::Outcome RestApi::put(const RestRequest& request, const QString& id) {
    const WorklistFields fields(db_.structure());
    QHash<QString, QString> values;
    QString givenId;
    AttributeProblem problem;
    if (!entryOfDataset(request.body, fields, values, givenId, problem)) return refusal(problem);
    // The path decides which entry is changed. A dataset without a WLID is accepted, one that
    // names another entry is not.
    if (!givenId.isEmpty() && givenId != id)
        return refusal(400, QStringLiteral("the dataset is of entry %1, the path names %2").arg(givenId, id),
                       attributeName(kIdGroup, kIdElement));
    std::optional<qint64> version;
    // `version` stays empty without If-Match or with "*", and the applier is then given no version
    // to compare.
    if (const std::optional<Outcome> refused = precondition(request, id, version)) return *refused;
    const QString name = QStringLiteral("REST PUT from ") + request.peer;
    const OrderApplier::Result result =
        write([&] { return applier_.changeEntry(name, id, values, version); });
    if (result == OrderApplier::Result::UpdateNotFound) return refusal(404, QStringLiteral("no entry %1").arg(id));
    if (result == OrderApplier::Result::Changed) return changedSince(id);
    if (result == OrderApplier::Result::Refused) return refusal(applier_.refusal());
    QHash<QString, QString> stored;
    // The answer is built from what the database holds after the commit, not from the values sent.
    readEntry(fields, id, stored);
    Outcome o{200,
              QJsonDocument(datasetOfEntry(fields, id, stored)),
              QStringLiteral("entry %1 changed").arg(id),
              {}};
    if (const std::optional<qint64> now = OrderApplier::entryVersion(db_, id)) o.headers.append(etag(*now));
    return o;
}

RestApi::Outcome RestApi::remove(const RestRequest& request, const QString& id) {
    std::optional<qint64> version;
    if (const std::optional<Outcome> refused = precondition(request, id, version)) return *refused;
    const QString name = QStringLiteral("REST DELETE from ") + request.peer;
    const OrderApplier::Result result = write([&] { return applier_.removeEntry(name, id, version); });
    if (result == OrderApplier::Result::Changed) return changedSince(id);
    // Every result other than Applied and Changed ends as 404 here.
    if (result != OrderApplier::Result::Applied) return refusal(404, QStringLiteral("no entry %1").arg(id));
    return {204, QJsonDocument(), QStringLiteral("entry %1 removed").arg(id), {}};
}

// Returns the refusal, or nothing when the write may go on. With If-Match "6", "7" and an entry at
// version 7, `version` becomes 7; at version 8 the answer is 412. For "*" the entry is not looked
// up here, and the handler learns from the applier's result whether it exists.
std::optional<RestApi::Outcome> RestApi::precondition(const RestRequest& request, const QString& id,
                                                      std::optional<qint64>& version) {
    const Precondition p = preconditionOf(request.ifMatch);
    if (!p.given || p.any) return std::nullopt;
    // The entry's version now; the applier compares it once more inside its write transaction, so
    // a write in between is still caught.
    const std::optional<qint64> now = OrderApplier::entryVersion(db_, id);
    if (!now) return refusal(404, QStringLiteral("no entry %1").arg(id));
    if (!p.holds(*now)) return changedSince(id);
    // The applier gets the one version that matched, not the client's list, so its second
    // comparison is with exactly the state checked here.
    version = *now;
    return std::nullopt;
}

// Serves both the early check and a change found by the applier. The version is read anew and sent
// as ETag, and left out when the entry is gone by now.
RestApi::Outcome RestApi::changedSince(const QString& id) {
    Outcome o = refusal(
        412, QStringLiteral("entry %1 was changed since the version If-Match names; read it again").arg(id));
    if (const std::optional<qint64> now = OrderApplier::entryVersion(db_, id)) o.headers.append(etag(*now));
    return o;
}

} // namespace orv
