#pragma once
// The order loop: each tick converts at most one HL7 message file into an order file and applies
// at most one order file (NEW, UPDATE or DELETE) to DICOMWorkList, writing every step to the
// activity log. It holds no window: the main window's timer calls Tick().
#include "intake/activitylog.h"
#include "intake/hl7order.h"
#include "intake/jobfiles.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace orv {

class Database;

struct OrderLoopFiles {
    QString hl7Folder; // message files "*.hl7" from the HL7 listener
    QString jobFolder; // order files; converted orders go here too
    QString jobMask = QStringLiteral("*.txt");
    QString failFolder;   // rejected order files and message files that cannot be converted
    QString backupFolder; // handled order files
    QString activityLog;
    ConversionFiles conversion;

    // The program folder's layout around a job folder and this run's activity log.
    static OrderLoopFiles forProgramFolder(const QString& jobFolder, const QString& activityLog);
};

class OrderLoop {
public:
    // `db` is the main program's connection; a tick with nothing to do never touches it.
    OrderLoop(OrderLoopFiles files, Database& db);

    // One tick. Errors that leave it (the activity log cannot be written, a converted order cannot
    // be put in the job folder) are for the caller's error report; the files involved stay where
    // they are and are taken again on the next tick.
    void Tick();

    const OrderLoopFiles& files() const { return files_; }
    // Completeness rule of order files from other systems (tests shorten the settle time).
    ArrivalWatch& arrivalWatch() { return watch_; }

private:
    void hl7Step();
    void orderStep();
    void applyNew(const QString& name, const QHash<QString, QString>& order);
    void applyDelete(const QString& name, const QString& uid);
    // False when the entry was missing and the file was set for NEW (it stays in the job folder).
    bool applyUpdate(const QString& name, const QString& path, const QHash<QString, QString>& order,
                     const QString& uid);
    void moveToFail(const QString& path);
    void log(const QString& message) { log_.SetInLog(message); }

    OrderLoopFiles files_;
    Database& db_;
    ActivityLog log_;
    ArrivalWatch watch_;
    // Order files applied whose move out of the job folder has not succeeded yet: they are only
    // moved, never applied twice.
    QSet<QString> applied_;
};

// The values of an order file's section "WORKLIST", keyed by lower-case tag; a key listed twice
// keeps its first value. An unreadable file gives no values.
QHash<QString, QString> readOrderFile(const QString& path);

// Generated values of the order loop: WLID "yyyymmddhhmmsszzz", Study Instance UID "1.2.256." +
// "yyyy.m.d.z.h.m.s", start date "yyyymmdd", start time "HHMMSS".
QString generatedWlid(const QDateTime& when);
QString generatedStudyUid(const QDateTime& when);
QString generatedStartDate(const QDateTime& when);
QString generatedStartTime(const QDateTime& when);

} // namespace orv
