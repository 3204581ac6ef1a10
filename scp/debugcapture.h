#pragma once
// Debug mode's capture of the verbose worklist SCP: its output read from one pipe in reads of at
// most 255 bytes, each read decoded and handed on as one chunk while the SCP runs.
#include <QByteArray>
#include <QString>
#include <QThread>
#include <functional>

namespace orv {

// Decodes the reads of a byte stream as the system reads text (UTF-8, else Windows-1252). A read
// that ends inside a UTF-8 character keeps the character's first bytes for the next read, so no
// character is broken in two.
class ChunkDecoder {
public:
    QString decode(const QByteArray& bytes);
    // What is left when the stream has ended (the first bytes of a character that never ended).
    QString finish();

private:
    QByteArray pending_;
};

// Runs `commandLine` (the program, then its arguments, split as the system's programs split them)
// in `workingDirectory`, its standard output and standard error on one pipe, its standard input
// the caller's. Each read of at most 255 bytes that brings something goes to `chunk`, decoded; a
// read may bring nothing when it ended inside a character. Returns when the output has ended
// and the process with it. Throws "Could not execute command line!" when it cannot start.
void CaptureCommandOutput(const QString& commandLine, const QString& workingDirectory,
                          const std::function<void(const QString&)>& chunk);

// The reader of one Realtime Log window: stops every worklist SCP, then runs the SCP of the
// service folder with "-v" and reports each chunk of its output. It frees itself once it ends.
class TMyThread : public QThread {
    Q_OBJECT
public:
    using Kill = std::function<bool(const QString&)>;
    // `commandLine` and `workingDirectory` as for CaptureCommandOutput.
    TMyThread(Kill kill, QString commandLine, QString workingDirectory);

signals:
    // Delivered to the thread of the receiver (the windows' thread); the reader never waits for it.
    void chunk(const QString& text);
    // The SCP could not be started ("Could not execute command line!").
    void failed(const QString& message);

protected:
    void run() override;

private:
    Kill kill_;
    QString commandLine_;
    QString workingDirectory_;
};

// The command line of the verbose SCP and its working directory: the service folder.
QString verboseScpCommandLine();
QString scpWorkingDirectory();

} // namespace orv
