#pragma once
// Small file helpers for the order intake tests.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

namespace orv::testing {

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// Writes a file and dates it back, as an order file another system finished a while ago.
inline void writeSettled(const QString& path, const QByteArray& bytes) {
    writeAll(path, bytes);
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime);
}

inline QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// An order file's text: "[Worklist]" and the given lines, CRLF.
inline QByteArray orderText(std::initializer_list<const char*> lines) {
    QByteArray text = "[Worklist]\r\n";
    for (const char* l : lines)
        text += QByteArray(l) + "\r\n";
    return text;
}

} // namespace orv::testing
