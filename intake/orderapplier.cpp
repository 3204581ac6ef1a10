#include "intake/orderapplier.h"

#include "worklistdb/entryids.h"

#include "common/clock.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "dicom/performedstep.h"
#include "dicom/schemaversion.h"
#include "hl7/hl7values.h"
#include "hl7/ordercontrol.h"
#include "hl7/orderidentity.h"
#include "intake/hl7order.h"
#include "worklistdb/database.h"
#include "worklistdb/entryids.h"

namespace orv {
namespace {

const QString kStudyUid = QStringLiteral("0020000d");
const QString kAccession = QStringLiteral("00080050");
const QString kPatientId = QStringLiteral("00100020");
const QString kPatientName = QStringLiteral("00100010");
const QString kFindBy = QString::fromLatin1(kFindByKey).toLower();
const QString kStartDate = QStringLiteral("00400002");
const QString kStartTime = QStringLiteral("00400003");
const QString kPlacer = QString::fromLatin1(kPlacerKey).toLower();
const QString kFiller = QString::fromLatin1(kFillerKey).toLower();
const QString kProcedure = QString::fromLatin1(kProcedureKey).toLower();
const QString kControl = QString::fromLatin1(kControlKey).toLower();
const QString kStatus = QString::fromLatin1(kStatusKey).toLower();
const QString kSender = QString::fromLatin1(kSenderKey).toLower();
const QString kService = QString::fromLatin1(kServiceKey).toLower();
const QString kOrderAccession = QString::fromLatin1(kAccessionKey).toLower();
const QString kPosition = QString::fromLatin1(kPositionKey).toLower();
const QString kProcedures = QString::fromLatin1(kProceduresKey).toLower();
const QString kMessageTime = QString::fromLatin1(kMessageTimeKey).toLower();
const QString kMessageControl = QString::fromLatin1(kMessageControlKey).toLower();

// Records of applied files are kept this long: far longer than any restart takes.
constexpr qint64 kAppliedRecordDays = 7;

struct Column {
    QString tag; // lower case
    QString name;
    QString value;
};

// (column, value) for every structure row that defines a column, in table order, each under its
// order file key (orderKeysOf). An empty value gets its tag's default; `studyUid` is the Study
// Instance UID made for an order without one (none for UPDATE). A start date without a time keeps
// no time: only an order without date is scheduled for now.
QList<Column> collect(const QList<StructureRow>& structure, const QHash<QString, QString>& order,
                      const QString& studyUid) {
    const QDateTime now = Clock::now();
    const QStringList keys = orderKeysOf(structure);
    QList<Column> columns;
    for (qsizetype i = 0; i < structure.size(); ++i) {
        const StructureRow& row = structure[i];
        if (!row.definesColumn()) continue;
        const QString key = keys[i].toLower();
        QString value = order.value(key);
        if (value.isEmpty()) {
            // The structure's tag text is compared exactly, as the table stores tags in lower case.
            if (!studyUid.isEmpty() && row.DicomTag == kStudyUid)
                value = studyUid;
            else if (row.DicomTag == kStartDate)
                value = generatedStartDate(now);
            else if (row.DicomTag == kStartTime && order.value(kStartDate).isEmpty())
                value = generatedStartTime(now);
        }
        columns.append({key, row.columnName(), value});
    }
    return columns;
}

QString stamp(const QDateTime& when) {
    return formatDateTime(QStringLiteral("yyyymmddhhnnss"), when);
}

QString quoted(const char* name) {
    return quoteIdentifier(QLatin1String(name));
}

// The performed step that holds an order status for one entry: the entry's own, so a status of
// one procedure never reaches another.
QString statusStepInstance(const QString& wlid) {
    return QStringLiteral("HL7:") + wlid;
}

// "IN PROGRESS" or "COMPLETED" for an order status ORC-5.
bool stepStateOfOrderStatus(const QString& status, StepState& out) {
    if (status == QLatin1String("CM"))
        out = StepState::Completed;
    else if (status == QLatin1String("IP"))
        out = StepState::InProgress;
    else
        return false;
    return true;
}

} // namespace

QString generatedStartDate(const QDateTime& when) {
    return formatDateTime(QStringLiteral("yyyymmdd"), when);
}
QString generatedStartTime(const QDateTime& when) {
    return formatDateTime(QStringLiteral("hhnnss"), when);
}

OrderApplier::OrderApplier(Database& db, Log log) : db_(db), log_(std::move(log)) {}

OrderApplier::~OrderApplier() = default;

OrderApplier::Result OrderApplier::apply(const QString& name, const QString& action,
                                         const QHash<QString, QString>& values, const QString& id) {
    begin();
    touched_.clear();
    refusal_ = {};
    if (alreadyApplied(id)) {
        log_(QStringLiteral("Order file applied before, not applied again : ") + name);
        return Result::AppliedBefore;
    }
    return inSavepoint([&] {
        EntryKey key = entryKeyOf(values);
        key.oneProcedure = action != QLatin1String("NEW") && values.value(kProcedures).trimmed() == u"1";
        // An order number or accession number that names another patient's entries is a number
        // two orders share, or a patient changed under the order: nothing is applied, the order
        // waits in the fail folder for a person to look at it.
        if (!key.order.isEmpty() || (key.byAccession && action != QLatin1String("NEW"))) {
            const QString other = otherPatient(entriesOf(key), values);
            if (!other.isEmpty()) {
                const QString who = key.order.isEmpty() ? QStringLiteral("Accession number ") + key.value
                                                        : QStringLiteral("Order ") + key.order.text();
                const QString reason =
                    QStringLiteral("%1 has an entry of patient %2, this order is of patient %3, not applied")
                        .arg(who, other, values.value(kPatientId).trimmed());
                return refuse(Rule::OrderOfOtherPatient, 0x0010, 0x0020, reason,
                              QStringLiteral("ERROR : ") + reason + QStringLiteral(" from file : ") + name);
            }
        }
        Result result = Result::Applied;
        // A message older than its order's last change changes nothing: an interface engine that
        // sends its queue again must not bring back what a later change took away.
        const bool older = !key.order.isEmpty() && olderThanItsOrder(name, key, values);
        if (!older && action == QLatin1String("NEW")) result = applyNew(name, values, key);
        if (!older && action == QLatin1String("DELETE")) applyDelete(name, key, values);
        if (!older && action == QLatin1String("UPDATE")) result = applyUpdate(name, values, key);
        if (!older && action == QLatin1String("STATUS")) applyStatus(name, values, key);
        if (result == Result::Applied && !id.isEmpty())
            db_.exec(QStringLiteral("INSERT OR IGNORE INTO %1 (FileId, Applied) VALUES (?, ?);")
                         .arg(QLatin1String(kAppliedTable)),
                     {id, stamp(Clock::now())});
        return result;
    });
}

std::optional<qint64> OrderApplier::entryVersion(Database& db, const QString& wlid) {
    const Rows rows =
        db.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?;")
                     .arg(quoted(tables::kEntryVersion), quoted(tables::kWorkList), quoted(tables::kWlid)),
                 {wlid});
    if (rows.isEmpty()) return std::nullopt;
    return rows.value(0, 0).toLongLong();
}

OrderApplier::Result OrderApplier::changeEntry(const QString& name, const QString& wlid,
                                               const QHash<QString, QString>& values,
                                               std::optional<qint64> version) {
    begin();
    touched_.clear();
    refusal_ = {};
    return inSavepoint([&] {
        const std::optional<qint64> stored = entryVersion(db_, wlid);
        if (!stored) {
            log_(QStringLiteral("UPDATE - Entry %1 NOT found for : ").arg(wlid) + name);
            return Result::UpdateNotFound;
        }
        if (version && *version != *stored) {
            log_(QStringLiteral("UPDATE - Entry %1 changed since version %2 (now %3), not applied from : ")
                     .arg(wlid)
                     .arg(*version)
                     .arg(*stored) +
                 name);
            return Result::Changed;
        }
        if (keepRules(name, QStringLiteral("Entry ") + wlid, {wlid}, values, Change::EveryField) !=
            Result::Applied)
            return Result::Refused;
        log_(QStringLiteral("UPDATE - Entry %1 found for : ").arg(wlid) + name);
        changeEntries(QStringLiteral("WLID"), {wlid}, values, Change::EveryField);
        touched_ = {wlid};
        return Result::Applied;
    });
}

OrderApplier::Result OrderApplier::removeEntry(const QString& name, const QString& wlid,
                                               std::optional<qint64> version) {
    begin();
    touched_.clear();
    refusal_ = {};
    return inSavepoint([&] {
        if (const std::optional<qint64> stored = entryVersion(db_, wlid);
            version && stored && *version != *stored) {
            log_(QStringLiteral("DELETE - Entry %1 changed since version %2 (now %3), not removed for : ")
                     .arg(wlid)
                     .arg(*version)
                     .arg(*stored) +
                 name);
            return Result::Changed;
        }
        const bool removed = removeEntries(QStringLiteral("WLID"), {wlid}, {wlid}) > 0;
        log_(QStringLiteral("DELETE - Entry %1 %2 for : ")
                 .arg(wlid, removed ? QStringLiteral("found") : QStringLiteral("NOT found")) +
             name);
        if (removed) touched_ = {wlid};
        return removed ? Result::Applied : Result::UpdateNotFound;
    });
}

OrderApplier::Result OrderApplier::inSavepoint(const std::function<Result()>& write) {
    // A refusal by the database takes back this order only (the savepoint); a lock takes the whole
    // transaction back (the caller's rollback).
    Savepoint savepoint(db_, QStringLiteral("orderfile"));
    try {
        const Result result = write();
        savepoint.release();
        return result;
    } catch (...) {
        touched_.clear();
        throw;
    }
}

void OrderApplier::begin() {
    if (transaction_) return;
    sqlite3* handle = db_.handle();
    // A lock held by someone else is waited for briefly: the window waits with the loop.
    sqlite3_busy_timeout(handle, busyTimeoutMs_);
    try {
        transaction_ = std::make_unique<WriteTransaction>(db_);
        // A database older than the program is brought up to date with the first write; a newer
        // one is refused (NewerSchemaError) before anything is written.
        upgradeSchemaInTransaction(db_);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (lastPruneMs_ < 0 || now - lastPruneMs_ > 10 * 60 * 1000) {
            db_.exec(QStringLiteral("DELETE FROM %1 WHERE Applied < ?;").arg(QLatin1String(kAppliedTable)),
                     {stamp(Clock::now().addDays(-kAppliedRecordDays))});
            lastPruneMs_ = now;
        }
    } catch (...) {
        transaction_.reset();
        sqlite3_busy_timeout(handle, kBusyTimeoutMs);
        throw;
    }
}

void OrderApplier::commit() {
    structureRead_ = false;
    if (!transaction_) return;
    transaction_->commit();
    transaction_.reset();
    sqlite3_busy_timeout(db_.handle(), kBusyTimeoutMs);
}

void OrderApplier::rollback() {
    structureRead_ = false;
    if (!transaction_) return;
    transaction_.reset(); // rolls back
    if (db_.isOpen()) sqlite3_busy_timeout(db_.handle(), kBusyTimeoutMs);
}

const QList<StructureRow>& OrderApplier::structure() {
    // Read once per transaction: while it holds the write lock, nobody changes it.
    if (!structureRead_) {
        structure_ = db_.structure();
        structureRead_ = true;
    }
    return structure_;
}

bool OrderApplier::alreadyApplied(const QString& id) {
    if (id.isEmpty()) return false;
    return !db_.query(QStringLiteral("SELECT 1 FROM %1 WHERE FileId = ?;").arg(QLatin1String(kAppliedTable)),
                      {id})
                .isEmpty();
}

QString OrderApplier::insertEntry(const QHash<QString, QString>& order) {
    const NewEntryIds ids = newEntryIds(db_, columnOfTag(kStudyUid));
    const QString& wlid = ids.wlid;
    const QList<Column> columns = collect(structure(), order, ids.studyUid);
    QString names = QStringLiteral("WLID");
    QString marks = QStringLiteral("?");
    Params params{wlid};
    for (const Column& c : columns) {
        names += QStringLiteral(", ") + quoteIdentifier(c.name);
        marks += QStringLiteral(", ?");
        params.append(c.value);
    }
    db_.exec(QStringLiteral("INSERT INTO %1 (%2)\nVALUES (%3);").arg(quoted(tables::kWorkList), names, marks), params);
    return wlid;
}

void OrderApplier::changeEntries(const QString& column, const QStringList& keys,
                                 const QHash<QString, QString>& order, Change change) {
    QList<Column> columns = collect(structure(), order, QString());
    // The entry may have been fetched by modalities already: it keeps its Study Instance UID, and
    // the columns the order does not carry (a field a change left empty, or one the mapping gives
    // no HL7 source, which the operator fills in for the worklist SCP) keep their values.
    if (change != Change::EveryField)
        columns.removeIf([&](const Column& c) { return c.tag == kStudyUid || !order.contains(c.tag); });
    else if (order.value(kStudyUid).isEmpty())
        columns.removeIf([&](const Column& c) { return c.tag == kStudyUid; });
    // A change never moves the examination to now: what it carries is stored as it stands.
    if (change == Change::CarriedAsSent)
        for (Column& c : columns)
            c.value = order.value(c.tag);
    if (columns.isEmpty()) return;
    QString assignments = quoted(tables::kEntryVersion) + QStringLiteral(" = ") +
                          quoted(tables::kEntryVersion) + QStringLiteral(" + 1");
    Params values;
    for (const Column& c : columns) {
        assignments += QStringLiteral(", ") + quoteIdentifier(c.name) + QStringLiteral(" = ?");
        values.append(c.value);
    }
    const QString sql = QStringLiteral("UPDATE %1\nSET %2\nWHERE %3 = ?;")
                            .arg(quoted(tables::kWorkList), assignments, quoteIdentifier(column));
    for (const QString& key : keys)
        db_.exec(sql, values + Params{key});
}

int OrderApplier::removeEntries(const QString& column, const QStringList& keys, const QStringList& wlids) {
    int removed = 0;
    for (const QString& key : keys)
        removed += db_.exec(
            QStringLiteral("DELETE FROM %1\nWHERE %2 = ?;").arg(quoted(tables::kWorkList), quoteIdentifier(column)),
            {key});
    // The order status kept for an entry goes with it.
    const bool steps =
        !db_.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? "
                                  "COLLATE NOCASE;"),
                   {QString::fromLatin1(steps::kTable)})
             .isEmpty();
    if (steps)
        for (const QString& wlid : wlids)
            db_.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?;")
                         .arg(quoted(steps::kTable), quoted(steps::kInstanceUid)),
                     {statusStepInstance(wlid)});
    return removed;
}

OrderApplier::Result OrderApplier::applyNew(const QString& name, const QHash<QString, QString>& order,
                                            const EntryKey& key) {
    if (key.order.isEmpty()) {
        if (keepRules(name, QStringLiteral("New entry"), {}, order, Change::EveryField) != Result::Applied)
            return Result::Refused;
        touched_ = {insertEntry(order)};
        return Result::Applied;
    }
    const QList<OrderRow> rows = orderRows(key);
    for (const OrderRow& row : rows)
        if (row.cancelled) {
            const QString reason =
                QStringLiteral("Order %1 was cancelled before, no entry made").arg(key.order.text());
            return refuse(Rule::CancelledBefore, 0, 0, reason,
                          QStringLiteral("ERROR : ") + reason + QStringLiteral(" from file : ") + name);
        }
    QList<OrderRow> live;
    QStringList wlids;
    for (const OrderRow& row : rows)
        if (row.live && !wlids.contains(row.wlid)) {
            live.append(row);
            wlids.append(row.wlid);
        }
    if (!live.isEmpty()) {
        // Sent again (an acknowledgement that got lost, a RIS that resends): the entries it made
        // take its values, and no second entry is made.
        if (keepRules(name, QStringLiteral("Order ") + key.order.text(), wlids, order,
                      Change::CarriedFields) != Result::Applied)
            return Result::Refused;
        log_(QStringLiteral("NEW - Order found, its entries updated for file : ") + name);
        changeEntries(QStringLiteral("WLID"), wlids, order, Change::CarriedFields);
        touchOrderRows(live, order, false);
        touched_ = wlids;
        return Result::Applied;
    }
    if (keepRules(name, QStringLiteral("New entry"), {}, order, Change::EveryField) != Result::Applied)
        return Result::Refused;
    const QString wlid = insertEntry(order);
    addOrderRow(wlid, key.order, order, false);
    touched_ = {wlid};
    return Result::Applied;
}

OrderApplier::EntryKey OrderApplier::entryKeyOf(const QHash<QString, QString>& order) {
    const QString uid = order.value(kStudyUid);
    const QString accession = order.value(kAccession);
    const bool findByAccession = order.value(kFindBy).trimmed() == QLatin1String(kFindByAccession);
    OrderIdentity identity{OrderNumber::of(order.value(kPlacer)), OrderNumber::of(order.value(kFiller)),
                           order.value(kSender).trimmed(),
                           ProcedureKeys::ofProcedureKey(order.value(kProcedure).trimmed())};
    if (const QString service = order.value(kService).trimmed(); !service.isEmpty())
        identity.procedure.service = service;
    identity.procedure.accession = order.value(kOrderAccession).trimmed();
    if (const int position = order.value(kPosition).trimmed().toInt(); position > 0)
        identity.procedure.position = position;
    if (!findByAccession && !identity.isEmpty()) return EntryKey{{}, false, identity};
    const bool byAccession = findByAccession || (uid.isEmpty() && !accession.isEmpty());
    return byAccession ? EntryKey{accession, true, {}} : EntryKey{uid, false, {}};
}

QString OrderApplier::otherPatient(const QStringList& wlids, const QHash<QString, QString>& order) {
    const QString patient = order.value(kPatientId).trimmed();
    const QString column = columnOfTag(kPatientId);
    if (patient.isEmpty() || column.isEmpty()) return {};
    for (const QString& wlid : wlids) {
        const Rows entry = db_.query(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?;")
                .arg(quoteIdentifier(column), quoted(tables::kWorkList), quoted(tables::kWlid)),
            {wlid});
        const QString other = entry.isEmpty() ? QString() : entry.value(0, 0).trimmed();
        if (!other.isEmpty() && other != patient) return other;
    }
    return {};
}

QString OrderApplier::patientIdOf(const QString& wlid) {
    const QString column = columnOfTag(kPatientId);
    if (column.isEmpty()) return {};
    const Rows entry =
        db_.query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?;")
                      .arg(quoteIdentifier(column), quoted(tables::kWorkList), quoted(tables::kWlid)),
                  {wlid});
    return entry.isEmpty() ? QString() : entry.value(0, 0).trimmed();
}

OrderApplier::Result OrderApplier::refuse(Rule rule, quint16 group, quint16 element, const QString& reason,
                                          const QString& line) {
    refusal_ = {rule, reason, group, element};
    log_(line);
    return Result::Refused;
}

OrderApplier::Result OrderApplier::keepRules(const QString& name, const QString& who,
                                             const QStringList& wlids, const QHash<QString, QString>& order,
                                             Change change) {
    const bool made = wlids.isEmpty();
    // What the write stores: a new entry and a change of every field store each field (one the
    // order lacks as empty); the other changes only the fields the order carries.
    auto writes = [&](const QString& tag) {
        return made || change == Change::EveryField || order.contains(tag);
    };
    const QString notApplied = QStringLiteral(", not applied from file : ") + name;

    if (!columnOfTag(kPatientName).isEmpty() && writes(kPatientName) &&
        order.value(kPatientName).trimmed().isEmpty())
        return refuse(
            Rule::NoPatientName, 0x0010, 0x0010,
            QStringLiteral("Patient's Name (0010,0010) is empty: every entry needs the patient's name"),
            QStringLiteral("ERROR : No Patient Name for ") + who + notApplied);

    const QString patient = order.value(kPatientId).trimmed();
    if (!made && !columnOfTag(kPatientId).isEmpty() && writes(kPatientId))
        for (const QString& wlid : wlids) {
            // An entry without a patient ID may be given one; one that has an ID keeps it.
            const QString stored = patientIdOf(wlid);
            if (stored.isEmpty() || stored == patient) continue;
            return refuse(
                Rule::PatientIdChanged, 0x0010, 0x0020,
                patient.isEmpty()
                    ? QStringLiteral("Patient ID (0010,0020) is empty: the entry is of patient %1, and its "
                                     "patient ID is never emptied")
                          .arg(stored)
                    : QStringLiteral("Patient ID (0010,0020) is %2: the entry is of patient %1, and a change "
                                     "never moves an examination to another patient (delete the entry and "
                                     "make a new one)")
                          .arg(stored, patient),
                QStringLiteral("ERROR : ") + who + QStringLiteral(" is of patient ") + stored +
                    (patient.isEmpty() ? QStringLiteral(", this change gives no patient ID")
                                       : QStringLiteral(", this change is of patient ") + patient) +
                    notApplied);
        }

    // A Study Instance UID names one patient's study: the performed steps and the images of an entry
    // find it by that UID.
    const QString uidColumn = columnOfTag(kStudyUid);
    const QString uid = order.value(kStudyUid).trimmed();
    if (!uidColumn.isEmpty() && !uid.isEmpty() && (made || change == Change::EveryField)) {
        const QString idColumn = columnOfTag(kPatientId);
        const Rows holders =
            db_.query(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?;")
                          .arg(quoted(tables::kWlid),
                               idColumn.isEmpty() ? QStringLiteral("''") : quoteIdentifier(idColumn),
                               quoted(tables::kWorkList), quoteIdentifier(uidColumn)),
                      {uid});
        for (int r = 0; r < holders.size(); ++r) {
            const QString other = holders.value(r, 1).trimmed();
            if (wlids.contains(holders.value(r, 0)) || other == patient) continue;
            const QString otherText =
                other.isEmpty() ? QStringLiteral("no patient ID") : QStringLiteral("patient ") + other;
            const QString thisText =
                patient.isEmpty() ? QStringLiteral("no patient ID") : QStringLiteral("patient ") + patient;
            return refuse(
                Rule::StudyOfOtherPatient, 0x0020, 0x000d,
                QStringLiteral("Study Instance UID (0020,000D) %1 is held by an entry of %2, this one is of "
                               "%3: two patients never share a study")
                    .arg(uid, otherText, thisText),
                QStringLiteral("ERROR : Study Instance UID ") + uid +
                    QStringLiteral(" is held by entry %1 of %2, this %3 is of %4")
                        .arg(holders.value(r, 0), otherText,
                             made ? QStringLiteral("order") : QStringLiteral("change"), thisText) +
                    notApplied);
        }
    }
    return Result::Applied;
}

QString OrderApplier::columnOfTag(const QString& tag) {
    for (const StructureRow& row : structure())
        if (row.definesColumn() && row.DicomTag.compare(tag, Qt::CaseInsensitive) == 0)
            return row.columnName();
    return {};
}

QString OrderApplier::keyColumn(const EntryKey& key) {
    if (!key.order.isEmpty()) return QStringLiteral("WLID");
    if (!key.byAccession) return QStringLiteral("StudyInsta");
    // An empty accession number names no entry, however many entries have none.
    if (key.value.isEmpty()) return {};
    return columnOfTag(kAccession); // none: the worklist has no accession number to find by
}

QString OrderApplier::keyName(const EntryKey& key) {
    if (!key.order.isEmpty()) return QStringLiteral("Order");
    return key.byAccession ? QStringLiteral("AccessionNumber") : QStringLiteral("StudyUID");
}

QList<OrderApplier::OrderRow> OrderApplier::rowsOfOrder(const OrderIdentity& order) {
    // The indexes find the rows of the same numbers; sameOrder then weighs authorities and senders.
    const Rows rows =
        db_.query(QStringLiteral("SELECT rowid, %1, %2, EXISTS (SELECT 1 FROM %3 w WHERE w.%4 = o.%1), "
                                 "%5, %6, %7, %8, %9, %10, %11, %12, %13, %14, %15, %16, %17, %18 FROM %19 o "
                                 "WHERE %20 ORDER BY rowid;")
                      .arg(quoted(orders::kWlid), quoted(orders::kCancelled), quoted(tables::kWorkList),
                           quoted(tables::kWlid), quoted(orders::kPlacer), quoted(orders::kPlacerNs),
                           quoted(orders::kPlacerUid), quoted(orders::kFiller), quoted(orders::kFillerNs))
                      .arg(quoted(orders::kFillerUid), quoted(orders::kSender), quoted(orders::kProcedure),
                           quoted(orders::kService), quoted(orders::kAccession), quoted(orders::kPosition),
                           quoted(orders::kControl), quoted(orders::kMessageTime), quoted(orders::kMessageId))
                      .arg(quoted(orders::kTable), orderNumberCondition()),
                  {order.placer.number, order.filler.number});
    QList<OrderRow> out;
    for (int r = 0; r < rows.size(); ++r) {
        OrderRow row{rows.value(r, 0),
                     rows.value(r, 1),
                     rows.value(r, 2).toInt() != 0,
                     !rows.value(r, 1).isEmpty() && rows.value(r, 3).toInt() != 0,
                     {},
                     rows.value(r, 15),
                     rows.value(r, 16),
                     rows.value(r, 17)};
        row.identity.placer = {rows.value(r, 4), rows.value(r, 5), rows.value(r, 6)};
        row.identity.filler = {rows.value(r, 7), rows.value(r, 8), rows.value(r, 9)};
        row.identity.sender = rows.value(r, 10);
        row.identity.procedure = {rows.value(r, 11), rows.value(r, 12), rows.value(r, 13),
                                  rows.value(r, 14).toInt()};
        if (sameOrder(row.identity, order)) out.append(row);
    }
    return out;
}

QList<OrderApplier::OrderRow> OrderApplier::orderRows(const EntryKey& key, bool* procedureChanged) {
    if (procedureChanged) *procedureChanged = false;
    const QList<OrderRow> all = rowsOfOrder(key.order);
    QList<ProcedureKeys> kept;
    for (const OrderRow& row : all)
        kept.append(row.identity.procedure);
    QList<OrderRow> named;
    for (int i : namedProcedures(kept, key.order.procedure))
        named.append(all[i]);
    if (!named.isEmpty() || !key.oneProcedure) return named;
    // The order's one procedure, named by IDs or a code it no longer has: the RIS changed them
    // (an XO with a new requested procedure ID). It is that procedure, not a second one.
    // Its rows of one entry: the procedure, and the former keys a change left it (takeProcedure).
    QList<OrderRow> live;
    QString entry;
    for (const OrderRow& row : all) {
        if (!row.live || row.cancelled) continue;
        if (!entry.isEmpty() && row.wlid != entry) return {};
        entry = row.wlid;
        live.append(row);
    }
    if (live.isEmpty()) return {};
    if (procedureChanged) *procedureChanged = true;
    return live;
}

QStringList OrderApplier::entriesOf(const EntryKey& key) {
    QStringList wlids;
    if (!key.order.isEmpty()) {
        for (const OrderRow& row : orderRows(key))
            if (row.live && !row.cancelled && !wlids.contains(row.wlid)) wlids.append(row.wlid);
        return wlids;
    }
    const QString column = keyColumn(key);
    if (column.isEmpty()) return wlids;
    const Rows rows = db_.query(
        QStringLiteral("SELECT %1 FROM %2\nWHERE %3 = ?;")
            .arg(quoted(tables::kWlid), quoted(tables::kWorkList), quoteIdentifier(column)),
        {key.value});
    for (int r = 0; r < rows.size(); ++r)
        wlids.append(rows.value(r, 0));
    return wlids;
}

bool OrderApplier::olderThanItsOrder(const QString& name, const EntryKey& key,
                                     const QHash<QString, QString>& values) {
    const QString sent = values.value(kMessageTime).trimmed();
    const QString time = messageInstant(sent, QTimeZone::systemTimeZone());
    const QString controlId = values.value(kMessageControl).trimmed();
    if (time.isEmpty() && controlId.isEmpty()) return false;
    const QString messageId = controlId.isEmpty() ? QString() : key.order.sender + u'|' + controlId;
    // A procedure whose IDs a change replaced is still found by its former IDs (keepFormerProcedure),
    // so an older message that names them is judged here too.
    for (const OrderRow& row : orderRows(key)) {
        if (!messageId.isEmpty() && row.messageId == messageId) {
            log_(QStringLiteral(
                     "NOTHING - Message %1 was applied to order %2 already, nothing changed for file : ")
                     .arg(controlId, key.order.text()) +
                 name);
            return true;
        }
        if (!time.isEmpty() && time < row.messageTime) {
            log_(QStringLiteral("NOTHING - Message %1 of %2 is older than the order's last change, nothing "
                                "changed for order %3 from file : ")
                     .arg(controlId, sent, key.order.text()) +
                 name);
            return true;
        }
    }
    return false;
}

void OrderApplier::touchOrderRows(const QList<OrderRow>& rows, const QHash<QString, QString>& values,
                                  bool cancelled, bool newProcedure) {
    const EntryKey key = entryKeyOf(values);
    const OrderIdentity& id = key.order;
    const QString time = messageInstant(values.value(kMessageTime).trimmed(), QTimeZone::systemTimeZone());
    const QString controlId = values.value(kMessageControl).trimmed();
    const QString messageId = controlId.isEmpty() ? QString() : id.sender + u'|' + controlId;
    // A number or key the row lacked (the filler's, given once the RIS scheduled the order) is
    // added; one it has stays, as it found the row. A procedure taken for another one takes that
    // one's keys. The message's time only moves forward.
    const QString sql =
        QStringLiteral(
            "UPDATE %1 SET "
            "\"PlacerNS\" = CASE WHEN \"PlacerNS\" = '' AND \"Placer\" IN ('', ?1) THEN ?2 ELSE \"PlacerNS\" "
            "END, "
            "\"PlacerUID\" = CASE WHEN \"PlacerUID\" = '' AND \"Placer\" IN ('', ?1) THEN ?3 ELSE "
            "\"PlacerUID\" END, "
            "\"Placer\" = CASE WHEN \"Placer\" = '' THEN ?1 ELSE \"Placer\" END, "
            "\"FillerNS\" = CASE WHEN \"FillerNS\" = '' AND \"Filler\" IN ('', ?4) THEN ?5 ELSE \"FillerNS\" "
            "END, "
            "\"FillerUID\" = CASE WHEN \"FillerUID\" = '' AND \"Filler\" IN ('', ?4) THEN ?6 ELSE "
            "\"FillerUID\" END, "
            "\"Filler\" = CASE WHEN \"Filler\" = '' THEN ?4 ELSE \"Filler\" END, "
            "\"Sender\" = CASE WHEN \"Sender\" = '' THEN ?7 ELSE \"Sender\" END, "
            "\"ProcedureKey\" = CASE WHEN ?8 OR \"ProcedureKey\" = '' THEN ?9 ELSE \"ProcedureKey\" END, "
            "\"ServiceCode\" = CASE WHEN ?8 OR ?10 <> '' THEN ?10 ELSE \"ServiceCode\" END, "
            "\"AccessionN\" = COALESCE(NULLIF(?11, ''), \"AccessionN\"), "
            "\"Control\" = ?12, \"Cancelled\" = MAX(\"Cancelled\", ?13), \"Updated\" = ?14, "
            "\"MessageTime\" = CASE WHEN ?15 > \"MessageTime\" THEN ?15 ELSE \"MessageTime\" END, "
            "\"MessageId\" = COALESCE(NULLIF(?16, ''), \"MessageId\") "
            "WHERE rowid = ?17;")
            .arg(quoted(orders::kTable));
    for (const OrderRow& row : rows)
        db_.exec(sql, {id.placer.number, id.placer.ns, id.placer.uid, id.filler.number, id.filler.ns,
                       id.filler.uid, id.sender, newProcedure ? 1 : 0, id.procedure.ids, id.procedure.service,
                       values.value(kAccession), values.value(kControl), cancelled ? 1 : 0,
                       stamp(Clock::now()), time, messageId, row.rowid.toLongLong()});
}

void OrderApplier::addOrderRow(const QString& wlid, const OrderIdentity& order,
                               const QHash<QString, QString>& values, bool cancelled) {
    const QString now = stamp(Clock::now());
    const QString controlId = values.value(kMessageControl).trimmed();
    const char* const columns[] = {
        orders::kWlid,      orders::kPlacer,    orders::kPlacerNs, orders::kPlacerUid, orders::kFiller,
        orders::kFillerNs,  orders::kFillerUid, orders::kSender,   orders::kProcedure, orders::kService,
        orders::kPosition,  orders::kAccession, orders::kControl,  orders::kCancelled, orders::kMessageTime,
        orders::kMessageId, orders::kCreated,   orders::kUpdated};
    QStringList names, marks;
    for (const char* column : columns) {
        names << quoted(column);
        marks << QStringLiteral("?");
    }
    db_.exec(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);")
            .arg(quoted(orders::kTable), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
        {wlid.isEmpty() ? QVariant() : QVariant(wlid), order.placer.number, order.placer.ns, order.placer.uid,
         order.filler.number, order.filler.ns, order.filler.uid, order.sender, order.procedure.ids,
         order.procedure.service, order.procedure.position,
         // A cancel that met no entry keeps the accession number it names, so it names that
         // procedure.
         values.value(kAccession).isEmpty() ? order.procedure.accession : values.value(kAccession),
         values.value(kControl), cancelled ? 1 : 0,
         messageInstant(values.value(kMessageTime).trimmed(), QTimeZone::systemTimeZone()),
         controlId.isEmpty() ? QString() : order.sender + u'|' + controlId, now, now});
}

QList<OrderApplier::OrderRow> OrderApplier::liveRows(const EntryKey& key, QStringList& wlids,
                                                     bool* procedureChanged) {
    QList<OrderRow> live;
    for (const OrderRow& row : orderRows(key, procedureChanged))
        if (row.live && !row.cancelled && !wlids.contains(row.wlid)) {
            live.append(row);
            wlids.append(row.wlid);
        }
    return live;
}

void OrderApplier::takeProcedure(const QString& action, const EntryKey& key, const QList<OrderRow>& rows,
                                 const QHash<QString, QString>& values, bool cancelled, const QString& name) {
    log_(QStringLiteral("%1 - Order %2 has one procedure, %3, taken for the procedure the file names : ")
             .arg(action, key.order.text(), rows.value(0).identity.procedure.text()) +
         name);
    // The procedure's first row takes the named keys; its former keys stay in a row of their own,
    // so a message of the order sent again with the former IDs finds the procedure (and is older
    // than this change) instead of making a second entry. Rows of keys it had before stay as they are.
    const OrderRow& procedure = rows.first();
    const OrderIdentity& former = procedure.identity;
    const QString controlId = values.value(kMessageControl).trimmed();
    const QString time = messageInstant(values.value(kMessageTime).trimmed(), QTimeZone::systemTimeZone());
    const QString messageId = controlId.isEmpty() ? QString() : key.order.sender + u'|' + controlId;
    const QString now = stamp(Clock::now());
    db_.exec(
        QStringLiteral("INSERT INTO %1 (\"WLID\", \"Placer\", \"PlacerNS\", \"PlacerUID\", \"Filler\", "
                       "\"FillerNS\", \"FillerUID\", \"Sender\", \"ProcedureKey\", \"ServiceCode\", "
                       "\"Position\", \"AccessionN\", \"Control\", \"Cancelled\", \"MessageTime\", "
                       "\"MessageId\", \"Created\", \"Updated\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?);")
            .arg(quoted(orders::kTable)),
        {procedure.wlid, former.placer.number, former.placer.ns, former.placer.uid, former.filler.number,
         former.filler.ns, former.filler.uid, former.sender, former.procedure.ids, former.procedure.service,
         former.procedure.position, former.procedure.accession, values.value(kControl), cancelled ? 1 : 0,
         time, messageId, now, now});
    touchOrderRows({procedure}, values, cancelled, true);
    for (qsizetype i = 1; i < rows.size(); ++i)
        db_.exec(
            QStringLiteral("UPDATE %1 SET \"Control\" = ?1, \"Cancelled\" = MAX(\"Cancelled\", ?2), "
                           "\"Updated\" = ?3, \"MessageTime\" = CASE WHEN ?4 > \"MessageTime\" THEN ?4 ELSE "
                           "\"MessageTime\" END, \"MessageId\" = COALESCE(NULLIF(?5, ''), \"MessageId\") "
                           "WHERE rowid = ?6;")
                .arg(quoted(orders::kTable)),
            {values.value(kControl), cancelled ? 1 : 0, now, time, messageId, rows[i].rowid.toLongLong()});
}

void OrderApplier::applyDelete(const QString& name, const EntryKey& key,
                               const QHash<QString, QString>& order) {
    if (!key.order.isEmpty()) {
        bool procedureChanged = false;
        QStringList wlids;
        const QList<OrderRow> live = liveRows(key, wlids, &procedureChanged);
        if (!live.isEmpty()) {
            removeEntries(QStringLiteral("WLID"), wlids, wlids);
            if (procedureChanged)
                takeProcedure(QStringLiteral("DELETE"), key, live, order, true, name);
            else
                touchOrderRows(live, order, true);
            log_(QStringLiteral("DELETE - Order found for file : ") + name);
            return;
        }
        QList<OrderRow> cancelled;
        for (const OrderRow& row : orderRows(key))
            if (row.cancelled) cancelled.append(row);
        if (!cancelled.isEmpty()) {
            touchOrderRows(cancelled, order, true);
            log_(QStringLiteral("DELETE - Order cancelled before for file : ") + name);
            return;
        }
        // Cancelled before its NEW came (messages overtaking each other): the NEW is refused.
        addOrderRow(QString(), key.order, order, true);
        log_(QStringLiteral("DELETE - Order NOT found, the cancel is kept for its order %1, file : ")
                 .arg(key.order.text()) +
             name);
        return;
    }
    const QString column = keyColumn(key);
    const QStringList wlids = entriesOf(key);
    const int removed = column.isEmpty() ? 0 : removeEntries(column, {key.value}, wlids);
    // By Study Instance UID nothing is logged, as order files of other systems have always been.
    if (!key.byAccession) return;
    log_(QStringLiteral("DELETE - ") + keyName(key) +
         (removed > 0 ? QStringLiteral(" found for file : ") : QStringLiteral(" NOT found for file : ")) +
         name);
}

OrderApplier::Result OrderApplier::applyUpdate(const QString& name, const QHash<QString, QString>& order,
                                               const EntryKey& key) {
    // The look-up and the update are in one write transaction, so the worklist SCP or an operator
    // cannot remove the entry in between.
    bool procedureChanged = false;
    QStringList wlids;
    const QList<OrderRow> live =
        key.order.isEmpty() ? QList<OrderRow>() : liveRows(key, wlids, &procedureChanged);
    if (key.order.isEmpty()) wlids = entriesOf(key);
    if (wlids.isEmpty()) {
        log_(QStringLiteral("UPDATE - ") + keyName(key) + QStringLiteral(" NOT found for file : ") + name);
        return Result::UpdateNotFound;
    }
    // By Study Instance UID, as order files of other systems always did, an UPDATE rewrites every
    // field of the entry; by order or accession number it writes what the order carries.
    const Change change =
        key.order.isEmpty() && !key.byAccession ? Change::EveryField : Change::CarriedAsSent;
    const QString who = key.order.isEmpty() ? keyName(key) + QLatin1Char(' ') + key.value
                                            : QStringLiteral("Order ") + key.order.text();
    if (keepRules(name, who, wlids, order, change) != Result::Applied) return Result::Refused;
    log_(QStringLiteral("UPDATE - ") + keyName(key) + QStringLiteral(" found for file : ") + name);
    if (!key.order.isEmpty()) {
        changeEntries(QStringLiteral("WLID"), wlids, order, change);
        if (procedureChanged)
            takeProcedure(QStringLiteral("UPDATE"), key, live, order, false, name);
        else
            touchOrderRows(live, order, false);
    } else {
        changeEntries(keyColumn(key), {key.value}, order, change);
    }
    return Result::Applied;
}

void OrderApplier::applyStatus(const QString& name, const QHash<QString, QString>& order,
                               const EntryKey& key) {
    const QString status = order.value(kStatus).trimmed();
    StepState state{};
    if (!stepStateOfOrderStatus(status, state)) {
        log_(QStringLiteral("STATUS - order status \"%1\" changes nothing, file : ").arg(status) + name);
        return;
    }
    bool procedureChanged = false;
    QStringList wlids;
    const QList<OrderRow> live =
        key.order.isEmpty() ? QList<OrderRow>() : liveRows(key, wlids, &procedureChanged);
    if (key.order.isEmpty()) wlids = entriesOf(key);
    if (wlids.isEmpty()) {
        log_(QStringLiteral("STATUS - ") + keyName(key) + QStringLiteral(" NOT found for file : ") + name);
        return;
    }

    log_(QStringLiteral("STATUS - ") + keyName(key) +
         QStringLiteral(" found, entries marked %1 for file : ").arg(stepStatusText(state)) + name);
    // Kept as a performed step of the entry, so the worklist SCP leaves a finished entry out of
    // C-FIND as it does after the modality's own COMPLETED, and the grid shows the state.
    const QString studyColumn = columnOfTag(kStudyUid);
    const QString accessionColumn = columnOfTag(kAccession);
    const QString now = stamp(Clock::now());
    for (const QString& wlid : wlids) {
        const Rows entry = db_.query(
            QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = ?;")
                .arg(studyColumn.isEmpty() ? QStringLiteral("''") : quoteIdentifier(studyColumn),
                     accessionColumn.isEmpty() ? QStringLiteral("''") : quoteIdentifier(accessionColumn),
                     quoted(tables::kWorkList), quoted(tables::kWlid)),
            {wlid});
        const QString studyUid = entry.isEmpty() ? QString() : entry.value(0, 0);
        if (studyUid.isEmpty()) {
            // The steps find their entry by Study Instance UID; by the accession number alone it
            // would mark every procedure of the accession.
            log_(QStringLiteral("STATUS - entry %1 has no Study Instance UID and cannot be marked, file : ")
                     .arg(wlid) +
                 name);
            continue;
        }
        db_.exec(
            QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7, %8, %9, %10) VALUES (?, 0, ?, ?, ?, "
                           "NULLIF(?, ''), 'HL7', ?, ?) ON CONFLICT (%2, %3) DO UPDATE SET %4 = excluded.%4, "
                           "%5 = excluded.%5, %6 = excluded.%6, %7 = excluded.%7, %10 = excluded.%10;")
                .arg(quoted(steps::kTable), quoted(steps::kInstanceUid), quoted(steps::kItem),
                     quoted(steps::kStatus), quoted(steps::kState), quoted(steps::kStudyUid),
                     quoted(steps::kAccession), QStringLiteral("\"CallingAE\""),
                     QStringLiteral("\"Created\""))
                .arg(QStringLiteral("\"Updated\"")),
            {statusStepInstance(wlid), stepStatusText(state), int(state), studyUid, entry.value(0, 1), now,
             now});
        // The examination's state is part of the entry: a writer that read it before sees it changed.
        db_.exec(QStringLiteral("UPDATE %1 SET %2 = %2 + 1 WHERE %3 = ?;")
                     .arg(quoted(tables::kWorkList), quoted(tables::kEntryVersion), quoted(tables::kWlid)),
                 {wlid});
    }
    if (procedureChanged)
        takeProcedure(QStringLiteral("STATUS"), key, live, order, false, name);
    else if (!key.order.isEmpty())
        touchOrderRows(live, order, false);
}

} // namespace orv
