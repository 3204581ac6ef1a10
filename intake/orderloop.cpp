#include "intake/orderloop.h"

#include "common/clock.h"
#include "common/hl7.h"
#include "common/inifile.h"
#include "common/messagefile.h"
#include "common/paths.h"
#include "common/text.h"
#include "worklistdb/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orv {
namespace {

const QString kPatientName = QStringLiteral("00100010");
const QString kStudyUid = QStringLiteral("0020000d");
const QString kStartDate = QStringLiteral("00400002");
const QString kStartTime = QStringLiteral("00400003");

// Placeholder rows of the table structure define no column.
bool definesColumn(const StructureRow& row) {
    return !row.columnName().startsWith(QLatin1String("--------"));
}

struct Column {
    QString name;
    QString value;
};

// (column, value) for every structure row that defines a column, in table order. An empty value
// gets its tag's default; `studyUidDefault` says whether a Study Instance UID is made.
QList<Column> collect(Database& db, const QHash<QString, QString>& order, bool studyUidDefault) {
    const QDateTime now = Clock::now();
    QList<Column> columns;
    for (const StructureRow& row : db.structure()) {
        if (!definesColumn(row)) continue;
        QString value = order.value(row.DicomTag.toLower());
        if (value.isEmpty()) {
            // The structure's tag text is compared exactly, as the table stores tags in lower case.
            if (studyUidDefault && row.DicomTag == kStudyUid)
                value = generatedStudyUid(now);
            else if (row.DicomTag == kStartDate)
                value = generatedStartDate(now);
            else if (row.DicomTag == kStartTime)
                value = generatedStartTime(now);
        }
        columns.append({row.columnName(), value});
    }
    return columns;
}

} // namespace

OrderLoopFiles OrderLoopFiles::forProgramFolder(const QString& jobFolder, const QString& activityLog) {
    OrderLoopFiles f;
    f.hl7Folder = programPath(QStringLiteral("hl7\\"));
    f.jobFolder = jobFolder;
    f.failFolder = programPath(QStringLiteral("fail\\"));
    f.backupFolder = programPath(QStringLiteral("bck_txt\\"));
    f.activityLog = activityLog;
    f.conversion = ConversionFiles::forProgramFolder(jobFolder);
    return f;
}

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

QHash<QString, QString> readOrderFile(const QString& path) {
    QHash<QString, QString> values;
    for (const auto& [key, value] : IniFile(path).readSectionValues(QStringLiteral("WORKLIST"))) {
        const QString k = key.toLower();
        if (!values.contains(k)) values.insert(k, value);
    }
    return values;
}

OrderLoop::OrderLoop(OrderLoopFiles files, Database& db)
    : files_(std::move(files)), db_(db), log_(files_.activityLog) {}

void OrderLoop::Tick() {
    hl7Step();
    orderStep();
}

void OrderLoop::hl7Step() {
    const QString name = FirstFileName(files_.hl7Folder + QStringLiteral("*.hl7"));
    if (name.isEmpty()) return;
    const QString path = files_.hl7Folder + name;
    QString order;
    QString error;
    try {
        order = HL7ToOrderFile(path, files_.conversion);
    } catch (const MessageFileError& e) {
        error = QString::fromUtf8(e.what());
    } catch (const Hl7ReferenceError& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        // A message that can never be converted is set aside, so the files after it flow.
        log(QStringLiteral("ERROR : HL7 file not converted : ") + name + QStringLiteral(" - ") + error);
        moveToFail(path);
        return;
    }
    // OrderFileWriteError and the like are faults of the place, not of the message: they leave
    // the tick and the message is converted again next time.
    if (!QFile::remove(path)) {
        // A message that stays would be converted again on every tick, one order each time.
        QFile::remove(order);
        throw std::runtime_error(QStringLiteral("Cannot delete the HL7 file %1").arg(path).toStdString());
    }
    watch_.markComplete(order);
}

void OrderLoop::moveToFail(const QString& path) {
    const QString target = moveIntoFolder(path, files_.failFolder);
    if (target.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Cannot move %1 to the folder %2").arg(path, files_.failFolder).toStdString());
    log(QStringLiteral("File moved to : ") + target);
}

void OrderLoop::orderStep() {
    const QString name = FirstFileName(files_.jobFolder + files_.jobMask);
    if (name.isEmpty()) return;
    const QString path = files_.jobFolder + name;
    if (!watch_.isComplete(path)) return; // still being written; this file stays first in line

    if (!applied_.contains(path)) {
        log(QStringLiteral("Check Order file : ") + name);
        bool moveToBackup = true;
        QString error;
        try {
            const QHash<QString, QString> order = readOrderFile(path);
            if (order.value(kPatientName).isEmpty()) {
                log(QStringLiteral("ERROR : No Patient Name in file : ") + name);
                moveToFail(path);
                return;
            }
            const QString action = asciiUpper(order.value(QStringLiteral("action")));
            if (action.isEmpty()) {
                log(QStringLiteral("ERROR : No action in file : ") + name);
                moveToFail(path);
                return;
            }
            const QString uid = order.value(kStudyUid);
            if (action == QLatin1String("NEW")) applyNew(name, order);
            if (action == QLatin1String("DELETE")) applyDelete(name, uid);
            if (action == QLatin1String("UPDATE")) moveToBackup = applyUpdate(name, path, order, uid);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (!error.isEmpty()) {
            // A failed order is not a handled one: it goes to the fail folder, with the reason logged.
            log(QStringLiteral("ERROR : Order not applied from file : ") + name + QStringLiteral(" - ") +
                error);
            moveToFail(path);
            return;
        }
        QDir().mkpath(files_.backupFolder);
        if (!moveToBackup) return;
        // Applied: whatever happens to the move below, this file is never applied again.
        applied_.insert(path);
    }

    // A name already in the backup folder gets a free name instead, so no order file is lost.
    const QString target = freeDestination(files_.backupFolder, name);
    log(QStringLiteral("Move file : ") + name + QStringLiteral(" to ") + target);
    if (!QFile::rename(path, target) && QFileInfo::exists(path) && !QFile::remove(path))
        throw std::runtime_error(QStringLiteral("Cannot move the order file %1 to %2, nor delete it")
                                     .arg(path, target)
                                     .toStdString());
    applied_.remove(path);
}

void OrderLoop::applyNew(const QString& name, const QHash<QString, QString>& order) {
    log(QStringLiteral("Action = NEW for file : ") + name);
    const QString wlid = generatedWlid(Clock::now());
    const QList<Column> columns = collect(db_, order, true);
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

void OrderLoop::applyDelete(const QString& name, const QString& uid) {
    log(QStringLiteral("Action = DELETE for file : ") + name);
    db_.exec(QStringLiteral("DELETE FROM DICOMWorkList\nWHERE StudyInsta = ?;"), {uid});
}

bool OrderLoop::applyUpdate(const QString& name, const QString& path, const QHash<QString, QString>& order,
                            const QString& uid) {
    log(QStringLiteral("Action = UPDATE for file : ") + name);
    const QList<Column> columns = collect(db_, order, false);
    // The look-up and the update form one write transaction, so the worklist SCP or an operator
    // cannot remove the entry in between.
    WriteTransaction transaction(db_);
    const Rows found = db_.query(
        QStringLiteral("SELECT StudyInsta FROM DICOMWorkList\nWHERE StudyInsta = ?\nLIMIT 1;"), {uid});
    if (found.isEmpty()) {
        transaction.commit();
        log(QStringLiteral("UPDATE - StudyUID NOT found for file : ") + name);
        IniFile(path).writeString(QStringLiteral("Worklist"), QStringLiteral("Action"),
                                  QStringLiteral("New"));
        log(QStringLiteral("Jobfile set for NEW on file : ") + name);
        watch_.markComplete(path);
        return false;
    }
    log(QStringLiteral("UPDATE - StudyUID found for file : ") + name);
    QString assignments;
    Params params;
    for (const Column& c : columns) {
        if (!assignments.isEmpty()) assignments += QStringLiteral(", ");
        assignments += quoteIdentifier(c.name) + QStringLiteral(" = ?");
        params.append(c.value);
    }
    params.append(uid);
    if (!assignments.isEmpty())
        db_.exec(QStringLiteral("UPDATE DICOMWorkList\nSET %1\nWHERE StudyInsta = ?;").arg(assignments),
                 params);
    transaction.commit();
    return true;
}

} // namespace orv
