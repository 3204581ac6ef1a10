/*
 * Converts between bytes and QString and cleans up text for files, logs and SQL. decodeText tries
 * UTF-16 first, then UTF-8, and falls back to Windows-1252, which accepts any byte, so decoding
 * always yields some text. The other functions work on single characters, keep no state and return
 * a new value, leaving the caller's string as it was.
 */
#include "common/text.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>

namespace orv {
namespace {
// Windows-1252 differs from Latin-1 only in 0x80..0x9F; five of those are unassigned
// and decode, as Windows does, to the C1 control of the same value.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
} // namespace

bool isValidUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error. The decoder works lazily:
    // decoding happens on conversion to QString, so the unused conversion is needed before
    // hasError() can tell anything.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(dec.decode(bytes));
    return !dec.hasError();
}

QString decodeWindows1252(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // char may be signed; without the cast, bytes from 0x80 on would be negative and miss the
        // table.
        const auto b = static_cast<unsigned char>(ch);
        out += (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(b);
    }
    return out;
}

QByteArray encodeWindows1252(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // These ranges have the same value in both encodings. The rest is searched in kHigh, whose
        // index gives the byte: U+20AC is at index 0 and becomes 0x80, U+0178 at 31 becomes 0x9F.
        // A character outside the BMP is two code units and yields two '?'.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += char(u);
            continue;
        }
        char mapped = '?';
        for (size_t i = 0; i < kHigh.size(); ++i)
            if (kHigh[i] == u) mapped = char(0x80 + i);
        out += mapped;
    }
    return out;
}

namespace {

// UTF-16 without byte order mark, as some Windows tools write it: text files of this system start
// with ASCII ("[Worklist]", "[HL7]"), so every second byte of the start is zero in UTF-16 and in
// no 8-bit encoding.
bool looksLikeUtf16(const QByteArray& bytes, bool littleEndian) {
    // Looks at whole code units only, at most eight of them. Under four bytes there is too little
    // to judge by.
    const qsizetype n = std::min<qsizetype>(bytes.size() & ~qsizetype(1), 16);
    if (n < 4) return false;
    for (qsizetype i = 0; i < n; i += 2) {
        const char high = bytes[littleEndian ? i + 1 : i];
        const char low = bytes[littleEndian ? i : i + 1];
        // "[H" in little endian is 5B 00 48 00: high bytes zero, low bytes not. A zero low byte
        // rules the order out, so a NUL character near the start does as well.
        if (high != 0 || low == 0) return false;
    }
    return true;
}

} // namespace

// UTF-16 has to be tested before UTF-8: ASCII text in UTF-16 is also valid UTF-8, merely full of
// NULs, and would be accepted as such.
QString decodeText(const QByteArray& bytes) {
    // Windows tools write "Unicode" text as UTF-16 with a byte order mark.
    if (bytes.startsWith("\xFF\xFE") || looksLikeUtf16(bytes, true))
        return QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless)(bytes);
    if (bytes.startsWith("\xFE\xFF") || looksLikeUtf16(bytes, false))
        return QStringDecoder(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless)(bytes);
    // A view into bytes, so nothing is copied unless the fallback below needs it.
    const QByteArrayView body =
        bytes.startsWith("\xEF\xBB\xBF") ? QByteArrayView(bytes).sliced(3) : QByteArrayView(bytes);
    // One pass: the text as UTF-8, unless it is none.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(body);
    // Valid only after the conversion above has run. A single bad sequence sends the whole text to
    // Windows-1252, not just the bad part.
    if (!utf8.hasError()) return text;
    return decodeWindows1252(body.toByteArray());
}

} // namespace orv

namespace orv {

QString asciiUpper(QString s) {
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return s;
}

QString asciiLower(QString s) {
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return s;
}

bool equalIgnoringAsciiCase(QStringView a, QStringView b) {
    // ASCII case mapping never changes the length, so different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

QString trimControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    // The test against b stops the scan on text made up of blanks, which gives an empty result.
    // Blanks inside the text stay, and so does U+00A0.
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

QString flattenLineBreaks(QString s) {
    // Each character is replaced by one blank, so CRLF becomes two and the length stays the same.
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

QString escapeControlCharacters(const QString& s) {
    const auto needsEscape = [](char16_t c) {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
    };
    // Most text needs no escape and is returned without building a second string.
    if (std::none_of(s.begin(), s.end(), [&](QChar c) { return needsEscape(c.unicode()); })) return s;
    QString out;
    out.reserve(s.size() + 8);
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!needsEscape(u)) {
            out += c;
            continue;
        }
        // Padding comes after conversion: a line feed gives "A", then "0A". Of the escaped
        // characters, the two separators alone exceed 0xFF and take the four-digit form.
        const QString hex = QString::number(u, 16).toUpper();
        out += u > 0xff ? QLatin1String("\\u") + hex.rightJustified(4, QLatin1Char('0'))
                        : QLatin1String("\\x") + hex.rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

QByteArray escapeControlCharacters(const QByteArray& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // As a signed char, a UTF-8 byte such as C3 would be negative, fall below 0x20 and be
        // escaped.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b != 0x7F) {
            out += ch;
            continue;
        }
        out += "\\x";
        // High half first: 0x1B gives 1 and then B.
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

QString quoteIdentifier(const QString& name) {
    QString inner = name;
    // Doubling comes before the outer quotes are added, or those would be doubled too: a"b becomes
    // "a""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

} // namespace orv
