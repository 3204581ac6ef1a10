/*
 * Table-driven checks of how a worklist grid turns stored values and field names into what people
 * read. Each row pairs a stored text and its kind with the text expected on screen, and the locale
 * is passed in, so the results do not depend on the machine's settings. A date, time or fetch time
 * that does not parse is expected back unchanged. The last test covers the lookup from field name
 * to title and kind, the same kind that selects the formatting in the first test.
 */
#include "worklistdb/griddisplay.h"
#include "worklistdb/gridquery.h"

#include <gtest/gtest.h>

using namespace orv;

namespace {

// Both texts are UTF-8, since one name case holds Japanese characters; toStdString gives UTF-8
// again, so the comparison is byte for byte.
struct DisplayCase {
    GridValueKind kind;
    const char* stored;
    const char* shown;
};

TEST(GridDisplay, ShowsDatesTimesNamesAndFetchColumnsAsPeopleReadThem) {
    using K = GridValueKind;
    // Cases that look alike differ by kind: "0" stays "0" as Text but becomes empty as a fetch
    // count or fetch time.
    const DisplayCase cases[] = {
        {K::Text, "NOVAK^PETR", "NOVAK^PETR"},
        {K::Text, "0", "0"},
        // DA: the locale's short date; anything else as stored.
        {K::Date, "19951224", "12/24/95"},
        {K::Date, "20240229", "2/29/24"},
        {K::Date, "20230229", "20230229"}, // no such day
        {K::Date, "1995122", "1995122"},
        {K::Date, "1995-12-24", "1995-12-24"},
        {K::Date, "", ""},
        // TM: hours and minutes.
        {K::Time, "093000", "09:30"},
        {K::Time, "0930", "09:30"},
        {K::Time, "09", "09:00"},
        {K::Time, "235959.123456", "23:59"},
        {K::Time, "0900 ", "09:00"},
        {K::Time, "2500", "2500"},
        {K::Time, "9:30", "9:30"},
        {K::Time, "", ""},
        // PN: family name, comma, the other components in their order.
        {K::PersonName, "NOVAK^PETR", "NOVAK, PETR"},
        {K::PersonName, "NOVAK^PETR^JAN^MUDr.^Jr.", "NOVAK, PETR JAN MUDr. Jr."},
        {K::PersonName, "NOVAK^PETR^^MUDr.", "NOVAK, PETR MUDr."},
        {K::PersonName, "NOVAK", "NOVAK"},
        {K::PersonName, "NOVAK^", "NOVAK"},
        {K::PersonName, "^PETR", "PETR"},
        {K::PersonName, "Yamada^Tarou=山田^太郎", "Yamada, Tarou = 山田, 太郎"},
        {K::PersonName, "O\"HARA^KIM", "O\"HARA, KIM"},
        {K::PersonName, "", ""},
        // The SCP's fetch statistics: 0 means never fetched and shows nothing.
        {K::FetchCount, "0", ""},
        {K::FetchCount, "", ""},
        {K::FetchCount, "3", "3"},
        {K::FetchTime, "0", ""},
        {K::FetchTime, "", ""},
        {K::FetchTime, "20261215045834", "12/15/26 04:58:34"},
        {K::FetchTime, "20261315045834", "20261315045834"},
        {K::FetchTime, "2026121504583", "2026121504583"},
    };
    // Fixed so that the short date is month first with a two-digit year: 19951224 gives 12/24/95.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // EXPECT lets the remaining rows run after a mismatch; the kind's number and the stored text
    // identify the row that failed.
    for (const DisplayCase& c : cases)
        EXPECT_EQ(gridDisplayText(c.kind, QString::fromUtf8(c.stored), locale).toStdString(), c.shown)
            << int(c.kind) << " " << c.stored;
}

// Day first with dots here, so order and separators must come from the locale argument and not
// from a fixed pattern.
TEST(GridDisplay, TheShortDateFollowsTheLocale) {
    EXPECT_EQ(displayDate("19951224", QLocale(QLocale::German, QLocale::Germany)), "24.12.95");
    EXPECT_EQ(displayDate("19951224", QLocale(QLocale::Czech, QLocale::CzechRepublic)), "24.12.95");
}

TEST(GridDisplay, TheCaptionTableNamesTheKindOfEachColumn) {
    struct Case {
        const char* field;
        const char* title;
        GridValueKind kind;
    };
    using K = GridValueKind;
    // The lookup is case-sensitive and takes whole names: lastfetch falls back to its own name and
    // plain text, and LastFetchAE is not taken for LastFetch.
    const Case cases[] = {
        {"PatientNam", "Patient Name", K::PersonName},
        {"ReferringP", "Referring Physician", K::PersonName},
        {"ReqPhysici", "Req Physician", K::PersonName},
        {"PerfPhysic", "Perf Physician", K::PersonName},
        {"PatientBir", "Patient Birthdate", K::Date},
        {"StartDate", "Start Date", K::Date},
        {"StartTime", "Start Time", K::Time},
        {"PatientID", "Patient ID", K::Text},
        {"FetchCount", "Fetched", K::FetchCount},
        {"FirstFetch", "First fetched", K::FetchTime},
        {"LastFetch", "Last fetched", K::FetchTime},
        {"LastFetchAE", "Fetched by", K::Text},
        {"lastfetch", "lastfetch", K::Text},
    };
    for (const Case& c : cases) {
        const GridColumnLook look = gridNames(QString::fromLatin1(c.field));
        EXPECT_EQ(look.title.toStdString(), c.title) << c.field;
        EXPECT_EQ(look.kind, c.kind) << c.field;
        EXPECT_TRUE(look.visible) << c.field;
    }
}

} // namespace
