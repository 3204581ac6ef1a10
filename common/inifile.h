#pragma once
// Settings file access with the platform's profile-file rules. Serves config.ini, dicom.ini,
// HL7.ini and the order files. Every call opens the file, does its work and closes it again:
// nothing is cached, so a write is seen by the next read anywhere in the program.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QStringList>
#include <stdexcept>

namespace orv {

// Raised when a write cannot be carried out; what() is "Unable to write to <path>".
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const QString& path);
};

class IniFile {
public:
    // Opening never fails, also when the file or its folder is missing.
    explicit IniFile(QString path);

    const QString& path() const { return path_; }

    // Section and key names match without regard to case or surrounding blanks. A missing key
    // gives the default; a present empty value gives "" (and the default for numbers).
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Decimal with optional sign, or hexadecimal after "0x" or "$"; anything else gives the default.
    int readInteger(const QString& section, const QString& key, int def) const;
    // Read as an integer with the default 1 or 0; any integer but 0 is true.
    bool readBool(const QString& section, const QString& key, bool def) const;
    bool valueExists(const QString& section, const QString& key) const;
    // Key names of a section in file order.
    QStringList readSection(const QString& section) const;
    // Key names and raw values of a section in file order (one read of the file).
    QList<std::pair<QString, QString>> readSectionValues(const QString& section) const;
    // The same for a file's bytes read elsewhere. With `cutValues` false a value keeps all its
    // characters: an order file's values are data, never cut.
    static QList<std::pair<QString, QString>> sectionValuesOf(const QByteArray& bytes, const QString& section,
                                                              bool cutValues = true);

    // Replace the key's value in place, or append the key to its section, or create the section
    // (and the file) at the end. Line breaks in keys and values are written as blanks, so no value
    // can add lines of its own. Throws IniWriteError.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);
    void deleteKey(const QString& section, const QString& key);

    // The rules for one value as read from a line: trimmed, one pair of matching quotes removed,
    // at most 2047 characters (all of them without `cut`).
    static QString cleanValue(QStringView raw, bool cut = true);
    // Integer text rules of readInteger; false when the text is not an integer.
    static bool parseInteger(const QString& text, int& out);

private:
    QString path_;
};

} // namespace orv
