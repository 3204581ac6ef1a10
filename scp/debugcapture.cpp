/*
 * Runs a command with its output on a pipe and hands that output on as text while the command is
 * still running. TMyThread does this on a thread of its own: it first ends the running SCPs, then
 * lets CaptureCommandOutput start the new one and read it to the end. Each read passes through a
 * ChunkDecoder, which holds back a character cut in two, so finish() has to follow the last
 * decode(). An exception becomes the `failed` signal.
 */
#include "scp/debugcapture.h"

#include "common/cmdline.h"
#include "common/fd.h"
#include "common/paths.h"
#include "common/text.h"
#include "scp/servicecontrol.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv {
namespace {

// How many bytes at the end of `bytes` begin a UTF-8 character that is not complete yet.
qsizetype incompleteTail(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    // A UTF-8 character has at most four bytes, so an incomplete one has at most three.
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue; // a continuation byte: look further back
        // For a text ending in E2 82, the first look finds the continuation byte 82 and the second
        // finds E2, which calls for three bytes; two are there, so 2 is returned. After a complete
        // F0 9F 98 80 the loop meets three continuation bytes and the result is 0.
        const qsizetype length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
        return c >= 0x80 && length > back ? back : 0;
    }
    return 0;
}

} // namespace

QString ChunkDecoder::decode(const QByteArray& bytes) {
    QByteArray text = pending_ + bytes;
    const qsizetype tail = incompleteTail(text);
    pending_ = text.right(tail);
    text.chop(tail);
    // A kept tail that turns out not to be UTF-8 after all is decoded with the rest as
    // Windows-1252 by decodeText.
    return decodeText(text);
}

QString ChunkDecoder::finish() {
    const QByteArray rest = pending_;
    pending_.clear();
    return decodeText(rest);
}

void CaptureCommandOutput(const QString& commandLine, const QString& workingDirectory,
                          const std::function<void(const QString&)>& chunk) {
    const QStringList arguments = splitCommandLine(commandLine);
    if (arguments.isEmpty()) throw std::runtime_error("Could not execute command line!");
    std::vector<QByteArray> encoded;
    for (const QString& a : arguments)
        encoded.push_back(QFile::encodeName(a));
    // These pointers lead into `encoded`, so they are taken once it is complete, and it must stay
    // unchanged until the process has been started.
    std::vector<char*> argv;
    for (QByteArray& a : encoded)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int ends[2];
    // O_CLOEXEC keeps the child from inheriting the pipe's own descriptors; the copies made by
    // adddup2 stay open in it.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("Could not execute command line!");
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    const QByteArray folder = QFile::encodeName(workingDirectory);
    if (!folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno.
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset(); // reading ends when the process and every copy of its output have ended
    if (error != 0) throw std::runtime_error("Could not execute command line!");

    ChunkDecoder decoder;
    char buffer[255];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const QString text = decoder.decode(QByteArray(buffer, n));
        if (!text.isEmpty()) chunk(text);
    }
    const QString rest = decoder.finish();
    if (!rest.isEmpty()) chunk(rest);
    int status = 0;
    // Collects the ended process so that it does not remain as a zombie; its exit status is not
    // used.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

TMyThread::TMyThread(Kill kill, QString commandLine, QString workingDirectory)
    : kill_(std::move(kill)), commandLine_(std::move(commandLine)),
      workingDirectory_(std::move(workingDirectory)) {
    // Since the object deletes itself, it must be created with new and nobody else may delete it.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TMyThread::run() {
    try {
        kill_(kScpImageName);
        CaptureCommandOutput(commandLine_, workingDirectory_,
                             [this](const QString& text) { emit chunk(text); });
    } catch (const std::exception& e) {
        emit failed(QString::fromUtf8(e.what()));
    }
}

QString verboseScpCommandLine() {
    return QLatin1Char('"') + programPath(QStringLiteral("Portico\\orvfind")) + QStringLiteral("\" -v");
}

QString scpWorkingDirectory() {
    return programPath(QStringLiteral("Portico\\"));
}

} // namespace orv
