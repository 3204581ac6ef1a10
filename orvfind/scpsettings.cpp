/*
 * Fills ScpSettings from the ini file without failing on a bad limit or converter: a limit falls
 * back to its default, a converter is skipped, and both are noted for the log. The order of
 * reading matters, since the per-peer default depends on MaxAssociations and the converter loop on
 * UseScheduledAET.
 */
#include "orvfind/scpsettings.h"

#include "common/inifile.h"
#include "common/settings.h"
#include "common/settingskeys.h"

#include <QRegularExpression>

namespace orv {

namespace {
constexpr quint16 kScheduledStationAeGroup = 0x0040, kScheduledStationAeElement = 0x0001;

// A limit read as an integer within [low, high]; a value outside, or no integer, keeps the default
// and is noted.
int readLimit(const IniFile& ini, const IntSetting& key, int low, int high, QStringList& bad) {
    // An absent key is normal and takes the default without a note.
    if (!settingExists(ini, key.key)) return key.def;
    const QString text = readStoredText(ini, key.key).trimmed();
    int value = 0;
    if (IniFile::parseInteger(text, value) && value >= low && value <= high) return value;
    bad << QStringLiteral("%1=%2 (%3 to %4; %5 used)")
               .arg(nameOf(key.key), text, QString::number(low), QString::number(high),
                    QString::number(key.def));
    return key.def;
}
} // namespace

QString QueryConverter::valueFor(const QString& callingAe) const {
    // Each "%U" is replaced, in either case; a value without one is returned as it is.
    QString out = value;
    out.replace(QLatin1String("%U"), callingAe, Qt::CaseInsensitive);
    return out;
}

// `SET 0040,0001 to "%U"` gives group 0x0040, element 0x0001 and value %U. The value may be empty
// but cannot hold a quote. On a mismatch `out` is left untouched.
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
    using namespace setting;
    s.aeTitle = readSetting(ini, kAeTitle).trimmed();
    s.returnsIsoIr100 = readSetting(ini, kReturnsIsoIr100);
    s.useScheduledAet = readSetting(ini, kUseScheduledAet);
    s.hideFinishedSteps = readSetting(ini, kHideFinishedSteps);
    s.offerStepsWithoutStation = readSetting(ini, kOfferStepsWithoutStation);
    s.maxAssociations = readLimit(ini, kMaxAssociations, 1, 500, s.badLimits);
    // Derived from the limit just read, not from its default: 40 associations give 10 per peer,
    // while 6 give 6 / 4 = 1, raised to 2.
    const IntSetting perPeer{kMaxAssociationsPerPeer.key, defaultAssociationsPerPeer(s.maxAssociations)};
    s.maxAssociationsPerPeer = readLimit(ini, perPeer, 1, 500, s.badLimits);
    s.requestTimeout = readLimit(ini, kRequestTimeout, 1, 600, s.badLimits);
    s.idleTimeout = readLimit(ini, kIdleTimeout, 1, 86400, s.badLimits);
    s.busyTimeoutMs = readLimit(ini, kDatabaseBusyTimeout, 100, 60000, s.badLimits);
    for (int i = 0;; ++i) {
        // Numbering must have no gaps: with 0, 1 and 3 present, 3 is not read. An unreadable
        // directive is noted but does not end the loop.
        if (!settingExists(ini, kQueryConverter.key, i)) break;
        const QString text = readStoredText(ini, kQueryConverter.key, i);
        QueryConverter c;
        if (!parseQueryConverter(text, c)) {
            s.badConverters << nameOf(kQueryConverter.key, i) + QLatin1Char('=') + text;
            continue;
        }
        // Dropped without a note in badConverters, because the directive is well formed and merely
        // switched off.
        if (c.group == kScheduledStationAeGroup && c.element == kScheduledStationAeElement &&
            !s.useScheduledAet)
            continue;
        s.converters << c;
    }
    s.access = readScpAccess(ini);
    return s;
}

} // namespace orv
