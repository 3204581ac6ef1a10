#pragma once
// File handling of the order loop: the files of a folder in arrival order, moves into the backup
// and fail folders that never replace or lose a file, and the rule that says when an order file
// written by another system is complete.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace orv {

// Name (without folder) of the first regular file matching `folderAndPattern` ("…/job/*.txt"),
// taking names in arrival order (takenBefore); empty when there is none. Names match the pattern
// without regard to letter case.
QString FirstFileName(const QString& folderAndPattern);

// folder + name when nothing of that name exists (a dangling link counts); otherwise folder +
// stem + "_N" + suffix with the smallest N from 1 that is free ("a.txt" -> "a_1.txt"). `folder`
// ends with a separator.
QString freeDestination(const QString& folder, const QString& name);

// Renames `from` to `to` when nothing of that name is there; a link is moved itself, never what it
// points to, and nothing is ever copied. False when the move failed.
bool moveEntry(const QString& from, const QString& to);

// Moves `source` into `folder` (created when missing) under its own name, or under a free name
// when that one is taken. Returns the destination path, or empty when the move failed.
QString moveIntoFolder(const QString& source, const QString& folder);

// Copies each file into `jobFolder` under its own name, never over an existing file (that item is
// skipped). Returns the destination path of each item, skipped ones included, in drop order.
QStringList copyIntoJobFolder(const QStringList& files, const QString& jobFolder);

// Entries of a folder that match a pattern but cannot be taken as they stand.
struct StrayEntries {
    QStringList notRegular;    // symbolic links, pipes, sockets, devices (folders are skipped)
    QList<QByteArray> notUtf8; // names that are not UTF-8, as their bytes
    bool isEmpty() const { return notRegular.isEmpty() && notUtf8.isEmpty(); }
};

// Every matching regular file of `folderAndPattern`, in the order FirstFileName takes them (its
// first entry is FirstFileName's answer). One read of the folder, however many files it holds.
// The entries that match but are no regular files or have no UTF-8 name go to `strays`.
QStringList MatchingFileNames(const QString& folderAndPattern, StrayEntries* strays = nullptr);

// The order in which the loop takes file names: by arrival key without regard to case, ties by
// name. The key of a name that carries an arrival sequence (hl7/arrivalsequence.h) is the UTC
// time of that sequence as "yyyymmddhhmmsszzz", so the system's own files are taken in the order
// they arrived, whatever the local clock did; any other name is its own key.
bool takenBefore(const QString& a, const QString& b);
QString arrivalKey(const QString& name);

// A UTF-8 name for a file name that is not UTF-8: its bytes read as Windows-1252, as the text of
// files from Windows-side systems is read.
QString utf8NameFor(const QByteArray& name);
// The bytes of a name for a log line: printable ASCII as it is, every other byte as "\xHH".
QString bytesForLog(const QByteArray& name);

// Whether some process holds a file open for writing: the kernel tells through a read lease,
// which it refuses to anyone while the file is open for writing; where no lease may be taken
// (another user's file, without root's rights), the open files of the processes under /proc
// tell. Unknown when neither can (another user's processes, without root): the other rules must
// then do.
enum class OpenForWriting { No, Yes, Unknown };
OpenForWriting openForWriting(const QString& path);

// Whether a file name matches a wildcard pattern ("*.txt") as FirstFileName matches it.
bool FileNameMatches(const QString& pattern, const QString& name);

// When an order file written by another system may be taken. Nothing in an order file says it is
// complete, and a writer may pause in the middle of one for seconds, so neither its age nor an
// unchanged size says it is finished. A file that some process still holds open for writing
// (openForWriting) is never complete. Beyond that, the watch follows the job folder through
// inotify:
// - a file the loop made itself (a converted order, an UPDATE turned into NEW) is taken at once;
// - a file written while the folder is watched is taken when its writer has closed it (or it was
//   renamed into the folder) and it has not been written to for the settle time since;
// - a file that appeared with its content and was never written to under its name (linked into
//   the folder, as a temporary file without a name is by linkat) is taken the settle time after
//   it appeared;
// - a file without any event since the watch began (there before it, or written where inotify
//   sees nothing, such as a network share) is taken when its modification time is at least the
//   settle time old.
class ArrivalWatch {
public:
    // `folder` ends with a separator; an empty folder watches nothing (the last rule then holds).
    explicit ArrivalWatch(const QString& folder = {}, qint64 settleMs = 2000);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // True when `path` (a file in the watched folder) may be taken now.
    bool isComplete(const QString& path);
    // The loop wrote this file itself: it is complete for as long as it is in the folder.
    void markComplete(const QString& path);
    // A new tick: the processes' open files are read again (at most once a round). Without
    // rounds they are read for every question. Marks of files that have left are dropped.
    void beginRound();

    // Names created in or moved into the folder since the last call, so a listing can be kept up
    // to date without reading the folder again. False when events may have been lost (no watch,
    // a queue overflow, the folder replaced): the folder must then be read again.
    bool takeNewNames(QStringList& names);

    void setSettleMs(qint64 ms) { settleMs_ = ms; }
    // Monotonic milliseconds; tests set the time.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    qint64 nowMs() const { return clock_(); }
    bool watching() const { return watch_ >= 0; }

private:
    void readEvents();
    void addWatch();
    bool heldForWriting(const QString& path);

    struct Seen {
        bool closed = false;  // last event: closed after writing, or renamed in
        bool written = false; // written to through this name since it appeared
        qint64 at = 0;        // monotonic time of the last event
    };
    QString folder_;
    qint64 settleMs_;
    std::function<qint64()> clock_;
    int fd_ = -1;
    int watch_ = -1;
    QHash<QString, Seen> seen_; // by file name
    QStringList newNames_;
    bool eventsLost_ = false; // also set for a name that is not UTF-8: only a listing finds it
    QSet<QString> knownComplete_;
    QSet<std::pair<quint64, quint64>> writers_;
    bool writersRead_ = false;
    bool roundCaching_ = false;
};

} // namespace orv
