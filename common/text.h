#pragma once
// Text encoding of the files the system writes and reads: written as UTF-8 without BOM; on reading,
// bytes that are not valid UTF-8 are taken as Windows-1252, so files from Windows-side systems read.
#include <QByteArray>
#include <QString>

namespace orv {

QString decodeText(const QByteArray& bytes);
QString decodeWindows1252(const QByteArray& bytes);
QByteArray encodeWindows1252(const QString& text); // characters outside the code page become '?'
bool isValidUtf8(const QByteArray& bytes);

} // namespace orv
