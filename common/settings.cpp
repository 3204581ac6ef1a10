/*
 * Typed values are read from the settings files through the shared key table and gathered into
 * ProgramSettings for the start-up. The job folder is the one setting with side effects: resolving
 * it can write to the settings and create a folder on disk. Window geometry is read and written
 * through the same five keys, so what is stored at one time is found again later. The port check
 * at the end works on typed text and touches no file.
 */
#include "common/settings.h"

#include "common/inifile.h"
#include "common/paths.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace orv {

QString configPath() {
    return programPath(QStringLiteral("Portico\\config.ini"));
}

IniFile configFile() {
    // The path is worked out anew at each call, so a program folder set earlier by
    // setProgramFolder is respected.
    return IniFile(configPath());
}

WindowGeometry readGeometry(const IniFile& ini) {
    WindowGeometry g;
    g.top = readSetting(ini, setting::kTop);
    g.left = readSetting(ini, setting::kLeft);
    g.width = readSetting(ini, setting::kWidth);
    g.height = readSetting(ini, setting::kHeight);
    g.maximized = readSetting(ini, setting::kMaximized);
    return g;
}

void writeGeometry(IniFile& ini, const WindowGeometry& g) {
    writeSetting(ini, setting::kTop, g.top);
    writeSetting(ini, setting::kLeft, g.left);
    writeSetting(ini, setting::kWidth, g.width);
    writeSetting(ini, setting::kHeight, g.height);
    writeSetting(ini, setting::kMaximized, g.maximized);
}

QString resolveJobFolder(IniFile& ini) {
    const QString def = programPath(QStringLiteral("job\\"));
    // A missing key gives the default; a present empty one is replaced by it in the file.
    QString folder =
        settingExists(ini, setting::kJobFolder.key) ? readSetting(ini, setting::kJobFolder) : def;
    if (folder.isEmpty()) {
        folder = def;
        writeSettingText(ini, setting::kJobFolder.key, folder);
    }
    // The folder is a prefix of file names: without its separator, "…/orders" + "2024….txt" would
    // name files beside the folder.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QFileInfo info(folder);
    if (!info.isDir()) {
        QString path = folder;
        // mkdir gets the path without its closing separators, and a lone "/" is kept. If mkdir
        // fails, the folder is tested once more, because another process may have created it in
        // the meantime.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // One level only, as the platform's folder creation does.
        if (!QDir().mkdir(path) && !QFileInfo(path).isDir())
            throw std::runtime_error(
                QStringLiteral("I/O error: cannot create the job folder %1").arg(folder).toStdString());
    }
    return folder;
}

// Hour 7 and minute 5 give "7:5"; code that compares this text must build its own side the same
// way.
static QString timeText(const IniFile& ini, const IntSetting& hour, const IntSetting& minute) {
    return QString::number(readSetting(ini, hour)) + QLatin1Char(':') +
           QString::number(readSetting(ini, minute));
}

ProgramSettings readProgramSettings(IniFile& ini) {
    ProgramSettings s;
    // This comes first and can throw, in which case no settings are returned at all.
    s.jobFolder = resolveJobFolder(ini);
    s.autostart = readSetting(ini, setting::kAutostart);
    s.shutdownWindows = readSetting(ini, setting::kShutdownWindows);
    s.closeTarnell = readSetting(ini, setting::kCloseTarnell);
    s.removeDays = readSetting(ini, setting::kRemoveDays);
    s.shutdownTime = timeText(ini, setting::kShutdownWindowsHour, setting::kShutdownWindowsMin);
    s.closeTime = timeText(ini, setting::kCloseTarnellHour, setting::kCloseTarnellMin);
    s.geometry = readGeometry(ini);
    s.hl7Port = readSetting(ini, setting::kHl7Port);
    s.hl7Active = readSetting(ini, setting::kHl7Active);
    s.minimize = readSetting(ini, setting::kMinimize);
    // The value is widened before the multiplication: 3000000 KB is 3072000000 bytes, more than a
    // 32-bit int holds.
    const qint64 limit = qint64(readSetting(ini, setting::kMaxIntakeFileKB)) * 1024;
    // A value outside the range is replaced, not moved to the nearest end: 65537 KB is 67109888
    // bytes, just over the maximum of 67108864, and gives the default of 4194304.
    s.intakeFileLimit =
        limit >= kMinIntakeFileLimit && limit <= kMaxIntakeFileLimit ? limit : kDefaultIntakeFileLimit;
    return s;
}

// The section comes from the key and not from the object passed, so the caller has to hand over
// dicom.ini here.
int readScpPort(const IniFile& dicomIni) {
    return readSetting(dicomIni, setting::kTcpPort);
}

} // namespace orv

namespace orv {

// port is set for each integer, even one out of range: "70000" stores 70000 and returns
// OutOfRange, while "abc" leaves port untouched.
PortText classifyPort(const QString& text, int& port) {
    int value = 0;
    if (!IniFile::parseInteger(text.trimmed(), value)) return PortText::NotANumber;
    port = value;
    return value >= 1 && value <= 65535 ? PortText::Valid : PortText::OutOfRange;
}

QString portRangeMessage() {
    return QStringLiteral("The port must be a number from 1 to 65535.");
}

} // namespace orv
