/*
 * Reduces texts to a plain form in which the filter can compare them by simple containment. Both
 * sides must pass through the same fold, as the two filter functions see to; the name fold builds
 * on the general one and then evens out separators.
 */
#include "worklistdb/searchfold.h"

namespace orv {

namespace {

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// Letters with no decomposition to a base letter, as people write them without the mark.
const char* spelledOut(char16_t c) {
    // Capitals may give small letters here, since the result is case folded afterwards anyway.
    switch (c) {
    case u'ß':
    case u'ẞ':
        return "ss";
    case u'æ':
    case u'Æ':
        return "ae";
    case u'œ':
    case u'Œ':
        return "oe";
    case u'ø':
    case u'Ø':
        return "o";
    case u'ł':
    case u'Ł':
        return "l";
    case u'đ':
    case u'Đ':
    case u'ð':
    case u'Ð':
        return "d";
    case u'þ':
    case u'Þ':
        return "th";
    case u'ı':
        return "i";
    default:
        return nullptr;
    }
}

} // namespace

QString searchFold(const QString& text) {
    // A shortcut with the same result: ASCII has no marks to drop, and its case folding is plain
    // lower case.
    if (isAscii(text)) return text.toLower();
    // Decomposition splits "é" into "e" and a combining accent, which the loop then skips.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            break;
        }
        if (const char* spelled = spelledOut(c.unicode()))
            out += QLatin1String(spelled);
        else
            out += c;
    }
    return out.toCaseFolded();
}

QString searchFoldName(const QString& text) {
    QString folded = searchFold(text);
    for (QChar& c : folded)
        if (c == QLatin1Char('^') || c == QLatin1Char('=') || c == QLatin1Char(',')) c = QLatin1Char(' ');
    // "COOK^MARY" and "COOK, MARY" both end as "cook mary"; without this the second would keep two
    // blanks.
    return folded.simplified();
}

// An empty search text is contained in every value.
bool filterContains(const QString& value, const QString& text) {
    return searchFold(value).contains(searchFold(text));
}

bool filterNameContains(const QString& value, const QString& text) {
    return searchFoldName(value).contains(searchFoldName(text));
}

} // namespace orv
