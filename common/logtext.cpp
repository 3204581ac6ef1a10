/*
 * Both overloads copy their input unit by unit into a buffer reserved at the input's size and put
 * a visible escape in place of a control unit, the first working on UTF-16 units, the second on
 * raw bytes.
 */
#include "common/logtext.h"

namespace orv {
namespace {

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void appendHex(QString& out, char16_t c, int digits) {
    // The padding fixes the width: a line feed converts to "A" and is written "0A".
    out += QString::number(c, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString escapeControls(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isControl(c)) {
            out += QLatin1String("\\x");
            appendHex(out, c, 2);
        } else if (c == 0x2028 || c == 0x2029) {
            out += QLatin1String("\\u");
            appendHex(out, c, 4);
        } else {
            out += ch;
        }
    }
    return out;
}

QByteArray escapeControls(QByteArrayView bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xC3 would be negative without this cast, pass the
        // test below 0x20 and index outside kHex.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace orv
