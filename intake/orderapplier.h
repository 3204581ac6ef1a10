#pragma once
// Applying order files to the worklist: NEW inserts an entry, UPDATE changes the entries the order
// names, DELETE removes them. No folders and no files: the order loop reads an order file, hands
// its values here and moves the file on once the writes are committed.
//
// The writes of a run of orders are one transaction, begun with the first order and committed by
// the caller; each order is applied in a savepoint of its own, so an order the database refuses
// leaves nothing behind while the orders before it stay. Together with its rows each applied
// order is recorded by its identity (see appliedIdentity in orderloop.h) in the table
// AppliedOrderFile, so an order found again after a crash is never applied twice.
#include "common/definition.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace orv {

class Database;
class WriteTransaction;

// The table that records applied order files, made when missing.
inline constexpr const char* kAppliedTable = "AppliedOrderFile";

// Generated values of the order loop: WLID "yyyymmddhhmmsszzz", Study Instance UID "1.2.256." +
// "yyyy.m.d.z.h.m.s", start date "yyyymmdd", start time "HHMMSS".
QString generatedWlid(const QDateTime& when);
QString generatedStudyUid(const QDateTime& when);
QString generatedStartDate(const QDateTime& when);
QString generatedStartTime(const QDateTime& when);

class OrderApplier {
public:
    // One activity log message; the caller stamps and writes it.
    using Log = std::function<void(const QString&)>;

    enum class Result {
        Applied,        // written (or the action needs no writes), and recorded as applied
        AppliedBefore,  // recorded as applied already: nothing written again
        UpdateNotFound, // an UPDATE named no entry: nothing written; the caller sets it for NEW
    };

    OrderApplier(Database& db, Log log);
    ~OrderApplier();
    OrderApplier(const OrderApplier&) = delete;
    OrderApplier& operator=(const OrderApplier&) = delete;

    // Applies one order: `values` are an order file's values keyed by lower-case tag (or key),
    // `action` its action in upper case ("NEW", "UPDATE" or "DELETE"), `name` the file name the log
    // lines speak of, `id` its applied identity (empty: not recorded). Begins the transaction when
    // none is open. A refusal by the database throws DatabaseError with nothing of this order
    // written, the transaction still open for the next order; a locked database throws too
    // (isBusy), and then the caller rolls the whole transaction back.
    Result apply(const QString& name, const QString& action, const QHash<QString, QString>& values,
                 const QString& id);

    bool inTransaction() const { return transaction_ != nullptr; }
    // Makes this run's writes durable. Nothing to commit is no error.
    void commit();
    // Takes back every write since the transaction began.
    void rollback();
    // Whether an error is another process's lock on the database (the orders wait).
    bool isBusy(const std::exception& e) const;

    // How long a statement waits for another process's lock before isBusy errors.
    void setBusyTimeoutMs(int ms) { busyTimeoutMs_ = ms; }

private:
    // Which entries an UPDATE or DELETE names: those of its Study Instance UID, or those of its
    // accession number when the order says "FindBy" = "00080050" or has no Study Instance UID but
    // an accession number.
    struct EntryKey {
        QString value;
        bool byAccession;
    };
    static EntryKey entryKeyOf(const QHash<QString, QString>& order);
    // The column to match; empty when the key can name no entry.
    QString keyColumn(const EntryKey& key);

    void begin();
    bool alreadyApplied(const QString& id);
    const QList<StructureRow>& structure();
    void applyNew(const QHash<QString, QString>& order);
    void applyDelete(const QString& name, const EntryKey& key);
    // False when no entry was found (nothing written).
    bool applyUpdate(const QString& name, const QHash<QString, QString>& order, const EntryKey& key);

    Database& db_;
    Log log_;
    int busyTimeoutMs_ = 100;
    std::unique_ptr<WriteTransaction> transaction_;
    QList<StructureRow> structure_;
    bool structureRead_ = false;
    qint64 lastPruneMs_ = -1;
};

} // namespace orv
