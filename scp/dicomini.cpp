#include "scp/dicomini.h"

#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"

namespace orv {

namespace {
const QString kSection = QLatin1String(kScpSection);
// Passed with a trailing blank as the SCP's own tools write it; keys match without blanks around
// them, so the deletion finds the line the save wrote.
const QString kQueryConverter = QStringLiteral("WorkListQueryConverter0 ");
QString onOff(bool on) {
    return on ? QStringLiteral(" 1") : QStringLiteral(" 0");
}
} // namespace

IniFile scpSettingsFile() {
    return IniFile(programPath(QStringLiteral("Portico\\dicom.ini")));
}

ScpDialogSettings readScpDialogSettings(const IniFile& ini) {
    ScpDialogSettings s;
    s.aeTitle = ini.readString(kSection, QStringLiteral("MyACRNema"), QString());
    s.port = ini.readString(kSection, QStringLiteral("TCPPort"), QString());
    s.isoIr100 = ini.readBool(kSection, QStringLiteral("WorkListReturnsISO_IR_100"), true);
    s.useScheduledAet = ini.readBool(kSection, QStringLiteral("UseScheduledAET"), true);
    return s;
}

void writeScpDialogSettings(IniFile& ini, const ScpDialogSettings& s) {
    ini.writeString(kSection, QStringLiteral("MyACRNema"), QLatin1Char(' ') + s.aeTitle);
    ini.writeString(kSection, QStringLiteral("PACSName"), QLatin1Char(' ') + s.aeTitle);
    ini.writeString(kSection, QStringLiteral("TCPPort"), QLatin1Char(' ') + s.port);
    if (s.useScheduledAet) {
        ini.writeString(kSection, QStringLiteral("UseScheduledAET"), onOff(true));
        ini.writeString(kSection, kQueryConverter, QStringLiteral(" set 0040,0001 to \"%U\""));
    } else {
        ini.writeString(kSection, QStringLiteral("UseScheduledAET"), onOff(false));
        ini.deleteKey(kSection, kQueryConverter);
    }
    ini.writeString(kSection, QStringLiteral("WorkListReturnsISO_IR_100"), onOff(s.isoIr100));
}

} // namespace orv
