#pragma once
// The message file: the one interface between the HL7 listener, which writes one file per received
// message, and the order loop, which reads it back. Layout: N, the byte count of the text, as an
// unsigned base-128 number (seven bits a byte, least significant group first, 0x80 on every byte
// but the last, one to five bytes), then the text as N bytes of UTF-16LE without a byte order mark.
#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace orv {

// A message file that cannot be read or written. The text names the file and the reason.
class MessageFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a message file holding `text`.
QByteArray encodeMessageFile(const QString& text);

// The text held by the bytes of a message file; bytes after the text are ignored. Throws
// MessageFileError (naming `fileName` when given) when the length prefix runs over five bytes or
// is cut off, when the length is negative or odd, or when fewer than N bytes follow the prefix.
QString decodeMessageFile(const QByteArray& bytes, const QString& fileName = {});

// Creates (or replaces) the file at `path` with `text` in the message file layout.
void writeMessageFile(const QString& path, const QString& text);

// Reads the text of the message file at `path`.
QString readMessageFile(const QString& path);

} // namespace orv
