#pragma once
// The REST API for worklist entries, free of the network: a request (method, path, query, the
// Authorization header, body, peer) becomes a response (status, headers, JSON body) and one line of
// the activity log. Writes go through OrderApplier as the order loop's do, one request one
// transaction; reads use the worklist SCP's matching.
//
//   GET    /health          the state of the SCP, the listener and the order loop; no token needed
//   POST   /worklists       one dataset -> 201 {"ID", "Path"}, Location
//   GET    /worklists       query parameters -> 200 [datasets]
//   GET    /worklists/{id}  200 dataset, ETag / 404
//   PUT    /worklists/{id}  one dataset -> 200 dataset (the entry changed in place), ETag / 404
//   DELETE /worklists/{id}  204 / 404
//
// The ETag of an entry is its version ("7"), which every writer moves on (the order loop, the
// record editor, MPPS, this API). A PUT or DELETE with If-Match changes the entry only while it is
// of a version the header names ("*": any), else 412 and nothing written; without If-Match it acts
// on the entry as it stands. Writes keep the rules of every writer (OrderApplier::Rule): a patient
// ID changed, emptied or left out, and a Study Instance UID of another patient's entry, are 409.
// Refusals carry {"Status", "Reason"} and, where an attribute is at fault, "Attribute".
#include "intake/activitylog.h"
#include "intake/orderapplier.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <utility>

namespace orv {

class Database;
class WorklistFields;

struct RestRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;
    QUrlQuery query;
    QByteArray authorization; // the Authorization header
    QByteArray body;
    QString peer;       // the client's address, for the log
    QByteArray ifMatch; // the If-Match header: empty when the request has none
};

struct RestResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body; // JSON, or empty
};

class RestApi {
public:
    using Health = std::function<QJsonObject()>;
    // `token`: what "Authorization: Bearer" must bear; `scpIni`: Portico/dicom.ini, whose
    // HideFinishedSteps and OfferStepsWithoutStation the matching follows as the SCP does.
    RestApi(Database& db, QString token, ActivityLog log, QString scpIni, Health health);
    ~RestApi();

    RestResponse handle(const RestRequest& request);
    // A request refused before it was read whole (too large, too slow, no room): its line in the
    // activity log and its answer. `request`: its method and target as far as they arrived, or
    // empty.
    RestResponse refuseUnread(const QString& peer, const QString& request, int status, const QString& reason);

    // Bodies larger than this are refused unread (413).
    static constexpr qsizetype kMaxBody = 1024 * 1024;

    struct Outcome;

private:
    RestResponse answer(const QString& peer, const QString& request, const Outcome& outcome);
    Outcome route(const RestRequest& request);
    Outcome post(const RestRequest& request);
    Outcome list(const RestRequest& request);
    Outcome get(const QString& id);
    Outcome put(const RestRequest& request, const QString& id);
    Outcome remove(const RestRequest& request, const QString& id);
    // A write's If-Match: a refusal (404, 412), or none with `version` set to the entry's version
    // when the header names it (unset without the header, or with "*").
    std::optional<Outcome> precondition(const RestRequest& request, const QString& id,
                                        std::optional<qint64>& version);
    // 412, with the entry's ETag now.
    Outcome changedSince(const QString& id);
    // Runs one write through the applier in its own transaction.
    OrderApplier::Result write(const std::function<OrderApplier::Result()>& apply);
    // The entry's values keyed by lower-case tag, and its version; false when there is none.
    bool readEntry(const WorklistFields& fields, const QString& id, QHash<QString, QString>& values,
                   qint64* version = nullptr);

    Database& db_;
    QString token_;
    ActivityLog log_;
    QString scpIni_;
    Health health_;
    OrderApplier applier_;
    QStringList applierLines_;
};

} // namespace orv
