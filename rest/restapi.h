#pragma once
// The REST API for worklist entries, free of the network: a request (method, path, query, the
// Authorization header, body, peer) becomes a response (status, headers, JSON body) and one line of
// the activity log. Writes go through OrderApplier as the order loop's do, one request one
// transaction; reads use the worklist SCP's matching.
//
//   GET    /health          the state of the SCP, the listener and the order loop; no token needed
//   POST   /worklists       one dataset -> 201 {"ID", "Path"}, Location
//   GET    /worklists       query parameters -> 200 [datasets]
//   GET    /worklists/{id}  200 dataset / 404
//   PUT    /worklists/{id}  one dataset -> 200 dataset (the entry changed in place) / 404
//   DELETE /worklists/{id}  204 / 404
//
// Refusals carry {"Status", "Reason"} and, where an attribute is at fault, "Attribute".
#include "intake/activitylog.h"
#include "intake/orderapplier.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <functional>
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
    QString peer; // the client's address, for the log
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
    // Runs one write through the applier in its own transaction.
    OrderApplier::Result write(const std::function<OrderApplier::Result()>& apply);
    // The entry's values keyed by lower-case tag; false when there is none.
    bool readEntry(const WorklistFields& fields, const QString& id, QHash<QString, QString>& values);

    Database& db_;
    QString token_;
    ActivityLog log_;
    QString scpIni_;
    Health health_;
    OrderApplier applier_;
    QStringList applierLines_;
};

} // namespace orv
