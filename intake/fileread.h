#pragma once
// Reading an order file or a message file without holding up the window: the size is checked
// before the first byte is read, so a file over the limit is refused unread, and the file is read
// in pieces for as long as one step may take; the next step goes on where the last one stopped.
// Only a regular file is read: a link is not followed (it could name any file of the machine), and
// a pipe or a device never blocks.
#include "common/settings.h"

#include <QByteArray>
#include <QString>

#include <utility>

namespace orv {

class StepwiseRead {
public:
    enum class Status {
        Reading,    // not finished: call step() again
        Done,       // bytes() holds the whole file
        TooLarge,   // over the limit; nothing was read
        NotRegular, // a link, a pipe, a socket, a device or a folder; nothing was read
        Gone,       // no such file (any more)
        Failed      // it cannot be opened or read; error() says why
    };

    StepwiseRead(QString path, qint64 limit);
    ~StepwiseRead();
    StepwiseRead(const StepwiseRead&) = delete;
    StepwiseRead& operator=(const StepwiseRead&) = delete;

    // Reads on for at most about `budgetMs` (at least one piece). Once the status is no longer
    // Reading, further calls return it again.
    Status step(qint64 budgetMs);

    const QString& path() const { return path_; }
    Status status() const { return status_; }
    // The file's size as found when it was opened (-1 before).
    qint64 size() const { return size_; }
    qint64 limit() const { return limit_; }
    QByteArray takeBytes() { return std::exchange(bytes_, {}); }
    const QString& error() const { return error_; }

private:
    void open();

    QString path_;
    qint64 limit_;
    int fd_ = -1;
    qint64 size_ = -1;
    QByteArray bytes_;
    Status status_ = Status::Reading;
    QString error_;
};

// The whole file in one go, for callers that need no steps; the same checks.
StepwiseRead::Status readIntakeFile(const QString& path, qint64 limit, QByteArray& bytes,
                                    QString* error = nullptr);

} // namespace orv
