#pragma once
// Text encoding of the files the system writes and reads: written as UTF-8 without BOM; on reading,
// bytes that are not valid UTF-8 are taken as Windows-1252, and UTF-16 (with a byte order mark, or
// without one when the text starts with ASCII) is read as UTF-16, so files from Windows-side
// systems read.
#include <QByteArray>
#include <QString>

namespace orv {

QString decodeText(const QByteArray& bytes);
QString decodeWindows1252(const QByteArray& bytes);
QByteArray encodeWindows1252(const QString& text); // characters outside the code page become '?'
bool isValidUtf8(const QByteArray& bytes);

} // namespace orv

namespace orv {

// Letter case of the ASCII letters only, as SQLite and the platform's process names compare them:
// other letters stay as they are.
QString asciiUpper(QString s);
QString asciiLower(QString s);
bool equalIgnoringAsciiCase(QStringView a, QStringView b);

// Line breaks become blanks: a value with one would add lines of its own to a line-based file
// (an INI or order file).
QString flattenLineBreaks(QString s);

// "name" with every embedded double quote doubled: an SQL identifier from a file or a setting.
QString quoteIdentifier(const QString& name);

} // namespace orv
