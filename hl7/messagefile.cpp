/*
 * Converts message text to and from its length-prefixed byte form and moves those bytes to and
 * from disk. The write path encodes the whole text in memory before writing it, and the read path
 * loads the whole file before decoding. Both directions report failures through fail(), which
 * throws, so a returned text has passed every length check.
 */
#include "hl7/messagefile.h"

#include <QFile>

namespace orv {
namespace {

constexpr int kMaxPrefixBytes = 5;
// The writer's string length is a signed 32-bit number: a larger count reads as negative.
constexpr quint64 kMaxLength = 0x7FFFFFFF;

[[noreturn]] void fail(const QString& fileName, const QString& reason) {
    const QString name = fileName.isEmpty() ? QStringLiteral("(message file)") : fileName;
    throw MessageFileError(QStringLiteral("Message file %1: %2").arg(name, reason).toStdString());
}

} // namespace

QByteArray encodeMessageFile(const QString& text) {
    QByteArray out;
    quint64 n = quint64(text.size()) * 2;
    out.reserve(kMaxPrefixBytes + qsizetype(n));
    // The body runs at least once, so an empty text still gets a prefix, the single byte 0x00. For
    // 150 characters n is 300: the low group 0x2C goes out as 0xAC, then 0x02 ends the prefix.
    do {
        const auto group = char(n & 0x7F);
        n >>= 7;
        out += n ? char(group | 0x80) : group;
    } while (n);
    // Byte by byte rather than through an encoder, so that any UTF-16 code unit, even a lone
    // surrogate, is stored and read back unchanged.
    for (QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

QString decodeMessageFile(const QByteArray& bytes, const QString& fileName) {
    quint64 n = 0;
    qsizetype pos = 0;
    for (;;) {
        // Tested before the end of the data, so five continuation bytes with nothing after them
        // count as an overlong prefix, not a cut-off one. Five groups give at most 35 bits, which
        // n holds without overflow.
        if (pos == kMaxPrefixBytes) fail(fileName, QStringLiteral("length prefix runs over five bytes"));
        if (pos == bytes.size()) fail(fileName, QStringLiteral("length prefix is cut off"));
        const auto b = static_cast<unsigned char>(bytes[pos]);
        n |= quint64(b & 0x7F) << (7 * pos);
        ++pos;
        if (!(b & 0x80)) break;
    }
    if (n > kMaxLength) fail(fileName, QStringLiteral("length is negative"));
    if (n % 2) fail(fileName, QStringLiteral("length %1 is not a whole number of UTF-16 characters").arg(n));
    // Must precede the allocation and the loop below, which indexes bytes without further checks.
    if (quint64(bytes.size() - pos) < n)
        fail(fileName, QStringLiteral("holds %1 bytes of text, %2 expected").arg(bytes.size() - pos).arg(n));
    QString text(qsizetype(n / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[pos + 2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[pos + 2 * i + 1]);
        text[i] = QChar(char16_t(lo | (hi << 8)));
    }
    return text;
}

void writeMessageFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(path, QStringLiteral("cannot be created: %1").arg(file.errorString()));
    const QByteArray bytes = encodeMessageFile(text);
    // Flushing here brings buffered write errors to light while they can still be thrown; the
    // destructor's close could not report them.
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(path, QStringLiteral("cannot be written: %1").arg(file.errorString()));
}

QString readMessageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, QStringLiteral("cannot be opened: %1").arg(file.errorString()));
    return decodeMessageFile(file.readAll(), path);
}

} // namespace orv
