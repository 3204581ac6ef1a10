#include "listener/messagestore.h"

#include "common/clock.h"
#include "common/fd.h"
#include "hl7/messagefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orv {
namespace {

const QString kNamePattern = QStringLiteral("yyyymmdd_hhmmss_zzz");
const QString kExtension = QStringLiteral(".hl7");
const QString kTemporarySuffix = QStringLiteral(".tmp");

[[noreturn]] void fail(const QString& path, const char* what, int error) {
    throw StoreError(QStringLiteral("Message file %1: %2: %3")
                         .arg(path, QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)))
                         .toStdString());
}

Fd openFd(const QByteArray& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

// Unlinks the temporary file it names unless it was renamed into place (path cleared).
struct TemporaryFile {
    QByteArray path;
    ~TemporaryFile() {
        if (!path.isEmpty()) ::unlink(path.constData());
    }
};

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, "cannot be written", errno);
        done += n;
    }
}

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

qint64 naiveLocalMs(const QDateTime& local) {
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

QString nameAt(qint64 naiveMs, qint64 sequence) {
    return formatDateTime(kNamePattern, QDateTime::fromMSecsSinceEpoch(naiveMs, Qt::UTC)) + QLatin1Char('_') +
           QString::number(sequence) + kExtension;
}

} // namespace

MessageStore::MessageStore(QString prefix) : prefix_(std::move(prefix)), sequence_(prefix_) {}

QString MessageStore::temporaryPathFor(const QString& finalPath) {
    const QFileInfo info(finalPath);
    return info.path() + QStringLiteral("/.") + info.fileName() + kTemporarySuffix;
}

QString MessageStore::nextName(qint64 afterMs) {
    qint64 ms = std::max(naiveLocalMs(Clock::now()), afterMs + 1);
    qint64 sequence = sequence_.next();
    // A name taken by a file of an earlier run (or one the clock has caught up with) is skipped.
    while (exists(QFile::encodeName(prefix_ + nameAt(ms, sequence)))) {
        ++ms;
        sequence = sequence_.next();
    }
    lastMs_ = ms;
    return prefix_ + nameAt(ms, sequence);
}

QString MessageStore::store(const QString& text) {
    const QByteArray bytes = encodeMessageFile(text);
    QString finalPath;
    TemporaryFile temporary;
    for (;;) {
        finalPath = nextName(lastMs_);
        temporary.path = QFile::encodeName(temporaryPathFor(finalPath));
        // O_EXCL: never write into a file that someone else holds under that name.
        // A message holds a patient's data: the owner's and the group's only.
        Fd fd = openFd(temporary.path, O_WRONLY | O_CREAT | O_EXCL, 0640);
        if (!fd && errno == EEXIST) continue;
        if (!fd) {
            temporary.path.clear();
            fail(finalPath, "cannot be created", errno);
        }
        writeAll(fd.get(), bytes, finalPath);
        // The data must be on disk before the name appears: after a power cut the order loop must
        // never find an acknowledged message file empty.
        if (::fsync(fd.get()) != 0) fail(finalPath, "cannot be flushed", errno);
        if (fd.close() != 0) fail(finalPath, "cannot be written", errno);
        break;
    }
    for (;;) {
        const QByteArray target = QFile::encodeName(finalPath);
        if (::renameat2(AT_FDCWD, temporary.path.constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) == 0)
            break;
        if (errno == EEXIST) {
            finalPath = nextName(lastMs_);
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) fail(finalPath, "cannot be renamed into place", errno);
        // A file system without an exclusive rename: the name was free a moment ago.
        if (exists(target)) {
            finalPath = nextName(lastMs_);
            continue;
        }
        if (::rename(temporary.path.constData(), target.constData()) != 0)
            fail(finalPath, "cannot be renamed into place", errno);
        break;
    }
    temporary.path.clear();
    // The rename itself must survive a power cut before the sender is told to forget the message.
    // Should this fail, the file stays: a message stored twice beats a message lost.
    Fd dir = openFd(QFile::encodeName(QFileInfo(finalPath).path()), O_RDONLY | O_DIRECTORY);
    if (!dir) fail(finalPath, "folder cannot be flushed", errno);
    if (::fsync(dir.get()) != 0 && errno != EINVAL) fail(finalPath, "folder cannot be flushed", errno);
    return finalPath;
}

void MessageStore::removeLeftovers() const {
    const QFileInfo probe(prefix_ + u'x');
    const QRegularExpression leftover(QRegularExpression::anchoredPattern(
        QStringLiteral("\\.") + QRegularExpression::escape(probe.fileName().chopped(1)) +
        QStringLiteral("\\d{8}_\\d{6}_\\d{3}(_\\d+)?\\.hl7\\.tmp")));
    QDir dir(probe.path());
    const auto entries = dir.entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries)
        if (leftover.match(name).hasMatch()) dir.remove(name);
}

} // namespace orv
