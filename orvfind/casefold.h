#pragma once
// Letters compared without regard to case, in every script a query or an entry may be written in
// (the SCP reads Latin-1 to Latin-5, Greek, Cyrillic, UTF-8 and GB18030): Ü ü, Ł ł, Σ σ ς, Д д.
// SQLite's NOCASE and LIKE fold the letters A-Z only; a key matched without case becomes a GLOB
// pattern in which each letter is the class of its case variants ("MÜLLER*" is
// "[Mm][Üü][Ll][Ll][Ee][Rr]*"), with LIKE patterns over its beginning beside it, so that the index
// on the column (COLLATE NOCASE) still narrows the rows. Plain SQL, no function of our own: the
// SCP and the REST API run it on any connection to the database, ODBC's too.
#include <QList>
#include <QString>
#include <QStringList>

namespace orv {

// The characters that match `c` without regard to case, `c` first; just `c` for a character without
// case. Unicode's simple case mappings and folding, with every letter they join in one class: Σ σ ς,
// K k and the Kelvin sign, ß ẞ, and the Turkish dotted and dotless i with I and i (İ ı).
QList<char32_t> caseVariants(char32_t c);

// A key's value as SQL patterns that match it without regard to case.
struct CaseBlindPattern {
    // Some letter of the value has a case variant outside A-Z; otherwise NOCASE and LIKE serve,
    // and the patterns below are empty.
    bool needed = false;
    // GLOB: each letter as the class of its variants, "*" and "?" as wildcards (or, for a literal
    // value, as themselves).
    QString glob;
    // LIKE patterns (escape "\") of the value's beginning up to its first wildcard, each followed by
    // "%": one per spelling of the variants outside A-Z (LIKE folds A-Z itself), the beginning cut
    // short where there would be more than kMaxLikePrefixes. A row the GLOB matches matches one of
    // them. Empty when the value begins with a wildcard.
    QStringList likePrefixes;
};
inline constexpr int kMaxLikePrefixes = 16;

// `literal`: "*" and "?" are characters of the value, not wildcards (a value a query converter set).
CaseBlindPattern caseBlindPattern(const QString& value, bool literal);

} // namespace orv
