/*
 * Moves the SCP settings between the ini file and the ScpDialogSettings structure, with a read and
 * a write function that work on an IniFile given by the caller.
 */
#include "scp/dicomini.h"

#include "common/inifile.h"
#include "common/paths.h"
#include "common/settingskeys.h"

namespace orv {

namespace {
// Values are written after a blank, as the SCP's own tools write them.
QString onOff(bool on) {
    return on ? QStringLiteral(" 1") : QStringLiteral(" 0");
}
} // namespace

IniFile scpSettingsFile() {
    return IniFile(programPath(QStringLiteral("Portico\\dicom.ini")));
}

ScpDialogSettings readScpDialogSettings(const IniFile& ini) {
    ScpDialogSettings s;
    using namespace setting;
    s.aeTitle = readSetting(ini, kAeTitle);
    s.port = readStoredText(ini, kTcpPort.key);
    s.isoIr100 = readSetting(ini, kReturnsIsoIr100);
    s.useScheduledAet = readSetting(ini, kUseScheduledAet);
    return s;
}

void writeScpDialogSettings(IniFile& ini, const ScpDialogSettings& s) {
    using namespace setting;
    writeSettingText(ini, kAeTitle.key, QLatin1Char(' ') + s.aeTitle);
    // The one AE title is stored under two keys, which have to stay equal.
    writeSettingText(ini, kPacsName.key, QLatin1Char(' ') + s.aeTitle);
    writeSettingText(ini, kTcpPort.key, QLatin1Char(' ') + s.port);
    // The switch and the query converter change together: turning it off also deletes the
    // converter line, which would otherwise remain in the file beside a switch set to 0.
    if (s.useScheduledAet) {
        writeSettingText(ini, kUseScheduledAet.key, onOff(true));
        writeSettingText(ini, kQueryConverter.key, QStringLiteral(" set 0040,0001 to \"%U\""), 0);
    } else {
        writeSettingText(ini, kUseScheduledAet.key, onOff(false));
        deleteSetting(ini, kQueryConverter.key, 0);
    }
    writeSettingText(ini, kReturnsIsoIr100.key, onOff(s.isoIr100));
}

} // namespace orv
