#pragma once
// File handling of the order loop: the first file of a folder by name, moves into the backup and
// fail folders that never replace or lose a file, and the rule that says when an order file
// written by another system is complete.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

namespace orv {

// Name (without folder) of the first entry matching `folderAndPattern` ("…/job/*.txt") that is
// not a folder, taking names in ascending order; empty when there is none. Names match the
// pattern without regard to letter case.
QString FirstFileName(const QString& folderAndPattern);

// folder + name when no such file exists; otherwise folder + stem + "_N" + suffix with the
// smallest N from 1 that is free ("a.txt" -> "a_1.txt"). `folder` ends with a separator.
QString freeDestination(const QString& folder, const QString& name);

// Moves `source` into `folder` (created when missing) under its own name, or under a free name
// when that one is taken. Returns the destination path, or empty when the move failed.
QString moveIntoFolder(const QString& source, const QString& folder);

// Copies each file into `jobFolder` under its own name, never over an existing file (that item is
// skipped). Returns the destination path of each item, skipped ones included, in drop order.
QStringList copyIntoJobFolder(const QStringList& files, const QString& jobFolder);

// When an order file written by another system may be taken: other systems may still be writing
// when the file first shows up, and nothing in the file says it is complete. A file is taken when
// it is at least `settleMs` old by its modification time, or when it was seen on an earlier look
// with the same size and modification time (so it has not grown for one tick), or when the loop
// made it itself.
class ArrivalWatch {
public:
    explicit ArrivalWatch(qint64 settleMs = 1000) : settleMs_(settleMs) {}

    // True when `path` may be taken now; remembers what it saw for the next look.
    bool isComplete(const QString& path);
    // The loop wrote this file itself (a converted order, an UPDATE turned into NEW).
    void markComplete(const QString& path);

private:
    qint64 settleMs_;
    QString seenPath_;
    qint64 seenSize_ = -1;
    QDateTime seenModified_;
    QSet<QString> knownComplete_;
};

} // namespace orv
