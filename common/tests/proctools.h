/*
 * Takes snapshots of the process table straight from /proc. readStat parses one process,
 * allProcesses applies it to the numeric entries, and the remaining functions filter that list.
 * Every call reads afresh, and a process that ends between listing and reading is left out.
 */
#pragma once
// /proc look-ups shared by the process tests.
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/types.h>
#include <unistd.h>

namespace orvtest {

struct ProcStat {
    pid_t pid = 0;
    char state = '?';
    pid_t ppid = 0;
    pid_t session = 0;
};

// Fields of /proc/PID/stat after the command name (which may hold blanks and parentheses).
inline bool readStat(pid_t pid, ProcStat& out) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = f.readAll();
    // The last parenthesis ends the name even if the name holds one: "7 (a) b) S 1 7 7" leaves S,
    // 1, 7, 7, of which the fourth is the session.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return false;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 4) return false;
    // Written after all checks, so a failed read leaves out untouched.
    out.pid = pid;
    out.state = fields[0].isEmpty() ? '?' : fields[0][0];
    out.ppid = fields[1].toInt();
    out.session = fields[3].toInt();
    return true;
}

inline QList<ProcStat> allProcesses() {
    QList<ProcStat> result;
    for (const QString& e : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        // Drops entries such as "self" and "meminfo" that are not pids.
        const int pid = e.toInt(&ok);
        ProcStat s;
        if (ok && readStat(pid, s)) result << s;
    }
    return result;
}

// Children of the calling process that have ended but have not been waited for.
inline QList<pid_t> zombieChildren() {
    QList<pid_t> result;
    for (const ProcStat& s : allProcesses())
        if (s.ppid == getpid() && s.state == 'Z') result << s.pid;
    return result;
}

// Live processes running the executable at `path`.
inline QList<ProcStat> processesRunning(const QString& path) {
    QList<ProcStat> result;
    for (const ProcStat& s : allProcesses())
        if (s.state != 'Z' && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(s.pid)) == path)
            result << s;
    return result;
}

} // namespace orvtest
