#pragma once
// Text from outside (file names, AE titles, query values, HL7 control IDs) in a log line. A line
// break or another control character in it would let the sender write a line of its own into the
// log, so each is written as "\x" and two hexadecimal digits: a line feed becomes "\x0A", a
// carriage return "\x0D", a tab "\x09". That covers the C0 controls (0x00-0x1F), DEL (0x7F) and
// the C1 controls (0x80-0x9F, among them NEL); the Unicode line and paragraph separators become
// "\u2028" and "\u2029". Everything else, the backslash included, stays as it is, so ordinary
// text reads unchanged.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace orv {

QString escapeControls(QStringView text);
// The same for bytes of UTF-8 or another ASCII-based encoding: the C0 controls and DEL are
// escaped; bytes from 0x80 on belong to multi-byte characters and stay.
QByteArray escapeControls(QByteArrayView bytes);

} // namespace orv
