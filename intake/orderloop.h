#pragma once
// The order loop: each tick converts HL7 message files into order files and applies order files
// (NEW, UPDATE or DELETE) to DICOMWorkList, one file after the other in name order, writing every
// step to the activity log, for as long as the tick has time left. It holds no window: the main
// window's timer calls Tick().
//
// What a tick applies is written in one transaction, together with a record of each order file
// applied, so an order file is applied once, however the program ends: a restart that finds an
// applied file still in the job folder only moves it on.
#include "common/clock.h"
#include "dicom/definition.h"
#include "hl7/applicationack.h"
#include "hl7/arrivalsequence.h"
#include "intake/activitylog.h"
#include "intake/fileread.h"
#include "intake/hl7order.h"
#include "intake/jobfiles.h"
#include "intake/orderapplier.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace orv {

class Database;

struct OrderLoopFiles {
    QString hl7Folder; // message files "*.hl7" from the HL7 listener
    QString jobFolder; // order files; converted orders go here too
    QString jobMask = QStringLiteral("*.txt");
    QString failFolder;    // rejected order files (with their message files) and message files
                           // that cannot be converted
    QString backupFolder;  // handled order files
    QString archiveFolder; // applied message files, a folder per day; empty: they are deleted
    // Application acknowledgements waiting to be sent (AppAckSender); empty: none are made, as no
    // host to send them to is set.
    QString appAckFolder;
    QString activityLog;
    ConversionFiles conversion;

    // Converted message files wait here until their orders are handled.
    QString convertedFolder() const { return hl7Folder + QStringLiteral("converted/"); }

    // The program folder's layout around a job folder and this run's activity log; application
    // acknowledgements go to "HL7/outgoing/" when HL7AppAckHost and HL7AppAckPort are set.
    static OrderLoopFiles forProgramFolder(const QString& jobFolder, const QString& activityLog);
};

class OrderLoop {
public:
    // `db` is the main program's connection; a tick with nothing to do never touches it.
    OrderLoop(OrderLoopFiles files, Database& db);
    ~OrderLoop();

    // One tick. Errors that leave it (the activity log cannot be written, a converted order cannot
    // be put in the job folder) are for the caller's error report; the files involved stay where
    // they are and are taken again on the next tick. A database that is locked by someone else,
    // missing, read-only, full or damaged is no error of the order: the orders wait for a later
    // tick, and the activity log says so once a minute while they wait.
    void Tick();

    // True when the last tick ran out of time with files still waiting: the caller's timer then
    // comes back at once instead of after its interval, so a backlog drains at full speed while
    // the window still gets its turn between ticks.
    bool hasBacklog() const { return backlog_; }

    const OrderLoopFiles& files() const { return files_; }
    // Completeness rule of order files from other systems (tests shorten the settle time).
    ArrivalWatch& arrivalWatch() { return watch_; }
    // How long a tick goes on with further files; it always handles at least one.
    void setTickBudgetMs(qint64 ms) { budgetMs_ = ms; }
    // How long a statement of the loop waits for another process's lock before the orders wait
    // for a later tick; short, since the window waits with it.
    void setBusyTimeoutMs(int ms) { applier_.setBusyTimeoutMs(ms); }
    // Order files and message files larger than this go to the fail folder unread.
    void setFileLimit(qint64 bytes) { fileLimit_ = bytes; }
    qint64 fileLimit() const { return fileLimit_; }
    // How long an order file may wait for its writer before the log says so (once).
    static constexpr qint64 kHeldNoticeMs = 60'000;

private:
    enum class Step { Nothing, Handled, Waiting };
    struct Pending;
    struct MessageRef;

    bool hl7Step();
    Step orderStep();
    void updateJobNames();
    // Renames files whose names are not UTF-8 to UTF-8 names, with a line each.
    void renameNotUtf8(const QString& folder, const QList<QByteArray>& names);
    // The time a step may spend reading one file.
    qint64 readBudgetMs() const;
    // An order file that is not complete yet; the log says once when it has waited long.
    void noteWaiting(const QString& name);
    // Converted messages that no order file in the job folder names any more (their orders were
    // lost, as to a power cut right after an older version converted them) go back to the HL7
    // folder to be converted again. Runs at the first ticks of a run; true while it is not done.
    bool recoverConvertedMessages();
    // Whether a database error makes the orders wait: locked by another process, or the place is
    // at fault (missing, read-only, full, damaged), not the order.
    enum class DatabaseWait { None, Locked, Unavailable };
    DatabaseWait databaseWait(const std::exception& e) const;
    // The message an order names by "MessageFile" and "MessagePart"; `problem` says why an order
    // naming one is refused (a name outside the converted folder, a malformed part).
    MessageRef messageRefOf(const QHash<QString, QString>& order, QString* problem = nullptr) const;
    // The path of a converted message waiting in the converted folder, when it is a regular file
    // there; empty otherwise.
    QString heldMessagePath(const MessageRef& ref) const;
    // Moves a rejected order file (and its message file) to the fail folder; `why` and `error` are
    // the reason its message's application acknowledgement gives.
    void reject(const QString& path, const QHash<QString, QString>& order, const QString& why = {},
                const Hl7Error& error = {});
    void moveToFail(const QString& path);
    void keepMessageBeside(const QHash<QString, QString>& order, const QString& failedOrder);
    void doneWithMessage(const QHash<QString, QString>& order);
    // What became of an order of a converted message, for its application acknowledgement.
    void noteOutcome(const QHash<QString, QString>& order, const OrderOutcome& outcome);
    // Once every order of the message `held` is handled: the application acknowledgement of each
    // of its messages whose MSH-16 asks for one.
    void acknowledgeMessage(const QString& held, const MessageRef& ref, const QHash<QString, QString>& order);
    // The application acknowledgements of the messages of `text`, whose orders came out as
    // `outcomes` (one for each order of each message, in their order), for the sender to send.
    void queueAcknowledgements(const QString& messageFile, const QString& text,
                               const std::function<OrderOutcome(int part)>& outcomeOf);

    // Commits the tick's writes, writes the log lines and moves the applied files on.
    void settle();
    // A locked database: nothing of the tick's writes stays, the files stay where they are; the
    // lines of what stays done (a message converted into its order files) are still written.
    void abandon();
    QString reserveBackupTarget(const QString& name);

    void log(const QString& message) { lines_.append({Clock::now(), message}); }
    // A line of work that no rollback undoes.
    void logDone(const QString& message) {
        doneLines_.append(lines_.size());
        log(message);
    }

    OrderLoopFiles files_;
    ActivityLog log_;
    ArrivalWatch watch_;
    // Closed when its file was moved or deleted under it, so the next tick opens the path again.
    Database& db_;
    // The tick's writes: one transaction, begun with the first order.
    OrderApplier applier_;
    qint64 budgetMs_ = 50;
    qint64 fileLimit_ = kDefaultIntakeFileLimit;
    // Sequences of the converted orders' names: after every order file waiting in the folder.
    ArrivalSequence conversionSequence_;

    // This tick's state.
    QElapsedTimer tickTime_;
    bool readUnfinished_ = false;
    QStringList hl7Names_;
    QStringList jobNames_;
    bool jobListed_ = false;
    QList<Pending> pending_;
    QList<std::pair<QDateTime, QString>> lines_;
    QList<qsizetype> doneLines_; // of lines_, those logDone wrote
    QSet<QString> reservedTargets_;
    // Files being read over several ticks.
    std::unique_ptr<StepwiseRead> hl7Read_;
    std::unique_ptr<StepwiseRead> orderRead_;
    // Order files waiting for their writers: since when (watch time), and those the log named.
    QHash<QString, qint64> waitingSince_;
    QSet<QString> heldLogged_;
    QSet<QByteArray> renameFailed_;
    // When the log last said that orders wait for the database (the watch's monotonic time); -1:
    // they do not wait.
    qint64 databaseWaitLoggedMs_ = -1;
    // The look for converted messages whose orders were lost.
    struct Recovery {
        bool started = false;
        bool done = false;
        QStringList messages;
        QStringList toScan;
        QSet<QString> named;
    } recovery_;
    bool backlog_ = false;
    QString lastFailTarget_;
    // Times of the last conversion and the last NEW: the next is at least a millisecond later.
    QDateTime lastConversion_;
    QDateTime lastAcknowledgement_;
    // Of each converted message (its name in the converted folder) whose orders are being handled,
    // what became of them so far, by part.
    QHash<QString, QHash<int, OrderOutcome>> outcomes_;
};

// The values of an order file's section "WORKLIST", keyed by lower-case tag; a key listed twice
// keeps its first value, and no value is cut. An unreadable file gives no values.
QHash<QString, QString> readOrderFile(const QString& path);
QHash<QString, QString> orderFileValues(const QByteArray& bytes);

// What identifies an order file as applied: for a converted order its message and part, which
// stay the same when the message is converted again; for any other file its name, size,
// modification time and inode, which stay the same until the file is written again.
QString appliedIdentity(const QString& path, const QHash<QString, QString>& order);

} // namespace orv
