#include "intake/orderloop.h"

#include "common/clock.h"
#include "common/hl7.h"
#include "common/inifile.h"
#include "common/messagefile.h"
#include "common/paths.h"
#include "common/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace orv {
namespace {

const QString kPatientName = QStringLiteral("00100010");
const QString kMessageFile = QStringLiteral("messagefile");
const QString kMessageId = QStringLiteral("messageid");
const QString kMessagePart = QStringLiteral("messagepart");

// A moment after `last` by at least a millisecond: values made from the time (WLID, UIDs, file
// names) stay distinct when a tick makes several within one millisecond.
QDateTime after(const QDateTime& last) {
    const QDateTime now = Clock::now();
    return last.isValid() && now <= last ? last.addMSecs(1) : now;
}

// "2/3" -> {2, 3}; {0, 0} when the key is missing or malformed.
std::pair<int, int> partOf(const QString& text) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    bool okPart = false, okCount = false;
    const int part = text.left(slash).toInt(&okPart);
    const int count = text.mid(slash + 1).toInt(&okCount);
    if (slash < 0 || !okPart || !okCount || part < 1 || part > count) return {0, 0};
    return {part, count};
}

// The activity log's line for one order of a converted message: its control code and what the
// order file asks.
QString decisionLine(const QString& message, const ConvertedOrder& order) {
    const OrderDecision& d = order.decision;
    QString line = d.control.isEmpty()
                       ? QStringLiteral("No order control in HL7 file : ")
                       : QStringLiteral("Order control ") + d.control + QStringLiteral(" in HL7 file : ");
    line += message + QStringLiteral(" - ");
    if (d.action == QLatin1String("NEW") && !d.control.isEmpty() && d.control != QLatin1String("NW"))
        line += QStringLiteral("no accession number mapped, ");
    line += QStringLiteral("Action = ") + d.action;
    if (d.byAccession) line += QStringLiteral(" by accession number");
    return line + QStringLiteral(" in file : ") + QFileInfo(order.path).fileName();
}

} // namespace

// An order file applied (or handled without the database) in this tick, moved on when the tick's
// writes are committed.
struct OrderLoop::Pending {
    QString path;
    QString target;
    QHash<QString, QString> order;
    bool applied; // its message may go once its last part is applied
};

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

QHash<QString, QString> readOrderFile(const QString& path) {
    QHash<QString, QString> values;
    for (const auto& [key, value] : IniFile(path).readSectionValues(QStringLiteral("WORKLIST"))) {
        const QString k = key.toLower();
        if (!values.contains(k)) values.insert(k, value);
    }
    return values;
}

QString appliedIdentity(const QString& path, const QHash<QString, QString>& order) {
    const QString message = order.value(kMessageId);
    if (!message.isEmpty())
        return QStringLiteral("message:") + message + QLatin1Char('#') + order.value(kMessagePart);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QStringLiteral("file:%1:%2:%3.%4:%5")
        .arg(QFileInfo(path).fileName())
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'))
        .arg(quint64(st.st_ino));
}

OrderLoop::OrderLoop(OrderLoopFiles files, Database& db)
    : files_(std::move(files)), log_(files_.activityLog), watch_(files_.jobFolder),
      applier_(db, [this](const QString& message) { log(message); }) {}

OrderLoop::~OrderLoop() = default;

void OrderLoop::Tick() {
    QElapsedTimer elapsed;
    elapsed.start();
    hl7Names_ = MatchingFileNames(files_.hl7Folder + QStringLiteral("*.hl7"));
    updateJobNames();
    backlog_ = false;
    try {
        for (;;) {
            const bool converted = hl7Step();
            const Step step = orderStep();
            if (!converted && step != Step::Handled) break;
            if (elapsed.elapsed() >= budgetMs_) {
                backlog_ = true;
                break;
            }
        }
        settle();
    } catch (const std::exception& e) {
        // Files taken off the list may still be in the folder: the next tick reads it again.
        jobListed_ = false;
        if (applier_.isBusy(e)) {
            abandon();
            if (!waitingForDatabase_) {
                waitingForDatabase_ = true;
                log_.SetInLog(QStringLiteral("Database locked, orders wait for a later tick : ") +
                              QString::fromUtf8(e.what()));
            }
            return;
        }
        // What the tick applied before the error is kept; the error goes to the caller.
        try {
            settle();
        } catch (const std::exception&) {
            abandon();
        }
        throw;
    }
}

bool OrderLoop::hl7Step() {
    if (hl7Names_.isEmpty()) return false;
    const QString name = hl7Names_.takeFirst();
    const QString path = files_.hl7Folder + name;
    const QFileInfo info(path);
    if (!info.exists()) return true; // gone meanwhile; the next one is taken
    // Where the message waits until its orders are handled, named in its orders.
    const QString held = freeDestination(files_.convertedFolder(), name);
    const MessageSource source{
        QFileInfo(held).fileName(),
        QStringLiteral("%1:%2:%3").arg(name).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch())};
    QList<ConvertedOrder> orders;
    QString error;
    try {
        lastConversion_ = after(lastConversion_);
        orders = HL7ToOrderFile(path, files_.conversion, source, lastConversion_);
    } catch (const MessageFileError& e) {
        error = QString::fromUtf8(e.what());
    } catch (const Hl7ReferenceError& e) {
        error = QString::fromUtf8(e.what());
    } catch (const OrderControlError& e) {
        // A result or a reply is acknowledged by the listener like an order, but it is none.
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        // A message that can never be converted is set aside, so the files after it flow.
        settle();
        log(QStringLiteral("ERROR : HL7 file not converted : ") + name + QStringLiteral(" - ") + error);
        moveToFail(path);
        settle();
        return true;
    }
    // OrderFileWriteError and the like are faults of the place, not of the message: they leave
    // the tick and the message is converted again next time.
    QDir().mkpath(files_.convertedFolder());
    if (!QFile::rename(path, held)) {
        // A message that stays would be converted again on every tick, its orders each time.
        for (const ConvertedOrder& order : orders)
            QFile::remove(order.path);
        throw std::runtime_error(
            QStringLiteral("Cannot move the HL7 file %1 to %2").arg(path, held).toStdString());
    }
    for (const ConvertedOrder& converted : orders) {
        const QString& order = converted.path;
        log(decisionLine(name, converted));
        watch_.markComplete(order);
        if (jobListed_ && QFileInfo(order).absolutePath() ==
                              QFileInfo(files_.jobFolder + QLatin1Char('x')).absolutePath()) {
            const QString orderName = QFileInfo(order).fileName();
            jobNames_.insert(std::lower_bound(jobNames_.begin(), jobNames_.end(), orderName, takenBefore),
                             orderName);
        }
    }
    return true;
}

void OrderLoop::moveToFail(const QString& path) {
    const QString target = moveIntoFolder(path, files_.failFolder);
    if (target.isEmpty()) {
        settle(); // the lines so far are written all the same
        throw std::runtime_error(
            QStringLiteral("Cannot move %1 to the folder %2").arg(path, files_.failFolder).toStdString());
    }
    log(QStringLiteral("File moved to : ") + target);
    lastFailTarget_ = target;
}

void OrderLoop::updateJobNames() {
    // A backlog of thousands of files is read from the folder once; after that the watch tells
    // which names came in, so a tick does not spend its time reading the folder again.
    QStringList added;
    const bool complete = watch_.takeNewNames(added);
    if (!jobListed_ || !complete) {
        jobNames_ = MatchingFileNames(files_.jobFolder + files_.jobMask);
        jobListed_ = true;
        return;
    }
    for (const QString& name : added) {
        if (!FileNameMatches(files_.jobMask, name)) continue;
        const auto at = std::lower_bound(jobNames_.begin(), jobNames_.end(), name, takenBefore);
        if (at == jobNames_.end() || *at != name) jobNames_.insert(at, name);
    }
}

OrderLoop::Step OrderLoop::orderStep() {
    QString name;
    while (!jobNames_.isEmpty() && name.isEmpty()) {
        name = jobNames_.first();
        if (!QFileInfo::exists(files_.jobFolder + name)) { // gone meanwhile
            jobNames_.removeFirst();
            name.clear();
        }
    }
    if (name.isEmpty()) return Step::Nothing;
    const QString path = files_.jobFolder + name;
    if (!watch_.isComplete(path)) return Step::Waiting; // still being written; it stays first in line
    jobNames_.removeFirst();
    // The log is opened before anything happens, so a log that cannot be written stops the tick
    // before the order is applied.
    if (lines_.isEmpty() && pending_.isEmpty()) log_.checkWritable();

    log(QStringLiteral("Check Order file : ") + name);
    const QHash<QString, QString> order = readOrderFile(path);
    if (order.value(kPatientName).isEmpty()) {
        log(QStringLiteral("ERROR : No Patient Name in file : ") + name);
        reject(path, order);
        return Step::Handled;
    }
    const QString action = asciiUpper(order.value(QStringLiteral("action")));
    if (action.isEmpty()) {
        log(QStringLiteral("ERROR : No action in file : ") + name);
        reject(path, order);
        return Step::Handled;
    }
    const bool known = action == QLatin1String("NEW") || action == QLatin1String("DELETE") ||
                       action == QLatin1String("UPDATE");
    bool moveOn = true;
    if (known) {
        log(QStringLiteral("Action = %1 for file : ").arg(action) + name);
        try {
            const OrderApplier::Result result = applier_.apply(name, action, order, appliedIdentity(path, order));
            if (result == OrderApplier::Result::UpdateNotFound) {
                IniFile(path).writeString(QStringLiteral("Worklist"), QStringLiteral("Action"),
                                          QStringLiteral("New"));
                log(QStringLiteral("Jobfile set for NEW on file : ") + name);
                watch_.markComplete(path);
                moveOn = false;
            }
        } catch (const std::exception& e) {
            if (applier_.isBusy(e)) throw;
            // A failed order is not a handled one: it goes to the fail folder, with the reason.
            log(QStringLiteral("ERROR : Order not applied from file : ") + name + QStringLiteral(" - ") +
                QString::fromUtf8(e.what()));
            reject(path, order);
            return Step::Handled;
        }
    }
    if (!moveOn) {
        // The file was rewritten for NEW and stays in the job folder for the next tick.
        jobNames_.insert(std::lower_bound(jobNames_.begin(), jobNames_.end(), name, takenBefore), name);
        settle();
        return Step::Waiting;
    }
    const QString target = reserveBackupTarget(name);
    log(QStringLiteral("Move file : ") + name + QStringLiteral(" to ") + target);
    pending_.append({path, target, order, known});
    return Step::Handled;
}

void OrderLoop::reject(const QString& path, const QHash<QString, QString>& order) {
    // What the tick applied before is committed and its lines written first: the move to the fail
    // folder cannot be taken back.
    settle();
    moveToFail(path);
    keepMessageBeside(order, files_.failFolder + QFileInfo(lastFailTarget_).fileName());
    settle();
}

void OrderLoop::keepMessageBeside(const QHash<QString, QString>& order, const QString& failedOrder) {
    const QString message = order.value(kMessageFile);
    if (message.isEmpty()) return;
    const QString held = files_.convertedFolder() + message;
    if (!QFileInfo::exists(held)) return;
    const QFileInfo failed(failedOrder);
    const QString target =
        freeDestination(files_.failFolder, failed.completeBaseName() + QStringLiteral(".hl7"));
    // The last part of a message takes the message along; an earlier part leaves a copy, since
    // the parts after it still need it.
    const auto [part, count] = partOf(order.value(kMessagePart));
    const bool last = part == count;
    if (last ? QFile::rename(held, target) : QFile::copy(held, target))
        log(QStringLiteral("HL7 file kept beside it : ") + target);
    if (last) QDir().rmdir(files_.convertedFolder()); // only when no other message waits there
}

void OrderLoop::doneWithMessage(const QHash<QString, QString>& order) {
    const QString message = order.value(kMessageFile);
    if (message.isEmpty()) return;
    const auto [part, count] = partOf(order.value(kMessagePart));
    if (part != count) return;
    QFile::remove(files_.convertedFolder() + message);
    QDir().rmdir(files_.convertedFolder()); // only when no other message waits there
}

QString OrderLoop::reserveBackupTarget(const QString& name) {
    QString target = freeDestination(files_.backupFolder, name);
    // Files of this tick wait for their move: their names are taken already.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot <= 0 ? name : name.left(dot);
    const QString suffix = dot <= 0 ? QString() : name.mid(dot);
    for (int n = 1; reservedTargets_.contains(target) || QFileInfo::exists(target); ++n)
        target = files_.backupFolder + stem + QLatin1Char('_') + QString::number(n) + suffix;
    reservedTargets_.insert(target);
    return target;
}

void OrderLoop::settle() {
    if (applier_.inTransaction()) {
        applier_.commit();
        waitingForDatabase_ = false;
    }
    const QList<std::pair<QDateTime, QString>> lines = std::exchange(lines_, {});
    QList<Pending> pending = std::exchange(pending_, {});
    reservedTargets_.clear();
    if (!lines.isEmpty()) log_.append(lines);
    if (!pending.isEmpty()) QDir().mkpath(files_.backupFolder);
    for (const Pending& p : pending) {
        // A name already in the backup folder got a free name instead, so no order file is lost.
        if (!QFile::rename(p.path, p.target) && QFileInfo::exists(p.path) && !QFile::remove(p.path))
            throw std::runtime_error(QStringLiteral("Cannot move the order file %1 to %2, nor delete it")
                                         .arg(p.path, p.target)
                                         .toStdString());
        if (p.applied) doneWithMessage(p.order);
    }
}

void OrderLoop::abandon() {
    applier_.rollback();
    lines_.clear();
    pending_.clear();
    reservedTargets_.clear();
}

} // namespace orv
