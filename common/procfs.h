#pragma once
// What the kernel tells of running processes through /proc: the one place that reads it. Every
// call answers for the moment it is made; a process may end right after, and a process that ended
// before (or another user's, where the kernel hides it) simply answers empty.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace orv::procfs {

// Every process id listed now.
QList<qint64> processIds();

// The path of the running executable; a program replaced or removed while it runs keeps its path
// (the kernel's " (deleted)" mark is dropped). Empty where the link cannot be read: processes of
// other users, kernel threads, ended processes.
QString executableOf(qint64 pid);

// The short command name (/proc/PID/comm), empty when unreadable.
QString commandNameOf(qint64 pid);

// Fields of /proc/PID/stat that the programs use.
struct ProcessStat {
    char state = '?';        // R, S, D, Z (ended, not yet reaped), X ...
    quint64 startTime = 0;   // clock ticks after boot: with the pid, names one process for good
};
std::optional<ProcessStat> statOf(qint64 pid);

// The targets of the process's open file descriptors (paths, "socket:[inode]", "pipe:[…]").
QStringList openFileTargets(qint64 pid);

// Processes other than the calling one that hold `path` open (matched by device and inode, so
// another name of the same file counts too). Empty when the file is missing.
QList<qint64> processesHoldingOpen(const QString& path);

// (device, inode) of every regular file that some process, the calling one included, holds open
// for writing. `complete` tells whether the open files of every process could be read (another
// user's cannot, without root).
QSet<std::pair<quint64, quint64>> filesOpenForWriting(bool* complete = nullptr);

} // namespace orv::procfs
