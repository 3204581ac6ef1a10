#pragma once
// Applying order files to the worklist: NEW inserts an entry, UPDATE changes the entries the order
// names, DELETE removes them, STATUS marks them in progress or finished. No folders and no files:
// the order loop reads an order file, hands its values here and moves the file on once the writes
// are committed.
//
// An order that carries its HL7 order identity (the keys "PlacerOrder", "FillerOrder",
// "OrderSender" and those of its procedure, see hl7order.h) finds the entries of that order and
// procedure and no other: each entry made from it is kept with its identity in HL7ORDERS
// (hl7/orderidentity.h). A NEW of an order that has entries already (a resend) updates them; a
// DELETE of an order not yet known is kept, and a later NEW of that order is refused; a message
// older than the last one applied to the entries it names ("MessageTime", "MessageControlId")
// changes nothing. Other orders find their entries by Study Instance UID, or by accession number
// ("FindBy" = "00080050", or no Study Instance UID).
//
// The writes of a run of orders are one transaction, begun with the first order and committed by
// the caller; each order is applied in a savepoint of its own, so an order the database refuses
// leaves nothing behind while the orders before it stay. Together with its rows each applied
// order is recorded by its identity (see appliedIdentity in orderloop.h) in the table
// AppliedOrderFile, so an order found again after a crash is never applied twice.
#include "dicom/definition.h"
#include "dicom/worklistschema.h"
#include "hl7/orderidentity.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orv {

class Database;
class WriteTransaction;

// The table that records applied order files, made when missing.
inline constexpr const char* kAppliedTable = tables::kAppliedOrderFiles;

// Generated values of the order loop: start date "yyyymmdd", start time "HHMMSS" (a new entry's WLID
// and Study Instance UID come from newEntryIds, worklistdb/entryids.h).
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
        Refused,        // against a rule every writer keeps (refusal() says which): nothing
                        // written; for the fail folder
        Changed,        // changeEntry, removeEntry: the entry is no longer of the version the
                        // writer read; nothing written
    };

    // The rules every writer of the worklist keeps (the order loop, the record editor, the REST
    // API): an entry has a patient name; an entry's patient ID is never changed nor emptied (a
    // change never moves an examination to another patient; one without a patient ID may be given
    // one); a Study Instance UID is never shared by entries of two patient IDs (performed steps and
    // images would link across them); an order never acts on another patient's entries; an order
    // cancelled before makes no entry.
    enum class Rule {
        None,
        NoPatientName,
        PatientIdChanged,
        StudyOfOtherPatient,
        OrderOfOtherPatient,
        CancelledBefore,
    };
    struct Refusal {
        Rule rule = Rule::None;
        QString reason;                 // for people, naming the field
        quint16 group = 0, element = 0; // the attribute at fault
    };

    OrderApplier(Database& db, Log log);
    ~OrderApplier();
    OrderApplier(const OrderApplier&) = delete;
    OrderApplier& operator=(const OrderApplier&) = delete;

    // Applies one order: `values` are an order file's values keyed by lower-case tag (or key),
    // `action` its action in upper case ("NEW", "UPDATE", "DELETE" or "STATUS"), `name` the file name the log
    // lines speak of, `id` its applied identity (empty: not recorded). Begins the transaction when
    // none is open. A refusal by the database throws DatabaseError with nothing of this order
    // written, the transaction still open for the next order; a locked database throws too
    // (DatabaseError::isBusy), and then the caller rolls the whole transaction back.
    Result apply(const QString& name, const QString& action, const QHash<QString, QString>& values,
                 const QString& id);

    // The entries the last apply() of a NEW made, or (for an order sent again) the entries of its
    // order it updated; the entry changeEntry changed.
    const QStringList& touchedEntries() const { return touched_; }
    // Why the last call was Refused.
    const Refusal& refusal() const { return refusal_; }
    // Whether the order file of applied identity `id` (appliedIdentity) is recorded as applied.
    bool wasApplied(const QString& id) { return alreadyApplied(id); }

    // Entries named by their WLID (the REST API, the record editor), in the same transaction and
    // savepoints as apply(), with a line each for the log. `version`: the entry's version as the
    // writer read it (tables::kEntryVersion); when given and the entry has moved on since, nothing is
    // written and the result is Changed.
    // changeEntry sets every field of the entry `wlid` from `values` (a field they lack is
    // emptied) in place: the WLID, the SCP's fetch columns and, unless `values` give one, the Study
    // Instance UID stay. UpdateNotFound when there is no such entry; Refused (nothing written)
    // against a rule (a patient ID changed, emptied or left out, no patient name, a Study Instance
    // UID of another patient's entry).
    Result changeEntry(const QString& name, const QString& wlid, const QHash<QString, QString>& values,
                       std::optional<qint64> version = std::nullopt);
    // removeEntry removes the entry `wlid` and the order status kept for it, as the grid's Delete
    // does; UpdateNotFound when there is none.
    Result removeEntry(const QString& name, const QString& wlid,
                       std::optional<qint64> version = std::nullopt);

    // The version of the entry `wlid`; none when there is no such entry.
    static std::optional<qint64> entryVersion(Database& db, const QString& wlid);

    bool inTransaction() const { return transaction_ != nullptr; }
    // Makes this run's writes durable. Nothing to commit is no error.
    void commit();
    // Takes back every write since the transaction began.
    void rollback();
    // How long a statement waits for another process's lock before it fails busy.
    void setBusyTimeoutMs(int ms) { busyTimeoutMs_ = ms; }

private:
    // Which entries an UPDATE, DELETE or STATUS names: those of its order identity, else those of
    // its Study Instance UID, or those of its accession number when the order says "FindBy" =
    // "00080050" or has no Study Instance UID but an accession number.
    struct EntryKey {
        QString value;
        bool byAccession;
        OrderIdentity order; // not empty: the entries of this order
        // A change, cancel or status of an order that names one procedure of its order: where that
        // order has one procedure, it is the one named, whatever its IDs or code were.
        bool oneProcedure = false;
    };
    static EntryKey entryKeyOf(const QHash<QString, QString>& order);
    // The column to match; empty when the key can name no entry.
    QString keyColumn(const EntryKey& key);
    QString columnOfTag(const QString& tag);
    // The patient ID of an entry of `wlids` that is not the one the order names (both known);
    // empty when there is none.
    QString otherPatient(const QStringList& wlids, const QHash<QString, QString>& order);
    // The patient ID an entry holds, trimmed.
    QString patientIdOf(const QString& wlid);
    // Sets refusal_, logs `line` and gives Result::Refused.
    Result refuse(Rule rule, quint16 group, quint16 element, const QString& reason, const QString& line);
    // What the log lines call the key.
    static QString keyName(const EntryKey& key);

    // The HL7ORDERS rows of an order.
    struct OrderRow {
        QString rowid;
        QString wlid;
        bool cancelled;
        bool live; // its entry is in the worklist
        OrderIdentity identity; // as kept
        QString control;        // the last order control code applied
        QString messageTime;    // the last applied message's time (messageInstant)
        QString messageId;      // its sender and control ID
    };
    // The rows of the order `order` names, whatever their procedures (sameOrder).
    QList<OrderRow> rowsOfOrder(const OrderIdentity& order);
    // The rows of the procedures the key's order names (namedProcedures); `procedureChanged` is
    // set when they are its order's one procedure, taken for the one the order names.
    QList<OrderRow> orderRows(const EntryKey& key, bool* procedureChanged = nullptr);
    // The WLIDs of the entries a key names.
    QStringList entriesOf(const EntryKey& key);
    // The rows of orderRows whose entries are in the worklist, their WLIDs added to `wlids`.
    QList<OrderRow> liveRows(const EntryKey& key, QStringList& wlids, bool* procedureChanged);
    // The order's one procedure (its `rows`) taken for the one the order names: logged, and its rows
    // take the named procedure's keys, its former keys kept in rows of their own.
    void takeProcedure(const QString& action, const EntryKey& key, const QList<OrderRow>& rows,
                       const QHash<QString, QString>& values, bool cancelled, const QString& name);
    // True, with its line in the log, when the order's message is older than the last message
    // applied to the entries it names, or was applied to them already: it changes nothing.
    bool olderThanItsOrder(const QString& name, const EntryKey& key, const QHash<QString, QString>& values);
    // Records what the order said in its rows: numbers and keys it adds (with `newProcedure`, its
    // procedure's keys in place of theirs), its control code, its message, the time.
    void touchOrderRows(const QList<OrderRow>& rows, const QHash<QString, QString>& values, bool cancelled,
                        bool newProcedure = false);
    void addOrderRow(const QString& wlid, const OrderIdentity& order, const QHash<QString, QString>& values,
                     bool cancelled);

    void begin();
    // Runs `write` in a savepoint of its own: a refusal by the database takes back what it wrote
    // and nothing else (a lock leaves it to the caller's rollback).
    Result inSavepoint(const std::function<Result()>& write);
    bool alreadyApplied(const QString& id);
    const QList<StructureRow>& structure();
    // Inserts the entry; returns its WLID.
    QString insertEntry(const QHash<QString, QString>& order);
    // How an order changes entries it finds.
    enum class Change {
        // Every field, one the order lacks emptied, an empty start date and time made as for NEW
        // (an UPDATE by Study Instance UID, a REST PUT); the Study Instance UID only when the order
        // gives one.
        EveryField,
        // The fields the order carries, as a NEW sets them (a NEW sent again).
        CarriedFields,
        // The fields the order carries, as they stand: an emptied one stays empty, and the start
        // is never moved to now (a change of the order).
        CarriedAsSent,
    };
    // The rules of every writer for the fields `order` writes into the entries `wlids` (none: a new
    // entry) as `change` says; `who` names what the order found in the log line ("Entry …",
    // "StudyUID …"). Result::Refused (refusal_ set, the line logged) when one is broken, else Applied.
    Result keepRules(const QString& name, const QString& who, const QStringList& wlids,
                     const QHash<QString, QString>& order, Change change);
    // Sets the fields of the entries whose `column` holds one of `keys` as `change` says, and moves
    // their versions on; all but EveryField keep their Study Instance UIDs.
    void changeEntries(const QString& column, const QStringList& keys, const QHash<QString, QString>& order,
                       Change change);
    // Removes the entries whose `column` holds one of `keys`, and the order status kept for the
    // entries `wlids`; returns how many entries went.
    int removeEntries(const QString& column, const QStringList& keys, const QStringList& wlids);
    Result applyNew(const QString& name, const QHash<QString, QString>& order, const EntryKey& key);
    void applyDelete(const QString& name, const EntryKey& key, const QHash<QString, QString>& order);
    // UpdateNotFound when no entry was found (nothing written).
    Result applyUpdate(const QString& name, const QHash<QString, QString>& order, const EntryKey& key);
    void applyStatus(const QString& name, const QHash<QString, QString>& order, const EntryKey& key);

    Database& db_;
    Log log_;
    int busyTimeoutMs_ = 100;
    std::unique_ptr<WriteTransaction> transaction_;
    QList<StructureRow> structure_;
    bool structureRead_ = false;
    qint64 lastPruneMs_ = -1;
    QStringList touched_;
    Refusal refusal_;
};

} // namespace orv
