// Which letters a name matched without case takes one for the other, and the patterns made of a
// query value; the matching tests run the patterns against a database.
#include "common/testing/qtprint.h"
#include "orvfind/casefold.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

QString text(const QList<char32_t>& chars) {
    QString out;
    for (const char32_t c : chars)
        out += QString::fromUcs4(&c, 1);
    return out;
}

QString sorted(QString s) {
    QList<uint> chars = s.toUcs4();
    std::sort(chars.begin(), chars.end());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), chars.size());
}

// A GLOB pattern with the characters of each class in order.
QString classesSorted(const QString& glob) {
    QString out;
    for (qsizetype i = 0; i < glob.size(); ++i) {
        const qsizetype close = glob[i] == u'[' ? glob.indexOf(u']', i + 2) : -1;
        if (close < 0) {
            out += glob[i];
            continue;
        }
        out += u'[' + sorted(glob.mid(i + 1, close - i - 1)) + u']';
        i = close;
    }
    return out;
}

TEST(CaseVariants, EveryLetterOfTheAcceptedScriptsHasItsOtherCases) {
    struct Case {
        const char* script;
        const char* letter;
        const char* variants; // the letter's class, in any order
    };
    const Case cases[] = {
        {"ASCII", "a", "Aa"},
        {"Latin-1", "Ü", "Üü"},
        {"Latin-1", "ç", "Çç"},
        {"Latin-1 small letter whose capital is outside it", "ÿ", "ÿŸ"},
        {"Latin-1 micro sign, a Greek mu", "µ", "µΜμ"},
        {"Latin Extended", "Ł", "Łł"},
        {"Latin Extended", "ő", "Őő"},
        {"Latin Extended, Turkish", "İ", "Iiİı"},
        {"Latin Extended, Turkish", "ı", "Iiİı"},
        {"ASCII i with the Turkish ones", "I", "Iiİı"},
        {"sharp s and its capital", "ß", "ßẞ"},
        {"long s", "s", "Ssſ"},
        {"Kelvin sign", "\u212A", "Kk\u212A"},
        {"Latin Extended titlecase digraph", "ǅ", "Ǆǅǆ"},
        {"Greek sigma with the final one", "Σ", "Σσς"},
        {"Greek with tonos", "ά", "Άά"},
        {"Cyrillic, with the long-legged de", "Д", "Дд\u1C81"},
        {"Cyrillic", "ё", "Ёё"},
        {"Cyrillic Ukrainian", "Ї", "Її"},
        {"Armenian", "Ա", "Աա"},
        {"beyond the BMP: Deseret", "𐐀", "𐐀𐐨"},
        {"digit", "5", "5"},
        {"name separator", "^", "^"},
        {"CJK", "山", "山"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.letter);
        const QList<uint> letter = QString::fromUtf8(c.letter).toUcs4();
        ASSERT_EQ(letter.size(), 1);
        const QList<char32_t> variants = caseVariants(letter[0]);
        EXPECT_EQ(variants.value(0), letter[0]) << "the letter itself first";
        EXPECT_EQ(sorted(text(variants)), sorted(QString::fromUtf8(c.variants)));
    }
}

TEST(CaseBlindPattern, AValueBecomesAGlobOfClassesAndTheLikesOfItsBeginning) {
    struct Case {
        const char* name;
        const char* value;
        bool literal;
        bool needed;
        const char* glob;
        QStringList likes;
    };
    const Case cases[] = {
        {"letters whose cases are all in A-Z need nothing", "DOE^JOHN*", false, false, "", {}},
        {"an umlaut", "MÜLLER*", false, true, "[Mm][Üü][Ll][Ll][Ee][Rr]*", {"MÜLLER%", "MüLLER%"}},
        {"both spellings of the first letter", "çel", false, true, "[Çç][Ee][Ll]", {"çel%", "Çel%"}},
        {"an ASCII letter with variants outside A-Z",
         "ik",
         false,
         true,
         "[Iiİı][Kk\u212A]",
         {"ik%", "i\u212A%", "İk%", "İ\u212A%", "ık%", "ı\u212A%"}},
        {"the LIKE wildcards and the GLOB class bracket stand for themselves",
         "Ü%_[",
         false,
         true,
         "[Üü]%_[[]",
         {"Ü\\%\\_[%", "ü\\%\\_[%"}},
        {"a leading wildcard narrows nothing", "*пёр", false, true, "*[Пп][Ёё][Рр]", {}},
        {"a question mark ends the beginning", "Ж?Ж", false, true, "[Жж]?[Жж]", {"Ж%", "ж%"}},
        {"a literal value's wildcards are characters", "Ü*?", true, true, "[Üü][*][?]", {"Ü*?%", "ü*?%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseBlindPattern p = caseBlindPattern(QString::fromUtf8(c.value), c.literal);
        EXPECT_EQ(p.needed, c.needed);
        if (!c.needed) continue;
        // The classes' order is the table's: compare each class as a set.
        const QString glob = QString::fromUtf8(c.glob);
        ASSERT_EQ(p.glob.size(), glob.size()) << p.glob.toStdString();
        EXPECT_EQ(classesSorted(p.glob), classesSorted(glob)) << p.glob.toStdString();
        QStringList likes = p.likePrefixes, expected = c.likes;
        likes.sort();
        expected.sort();
        EXPECT_EQ(likes, expected);
    }
}

// A beginning of many letters with variants outside A-Z is cut short rather than spelt every way.
TEST(CaseBlindPattern, TheBeginningIsSpeltAtMostSixteenWays) {
    const CaseBlindPattern p = caseBlindPattern(QStringLiteral("KRISTINA^SKIS"), false);
    ASSERT_TRUE(p.needed);
    EXPECT_LE(p.likePrefixes.size(), kMaxLikePrefixes);
    EXPECT_EQ(p.likePrefixes.size(), 12); // K (2) R I (3) S (2) T, then I would make 36
    for (const QString& like : p.likePrefixes)
        EXPECT_EQ(like.size(), 6) << like.toStdString(); // five letters and "%"
}

} // namespace
