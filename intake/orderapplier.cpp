#include "intake/orderapplier.h"

#include "common/clock.h"
#include "common/sqlite.h"
#include "common/text.h"
#include "intake/hl7order.h"
#include "worklistdb/database.h"

namespace orv {
namespace {

const QString kStudyUid = QStringLiteral("0020000d");
const QString kAccession = QStringLiteral("00080050");
const QString kFindBy = QString::fromLatin1(kFindByKey).toLower();
const QString kStartDate = QStringLiteral("00400002");
const QString kStartTime = QStringLiteral("00400003");

// Records of applied files are kept this long: far longer than any restart takes.
constexpr qint64 kAppliedRecordDays = 7;

struct Column {
    QString tag; // lower case
    QString name;
    QString value;
};

// (column, value) for every structure row that defines a column, in table order. An empty value
// gets its tag's default; `studyUid` is the Study Instance UID made for an order without one
// (none for UPDATE).
QList<Column> collect(const QList<StructureRow>& structure, const QHash<QString, QString>& order,
                      const QString& studyUid) {
    const QDateTime now = Clock::now();
    QList<Column> columns;
    for (const StructureRow& row : structure) {
        if (!row.definesColumn()) continue;
        QString value = order.value(row.DicomTag.toLower());
        if (value.isEmpty()) {
            // The structure's tag text is compared exactly, as the table stores tags in lower case.
            if (!studyUid.isEmpty() && row.DicomTag == kStudyUid)
                value = studyUid;
            else if (row.DicomTag == kStartDate)
                value = generatedStartDate(now);
            else if (row.DicomTag == kStartTime)
                value = generatedStartTime(now);
        }
        columns.append({row.DicomTag.toLower(), row.columnName(), value});
    }
    return columns;
}

QString stamp(const QDateTime& when) {
    return formatDateTime(QStringLiteral("yyyymmddhhnnss"), when);
}

} // namespace

QString generatedWlid(const QDateTime& when) {
    return formatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), when);
}
QString generatedStudyUid(const QDateTime& when) {
    return QStringLiteral("1.2.256.") + formatDateTime(QStringLiteral("yyyy.m.d.z.h.n.s"), when);
}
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
    if (alreadyApplied(id)) {
        log_(QStringLiteral("Order file applied before, not applied again : ") + name);
        return Result::AppliedBefore;
    }
    db_.exec(QStringLiteral("SAVEPOINT orderfile;"));
    try {
        const EntryKey key = entryKeyOf(values);
        bool found = true;
        if (action == QLatin1String("NEW")) applyNew(values);
        if (action == QLatin1String("DELETE")) applyDelete(name, key);
        if (action == QLatin1String("UPDATE")) found = applyUpdate(name, values, key);
        if (found && !id.isEmpty())
            db_.exec(QStringLiteral("INSERT OR IGNORE INTO %1 (FileId, Applied) VALUES (?, ?);")
                         .arg(QLatin1String(kAppliedTable)),
                     {id, stamp(Clock::now())});
        db_.exec(QStringLiteral("RELEASE orderfile;"));
        return found ? Result::Applied : Result::UpdateNotFound;
    } catch (const std::exception& e) {
        // A lock takes the whole transaction back (the caller's rollback); any other refusal
        // takes back this order only.
        if (!isBusy(e)) {
            try {
                db_.exec(QStringLiteral("ROLLBACK TO orderfile;"));
                db_.exec(QStringLiteral("RELEASE orderfile;"));
            } catch (const std::exception&) {
                // The engine rolled the transaction back itself; commit() finds none to commit.
            }
        }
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
        db_.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (FileId TEXT PRIMARY KEY, Applied TEXT);")
                     .arg(QLatin1String(kAppliedTable)));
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

bool OrderApplier::isBusy(const std::exception& e) const {
    const auto* error = dynamic_cast<const DatabaseError*>(&e);
    if (!error) return false;
    if (db_.isOpen()) {
        const int code = sqlite3_errcode(db_.handle()) & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return true;
    }
    return error->message().contains(QLatin1String("database is locked")) ||
           error->message().contains(QLatin1String("database table is locked"));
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

void OrderApplier::applyNew(const QHash<QString, QString>& order) {
    const QDateTime made = Clock::stamp();
    const QString wlid = generatedWlid(made);
    const QList<Column> columns = collect(structure(), order, generatedStudyUid(made));
    QString names = QStringLiteral("WLID");
    QString marks = QStringLiteral("?");
    Params params{wlid};
    for (const Column& c : columns) {
        names += QStringLiteral(", ") + quoteIdentifier(c.name);
        marks += QStringLiteral(", ?");
        params.append(c.value);
    }
    db_.exec(QStringLiteral("INSERT INTO DICOMWorkList (%1)\nVALUES (%2);").arg(names, marks), params);
}

OrderApplier::EntryKey OrderApplier::entryKeyOf(const QHash<QString, QString>& order) {
    const QString uid = order.value(kStudyUid);
    const QString accession = order.value(kAccession);
    const bool byAccession = order.value(kFindBy).trimmed() == QLatin1String(kFindByAccession) ||
                             (uid.isEmpty() && !accession.isEmpty());
    return byAccession ? EntryKey{accession, true} : EntryKey{uid, false};
}

QString OrderApplier::keyColumn(const EntryKey& key) {
    if (!key.byAccession) return QStringLiteral("StudyInsta");
    // An empty accession number names no entry, however many entries have none.
    if (key.value.isEmpty()) return {};
    for (const StructureRow& row : structure())
        if (row.definesColumn() && row.DicomTag.compare(kAccession, Qt::CaseInsensitive) == 0)
            return row.columnName();
    return {}; // the worklist has no accession number: no entry can be found by it
}

void OrderApplier::applyDelete(const QString& name, const EntryKey& key) {
    const QString column = keyColumn(key);
    const int deleted =
        column.isEmpty()
            ? 0
            : db_.exec(
                  QStringLiteral("DELETE FROM DICOMWorkList\nWHERE %1 = ?;").arg(quoteIdentifier(column)),
                  {key.value});
    if (key.byAccession)
        log_((deleted > 0 ? QStringLiteral("DELETE - AccessionNumber found for file : ")
                          : QStringLiteral("DELETE - AccessionNumber NOT found for file : ")) +
             name);
}

bool OrderApplier::applyUpdate(const QString& name, const QHash<QString, QString>& order, const EntryKey& key) {
    QList<Column> columns = collect(structure(), order, QString());
    if (key.byAccession) {
        // The entry may have been fetched by modalities already: it keeps its Study Instance UID,
        // and the columns the order does not carry (those the mapping gives no HL7 source, which
        // the operator fills in for the worklist SCP) keep their values.
        columns.removeIf([&](const Column& c) { return c.tag == kStudyUid || !order.contains(c.tag); });
    }
    const QString column = keyColumn(key);
    const QString what = key.byAccession ? QStringLiteral("AccessionNumber") : QStringLiteral("StudyUID");
    // The look-up and the update are in one write transaction, so the worklist SCP or an operator
    // cannot remove the entry in between.
    const Rows found = column.isEmpty()
                           ? Rows()
                           : db_.query(QStringLiteral("SELECT 1 FROM DICOMWorkList\nWHERE %1 = ?\nLIMIT 1;")
                                           .arg(quoteIdentifier(column)),
                                       {key.value});
    if (found.isEmpty()) {
        log_(QStringLiteral("UPDATE - ") + what + QStringLiteral(" NOT found for file : ") + name);
        return false;
    }
    log_(QStringLiteral("UPDATE - ") + what + QStringLiteral(" found for file : ") + name);
    QString assignments;
    Params params;
    for (const Column& c : columns) {
        if (!assignments.isEmpty()) assignments += QStringLiteral(", ");
        assignments += quoteIdentifier(c.name) + QStringLiteral(" = ?");
        params.append(c.value);
    }
    params.append(key.value);
    if (!assignments.isEmpty())
        db_.exec(QStringLiteral("UPDATE DICOMWorkList\nSET %1\nWHERE %2 = ?;")
                     .arg(assignments, quoteIdentifier(column)),
                 params);
    return true;
}

} // namespace orv
