#include "orvfind/scpsettings.h"

#include "common/inifile.h"
#include "common/settings.h"

#include <QRegularExpression>

namespace orv {

namespace {
const QString kSection = QLatin1String(kScpSection);
constexpr quint16 kScheduledStationAeGroup = 0x0040, kScheduledStationAeElement = 0x0001;

// A limit read as an integer within [low, high]; a value outside, or no integer, keeps the default
// and is noted.
int readLimit(const IniFile& ini, const char* key, int def, int low, int high, QStringList& bad) {
    const QString name = QLatin1String(key);
    if (!ini.valueExists(kSection, name)) return def;
    const QString text = ini.readString(kSection, name, QString()).trimmed();
    int value = 0;
    if (IniFile::parseInteger(text, value) && value >= low && value <= high) return value;
    bad << QStringLiteral("%1=%2 (%3 to %4; %5 used)")
               .arg(name, text, QString::number(low), QString::number(high), QString::number(def));
    return def;
}
} // namespace

QString QueryConverter::valueFor(const QString& callingAe) const {
    QString out = value;
    out.replace(QLatin1String("%U"), callingAe, Qt::CaseInsensitive);
    return out;
}

bool parseQueryConverter(const QString& text, QueryConverter& out) {
    static const QRegularExpression re(
        QStringLiteral(R"re(^\s*set\s+([0-9a-fA-F]{4})\s*,\s*([0-9a-fA-F]{4})\s+to\s+"([^"]*)"\s*$)re"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch()) return false;
    out.group = m.captured(1).toUShort(nullptr, 16);
    out.element = m.captured(2).toUShort(nullptr, 16);
    out.value = m.captured(3);
    return true;
}

ScpSettings readScpSettings(const QString& iniPath) {
    const IniFile ini(iniPath);
    ScpSettings s;
    s.port = readScpPort(ini);
    s.aeTitle = ini.readString(kSection, QStringLiteral("MyACRNema"), QString()).trimmed();
    s.returnsIsoIr100 = ini.readBool(kSection, QStringLiteral("WorkListReturnsISO_IR_100"), true);
    s.useScheduledAet = ini.readBool(kSection, QStringLiteral("UseScheduledAET"), true);
    s.hideFinishedSteps = ini.readBool(kSection, QStringLiteral("HideFinishedSteps"), true);
    s.offerStepsWithoutStation = ini.readBool(kSection, QStringLiteral("OfferStepsWithoutStation"), true);
    s.maxAssociations = readLimit(ini, "MaxAssociations", s.maxAssociations, 1, 500, s.badLimits);
    s.requestTimeout = readLimit(ini, "RequestTimeout", s.requestTimeout, 1, 600, s.badLimits);
    s.idleTimeout = readLimit(ini, "IdleTimeout", s.idleTimeout, 1, 86400, s.badLimits);
    for (int i = 0;; ++i) {
        const QString key = QStringLiteral("WorkListQueryConverter%1").arg(i);
        if (!ini.valueExists(kSection, key)) break;
        const QString text = ini.readString(kSection, key, QString());
        QueryConverter c;
        if (!parseQueryConverter(text, c)) {
            s.badConverters << key + QLatin1Char('=') + text;
            continue;
        }
        if (c.group == kScheduledStationAeGroup && c.element == kScheduledStationAeElement &&
            !s.useScheduledAet)
            continue;
        s.converters << c;
    }
    s.access = readScpAccess(ini);
    return s;
}

} // namespace orv
