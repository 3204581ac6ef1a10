/*
 * Builds each log line once as UTF-8 bytes and hands the same bytes to the log descriptor and to
 * standard output through plain POSIX writes, so no buffered text is left to flush when a process
 * ends.
 */
#include "orvfind/serverlog.h"

#include "common/clock.h"
#include "common/text.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orv {

namespace {

void writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        // Interrupted before a byte went out: the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // A full disk or closed pipe drops the rest without a word, as logging must not stop the
        // serving.
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

} // namespace

ServerLog::~ServerLog() {
    if (fd_ >= 0) ::close(fd_);
}

void ServerLog::openFile(const QString& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd_ < 0) std::fprintf(stderr, "orvfind: cannot open the log \"%s\"\n", qPrintable(path));
}

void ServerLog::line(const QString& text) {
    const QByteArray bytes = (formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss "), Clock::now()) +
                              escapeControlCharacters(text) + QLatin1Char('\n'))
                                 .toUtf8();
    if (fd_ >= 0) writeAll(fd_, bytes);
    if (verbose_) writeAll(STDOUT_FILENO, bytes);
}

} // namespace orv
