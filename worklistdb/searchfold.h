#pragma once
// How the grid's filter compares texts: without regard to letter case and accents, for every
// letter (Müller, MÜLLER and MULLER are one; so are novák and NOVÁK), and person names in the form
// they are stored ("COOK^MARY") and in the form the grid shows them ("COOK, MARY") alike.
#include <QString>

namespace orv {

// The text with every letter in its base form and lower case: accents and other combining marks
// dropped after compatibility decomposition (so "ﬁ" reads "fi" and half-width kana full-width),
// and the Latin letters that decompose to no base letter spelt out (ß ss, æ ae, œ oe, ø o, ł l,
// đ and ð d, þ th, ı i).
QString searchFold(const QString& text);
// A person name as the filter compares it: searchFold, with the separators of its components
// ("^") and groups ("=") and the comma of its shown form read as blanks, runs of blanks as one,
// no blank at either end.
QString searchFoldName(const QString& text);

// Whether `value` contains `text`, compared as searchFold (or searchFoldName) reads them.
bool filterContains(const QString& value, const QString& text);
bool filterNameContains(const QString& value, const QString& text);

} // namespace orv
