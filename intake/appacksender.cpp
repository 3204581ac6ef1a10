/*
 * Delivers the acknowledgement files waiting in a folder to one receiver over TCP, one file and
 * one connection at a time, in order of file name. A timer calls poll, which loads a file and
 * connects; the frame goes out once connected, and the answer decides whether the file is deleted,
 * set aside or kept for another attempt. A non-empty current_ marks an attempt in progress, and
 * finishAttempt clears it on each way out of a started connection. Everything runs from the event
 * loop, so nothing happens before start is called.
 */
#include "intake/appacksender.h"

#include "hl7/applicationack.h"
#include "hl7/hl7.h"
#include "hl7/messagefile.h"
#include "intake/jobfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>

namespace orv {
namespace {

// While the receiver stays away, the log says so once in this long, not at every attempt.
constexpr qint64 kFailureLogMs = 10 * 60 * 1000;

QString controlIdOf(const QByteArray& frame) {
    return SegmentFields(QStringLiteral("MSH"), QString::fromUtf8(frame)).value(9);
}

} // namespace

// Only wires up the timers. File names are appended to the outgoing folder as they are, so its
// path must end with a separator.
AppAckSender::AppAckSender(QString outgoingFolder, QString failFolder, Settings settings, Log log,
                           QObject* parent)
    : QObject(parent), folder_(std::move(outgoingFolder)), failFolder_(std::move(failFolder)),
      settings_(std::move(settings)), log_(std::move(log)) {
    poll_.setInterval(settings_.pollMs);
    connect(&poll_, &QTimer::timeout, this, &AppAckSender::poll);
    // One deadline per attempt, covering connecting, sending and the whole answer, since it starts
    // before the connection does.
    answerTime_.setSingleShot(true);
    connect(&answerTime_, &QTimer::timeout, this, [this] {
        failed(QStringLiteral("no acknowledgement within %1 s").arg(settings_.answerTimeoutMs / 1000.0));
    });
}

AppAckSender::~AppAckSender() = default;

void AppAckSender::start() {
    poll_.start();
    poll();
}

void AppAckSender::poll() {
    if (!current_.isEmpty()) return;
    // The wait holds back every file, not just the one that failed, as they all go to the same
    // receiver. The timer is invalid before the first failure and after a success, so then there
    // is no wait.
    if (sinceFailure_.isValid() && sinceFailure_.elapsed() < settings_.retryMs) return;
    const QStringList waiting = QDir(folder_).entryList({QStringLiteral("*.hl7")}, QDir::Files, QDir::Name);
    if (waiting.isEmpty()) return;
    current_ = folder_ + waiting.first();
    try {
        // Files hold UTF-16, the connection carries UTF-8.
        frame_ = readMessageFile(current_).toUtf8();
    } catch (const MessageFileError& e) {
        // Left in place, an unreadable file would be first in the list at every poll and block
        // those behind it.
        const QString target = moveIntoFolder(current_, failFolder_);
        log_(QStringLiteral("ERROR : Application acknowledgement cannot be read, moved to : %1 - %2")
                 .arg(target.isEmpty() ? current_ : target, QString::fromUtf8(e.what())));
        current_.clear();
        return;
    }
    received_.clear();
    socket_ = new QTcpSocket(this);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::connected, this, &AppAckSender::connected);
    connect(socket_, &QTcpSocket::readyRead, this, &AppAckSender::readable);
    // Also fires when the receiver closes the connection before a complete answer has arrived.
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] { failed(socket_->errorString()); });
    answerTime_.start(settings_.answerTimeoutMs);
    socket_->connectToHost(settings_.host, settings_.port);
}

void AppAckSender::connected() {
    socket_->write(frame_);
}

void AppAckSender::readable() {
    // TCP may deliver the answer in pieces, so they are collected until the end mark of the frame
    // is there.
    received_ += socket_->readAll();
    const qsizetype end = received_.indexOf("\x1C\r");
    if (end < 0) {
        // Bounds the memory a receiver can use up by never ending its answer.
        if (received_.size() > 1024 * 1024)
            failed(QStringLiteral("an answer of more than 1 MiB without end"));
        return;
    }
    const QByteArray answer = received_.left(end + 2);
    const QString code = acknowledgementCode(answer);
    const QString where = QStringLiteral("%1:%2").arg(settings_.host).arg(settings_.port);
    const QString controlId = controlIdOf(frame_);
    if (code == u"AA" || code == u"CA") {
        // Must come before finishAttempt, which clears the path.
        QFile::remove(current_);
        log_(QStringLiteral("Application acknowledgement %1 sent to %2 : %3")
                 .arg(controlId, where, QFileInfo(current_).fileName()));
        sinceFailure_.invalidate();
        // Lets the next failure after a success be logged at once instead of falling into the
        // quiet period.
        sinceFailureLogged_.invalidate();
        finishAttempt();
        return;
    }
    if (code == u"AR" || code == u"CR") {
        // Refused as it stands: sending it again changes nothing, and it would hold up the others.
        const QString target = moveIntoFolder(current_, failFolder_);
        log_(QStringLiteral("ERROR : Application acknowledgement %1 refused by %2 (%3), moved to : %4")
                 .arg(controlId, where, code, target.isEmpty() ? current_ : target));
        sinceFailure_.invalidate();
        finishAttempt();
        return;
    }
    // Any other code, such as AE, leaves the file where it is, to be sent again after the retry
    // time.
    failed(code.isEmpty() ? QStringLiteral("an answer without MSA segment")
                          : QStringLiteral("answered %1").arg(code));
}

void AppAckSender::failed(const QString& why) {
    if (current_.isEmpty()) return; // the attempt ended already
    retryLater(why);
}

void AppAckSender::retryLater(const QString& why) {
    if (!sinceFailureLogged_.isValid() || sinceFailureLogged_.elapsed() >= kFailureLogMs) {
        log_(
            QStringLiteral("Application acknowledgement not delivered to %1:%2, sent again in %3 s : %4 - %5")
                .arg(settings_.host)
                .arg(settings_.port)
                .arg(settings_.retryMs / 1000.0)
                .arg(QFileInfo(current_).fileName(), why));
        sinceFailureLogged_.start();
    }
    // Starts the wait that poll checks; the file stays first in line by its name.
    sinceFailure_.start();
    finishAttempt();
}

void AppAckSender::finishAttempt() {
    answerTime_.stop();
    current_.clear();
    frame_.clear();
    if (socket_) {
        // Disconnected first, so that aborting cannot signal back into this object. Deletion is
        // deferred because this often runs inside one of the socket's own signals.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
}

} // namespace orv
