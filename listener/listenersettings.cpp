#include "listener/listenersettings.h"

#include "common/inifile.h"
#include "common/settings.h"

#include <algorithm>

namespace orv {
namespace {

int positive(const IniFile& config, const char* key, int def, int most) {
    const int value = config.readInteger(QLatin1String(kMainSection), QLatin1String(key), def);
    return value > 0 ? std::min(value, most) : def;
}

} // namespace

ListenerSettings readListenerSettings(const IniFile& config) {
    ListenerSettings s;
    ListenerLimits& l = s.limits;
    l.frameTimeoutMs = positive(config, "HL7FrameSeconds", l.frameTimeoutMs / 1000, 24 * 3600) * 1000;
    l.maxConnections = positive(config, "HL7MaxConnections", l.maxConnections, 100'000);
    l.maxHeldBytes = qsizetype(positive(config, "HL7MaxHeldMB", int(l.maxHeldBytes >> 20), 1024 * 1024)) << 20;
    s.trainingEntries = config.readBool(QLatin1String(kMainSection), QStringLiteral("HL7TrainingEntries"), false);
    return s;
}

} // namespace orv
