#include "intake/fileread.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {
namespace {

// One read: small enough that a slow disk returns it well within a step.
constexpr qint64 kPiece = 256 * 1024;

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

StepwiseRead::StepwiseRead(QString path, qint64 limit) : path_(std::move(path)), limit_(limit) {}

StepwiseRead::~StepwiseRead() {
    if (fd_ >= 0) ::close(fd_);
}

void StepwiseRead::open() {
    // O_NOFOLLOW: a link is refused, not read through; O_NONBLOCK: opening a pipe does not wait
    // for a writer.
    int fd;
    do {
        fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status_ = errno == ENOENT ? Status::Gone : errno == ELOOP ? Status::NotRegular : Status::Failed;
        if (status_ == Status::Failed) error_ = errorText(errno);
        return;
    }
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        status_ = Status::Failed;
        error_ = errorText(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        status_ = Status::NotRegular;
        return;
    }
    size_ = st.st_size;
    if (size_ > limit_) {
        status_ = Status::TooLarge;
        return;
    }
    bytes_.reserve(size_);
}

StepwiseRead::Status StepwiseRead::step(qint64 budgetMs) {
    if (status_ != Status::Reading) return status_;
    QElapsedTimer elapsed;
    elapsed.start();
    if (fd_ < 0) {
        open();
        if (status_ != Status::Reading) return status_;
    }
    do {
        const qsizetype at = bytes_.size();
        // One byte past the limit is asked for, so a file that grew while it was read is seen.
        const qint64 want = std::min(kPiece, limit_ + 1 - at);
        bytes_.resize(at + want);
        const ssize_t n = ::read(fd_, bytes_.data() + at, size_t(want));
        if (n < 0) {
            bytes_.resize(at);
            if (errno == EINTR) continue;
            status_ = Status::Failed;
            error_ = errorText(errno);
            break;
        }
        bytes_.resize(at + n);
        if (bytes_.size() > limit_) {
            size_ = bytes_.size();
            bytes_ = {};
            status_ = Status::TooLarge;
            break;
        }
        if (n == 0) {
            status_ = Status::Done;
            break;
        }
    } while (elapsed.elapsed() < budgetMs);
    if (status_ != Status::Reading) {
        ::close(fd_);
        fd_ = -1;
    }
    return status_;
}

StepwiseRead::Status readIntakeFile(const QString& path, qint64 limit, QByteArray& bytes, QString* error) {
    StepwiseRead read(path, limit);
    while (read.step(1000) == StepwiseRead::Status::Reading) {
    }
    bytes = read.takeBytes();
    if (error) *error = read.error();
    return read.status();
}

} // namespace orv
