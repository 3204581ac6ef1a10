/*
 * Each access turns a key of the table into a section and a name and passes both to IniFile, with
 * the table's default on reads. The section follows from the key's file, but nothing here checks
 * that the IniFile passed is that file, so the caller must pair them. Reads and existence tests
 * use the plain name, whereas writes and deletions use the written form, which may carry a blank.
 */
#include "common/settingskeys.h"

#include "common/inifile.h"

#include <algorithm>

namespace orv {

namespace {
QString section(const SettingKey& key) {
    return sectionOf(key.file);
}
// The name as a write puts it into the file.
QString writtenName(const SettingKey& key, int n) {
    // For a spaced key the blank becomes part of the name handed over, so "MAGDevice0" is passed
    // as "MAGDevice0 ".
    return key.spaced ? nameOf(key, n) + QLatin1Char(' ') : nameOf(key, n);
}
} // namespace

QString sectionOf(SettingsFile file) {
    return file == SettingsFile::Config ? QStringLiteral("main") : QStringLiteral("sscscp");
}

QString fileNameOf(SettingsFile file) {
    return file == SettingsFile::Config ? QStringLiteral("config.ini") : QStringLiteral("dicom.ini");
}

QString nameOf(const SettingKey& key, int n) {
    const QString name = QLatin1String(key.name);
    // The number counts only for a numbered family: n = 2 gives "WorkListQueryConverter2", and -1
    // gives the bare family name. The 0 in "MAGDevice0" belongs to the name itself.
    return key.numbered && n >= 0 ? name + QString::number(n) : name;
}

bool isKnownSetting(SettingsFile file, const QString& name) {
    const QString trimmed = name.trimmed();
    for (const SettingKey& key : setting::kAll) {
        if (key.file != file) continue;
        const QString known = QLatin1String(key.name);
        if (!key.numbered) {
            if (trimmed.compare(known, Qt::CaseInsensitive) == 0) return true;
            continue;
        }
        // A family name without a number is not a key, so "WorkListQueryConverter" alone is turned
        // down.
        if (!trimmed.startsWith(known, Qt::CaseInsensitive) || trimmed.size() == known.size()) continue;
        bool number = false;
        // The whole rest must be an unsigned number: "12" passes, "1a" does not, and the search
        // then goes on with the next key.
        trimmed.mid(known.size()).toUInt(&number);
        if (number) return true;
    }
    return false;
}

int readSetting(const IniFile& ini, const IntSetting& s) {
    return ini.readInteger(section(s.key), nameOf(s.key), s.def);
}

int readPositiveSetting(const IniFile& ini, const IntSetting& s, int most) {
    const int value = readSetting(ini, s);
    // With most = 100, a stored 250 gives 100, and 0 or -5 gives the default, which is itself not
    // capped.
    return value > 0 ? std::min(value, most) : s.def;
}

bool readSetting(const IniFile& ini, const BoolSetting& s) {
    return ini.readBool(section(s.key), nameOf(s.key), s.def);
}

QString readSetting(const IniFile& ini, const TextSetting& s) {
    return ini.readString(section(s.key), nameOf(s.key), QString::fromUtf8(s.def));
}

QString readSettingText(const IniFile& ini, const IntSetting& s) {
    // Read as a string, so text that is no number comes back as stored instead of being replaced
    // by the default.
    return ini.readString(section(s.key), nameOf(s.key), QString::number(s.def));
}

QString readStoredText(const IniFile& ini, const SettingKey& key, int n) {
    return ini.readString(section(key), nameOf(key, n), QString());
}

bool settingExists(const IniFile& ini, const SettingKey& key, int n) {
    return ini.valueExists(section(key), nameOf(key, n));
}

void writeSetting(IniFile& ini, const IntSetting& s, int value) {
    // Integer settings in the table are single keys, so no member number is passed.
    ini.writeInteger(section(s.key), writtenName(s.key, -1), value);
}

void writeSetting(IniFile& ini, const BoolSetting& s, bool value) {
    ini.writeBool(section(s.key), writtenName(s.key, -1), value);
}

void writeSettingText(IniFile& ini, const SettingKey& key, const QString& value, int n) {
    ini.writeString(section(key), writtenName(key, n), value);
}

void deleteSetting(IniFile& ini, const SettingKey& key, int n) {
    ini.deleteKey(section(key), writtenName(key, n));
}

} // namespace orv
