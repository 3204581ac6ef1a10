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

// Without blanks and control characters at either end, as HL7 values and the order files are trimmed.
QString trimControls(const QString& s);

// Outside text (a file name, an AE title, a DICOM value) made safe for a line of a log: every
// control character (C0, DEL, C1) becomes "\x" and two upper-case hex digits ("\x0A"), the
// Unicode line and paragraph separators "\u2028" and "\u2029"; so a value can neither end its
// line nor start a forged one. All else, the backslash too, stays as it is.
QString escapeControlCharacters(const QString& s);
// The same for bytes of UTF-8 or another ASCII-based encoding (the sender's bytes in the
// listener's log): the C0 controls and DEL are escaped; bytes from 0x80 on belong to multi-byte
// characters and stay.
QByteArray escapeControlCharacters(const QByteArray& bytes);

// "name" with every embedded double quote doubled: an SQL identifier from a file or a setting.
QString quoteIdentifier(const QString& name);

} // namespace orv
