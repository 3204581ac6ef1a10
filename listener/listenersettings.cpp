#include "listener/listenersettings.h"

#include "common/inifile.h"
#include "common/settingskeys.h"

#include <algorithm>

namespace orv {
namespace {

int positive(const IniFile& config, const IntSetting& key, int most) {
    const int value = readSetting(config, key);
    return value > 0 ? std::min(value, most) : key.def;
}

} // namespace

ListenerSettings readListenerSettings(const IniFile& config) {
    ListenerSettings s;
    ListenerLimits& l = s.limits;
    l.frameTimeoutMs = positive(config, setting::kHl7FrameSeconds, 24 * 3600) * 1000;
    l.maxConnections = positive(config, setting::kHl7MaxConnections, 100'000);
    l.maxHeldBytes = qsizetype(positive(config, setting::kHl7MaxHeldMB, 1024 * 1024)) << 20;
    s.trainingEntries = readSetting(config, setting::kHl7TrainingEntries);
    return s;
}

} // namespace orv
