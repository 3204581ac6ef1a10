/*
 * Reads and edits sectioned key=value text, going back to the file on each call. Reads decode the
 * bytes, view them as lines, find the section and collect its pairs; the typed lookups search that
 * list and take the first match. Writes load the lines, change one place and save them all through
 * a temporary file that replaces the old one on commit. A save therefore rewrites the whole file
 * as UTF-8 with CR LF endings, whatever it had before.
 */
#include "common/inifile.h"

#include "common/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orv {
namespace {

// Counted in UTF-16 units, after blanks and quotes are removed.
constexpr int kMaxValue = 2047;

// The lines of a text, each ended by CR LF, CR or LF, as views into it: an order file of
// megabytes is read without copying it line by line.
QList<QStringView> lineViews(QStringView text) {
    QList<QStringView> lines;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
        lines.append(text.mid(from, i - from));
        // CR LF is one ending; without this step an empty line would appear after each such line.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        from = i + 1;
    }
    // A last line without an ending still counts, while a final line break adds no empty line.
    if (from < text.size()) lines.append(text.mid(from));
    return lines;
}

QStringList linesOf(const QByteArray& bytes) {
    const QString text = decodeText(bytes);
    QStringList lines;
    for (const QStringView line : lineViews(text))
        lines.append(line.toString());
    return lines;
}

// The lines of the file; a missing file has none. A file that is there but cannot be read throws
// when `forWriting`: writing its one key back would wipe every other line.
QStringList loadLines(const QString& path, bool forWriting = false) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (forWriting && f.exists()) throw IniWriteError(path);
        return {};
    }
    return linesOf(f.readAll());
}

// "[name]" -> name, trimmed; false when the line is no section header.
bool sectionName(QStringView line, QStringView& name) {
    const QStringView t = line.trimmed();
    if (!t.startsWith(QLatin1Char('['))) return false;
    // Text after the bracket is ignored: "[ Main ] x" names Main.
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0) return false;
    name = t.mid(1, close - 1).trimmed();
    return true;
}

// Splits at the first "=", so "a=b=c" has the key "a" and the value "b=c". The value is handed
// over untrimmed; cleanValue does the rest.
bool keyLine(QStringView line, QStringView& key, QStringView& value) {
    const QStringView t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';'))) return false;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return false;
    key = line.left(eq).trimmed();
    value = line.mid(eq + 1);
    return true;
}

bool sameName(QStringView a, QStringView b) {
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Index range [begin, end) of the lines belonging to a section (after its header); begin = -1
// when the section does not exist. The first section of a name counts.
template <typename Lines>
void findSection(const Lines& lines, const QString& section, qsizetype& header, qsizetype& end) {
    header = -1;
    end = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView name;
        if (!sectionName(lines[i], name)) continue;
        // Tested before the name is compared, so the next header ends the section even when it
        // repeats the same name.
        if (header >= 0) {
            end = i;
            return;
        }
        if (sameName(name, section)) header = i;
    }
}

void saveLines(const QString& path, const QStringList& lines) {
    const QFileInfo info(path);
    // A rename over the file does not depend on the file's own mode, so a read-only file is
    // refused here.
    if (info.exists() && !info.isWritable()) throw IniWriteError(path);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) throw IniWriteError(path);
    QByteArray bytes;
    for (const QString& l : lines) {
        bytes += l.toUtf8();
        bytes += "\r\n";
    }
    // The old file stays as it was until commit succeeds; on a throw the temporary file is
    // dropped.
    if (out.write(bytes) != bytes.size() || !out.commit()) throw IniWriteError(path);
}

} // namespace

IniWriteError::IniWriteError(const QString& path)
    : std::runtime_error(QStringLiteral("Unable to write to %1").arg(path).toStdString()) {}

IniFile::IniFile(QString path) : path_(std::move(path)) {}

QString IniFile::cleanValue(QStringView raw, bool cut) {
    QStringView v = raw.trimmed();
    // The length test keeps a lone quote from counting as its own partner. Blanks inside the
    // quotes survive, as the trim came first.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
        v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return (cut ? v.left(kMaxValue) : v).toString();
}

bool IniFile::parseInteger(const QString& text, int& out) {
    const QString t = text.trimmed();
    bool ok = false;
    // 64 bits wide, so that 0xFFFFFFFF can be parsed before the range is checked.
    qlonglong v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    // Accepts -2147483648 to 4294967295. The upper half wraps for decimal text as well: 4294967295
    // gives -1.
    if (!ok || v < INT_MIN || v > qlonglong(UINT_MAX)) return false;
    out = int(v); // hexadecimal up to 0xFFFFFFFF wraps as on a 32-bit integer
    return true;
}

QList<std::pair<QString, QString>> IniFile::readSectionValues(const QString& section) const {
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return sectionValuesOf(f.readAll(), section);
}

QList<std::pair<QString, QString>> IniFile::sectionValuesOf(const QByteArray& bytes, const QString& section,
                                                            bool cutValues) {
    // Must outlive the loop below: the lines, keys and values are views into this string.
    const QString text = decodeText(bytes);
    const QList<QStringView> lines = lineViews(text);
    qsizetype header, end;
    findSection(lines, section, header, end);
    QList<std::pair<QString, QString>> out;
    if (header < 0) return out;
    for (qsizetype i = header + 1; i < end; ++i) {
        QStringView key, value;
        if (keyLine(lines[i], key, value)) out.append({key.toString(), cleanValue(value, cutValues)});
    }
    return out;
}

QStringList IniFile::readSection(const QString& section) const {
    QStringList keys;
    for (const auto& kv : readSectionValues(section))
        keys.append(kv.first);
    return keys;
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    for (const auto& kv : readSectionValues(section))
        if (sameName(kv.first, key)) return true;
    return false;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    for (const auto& kv : readSectionValues(section))
        if (sameName(kv.first, key)) return kv.second;
    return def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    int v = 0;
    // A missing key reads as empty text, which is no integer, so it ends in the default just as
    // malformed text does.
    return parseInteger(readString(section, key, QString()), v) ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    // Words such as "true" are no integers and give the default.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    QStringList lines = loadLines(path_, true);
    const QString line = flattenLineBreaks(key) + QLatin1Char('=') + flattenLineBreaks(value);
    qsizetype header, end;
    findSection(lines, section, header, end);
    if (header < 0) {
        // Sets the new section off with a blank line unless the file already ends in one.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QString());
        lines.append(QLatin1Char('[') + flattenLineBreaks(section).trimmed() + QLatin1Char(']'));
        lines.append(line);
        saveLines(path_, lines);
        return;
    }
    // Starts at the header, so that in a section without keys the new line cannot move above it.
    qsizetype lastKey = header;
    for (qsizetype i = header + 1; i < end; ++i) {
        QStringView k, v;
        if (!keyLine(lines[i], k, v)) continue;
        // Replaces the first match, the one readString finds; later duplicates stay as they are.
        if (sameName(k, key)) {
            lines[i] = line;
            saveLines(path_, lines);
            return;
        }
        lastKey = i;
    }
    // A new key goes after the section's last non-blank line.
    qsizetype at = end;
    // With the header at 0, a key at 1, blanks at 2 and 3 and the next header at 4, `at` goes from
    // 4 to 2, and the blanks stay between the sections.
    while (at - 1 > lastKey && lines[at - 1].trimmed().isEmpty())
        --at;
    lines.insert(at, line);
    saveLines(path_, lines);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::deleteKey(const QString& section, const QString& key) {
    QStringList lines = loadLines(path_, true);
    qsizetype header, end;
    findSection(lines, section, header, end);
    if (header < 0) return;
    bool changed = false;
    // Runs backwards because a removal shifts the lines after it. All duplicates go; otherwise the
    // next one would become the value that is read.
    for (qsizetype i = end - 1; i > header; --i) {
        QStringView k, v;
        if (keyLine(lines[i], k, v) && sameName(k, key)) {
            lines.removeAt(i);
            changed = true;
        }
    }
    // Without a match the file is not rewritten.
    if (changed) saveLines(path_, lines);
}

} // namespace orv
