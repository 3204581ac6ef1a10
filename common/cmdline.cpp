/*
 * Cuts a parameter string into arguments in one pass, each double quote toggling whether blanks
 * separate.
 */
#include "common/cmdline.h"

namespace orv {
namespace {
bool separates(QChar c) {
    return c.unicode() <= 0x20 || c.unicode() == 0x7f;
}
} // namespace

QStringList splitCommandLine(const QString& parameters) {
    QStringList args;
    const qsizetype n = parameters.size();
    qsizetype i = 0;
    while (true) {
        while (i < n && separates(parameters[i]))
            ++i;
        if (i >= n) break;
        QString arg;
        bool quoted = false;
        for (; i < n && (quoted || !separates(parameters[i])); ++i) {
            if (parameters[i] == QLatin1Char('"'))
                quoted = !quoted;
            else
                arg += parameters[i];
        }
        // Added even when empty, so that a bare pair of quotes counts; a"b c"d gives the one
        // argument ab cd.
        args << arg;
    }
    return args;
}

} // namespace orv
