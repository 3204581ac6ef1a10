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
    return IniFile(configPath());
}

WindowGeometry readGeometry(const IniFile& ini) {
    WindowGeometry g;
    g.top = ini.readInteger(kMainSection, "top", 0);
    g.left = ini.readInteger(kMainSection, "left", 0);
    g.width = ini.readInteger(kMainSection, "width", 1024);
    g.height = ini.readInteger(kMainSection, "height", 600);
    g.maximized = ini.readBool(kMainSection, "maximized", false);
    return g;
}

void writeGeometry(IniFile& ini, const WindowGeometry& g) {
    ini.writeInteger("Main", "top", g.top);
    ini.writeInteger("Main", "left", g.left);
    ini.writeInteger("Main", "width", g.width);
    ini.writeInteger("Main", "height", g.height);
    ini.writeBool("Main", "maximized", g.maximized);
}

QString resolveJobFolder(IniFile& ini) {
    const QString def = programPath(QStringLiteral("job\\"));
    QString folder = ini.readString(kMainSection, "JobFolder", def);
    if (folder.isEmpty()) {
        folder = def;
        ini.writeString(kMainSection, "JobFolder", folder);
    }
    // The folder is a prefix of file names: without its separator, "…/orders" + "2024….txt" would
    // name files beside the folder.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QFileInfo info(folder);
    if (!info.isDir()) {
        QString path = folder;
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // One level only, as the platform's folder creation does.
        if (!QDir().mkdir(path) && !QFileInfo(path).isDir())
            throw std::runtime_error(
                QStringLiteral("I/O error: cannot create the job folder %1").arg(folder).toStdString());
    }
    return folder;
}

static QString timeText(const IniFile& ini, const char* hourKey, const char* minKey) {
    return QString::number(ini.readInteger("Main", hourKey, 0)) + QLatin1Char(':') +
           QString::number(ini.readInteger("Main", minKey, 0));
}

ProgramSettings readProgramSettings(IniFile& ini) {
    ProgramSettings s;
    s.jobFolder = resolveJobFolder(ini);
    s.autostart = ini.readBool("Main", "autostart", false);
    s.shutdownWindows = ini.readBool("Main", "ShutdownWindows", false);
    s.closeTarnell = ini.readBool("Main", "CloseTarnell", false);
    s.removeDays = ini.readInteger(kMainSection, "RemoveDays", 1);
    s.shutdownTime = timeText(ini, "ShutdownWindowsHour", "ShutdownWindowsMin");
    s.closeTime = timeText(ini, "CloseTarnellHour", "CloseTarnellMin");
    s.geometry = readGeometry(ini);
    s.hl7Port = ini.readInteger(kMainSection, "HL7Port", 8901);
    s.hl7Active = ini.readBool(kMainSection, "HL7Active", false);
    s.minimize = ini.readBool("Main", "minimize", false);
    const qint64 limit = qint64(ini.readInteger(kMainSection, "MaxIntakeFileKB", 0)) * 1024;
    s.intakeFileLimit =
        limit >= kMinIntakeFileLimit && limit <= kMaxIntakeFileLimit ? limit : kDefaultIntakeFileLimit;
    return s;
}

int readScpPort(const IniFile& dicomIni) {
    return dicomIni.readInteger(QLatin1String(kScpSection), QStringLiteral("TCPPort"), 1024);
}

} // namespace orv

namespace orv {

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
