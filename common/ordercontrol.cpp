/*
 * One table serves both the lookup and the printed list, so a code added to it is acted on and
 * named in messages together.
 */
#include "common/ordercontrol.h"

#include <QStringList>
#include <array>

namespace orv {
namespace {

struct Code {
    const char* code;
    OrderControl kind;
};

// The listing follows the order of these entries.
constexpr std::array kCodes{
    Code{"NW", OrderControl::New},       Code{"XO", OrderControl::Changed},
    Code{"SC", OrderControl::Changed},   Code{"XX", OrderControl::Changed},
    Code{"RO", OrderControl::Changed},   Code{"CA", OrderControl::Cancelled},
    Code{"DC", OrderControl::Cancelled}, Code{"OC", OrderControl::Cancelled},
    Code{"OD", OrderControl::Cancelled},
};

} // namespace

OrderControl orderControlOf(const QString& code) {
    // The table has no entry for an empty code, so without this test an order with an empty ORC-1
    // would come out as Unknown.
    if (code.isEmpty()) return OrderControl::New;
    for (const Code& c : kCodes)
        if (code == QLatin1String(c.code)) return c.kind;
    return OrderControl::Unknown;
}

QString knownOrderControls() {
    QStringList codes;
    for (const Code& c : kCodes)
        codes << QLatin1String(c.code);
    return codes.join(QStringLiteral(", "));
}

} // namespace orv
