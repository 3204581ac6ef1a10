/*
 * Turns the text stored in the worklist into the text a grid cell shows. gridDisplayText() picks
 * the formatter by the column's kind, and the formatters keep no state. A date or time that cannot
 * be read comes back exactly as stored, blanks included, so the operator sees the odd value
 * instead of an empty cell.
 */
#include "worklistdb/griddisplay.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

namespace orv {

namespace {

// Compares with ASCII digits because QChar::isDigit() also accepts those of other scripts. Empty
// text is not a number.
bool allDigits(const QString& s) {
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !s.isEmpty();
}

// Empty components are dropped, so no stray blanks or commas appear: "Family^Given^^Dr" gives
// "Family, Given Dr", and "^Given" gives "Given".
QString personNameGroup(const QString& group) {
    const QStringList parts = group.split(QLatin1Char('^'));
    const QString family = parts.value(0).trimmed();
    QStringList rest;
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (!parts[i].trimmed().isEmpty()) rest.append(parts[i].trimmed());
    if (family.isEmpty()) return rest.join(QLatin1Char(' '));
    if (rest.isEmpty()) return family;
    return family + QStringLiteral(", ") + rest.join(QLatin1Char(' '));
}

} // namespace

QString displayDate(const QString& stored, const QLocale& locale) {
    const QString s = stored.trimmed();
    if (s.size() != 8 || !allDigits(s)) return stored;
    const QDate date = QDate::fromString(s, QStringLiteral("yyyyMMdd"));
    // Eight digits may still be no date: "20240230" is shown as stored.
    return date.isValid() ? locale.toString(date, QLocale::ShortFormat) : stored;
}

QString displayTime(const QString& stored) {
    const QString s = stored.trimmed();
    // hh, hhmm or hhmmss, optionally with a fraction of a second.
    static const QRegularExpression tm(QStringLiteral("^(\\d\\d)(\\d\\d)?(\\d\\d)?(\\.\\d{1,6})?$"));
    const QRegularExpressionMatch m = tm.match(s);
    // "09" gives "09:00" and "143015.5" gives "14:30"; seconds are checked but not shown. "930"
    // has an odd digit count and stays as it is.
    if (!m.hasMatch()) return stored;
    const int hour = m.captured(1).toInt();
    const int minute = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    const int second = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    // QTime knows no second 60, so it is checked as 59: "235960" shows "23:59", while "2460" fails
    // on the hour and is returned unchanged.
    if (!QTime::isValid(hour, minute, second == 60 ? 59 : second)) return stored; // TM allows a leap second
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

QString displayPersonName(const QString& stored) {
    if (!stored.contains(QLatin1Char('^')) && !stored.contains(QLatin1Char('='))) return stored.trimmed();
    QStringList groups;
    // "=" separates the alphabetic, ideographic and phonetic forms of a DICOM name. Empty groups
    // vanish: "A^B==C^D" gives "A, B = C, D".
    for (const QString& group : stored.split(QLatin1Char('='))) {
        const QString shown = personNameGroup(group);
        if (!shown.isEmpty()) groups.append(shown);
    }
    return groups.join(QStringLiteral(" = "));
}

QString displayFetchTime(const QString& stored, const QLocale& locale) {
    const QString s = stored.trimmed();
    // Empty and "0" are both shown as a blank cell, before the length check would return the "0"
    // as stored.
    if (s.isEmpty() || s == QLatin1String("0")) return QString();
    if (s.size() != 14 || !allDigits(s)) return stored;
    const QDateTime at = QDateTime::fromString(s, QStringLiteral("yyyyMMddHHmmss"));
    if (!at.isValid()) return stored;
    return locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           at.time().toString(QStringLiteral("HH:mm:ss"));
}

QString gridDisplayText(GridValueKind kind, const QString& stored, const QLocale& locale) {
    switch (kind) {
    case GridValueKind::Text:
        return stored;
    case GridValueKind::Date:
        return displayDate(stored, locale);
    case GridValueKind::Time:
        return displayTime(stored);
    case GridValueKind::PersonName:
        return displayPersonName(stored);
    case GridValueKind::FetchCount:
        return stored.trimmed() == QLatin1String("0") ? QString() : stored;
    case GridValueKind::FetchTime:
        return displayFetchTime(stored, locale);
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new kind is not handled.
    return stored;
}

} // namespace orv
