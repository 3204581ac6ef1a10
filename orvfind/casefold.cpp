#include "orvfind/casefold.h"

#include <QChar>
#include <QHash>

#include <iterator>

namespace orv {

namespace {

// Characters with case lie below this (the last are Adlam's, U+1E900 to U+1E943).
constexpr char32_t kCaseEnd = 0x1F000;

// One representative per class: upper, then lower, then Unicode's simple case folding takes a
// letter to the one its class shares. Upper first joins what only the upper case has in common (ı
// and I, ς and σ, ſ and s), lower what only the lower case has (İ and i: the Turkish dotted and
// dotless i are one class with I and i, so a modality that types ILKER finds İLKER as the RIS spelt
// it), folding last what folding alone maps (the Kelvin sign and k).
char32_t classKey(char32_t c) {
    // Qt gives the capital dotted I only its full lower case (i and a combining dot above), not the
    // simple one, i.
    if (c == U'\u0130') return U'i';
    return QChar::toCaseFolded(QChar::toLower(QChar::toUpper(c)));
}

using Classes = QHash<char32_t, QList<char32_t>>;

// Every class of more than one character, by its key. Made once per process (a few milliseconds):
// the SCP's listening process makes it before it forks the associations.
const Classes& classes() {
    static const Classes made = [] {
        Classes all;
        for (char32_t c = 0; c < kCaseEnd; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue; // surrogates are no characters
            const char32_t key = classKey(c);
            if (key != c || QChar::toUpper(c) != c || QChar::toLower(c) != c) all[key].append(c);
        }
        for (auto it = all.begin(); it != all.end();) {
            if (!it->contains(it.key())) it->append(it.key());
            it = it->size() > 1 ? std::next(it) : all.erase(it);
        }
        return all;
    }();
    return made;
}

bool isAscii(char32_t c) {
    return c < 0x80;
}

void appendUcs4(QString& out, char32_t c) {
    out += QString::fromUcs4(&c, 1);
}

// A character of the value in a GLOB pattern: "[" and, in a literal value, "*" and "?" stand for
// themselves only inside a class.
QString globCharacter(char32_t c, bool literal) {
    if (c == U'[' || (literal && (c == U'*' || c == U'?'))) return QStringLiteral("[%1]").arg(QChar(c));
    QString out;
    appendUcs4(out, c);
    return out;
}

// A character of the value in a LIKE pattern with "\" as its escape.
QString likeCharacter(char32_t c) {
    QString out;
    if (c == U'%' || c == U'_' || c == U'\\') out += QLatin1Char('\\');
    appendUcs4(out, c);
    return out;
}

} // namespace

QList<char32_t> caseVariants(char32_t c) {
    const Classes& all = classes();
    const auto it = all.constFind(classKey(c));
    if (it == all.cend()) return {c};
    QList<char32_t> out{c};
    for (const char32_t v : *it)
        if (v != c) out.append(v);
    return out;
}

CaseBlindPattern caseBlindPattern(const QString& value, bool literal) {
    CaseBlindPattern out;
    const QList<uint> chars = value.toUcs4();
    // Which letters need more than LIKE's folding of A-Z.
    for (const uint c : chars) {
        const QList<char32_t> variants = caseVariants(c);
        for (const char32_t v : variants)
            if (variants.size() > 1 && !isAscii(v)) out.needed = true;
    }
    if (!out.needed) return out;

    for (const uint c : chars) {
        const bool wildcard = !literal && (c == U'*' || c == U'?');
        const QList<char32_t> variants = wildcard ? QList<char32_t>{c} : caseVariants(c);
        if (variants.size() == 1) {
            out.glob += wildcard ? QString(QChar(c)) : globCharacter(c, literal);
            continue;
        }
        out.glob += QLatin1Char('[');
        for (const char32_t v : variants)
            appendUcs4(out.glob, v);
        out.glob += QLatin1Char(']');
    }

    // The beginning, spelt every way its variants outside A-Z allow.
    QStringList prefixes{QString()};
    for (const uint c : chars) {
        if (!literal && (c == U'*' || c == U'?')) break;
        QList<char32_t> spellings;
        bool ascii = false;
        for (const char32_t v : caseVariants(c)) {
            if (isAscii(v)) {
                if (ascii) continue; // LIKE takes the other case of A-Z itself
                ascii = true;
            }
            spellings.append(v);
        }
        if (prefixes.size() * spellings.size() > kMaxLikePrefixes) break;
        QStringList longer;
        for (const QString& p : std::as_const(prefixes))
            for (const char32_t s : spellings)
                longer << p + likeCharacter(s);
        prefixes = longer;
    }
    if (prefixes.value(0).isEmpty()) return out;
    for (const QString& p : std::as_const(prefixes))
        out.likePrefixes << p + QLatin1Char('%');
    return out;
}

} // namespace orv
