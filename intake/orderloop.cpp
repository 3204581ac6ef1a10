#include "intake/orderloop.h"

#include "common/clock.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/text.h"
#include "hl7/hl7.h"
#include "hl7/messagefile.h"
#include "intake/messagearchive.h"
#include "worklistdb/database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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
    if (!d.status.isEmpty()) line += QLatin1Char(' ') + d.status;
    if (d.byAccession) line += QStringLiteral(" by accession number");
    if (!d.identity.isEmpty()) line += QStringLiteral(" of order ") + d.identity.text();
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

// The converted message an order came from: a file name in the converted folder and which of the
// message's orders this is.
struct OrderLoop::MessageRef {
    QString file; // empty: the order names no message
    int part = 0;
    int count = 0;
    bool isLast() const { return part == count; }
};

OrderLoopFiles OrderLoopFiles::forProgramFolder(const QString& jobFolder, const QString& activityLog) {
    OrderLoopFiles f;
    f.hl7Folder = programPath(QStringLiteral("hl7\\"));
    f.jobFolder = jobFolder;
    f.failFolder = programPath(QStringLiteral("fail\\"));
    f.backupFolder = programPath(QStringLiteral("bck_txt\\"));
    f.archiveFolder = messageArchiveFolder();
    const IniFile config = configFile();
    const int ackPort = readSetting(config, setting::kHl7AppAckPort);
    if (!readSetting(config, setting::kHl7AppAckHost).trimmed().isEmpty() && ackPort > 0 && ackPort <= 65535)
        f.appAckFolder = f.hl7Folder + QStringLiteral("outgoing/");
    f.activityLog = activityLog;
    f.conversion = ConversionFiles::forProgramFolder(jobFolder);
    return f;
}

QHash<QString, QString> orderFileValues(const QByteArray& bytes) {
    QHash<QString, QString> values;
    // An order's values are data: a long one is kept whole, not cut as a setting would be.
    for (const auto& [key, value] : IniFile::sectionValuesOf(bytes, QStringLiteral("WORKLIST"), false)) {
        const QString k = key.toLower();
        if (!values.contains(k)) values.insert(k, value);
    }
    return values;
}

QHash<QString, QString> readOrderFile(const QString& path) {
    QByteArray bytes;
    readIntakeFile(path, kMaxIntakeFileLimit, bytes);
    return orderFileValues(bytes);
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
    : files_(std::move(files)), log_(files_.activityLog), watch_(files_.jobFolder), db_(db),
      applier_(db, [this](const QString& message) { log(message); }),
      conversionSequence_(files_.conversion.outputFolder) {}

OrderLoop::~OrderLoop() = default;

void OrderLoop::Tick() {
    tickTime_.start();
    readUnfinished_ = false;
    backlog_ = false;
    watch_.beginRound();
    StrayEntries strays;
    hl7Names_ = MatchingFileNames(files_.hl7Folder + QStringLiteral("*.hl7"), &strays);
    renameNotUtf8(files_.hl7Folder, strays.notUtf8);
    // Links and the like go to the fail folder like any message that cannot be converted.
    for (const QString& name : strays.notRegular)
        hl7Names_.insert(std::lower_bound(hl7Names_.begin(), hl7Names_.end(), name, takenBefore), name);
    updateJobNames();
    try {
        if (recoverConvertedMessages()) {
            backlog_ = true;
            settle();
            return;
        }
        for (;;) {
            const bool converted = hl7Step();
            const Step step = orderStep();
            if (readUnfinished_) {
                // A large file is read on in the next tick, which comes at once.
                backlog_ = true;
                break;
            }
            if (!converted && step != Step::Handled) break;
            if (tickTime_.elapsed() >= budgetMs_) {
                backlog_ = true;
                break;
            }
        }
        settle();
    } catch (const std::exception& e) {
        // Files taken off the list may still be in the folder: the next tick reads it again.
        jobListed_ = false;
        if (const DatabaseWait wait = databaseWait(e); wait != DatabaseWait::None) {
            abandon();
            // A file that was moved or deleted under the open connection is no database any more:
            // the next tick opens the path again (and waits while nothing is there).
            const auto* error = dynamic_cast<const DatabaseError*>(&e);
            if (error && error->code() == SQLITE_READONLY_DBMOVED) db_.close();
            const qint64 now = watch_.nowMs();
            if (databaseWaitLoggedMs_ < 0 || now - databaseWaitLoggedMs_ >= 60'000) {
                databaseWaitLoggedMs_ = now;
                log_.SetInLog(
                    (wait == DatabaseWait::Locked
                         ? QStringLiteral("Database locked, orders wait for a later tick : ")
                         : QStringLiteral("Database unavailable, orders wait for a later tick : ")) +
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

qint64 OrderLoop::readBudgetMs() const {
    return std::max<qint64>(budgetMs_ - tickTime_.elapsed(), 10);
}

bool OrderLoop::hl7Step() {
    if (hl7Names_.isEmpty()) return false;
    const QString name = hl7Names_.first();
    const QString path = files_.hl7Folder + name;
    if (!hl7Read_ || hl7Read_->path() != path) hl7Read_ = std::make_unique<StepwiseRead>(path, fileLimit_);
    const StepwiseRead::Status status = hl7Read_->step(readBudgetMs());
    if (status == StepwiseRead::Status::Reading) {
        readUnfinished_ = true;
        return false;
    }
    hl7Names_.removeFirst();
    const std::unique_ptr<StepwiseRead> read = std::exchange(hl7Read_, nullptr);
    if (status == StepwiseRead::Status::Gone) return true; // gone meanwhile; the next one is taken
    const QFileInfo info(path);
    // Where the message waits until its orders are handled, named in its orders.
    const QString held = freeDestination(files_.convertedFolder(), name);
    const MessageSource source{
        QFileInfo(held).fileName(),
        QStringLiteral("%1:%2:%3").arg(name).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch())};
    QList<ConvertedOrder> orders;
    QString error;
    QString text;
    Hl7Error hl7Error{kApplicationInternalError, {}};
    try {
        if (status == StepwiseRead::Status::NotRegular)
            throw MessageFileError("not a regular file (a link, a pipe or a device): it is not read");
        if (status == StepwiseRead::Status::TooLarge)
            throw MessageFileError(
                QStringLiteral("the file has %1 bytes, more than the limit of %2: it is not read")
                    .arg(read->size())
                    .arg(fileLimit_)
                    .toStdString());
        if (status == StepwiseRead::Status::Failed)
            throw MessageFileError(QStringLiteral("cannot be read: %1").arg(read->error()).toStdString());
        text = decodeMessageFile(read->takeBytes(), path);
        lastConversion_ = after(lastConversion_);
        orders = ordersFromMessage(text, files_.conversion, source, lastConversion_, &conversionSequence_);
    } catch (const MessageFileError& e) {
        error = QString::fromUtf8(e.what());
    } catch (const Hl7ReferenceError& e) {
        error = QString::fromUtf8(e.what());
    } catch (const OrderControlError& e) {
        // A result or a reply is acknowledged by the listener like an order, but it is none.
        error = QString::fromUtf8(e.what());
        hl7Error = {kTableValueNotFound, {"ORC", 1, 1, 0}};
    } catch (const OrderValueError& e) {
        error = QString::fromUtf8(e.what());
        hl7Error = e.error();
    }
    if (!error.isEmpty()) {
        // A message that can never be converted is set aside, so the files after it flow.
        settle();
        log(QStringLiteral("ERROR : HL7 file not converted : ") + name + QStringLiteral(" - ") + error);
        if (!text.isEmpty())
            queueAcknowledgements(name, text, [&](int) { return OrderOutcome{false, error, hl7Error}; });
        moveToFail(path);
        settle();
        return true;
    }
    // OrderFileWriteError and the like are faults of the place, not of the message: they leave
    // the tick and the message is converted again next time.
    QDir().mkpath(files_.convertedFolder());
    if (!moveEntry(path, held)) {
        // A message that stays would be converted again on every tick, its orders each time.
        for (const ConvertedOrder& order : orders)
            QFile::remove(order.path);
        throw std::runtime_error(
            QStringLiteral("Cannot move the HL7 file %1 to %2").arg(path, held).toStdString());
    }
    for (const ConvertedOrder& converted : orders) {
        const QString& order = converted.path;
        logDone(decisionLine(name, converted));
        for (const QString& note : converted.notes)
            logDone(QStringLiteral("HL7 value changed in HL7 file : ") + name + QStringLiteral(" - ") + note);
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
        StrayEntries strays;
        jobNames_ = MatchingFileNames(files_.jobFolder + files_.jobMask, &strays);
        jobListed_ = true;
        // A link or a pipe takes its place in line and goes to the fail folder there.
        for (const QString& name : strays.notRegular)
            jobNames_.insert(std::lower_bound(jobNames_.begin(), jobNames_.end(), name, takenBefore), name);
        renameNotUtf8(files_.jobFolder, strays.notUtf8);
        return;
    }
    for (const QString& name : added) {
        if (!FileNameMatches(files_.jobMask, name)) continue;
        const auto at = std::lower_bound(jobNames_.begin(), jobNames_.end(), name, takenBefore);
        if (at == jobNames_.end() || *at != name) jobNames_.insert(at, name);
    }
}

OrderLoop::Step OrderLoop::orderStep() {
    // The first file in arrival order that is complete; one still being written waits in its
    // place while the files after it go on.
    qsizetype index = -1;
    for (qsizetype i = 0; i < jobNames_.size();) {
        const QString& candidate = jobNames_[i];
        const QString path = files_.jobFolder + candidate;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode)) {
            // Gone meanwhile, or a folder, which is no order file.
            waitingSince_.remove(candidate);
            heldLogged_.remove(candidate);
            jobNames_.removeAt(i);
            continue;
        }
        if (!S_ISREG(st.st_mode) || (orderRead_ && orderRead_->path() == path) || watch_.isComplete(path)) {
            index = i;
            break;
        }
        noteWaiting(candidate);
        ++i;
    }
    if (index < 0) return jobNames_.isEmpty() ? Step::Nothing : Step::Waiting;
    const QString name = jobNames_[index];
    const QString path = files_.jobFolder + name;
    if (!orderRead_ || orderRead_->path() != path)
        orderRead_ = std::make_unique<StepwiseRead>(path, fileLimit_);
    const StepwiseRead::Status status = orderRead_->step(readBudgetMs());
    if (status == StepwiseRead::Status::Reading) {
        readUnfinished_ = true;
        return Step::Waiting;
    }
    jobNames_.removeAt(index);
    waitingSince_.remove(name);
    heldLogged_.remove(name);
    const std::unique_ptr<StepwiseRead> read = std::exchange(orderRead_, nullptr);
    if (status == StepwiseRead::Status::Gone) return Step::Handled;
    // The log is opened before anything happens, so a log that cannot be written stops the tick
    // before the order is applied.
    if (lines_.isEmpty() && pending_.isEmpty()) log_.checkWritable();

    log(QStringLiteral("Check Order file : ") + name);
    if (status == StepwiseRead::Status::NotRegular) {
        // A link could name any file of the machine, a pipe would never end: neither is read.
        log(QStringLiteral("ERROR : Not a regular file : ") + name);
        reject(path, {});
        return Step::Handled;
    }
    if (status == StepwiseRead::Status::TooLarge) {
        log(QStringLiteral("ERROR : Order file too large, not read : %1 - %2 bytes, the limit is %3")
                .arg(name)
                .arg(read->size())
                .arg(fileLimit_));
        reject(path, {});
        return Step::Handled;
    }
    // A file that cannot be read gives no values, and so no patient name.
    const QHash<QString, QString> order =
        status == StepwiseRead::Status::Done ? orderFileValues(read->takeBytes()) : QHash<QString, QString>();
    QString refProblem;
    messageRefOf(order, &refProblem);
    if (!refProblem.isEmpty()) {
        // The order names its message where no converted message can be: nothing but the order
        // file itself is moved.
        log(QStringLiteral("ERROR : ") + refProblem + QStringLiteral(" in file : ") + name);
        reject(path, {});
        return Step::Handled;
    }
    if (order.value(kPatientName).isEmpty()) {
        log(QStringLiteral("ERROR : No Patient Name in file : ") + name);
        reject(path, order, QStringLiteral("No Patient Name"), {kRequiredFieldMissing, {"PID", 1, 5, 0}});
        return Step::Handled;
    }
    const QString action = asciiUpper(order.value(QStringLiteral("action")));
    if (action.isEmpty()) {
        log(QStringLiteral("ERROR : No action in file : ") + name);
        reject(path, order, QStringLiteral("No action"));
        return Step::Handled;
    }
    const bool known = action == QLatin1String("NEW") || action == QLatin1String("DELETE") ||
                       action == QLatin1String("UPDATE") || action == QLatin1String("STATUS");
    bool moveOn = true;
    if (known) {
        log(QStringLiteral("Action = %1 for file : ").arg(action) + name);
        try {
            const OrderApplier::Result result =
                applier_.apply(name, action, order, appliedIdentity(path, order));
            if (result == OrderApplier::Result::UpdateNotFound) {
                IniFile(path).writeString(QStringLiteral("Worklist"), QStringLiteral("Action"),
                                          QStringLiteral("New"));
                log(QStringLiteral("Jobfile set for NEW on file : ") + name);
                watch_.markComplete(path);
                moveOn = false;
            }
            if (result == OrderApplier::Result::Refused) {
                reject(path, order, applier_.refusal().reason);
                return Step::Handled;
            }
        } catch (const std::exception& e) {
            // A database out of reach is no fault of the order: it waits.
            if (databaseWait(e) != DatabaseWait::None) throw;
            // A failed order is not a handled one: it goes to the fail folder, with the reason.
            log(QStringLiteral("ERROR : Order not applied from file : ") + name + QStringLiteral(" - ") +
                QString::fromUtf8(e.what()));
            reject(path, order, QStringLiteral("Order not applied - ") + QString::fromUtf8(e.what()));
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

void OrderLoop::reject(const QString& path, const QHash<QString, QString>& order, const QString& why,
                       const Hl7Error& error) {
    // What the tick applied before is committed and its lines written first: the move to the fail
    // folder cannot be taken back.
    settle();
    noteOutcome(order, {false, why.isEmpty() ? QStringLiteral("Order refused") : why, error});
    moveToFail(path);
    keepMessageBeside(order, files_.failFolder + QFileInfo(lastFailTarget_).fileName());
    settle();
}

OrderLoop::MessageRef OrderLoop::messageRefOf(const QHash<QString, QString>& order, QString* problem) const {
    MessageRef ref;
    const QString file = order.value(kMessageFile);
    if (file.isEmpty()) return ref;
    // The order file is outside input: its message is a name in the converted folder and nothing
    // else, never a path that reaches another folder (the database, a system file).
    const bool plainName =
        file != QLatin1String(".") && file != QLatin1String("..") && !file.contains(QLatin1Char('/')) &&
        !file.contains(QLatin1Char('\\')) &&
        std::none_of(file.begin(), file.end(), [](QChar c) { return c.unicode() < 0x20; }) &&
        file.endsWith(QLatin1String(".hl7"), Qt::CaseInsensitive) && file.size() > 4;
    const auto [part, count] = partOf(order.value(kMessagePart));
    if (!plainName) {
        if (problem)
            *problem = QStringLiteral("MessageFile is not the name of a message in %1 : %2")
                           .arg(files_.convertedFolder(), file);
        return {};
    }
    if (count == 0) {
        if (problem)
            *problem = QStringLiteral("MessagePart is not a part of a message such as 1/2 : %1")
                           .arg(order.value(kMessagePart));
        return {};
    }
    return {file, part, count};
}

QString OrderLoop::heldMessagePath(const MessageRef& ref) const {
    if (ref.file.isEmpty()) return {};
    struct stat st {};
    // Neither the folder nor the file may be a link: the message is moved or deleted here.
    QString folder = files_.convertedFolder();
    folder.chop(1);
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    const QString held = files_.convertedFolder() + ref.file;
    if (::lstat(QFile::encodeName(held).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return held;
}

void OrderLoop::keepMessageBeside(const QHash<QString, QString>& order, const QString& failedOrder) {
    const MessageRef ref = messageRefOf(order);
    const QString held = heldMessagePath(ref);
    if (held.isEmpty()) return;
    if (ref.isLast()) acknowledgeMessage(held, ref, order);
    const QFileInfo failed(failedOrder);
    const QString target =
        freeDestination(files_.failFolder, failed.completeBaseName() + QStringLiteral(".hl7"));
    // The last part of a message takes the message along; an earlier part leaves a copy, since
    // the parts after it still need it.
    if (ref.isLast() ? moveEntry(held, target) : QFile::copy(held, target))
        log(QStringLiteral("HL7 file kept beside it : ") + target);
    if (ref.isLast()) QDir().rmdir(files_.convertedFolder()); // only when no other message waits there
}

void OrderLoop::doneWithMessage(const QHash<QString, QString>& order) {
    noteOutcome(order, {});
    const MessageRef ref = messageRefOf(order);
    if (!ref.isLast()) return;
    const QString held = heldMessagePath(ref);
    if (held.isEmpty()) return;
    acknowledgeMessage(held, ref, order);
    if (files_.archiveFolder.isEmpty())
        QFile::remove(held);
    else
        archiveMessage(held, files_.archiveFolder, Clock::now().date());
    QDir().rmdir(files_.convertedFolder()); // only when no other message waits there
}

void OrderLoop::noteOutcome(const QHash<QString, QString>& order, const OrderOutcome& outcome) {
    const MessageRef ref = messageRefOf(order);
    if (!ref.file.isEmpty()) outcomes_[ref.file].insert(ref.part, outcome);
}

void OrderLoop::acknowledgeMessage(const QString& held, const MessageRef& ref,
                                   const QHash<QString, QString>& order) {
    const QHash<int, OrderOutcome> known = outcomes_.take(ref.file);
    QString text;
    try {
        text = readMessageFile(held);
    } catch (const MessageFileError& e) {
        log(QStringLiteral("ERROR : No application acknowledgement, the HL7 file cannot be read : ") +
            QString::fromUtf8(e.what()));
        return;
    }
    const QString messageId = order.value(kMessageId);
    queueAcknowledgements(QFileInfo(held).fileName(), text, [&](int part) {
        if (known.contains(part)) return known.value(part);
        // An order handled before a restart: applied when the database says so.
        bool applied = false;
        try {
            applied = applier_.wasApplied(
                QStringLiteral("message:%1#%2/%3").arg(messageId).arg(part).arg(ref.count));
        } catch (const std::exception&) {
            // Not known: told as not applied, with the activity log to look in.
        }
        return applied ? OrderOutcome{}
                       : OrderOutcome{false,
                                      QStringLiteral("Order refused, see the activity log of Orvane"),
                                      {kApplicationInternalError, {}}};
    });
}

void OrderLoop::queueAcknowledgements(const QString& messageFile, const QString& text,
                                      const std::function<OrderOutcome(int part)>& outcomeOf) {
    QStringList messages = splitMessages(text);
    if (messages.isEmpty()) messages.append(text);
    int part = 0;
    for (const QString& message : messages) {
        QList<OrderOutcome> outcomes;
        bool everyOrderApplied = true;
        for (qsizetype i = 0, n = orderGroups(message).size(); i < n; ++i) {
            outcomes.append(outcomeOf(++part));
            everyOrderApplied = everyOrderApplied && outcomes.last().applied;
        }
        if (!wantsApplicationAcknowledgement(message, everyOrderApplied)) continue;
        const QStringList msh = SegmentFields(QStringLiteral("MSH"), message);
        const QString controlId = msh.value(9); // MSH-10: MSH's field separator is not counted
        if (files_.appAckFolder.isEmpty()) {
            log(QStringLiteral(
                    "No application acknowledgement for HL7 message %1 of HL7 file : %2 - its MSH-16 "
                    "asks for one (%3), but HL7AppAckHost and HL7AppAckPort are not set")
                    .arg(controlId, messageFile, msh.value(15)));
            continue;
        }
        lastAcknowledgement_ = after(lastAcknowledgement_);
        const QString ackId =
            formatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), lastAcknowledgement_.toUTC());
        const QString ack = applicationAcknowledgement(message, outcomes, ackId, lastAcknowledgement_);
        QDir().mkpath(files_.appAckFolder);
        const QString target = freeDestination(files_.appAckFolder, ackId + QStringLiteral(".hl7"));
        const QString partial = files_.appAckFolder + QStringLiteral(".") + QFileInfo(target).fileName() +
                                QStringLiteral(".part");
        try {
            writeMessageFile(partial, ack);
        } catch (const MessageFileError& e) {
            QFile::remove(partial);
            log(QStringLiteral("ERROR : Application acknowledgement for HL7 message %1 not written : %2")
                    .arg(controlId, QString::fromUtf8(e.what())));
            continue;
        }
        if (!QFile::rename(partial, target)) {
            QFile::remove(partial);
            log(QStringLiteral("ERROR : Application acknowledgement for HL7 message %1 not written : %2")
                    .arg(controlId, target));
            continue;
        }
        log(QStringLiteral("Application acknowledgement %1 (%2) for HL7 message %3 of HL7 file : %4")
                .arg(ackId, everyOrderApplied ? QStringLiteral("AA") : QStringLiteral("AR"), controlId,
                     messageFile));
    }
}

void OrderLoop::renameNotUtf8(const QString& folder, const QList<QByteArray>& names) {
    for (const QByteArray& raw : names) {
        if (renameFailed_.contains(raw)) continue;
        const QString target = freeDestination(folder, utf8NameFor(raw));
        const QByteArray from = QFile::encodeName(folder) + raw;
        const bool moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD,
                                       QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0;
        if (moved) {
            log(QStringLiteral("File name is not UTF-8, renamed : ") + bytesForLog(raw) +
                QStringLiteral(" to ") + QFileInfo(target).fileName());
        } else {
            renameFailed_.insert(raw);
            log(QStringLiteral("ERROR : File name is not UTF-8 and cannot be renamed : ") + bytesForLog(raw));
        }
    }
}

void OrderLoop::noteWaiting(const QString& name) {
    const qint64 now = watch_.nowMs();
    const auto it = waitingSince_.constFind(name);
    if (it == waitingSince_.constEnd()) {
        waitingSince_.insert(name, now);
        return;
    }
    if (now - *it < kHeldNoticeMs || heldLogged_.contains(name)) return;
    heldLogged_.insert(name);
    log(QStringLiteral("Order file still being written, the files after it go first : ") + name);
}

bool OrderLoop::recoverConvertedMessages() {
    Recovery& r = recovery_;
    if (r.done) return false;
    if (!r.started) {
        r.started = true;
        // Before the first conversion of this run: every message in the converted folder now
        // was converted by an earlier run.
        r.messages = MatchingFileNames(files_.convertedFolder() + QStringLiteral("*.hl7"));
        if (r.messages.isEmpty()) {
            r.done = true;
            return false;
        }
        r.toScan = MatchingFileNames(files_.jobFolder + files_.jobMask);
    }
    // The order files are read in slices, so a backlog of thousands holds up no tick for long.
    while (!r.toScan.isEmpty()) {
        if (tickTime_.elapsed() >= budgetMs_) return true;
        QByteArray bytes;
        if (readIntakeFile(files_.jobFolder + r.toScan.takeFirst(), fileLimit_, bytes) ==
            StepwiseRead::Status::Done) {
            const MessageRef ref = messageRefOf(orderFileValues(bytes));
            if (!ref.file.isEmpty()) r.named.insert(ref.file);
        }
    }
    r.done = true;
    for (const QString& message : std::as_const(r.messages)) {
        if (r.named.contains(message)) continue;
        const QString held = heldMessagePath({message, 1, 1});
        if (held.isEmpty()) continue;
        // Under its own name again, so it keeps its identity: orders of it applied before are
        // not applied twice.
        const QString target = freeDestination(files_.hl7Folder, message);
        if (moveEntry(held, target))
            log(QStringLiteral("HL7 file converted again, no order file names it : ") +
                QFileInfo(target).fileName());
    }
    QDir().rmdir(files_.convertedFolder()); // only when no other message waits there
    return false;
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
        databaseWaitLoggedMs_ = -1; // the database is back
    }
    const QList<std::pair<QDateTime, QString>> lines = std::exchange(lines_, {});
    doneLines_.clear();
    QList<Pending> pending = std::exchange(pending_, {});
    reservedTargets_.clear();
    if (!lines.isEmpty()) log_.append(lines);
    if (!pending.isEmpty()) QDir().mkpath(files_.backupFolder);
    for (const Pending& p : pending) {
        // A name already in the backup folder got a free name instead, so no order file is lost.
        if (!moveEntry(p.path, p.target) && QFileInfo::exists(p.path) && !QFile::remove(p.path))
            throw std::runtime_error(QStringLiteral("Cannot move the order file %1 to %2, nor delete it")
                                         .arg(p.path, p.target)
                                         .toStdString());
        if (p.applied) doneWithMessage(p.order);
    }
    // What the messages done with told (their application acknowledgements).
    if (!lines_.isEmpty()) log_.append(std::exchange(lines_, {}));
}

void OrderLoop::abandon() {
    applier_.rollback();
    QList<std::pair<QDateTime, QString>> done;
    for (const qsizetype i : std::exchange(doneLines_, {}))
        done.append(lines_[i]);
    lines_ = done;
    pending_.clear();
    reservedTargets_.clear();
}

OrderLoop::DatabaseWait OrderLoop::databaseWait(const std::exception& e) const {
    const auto* error = dynamic_cast<const DatabaseError*>(&e);
    if (!error) return DatabaseWait::None;
    if (error->isBusy()) return DatabaseWait::Locked;
    // Every order would fail alike: they wait until the database is back.
    return error->isPlaceProblem() ? DatabaseWait::Unavailable : DatabaseWait::None;
}

} // namespace orv
