/*
 * Turns the configuration's REST keys into a RestSettings in the units the server works with, and
 * makes, stores and checks the bearer token. ensureRestToken() goes through readRestSettings(),
 * which trims, so a token of blanks alone counts as missing and is replaced.
 */
#include "rest/restsettings.h"

#include "common/inifile.h"
#include "common/settingskeys.h"

#include <QRandomGenerator>

namespace orv {

RestSettings readRestSettings(const IniFile& config) {
    RestSettings s;
    using namespace setting;
    s.active = readSetting(config, kRestActive);
    s.port = readSetting(config, kRestPort);
    s.token = readSetting(config, kRestToken).trimmed();
    s.bindAddress = readSetting(config, kRestBindAddress).trimmed();
    s.allowedHosts = readSetting(config, kRestAllowedHosts).trimmed();
    s.limits.requestTimeoutMs = readPositiveSetting(config, kRestRequestSeconds, 24 * 3600) * 1000;
    s.limits.maxConnections = readPositiveSetting(config, kRestMaxConnections, 100'000);
    // Widened to qsizetype before the shift from MB to bytes: 16 gives 16777216, while 2048 and
    // more would no longer fit a 32-bit int.
    s.limits.maxHeldBytes = qsizetype(readPositiveSetting(config, kRestMaxHeldMB, 1024 * 1024)) << 20;
    s.tls = readRestTls(config, s.port);
    return s;
}

QString newRestToken() {
    QByteArray bytes(32, Qt::Uninitialized);
    // QRandomGenerator::system() reads the kernel's generator (getrandom), fit for secrets.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

QString ensureRestToken(IniFile& config) {
    const QString present = readRestSettings(config).token;
    if (!present.isEmpty()) return present;
    const QString token = newRestToken();
    writeSettingText(config, setting::kRestToken.key, token);
    return token;
}

bool bearsToken(const QByteArray& header, const QString& token) {
    // Also keeps the modulo below from dividing by zero.
    if (token.isEmpty()) return false;
    const QByteArray scheme = "bearer ";
    const QByteArray h = header.trimmed();
    // Because the header is trimmed first, "Bearer " without a token is 6 characters long and ends
    // here.
    if (h.size() <= scheme.size() || h.left(scheme.size()).toLower() != scheme) return false;
    const QByteArray given = h.mid(scheme.size()).trimmed();
    const QByteArray expected = token.toUtf8();
    // Every byte is compared whatever the first difference, so the time tells nothing of the token.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    // The index into the expected token wraps, so a longer given token never reads past its end.
    // "abcabc" against "abc" matches at every byte, but diff already began at 1 for the different
    // lengths.
    for (qsizetype i = 0; i < given.size(); ++i)
        diff |= quint8(given[i]) ^ quint8(expected[i % expected.size()]);
    return diff == 0;
}

} // namespace orv
