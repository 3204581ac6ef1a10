#include "listener/listenersettings.h"

#include "common/inifile.h"
#include "common/settingskeys.h"

namespace orv {

ListenerSettings readListenerSettings(const IniFile& config) {
    ListenerSettings s;
    ListenerLimits& l = s.limits;
    l.frameTimeoutMs = readPositiveSetting(config, setting::kHl7FrameSeconds, 24 * 3600) * 1000;
    l.maxConnections = readPositiveSetting(config, setting::kHl7MaxConnections, 100'000);
    l.maxHeldBytes = qsizetype(readPositiveSetting(config, setting::kHl7MaxHeldMB, 1024 * 1024)) << 20;
    s.trainingEntries = readSetting(config, setting::kHl7TrainingEntries);
    s.patientIds = patientIdRuleOf(config);
    return s;
}

} // namespace orv
