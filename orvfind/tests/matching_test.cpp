// Worklist matching against a real database file with the default table layout, through the same
// ODBC source and the same SQL as the running SCP.
#include "dicom/worklistschema.h"
#include "orvfind/matching.h"
#include "orvfind/scpsettings.h"
#include "orvfind/worklistsource.h"
#include "worklistfixture.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

using namespace orv;
using orv::test::Row;

namespace {

// Every row carries the columns the cases look at; "" is an empty stored value, a missing column
// is NULL. Row 3 and row 6 have an empty or missing scheduled station AE, birth date, date or time.
QList<Row> fixtureRows() {
    // The pointers are passed on untouched, so nullptr and "" stay different up to the map: row 6
    // gives nullptr for its birth date and modality and "" for its date and time.
    auto row = [](const char* id, const char* name, const char* pid, const char* birth, const char* modality,
                  const char* ae, const char* date, const char* time, const char* uid, const char* acc) {
        Row r;
        // Column names are plain ASCII, but values are read as UTF-8 because names such as
        // Müller^Hans are spelled out in the source. A null pointer adds no map entry.
        auto put = [&r](const char* col, const char* v) {
            if (v) r[QString::fromLatin1(col)] = QString::fromUtf8(v);
        };
        put("WLID", id);
        put("PatientNam", name);
        put("PatientID", pid);
        put("PatientBir", birth);
        put("Modality", modality);
        put("ScheduledA", ae);
        put("StartDate", date);
        put("StartTime", time);
        put("StudyInsta", uid);
        put("AccessionN", acc);
        return r;
    };
    // Several values tell literal from wildcard matching. AB4 would answer A_* if the underscore
    // stood for any character, as in SQL LIKE, and P[7] would be missed by P[7* if the bracket
    // opened a class, as in GLOB. The empty birth date of row 3 sorts as text below every date, so
    // the open range -19800202 would take it in if empty values were not kept out. A new or
    // changed row shifts the expected sets of many cases below.
    return {
        row("1", "DOE^JOHN", "P1", "19700101", "CT", "STATION1", "20261210", "080000", "1.2.3.1", "A1"),
        row("2", "doe^jane", "P2", "19800202", "MR", "STATION2", "20261210", "170030", "1.2.3.2", "A2"),
        row("3", "Müller^Hans", "P3", "", "CT", "", "20261211", "093000", "1.2.3.3", "A3"),
        row("4", "MÜLLER^Eva", "P4", "19900303", "US", "STATION1", "20261212", "120000", "1.2.3.4", "A_4"),
        row("5", "Smith%^Bob", "P5", "20000101", "CT", "STATION3", "20261213", "235959", "1.2.3.5", "AB4"),
        row("6", "", "P6", nullptr, nullptr, "STATION2", "", "", "1.2.3.6", "A6"),
        row("7", "O'Brien^Pat", "P[7]", "19600606", "MR", "STATION1", "20261209", "070000", "1.2.3.7", "A7"),
    };
}

QueryKey key(quint16 g, quint16 e, const char* vr, const QString& value) {
    return {g, e, QString::fromLatin1(vr), value, false};
}

// A query written as "gggg,eeee=value" for top-level keys and "seq:gggg,eeee=value" for keys in
// the item of the Scheduled Procedure Step Sequence.
WorklistQuery parse(const QStringList& specs) {
    // The short notation carries no VR, so it is looked up here. A tag that is not listed gets an
    // empty VR, so a case with a new tag needs an entry first. The lookup compares text: 0020,000D
    // has to be written with the same capital D in the specs.
    static const QMap<QString, const char*> vrs = {
        {"0010,0010", "PN"}, {"0010,0020", "LO"}, {"0010,0030", "DA"}, {"0008,0060", "CS"},
        {"0040,0001", "AE"}, {"0040,0002", "DA"}, {"0040,0003", "TM"}, {"0020,000D", "UI"},
        {"0008,0050", "SH"}, {"0008,1030", "LO"}, {"0040,0009", "SH"},
    };
    WorklistQuery q;
    for (const QString& spec : specs) {
        QString s = spec;
        const bool inSeq = s.startsWith(QLatin1String("seq:"));
        if (inSeq) s = s.mid(4);
        // The tag ends at the first equals sign and the value is all that follows, later equals
        // signs included: "0010,0010=x' OR '1'='1" gives the value x' OR '1'='1. A spec without an
        // equals sign, such as "0010,0020", gives an empty value, which asks for the key without
        // restricting it.
        const QString tag = s.section(QLatin1Char('='), 0, 0);
        const QString value = s.section(QLatin1Char('='), 1);
        // For "0040,0002" the group is the first four characters, 0x0040, and the element is the
        // four after the comma, 0x0002. Text that is no hexadecimal number becomes 0 without an
        // error, so a mistyped tag shows only in the result.
        const QueryKey k = key(tag.left(4).toUShort(nullptr, 16), tag.mid(5, 4).toUShort(nullptr, 16),
                               vrs.value(tag, ""), value);
        if (!inSeq) {
            q.keys << k;
            continue;
        }
        // The first "seq:" spec creates the sequence with one item; later ones add to that same
        // item, so all of them apply to one procedure step. A query without such specs has no
        // sequence at all, which the converter tests rely on.
        if (q.sequences.isEmpty()) q.sequences.append({0x0040, 0x0100, 1, {}, false});
        q.sequences[0].keys << k;
    }
    return q;
}

// Base of all tests that need a database. GoogleTest makes a new object for each test, so each one
// works on its own file and may write to it, drop tables or hold locks without disturbing the
// others. A derived class changes the stored rows by overriding rows().
class MatchingTest : public ::testing::Test {
protected:
    // The work is done here and not in a constructor, because rows() is virtual: during the base
    // constructor the call would still reach the rows of this class and not those of the derived
    // one. If the directory could not be made, the fatal assertion keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_ = dir_.filePath(QStringLiteral("worklist.db"));
        def_ = test::createServedWorklist(dir_.path(), db_, rows());
        // As the SCP reads a data source whose driver is SQLite's; the ODBC source is compared below.
        source_ = openSqliteWorklistSource(db_);
    }

    virtual QList<Row> rows() const { return fixtureRows(); }

    // Builds the statement anew at each call, so a change to the query or to def_ between two
    // calls takes effect. The result is a set, so the order of the rows plays no part in
    // comparisons. An invalid query throws QueryError from the builder before anything is read.
    QSet<QString> ids(const WorklistQuery& q) {
        return test::streamedWlids(*source_, buildWorklistQuery(def_, q));
    }

    // Members are destroyed in reverse order: source_ closes the database first and dir_ removes
    // the directory last. Moving dir_ below source_ would delete the file while the connection is
    // still open.
    QTemporaryDir dir_;
    QString db_;
    Definition def_;
    std::unique_ptr<WorklistSource> source_;
};

// One row of a table: the query in the notation of parse() and the WLIDs it must find, no more and
// no fewer. An empty query list stands for a query without keys.
struct MatchCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    QStringList query;
    QStringList expected;
};

// A date range and a time range together form one span, not two separate conditions. With
// 20261210-20261211 and 1200-0930 the span runs from 10 December 12:00 to 11 December 09:30: row 2
// (10 December, 17:00:30) and row 3 (11 December, 09:30:00) are in, row 1 (10 December, 08:00) is
// too early. Taken alone, 1200-0930 would hold no time at all. An upper bound given to the minute
// reaches to its end, so 2300-2359 finds row 5 at 23:59:59. Row 3 has no station and therefore
// turns up under every station asked for.
const MatchCase kMatchCases[] = {
    {"no_keys_match_every_row", {}, {"1", "2", "3", "4", "5", "6", "7"}},
    {"empty_and_star_values_are_universal_and_keep_empty_stored_values",
     {"0010,0010=", "0010,0020=*", "seq:0008,0060=**"},
     {"1", "2", "3", "4", "5", "6", "7"}},
    {"name_single_value", {"0010,0010=DOE^JOHN"}, {"1"}},
    {"name_single_value_ignores_ascii_case", {"0010,0010=doe^john"}, {"1"}},
    {"name_star_wildcard_ignores_case", {"0010,0010=DOE*"}, {"1", "2"}},
    {"name_question_mark_is_one_character", {"0010,0010=d?e^j*"}, {"1", "2"}},
    {"name_utf8_single_value", {"0010,0010=Müller^Hans"}, {"3"}},
    {"name_non_ascii_letters_fold_too", {"0010,0010=MÜLLER*"}, {"3", "4"}},
    {"name_ascii_letters_fold_next_to_non_ascii", {"0010,0010=müller^hans"}, {"3"}},
    {"name_percent_is_no_wildcard", {"0010,0010=Smith%*"}, {"5"}},
    {"name_underscore_is_no_wildcard", {"0010,0010=Smit_*"}, {}},
    {"name_with_apostrophe", {"0010,0010=O'Brien^Pat"}, {"7"}},
    {"id_single_value_keeps_case", {"0010,0020=p1"}, {}},
    {"id_with_bracket_single_value", {"0010,0020=P[7]"}, {"7"}},
    {"id_bracket_is_no_glob_class", {"0010,0020=P[7*"}, {"7"}},
    {"id_question_mark", {"0010,0020=P?"}, {"1", "2", "3", "4", "5", "6"}},
    {"accession_underscore_is_literal_in_wildcards", {"0008,0050=A_*"}, {"4"}},
    {"birth_date_single_value", {"0010,0030=19700101"}, {"1"}},
    {"birth_date_closed_range", {"0010,0030=19700101-19851231"}, {"1", "2"}},
    {"birth_date_open_start_skips_empty_values", {"0010,0030=-19800202"}, {"1", "2", "7"}},
    {"birth_date_open_end", {"0010,0030=19850101-"}, {"4", "5"}},
    {"birth_date_old_dotted_form", {"0010,0030=1970.01.01"}, {"1"}},
    {"sequence_modality", {"seq:0008,0060=CT"}, {"1", "3", "5"}},
    {"sequence_modality_skips_null", {"seq:0008,0060=*T"}, {"1", "3", "5"}},
    {"start_date_single", {"seq:0040,0002=20261210"}, {"1", "2"}},
    {"start_date_range", {"seq:0040,0002=20261210-20261211"}, {"1", "2", "3"}},
    {"start_date_open_start_skips_empty", {"seq:0040,0002=-20261231"}, {"1", "2", "3", "4", "5", "7"}},
    {"combined_date_time_range", {"seq:0040,0002=20261210-20261211", "seq:0040,0003=1200-0930"}, {"2", "3"}},
    {"combined_open_end", {"seq:0040,0002=20261212-", "seq:0040,0003=1300-"}, {"5"}},
    {"combined_open_start", {"seq:0040,0002=-20261210", "seq:0040,0003=-0800"}, {"1", "7"}},
    {"date_single_with_time_range_is_one_day_window",
     {"seq:0040,0002=20261210", "seq:0040,0003=0900-2359"},
     {"2"}},
    {"time_range_alone", {"seq:0040,0003=0800-0930"}, {"1", "3"}},
    {"time_upper_bound_takes_the_whole_minute", {"seq:0040,0003=2300-2359"}, {"5"}},
    {"time_single_value_takes_its_minute", {"seq:0040,0003=1200"}, {"4"}},
    {"time_old_colon_form", {"seq:0040,0003=12:00"}, {"4"}},
    {"station_ae_takes_rows_without_station", {"seq:0040,0001=STATION1"}, {"1", "3", "4", "7"}},
    {"station_ae_wildcard_takes_rows_without_station", {"seq:0040,0001=*3"}, {"3", "5"}},
    {"uid_single", {"0020,000D=1.2.3.2"}, {"2"}},
    {"uid_list", {"0020,000D=1.2.3.1\\1.2.3.4\\9.9"}, {"1", "4"}},
    {"several_keys_all_must_match",
     {"0010,0010=*", "seq:0008,0060=CT", "seq:0040,0001=STATION1"},
     {"1", "3"}},
    {"key_the_table_lacks_is_no_condition", {"0008,1030=anything"}, {"1", "2", "3", "4", "5", "6", "7"}},
    {"sequence_key_given_at_top_level_still_matches", {"0008,0060=MR"}, {"2", "7"}},
};

// Joins the database fixture with the case parameter, so SetUp runs for each case and a failing
// case leaves nothing behind for the next.
class MatchTable : public MatchingTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MatchTable, QueryFindsExactlyTheExpectedRows) {
    const MatchCase& c = GetParam();
    const QSet<QString> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(ids(parse(c.query)), expected) << c.query.join(QLatin1Char(' ')).toStdString();
}

// Gives the tests readable names in place of running numbers. It works for each case struct that
// has a member called name.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

// The full test name is made of these parts, for example
// Worklist/MatchTable.QueryFindsExactlyTheExpectedRows/uid_list, which is what a test filter has
// to match.
INSTANTIATE_TEST_SUITE_P(Worklist, MatchTable, ::testing::ValuesIn(kMatchCases), caseName<MatchCase>);

// Stored values as other writers leave them: times to the minute (the intake's HL7 "1200"), with
// fractions or colons, dates followed by a time, several values in one field.
QList<Row> storedFormRows() {
    // Fills only six columns, so the modality, the study UID and the others stay NULL in these
    // rows. The double backslash in the literals below is one backslash in the stored value, the
    // separator between several values of a DICOM field.
    auto row = [](const char* id, const char* pid, const char* ae, const char* date, const char* time,
                  const char* name) {
        return Row{{"WLID", id},        {"PatientID", pid},  {"ScheduledA", ae},
                   {"StartDate", date}, {"StartTime", time}, {"PatientNam", QString::fromUtf8(name)}};
    };
    return {
        row("s1", "Q1", "CC56\\NN77", "20261214", "1200", "TANAKA^KEN"),
        row("s2", "Q2", "STATION1", "20261215", "0000", "LEE^ANN"),
        row("s3", "Q3", "STATION1", "20261216", "083000.000000", "KIM^MIN"),
        row("s4", "Q4", "NN77", "20261214120000", "17:00", "ROE^RAY"),
        row("s5", "Q5\\Q9", "", "20261213", "235959.999", "DOE^JOHN\\SMITH^ANN"),
    };
}

// Only the rows differ; the base class's SetUp picks them up through the override and builds the
// table in the same way.
class StoredFormsTest : public MatchingTest {
protected:
    QList<Row> rows() const override { return storedFormRows(); }
};

// A stored 1200 counts as 12:00:00, so on 14 December the range 115900-120100 finds s1 but not s4
// at 17:00. The span from 14 December 12:00:00 to 15 December 00:00:00 takes s1, s4 and, exactly
// on its end, s2. An end of 235959 includes the fraction 235959.999 of s5, while a start of
// 235959.9995 lies above it. C*7 would fit the whole text CC56\NN77, but neither of its two
// values, so s1 is not found. The station of s5 is empty, which is why s5 appears in each station
// case.
const MatchCase kStoredFormCases[] = {
    {"hhmm_time_found_by_its_seconds", {"seq:0040,0003=120000"}, {"s1"}},
    {"hhmm_time_within_a_range", {"seq:0040,0003=120000-130000"}, {"s1"}},
    {"midnight_within_the_whole_day", {"seq:0040,0003=000000-235959"}, {"s1", "s2", "s3", "s4", "s5"}},
    {"fraction_found_by_its_seconds", {"seq:0040,0003=083000"}, {"s3"}},
    {"seconds_bound_takes_the_fraction", {"seq:0040,0003=-235959"}, {"s1", "s2", "s3", "s4", "s5"}},
    {"fraction_bound_compares_the_fraction", {"seq:0040,0003=235959.9995-"}, {}},
    {"colon_time_found_by_its_minute", {"seq:0040,0003=1700"}, {"s4"}},
    {"hhmm_time_within_a_date_time_range",
     {"seq:0040,0002=20261214-20261214", "seq:0040,0003=115900-120100"},
     {"s1"}},
    {"date_time_range_over_days_with_hhmm",
     {"seq:0040,0002=20261214-20261215", "seq:0040,0003=120000-000000"},
     {"s1", "s2", "s4"}},
    {"date_followed_by_a_time_found_by_its_day", {"seq:0040,0002=20261214"}, {"s1", "s4"}},
    {"date_followed_by_a_time_within_a_range", {"seq:0040,0002=20261213-20261214"}, {"s1", "s4", "s5"}},
    {"station_second_of_two_values", {"seq:0040,0001=NN77"}, {"s1", "s4", "s5"}},
    {"station_first_of_two_values", {"seq:0040,0001=CC56"}, {"s1", "s5"}},
    {"station_wildcard_within_one_value", {"seq:0040,0001=CC*"}, {"s1", "s5"}},
    {"wildcard_never_spans_two_values", {"seq:0040,0001=C*7"}, {"s5"}},
    {"patient_id_second_value", {"0010,0020=Q9"}, {"s5"}},
    {"patient_id_is_no_prefix", {"0010,0020=Q"}, {}},
    {"name_second_value_without_case", {"0010,0010=smith^ann"}, {"s5"}},
    {"name_wildcard_within_one_value", {"0010,0010=SMITH*"}, {"s5"}},
};

// The rows come from the fixture class and not from the case, so each set of rows needs a table
// class of its own.
class StoredFormTable : public StoredFormsTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(StoredFormTable, QueryFindsExactlyTheExpectedRows) {
    const MatchCase& c = GetParam();
    const QSet<QString> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(ids(parse(c.query)), expected) << c.query.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(StoredForms, StoredFormTable, ::testing::ValuesIn(kStoredFormCases),
                         caseName<MatchCase>);

// Names as RIS of many countries spell them: the letters of Latin-1, Latin Extended, Greek and
// Cyrillic in both cases, one name with two values, and a name without its accent.
QList<Row> caseRows() {
    auto row = [](const char* id, const char* name) {
        return Row{{"WLID", QString::fromLatin1(id)}, {"PatientNam", QString::fromUtf8(name)}};
    };
    return {
        row("f1", "Müller^Hans"),
        row("f2", "MÜLLER^EVA"),
        row("f3", "Muller^Hans"),
        row("f4", "Çelik^Ayşe"),
        row("f5", "ÇELİK^MEHMET"),
        row("f6", "Łukasiewicz^Jan"),
        row("f7", "ŁUKASIEWICZ^ANNA"),
        row("f8", "Παπαδόπουλος^Νίκος"),
        row("f9", "ΠΑΠΑΔΌΠΟΥΛΟΣ^ΓΙΆΝΝΗΣ"),
        row("f10", "Иванов^Пётр"),
        row("f11", "ИВАНОВА^ОЛЬГА"),
        row("f12", "STRAẞE^JÜRGEN"),
        row("f13", "Smith^Ann\\Śmigły^Edward"),
        row("f14", "SMITH^KIRSTEN"),
    };
}

// Serves both the table of name cases below and the test on the query plan, which needs the same
// spellings.
class CaseFoldingTest : public MatchingTest {
protected:
    QList<Row> rows() const override { return caseRows(); }
};

// Case is ignored, accents are not: MULLER* finds only f3, and the Greek query without tonos finds
// nothing. Both Turkish letters İ and ı count as i, so ÇELIK finds the stored ÇELİK and çelık
// finds Çelik. The final sigma ς and the capital Σ are one letter, which lets one query find f8
// and f9. иванов* finds f10 and f11, but иванов?^* asks for exactly one more letter before the
// caret and leaves only f11, ИВАНОВА. With two values in f13, a match on either is enough.
const MatchCase kCaseCases[] = {
    {"latin1_upper_query_finds_both_cases", {"0010,0010=MÜLLER*"}, {"f1", "f2"}},
    {"latin1_lower_query_single_value", {"0010,0010=müller^eva"}, {"f2"}},
    {"latin1_other_case_single_value", {"0010,0010=MÜLLER^HANS"}, {"f1"}},
    {"an_accent_is_no_case", {"0010,0010=MULLER*"}, {"f3"}},
    {"latin_extended_cedilla", {"0010,0010=çelik*"}, {"f4", "f5"}},
    {"turkish_dotted_capital_i_is_an_i", {"0010,0010=ÇELIK^MEHMET"}, {"f5"}},
    {"turkish_dotless_small_i_is_an_i", {"0010,0010=çelık^ayşe"}, {"f4"}},
    {"latin_extended_stroke", {"0010,0010=łukasiewicz*"}, {"f6", "f7"}},
    {"latin_extended_sharp_s", {"0010,0010=straße^jürgen"}, {"f12"}},
    {"greek_final_sigma_and_capital_sigma", {"0010,0010=ΠΑΠΑΔΌΠΟΥΛΟΣ*"}, {"f8", "f9"}},
    {"greek_lower_query", {"0010,0010=παπαδόπουλος^νίκος"}, {"f8"}},
    {"greek_tonos_is_no_case", {"0010,0010=ΠΑΠΑΔΟΠΟΥΛΟΣ*"}, {}},
    {"cyrillic_lower_query", {"0010,0010=иванов*"}, {"f10", "f11"}},
    {"cyrillic_yo_single_value", {"0010,0010=ИВАНОВ^ПЁТР"}, {"f10"}},
    {"cyrillic_question_mark_is_one_letter", {"0010,0010=иванов?^*"}, {"f11"}},
    {"leading_wildcard", {"0010,0010=*пётр"}, {"f10"}},
    {"second_of_two_values", {"0010,0010=śmigły^edward"}, {"f13"}},
    {"wildcard_within_the_second_value", {"0010,0010=ŚMIG*"}, {"f13"}},
    {"ascii_query_with_letters_of_wider_classes", {"0010,0010=smith^*"}, {"f13", "f14"}},
    {"long_beginning_of_many_spellings", {"0010,0010=smith^kirsten"}, {"f14"}},
};

class CaseFoldingTable : public CaseFoldingTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(CaseFoldingTable, NamesMatchWithoutRegardToCaseInEveryScript) {
    const MatchCase& c = GetParam();
    const QSet<QString> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(ids(parse(c.query)), expected) << c.query.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Names, CaseFoldingTable, ::testing::ValuesIn(kCaseCases), caseName<MatchCase>);

// The name's index still narrows a query that needs the classes (its beginning, in each of its
// spellings, is a range of the index), and one with a wildcard that needs none: the test for a
// single stored value must not make SQLite read every row through the index of instr().
TEST_F(CaseFoldingTest, ANameQueryOfAnyScriptIsAnsweredFromTheNameIndex) {
    // The plan can name an index only if it exists, so these statements have to run before the
    // first EXPLAIN.
    for (const QString& sql : tables::servingIndexStatements(def_.columns()))
        source_->execute(sql);
    // These cover the different kinds of pattern: a beginning with a wildcard and a whole name, in
    // ASCII and in other scripts. In smith^kirsten even ASCII letters have more than two
    // spellings, since Unicode also folds the long s (ſ) to s and the Kelvin sign to k.
    for (const char* name : {"MÜLLER*", "иванов^пётр", "smith^kirsten", "ΠΑΠ*", "DOE*"}) {
        SCOPED_TRACE(name);
        const WorklistSql sql =
            buildWorklistQuery(def_, parse({QStringLiteral("0010,0010=") + QString::fromUtf8(name)}));
        WorklistSql plan;
        // The plan is asked for the statement in idSql, with the same parameters in the same
        // order, so that each placeholder is still bound.
        plan.sql = QStringLiteral("EXPLAIN QUERY PLAN ") + sql.idSql;
        plan.params = sql.params;
        QString steps;
        // EXPLAIN QUERY PLAN returns one row per step with the columns id, parent, notused and
        // detail; column 3 is the readable text.
        for (const QStringList& row : source_->fetch(plan))
            steps += row.value(3) + QLatin1Char('\n');
        // SCAN would mean that each row of the table is read. The next check goes further and
        // wants a range with both a lower and an upper bound on the name. Both compare SQLite's
        // own wording, so a renamed index or column has to be changed here as well.
        EXPECT_FALSE(steps.contains(QLatin1String("SCAN DICOMWorkList"))) << steps.toStdString();
        EXPECT_TRUE(steps.contains(QLatin1String("orvidx_PatientName (PatientNam>? AND PatientNam<?)")))
            << steps.toStdString();
    }
}

TEST_F(StoredFormsTest, CallingAeConverterFindsAStationAmongSeveralValues) {
    QueryConverter c;
    ASSERT_TRUE(parseQueryConverter(QStringLiteral(R"(set 0040,0001 to "%U")"), c));
    for (const char* ae : {"CC56", "NN77"}) {
        SCOPED_TRACE(ae);
        // The query does not mention the station at all; the condition comes from the converter
        // alone, which puts the calling AE in place of %U.
        WorklistQuery q = parse({"0010,0020"});
        applyQueryConverters(q, {c}, QString::fromLatin1(ae), def_);
        // Asks only for s1, whose station is CC56\NN77, because the full sets differ: s4 also has
        // NN77, and s5 without a station answers to both.
        EXPECT_TRUE(ids(q).contains(QStringLiteral("s1")));
    }
}

// Has no expected rows, since no statement comes about for these queries.
struct BadCase {
    const char* name;
    QStringList query;
};
// Each value breaks one rule: 20261301 has a month 13, 2500 an hour 25, and the doubled backslash
// in the UID list leaves an empty member between 1.2 and 1.3. In the combined case the date is
// valid and the time is not, so a bad half must not be dropped in favour of the good one.
const BadCase kBadCases[] = {
    {"date_not_a_day", {"0010,0030=20261301"}},
    {"date_with_wildcard", {"seq:0040,0002=2026*"}},
    {"date_range_with_two_dashes", {"seq:0040,0002=20260101-20260102-20260103"}},
    {"date_range_without_bounds", {"seq:0040,0002=-"}},
    {"time_out_of_range", {"seq:0040,0003=2500"}},
    {"combined_with_bad_time", {"seq:0040,0002=20261210-", "seq:0040,0003=12x0-"}},
    {"uid_with_letters", {"0020,000D=1.2.abc"}},
    {"uid_list_with_empty_member", {"0020,000D=1.2\\\\1.3"}},
};

class BadQueryTable : public MatchingTest, public ::testing::WithParamInterface<BadCase> {};

// The refusal comes while the statement is built, so the client gets an error and not an empty
// worklist that looks like a proper answer.
TEST_P(BadQueryTable, InvalidValueIsRefusedAsQueryError) {
    EXPECT_THROW(buildWorklistQuery(def_, parse(GetParam().query)), QueryError);
}

INSTANTIATE_TEST_SUITE_P(Worklist, BadQueryTable, ::testing::ValuesIn(kBadCases), caseName<BadCase>);

// The same query with one item is valid, so the item count alone causes the refusal.
TEST_F(MatchingTest, MoreThanOneSequenceItemIsRefused) {
    WorklistQuery q = parse({"seq:0008,0060=CT"});
    q.sequences[0].itemCount = 2;
    EXPECT_THROW(buildWorklistQuery(def_, q), QueryError);
}

// The column of a returned key is its index in a fetched row. A key without a column has -1, and
// QStringList::value(-1) gives an empty string, so it can be read like the others without a
// special case.
TEST_F(MatchingTest, ResponsesCarryOnlyTheAskedKeysWithTheirColumns) {
    const WorklistSql sql =
        buildWorklistQuery(def_, parse({"0010,0010=DOE^JOHN", "0008,1030", "seq:0008,0060"}));
    // Keys keep the order in which the query names them, which lets the checks address 0008,1030
    // as keys[1].
    ASSERT_EQ(sql.keys.size(), 2);
    ASSERT_EQ(sql.sequences.size(), 1);
    ASSERT_EQ(sql.sequences[0].keys.size(), 1);
    EXPECT_EQ(sql.keys[1].column, -1) << "a key the table lacks is returned empty";
    const QList<QStringList> rows = source_->fetch(sql);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(0), QStringLiteral("1")) << "column 0 is WLID";
    EXPECT_EQ(rows[0].value(sql.keys[0].column), QStringLiteral("DOE^JOHN"));
    EXPECT_EQ(rows[0].value(sql.sequences[0].keys[0].column), QStringLiteral("CT"));
    EXPECT_TRUE(sql.unsupportedKeys.isEmpty()) << "universal keys the table lacks need no warning";
}

// The key sets no condition, so the answer is wider than the client asked; the list is how the
// caller gets to know that.
TEST_F(MatchingTest, KeyWithValueTheTableLacksIsListedAsUnsupported) {
    const WorklistSql sql = buildWorklistQuery(def_, parse({"0008,1030=CHEST"}));
    EXPECT_EQ(sql.unsupportedKeys, QStringList{QStringLiteral("0008,1030")});
}

TEST_F(MatchingTest, NestedSequenceWithAValueIsListedAsUnsupportedAndNoCondition) {
    WorklistQuery q = parse({"seq:0008,0060=CT"});
    QueryKey nested = key(0x0040, 0x0008, "SQ", QString());
    // The flag tells that some key inside the nested sequence came with a value, even though the
    // sequence key itself has none.
    nested.nestedValue = true;
    q.sequences[0].keys << nested;
    const WorklistSql sql = buildWorklistQuery(def_, q);
    // The path names the outer sequence, the index of its item in brackets and then the nested
    // key. The rows are still restricted by the modality next to it, which leaves 1, 3 and 5.
    EXPECT_EQ(sql.unsupportedKeys, QStringList{QStringLiteral("0040,0100[0].0040,0008")});
    EXPECT_EQ(ids(q), (QSet<QString>{"1", "3", "5"}));
    // Sent without values, it is only returned.
    q.sequences[0].keys.last().nestedValue = false;
    EXPECT_TRUE(buildWorklistQuery(def_, q).unsupportedKeys.isEmpty());
}

TEST_F(MatchingTest, SequenceWithoutItemOrWithAnEmptyItemAsksForTheWholeItem) {
    QueryConverter station;
    ASSERT_TRUE(parseQueryConverter(QStringLiteral(R"(set 0040,0001 to "%U")"), station));
    // Zero stands for a sequence sent without an item, one for an item without keys. Both have to
    // give the same fields and, without a converter, all rows.
    for (int items : {0, 1}) {
        for (bool converted : {false, true}) {
            SCOPED_TRACE(::testing::Message() << items << " items, converted " << converted);
            WorklistQuery q;
            q.sequences.append({0x0040, 0x0100, items, {}, false});
            // The station converter puts a key of its own into the item; the query's item stays empty.
            if (converted) applyQueryConverters(q, {station}, QStringLiteral("STATION1"), def_);
            const WorklistSql sql = buildWorklistQuery(def_, q);
            ASSERT_EQ(sql.sequences.size(), 1);
            // The ten fields between the sequence lines and the Scheduled Protocol Code Sequence
            // nested there, with its three fields.
            ASSERT_EQ(sql.sequences[0].keys.size(), 11);
            const ReturnKey& nested = sql.sequences[0].keys.last();
            EXPECT_TRUE(nested.isSequence);
            EXPECT_EQ(nested.element, 0x0008);
            EXPECT_EQ(nested.items.size(), 3);
            // With the converter, STATION1 finds rows 1, 4 and 7, and row 3 comes along because it
            // has no station: four in all. Without it there is no condition and all seven rows
            // remain.
            EXPECT_EQ(ids(q).size(), converted ? 4 : 7);
        }
    }
}

// The Code Value is a field of the Requested Procedure Code Sequence and of the Scheduled Protocol
// Code Sequence nested in the step: each sequence returns its own column.
TEST_F(MatchingTest, ANestedSequenceReturnsTheFieldsOfItsOwnLevel) {
    WorklistQuery q = parse({"seq:0008,0060=CT"});
    QueryKey protocol = key(0x0040, 0x0008, "SQ", QString());
    protocol.itemKeys << key(0x0008, 0x0100, "SH", QString()) << key(0x0008, 0x0104, "LO", QString());
    q.sequences[0].keys << protocol;
    // The same tag 0008,0100 is now asked for in two places, so a lookup by tag alone could not
    // tell which column belongs to which sequence.
    q.sequences.append({0x0032, 0x1064, 1, {key(0x0008, 0x0100, "SH", QString())}, false});
    const WorklistSql sql = buildWorklistQuery(def_, q);
    ASSERT_EQ(sql.sequences.size(), 2);
    const ReturnKey& nested = sql.sequences[0].keys.last();
    ASSERT_TRUE(nested.isSequence);
    ASSERT_EQ(nested.items.size(), 2);
    const int protocolCode = nested.items[0].column;
    const int requestedCode = sql.sequences[1].keys.value(0).column;
    // A missing column would be -1 and would also differ from a real one, so both have to exist
    // before the comparison below proves anything.
    ASSERT_GE(protocolCode, 0);
    ASSERT_GE(requestedCode, 0);
    EXPECT_NE(protocolCode, requestedCode);
    EXPECT_TRUE(sql.sql.contains(QLatin1String("\"ProtoCodeV\"")));
    EXPECT_TRUE(sql.sql.contains(QLatin1String("\"ReqCodeVal\"")));
    EXPECT_TRUE(sql.unsupportedKeys.isEmpty());
    EXPECT_EQ(ids(q), (QSet<QString>{"1", "3", "5"}));
}

// Set into the SQL text, the quotes of this value would end the string and add a condition that
// holds for every row. Bound as a parameter it is just a name that no row has, so the result is
// empty.
TEST_F(MatchingTest, ValuesReachTheStatementOnlyAsParameters) {
    const WorklistSql sql = buildWorklistQuery(def_, parse({"0010,0010=x' OR '1'='1", "seq:0008,0060=CT"}));
    EXPECT_FALSE(sql.sql.contains(QLatin1String("OR '1'")));
    EXPECT_TRUE(sql.params.contains(QStringLiteral("x' OR '1'='1")));
    EXPECT_TRUE(source_->fetch(sql).isEmpty());
}

TEST_F(MatchingTest, ConverterSetsStationOfCallingAeInsideTheSequence) {
    QueryConverter c;
    ASSERT_TRUE(parseQueryConverter(QStringLiteral(R"(set 0040,0001 to "%U")"), c));
    // Query without the sequence: the station is matched, but no sequence is returned.
    WorklistQuery q = parse({"0010,0010"});
    applyQueryConverters(q, {c}, QStringLiteral("STATION2"), def_);
    ASSERT_EQ(q.sequences.size(), 1);
    // The sequence was added by the converter and not by the client, so it takes part in matching
    // but must not show up in the response.
    EXPECT_TRUE(q.sequences[0].matchOnly);
    // STATION2 is stored in rows 2 and 6; row 3 has no station and is found by every calling AE.
    EXPECT_EQ(ids(q), (QSet<QString>{"2", "3", "6"}));
    EXPECT_TRUE(buildWorklistQuery(def_, q).sequences.isEmpty());

    // Query with its own station AE: the converter overrides it and the key is still returned.
    WorklistQuery q2 = parse({"seq:0040,0001=STATION1", "seq:0008,0060"});
    applyQueryConverters(q2, {c}, QStringLiteral("STATION3"), def_);
    EXPECT_EQ(ids(q2), (QSet<QString>{"3", "5"}));
    // Two keys, the station and the modality: the converter replaced the value of the station key
    // that was there. Had it added another, there would be three.
    EXPECT_EQ(buildWorklistQuery(def_, q2).sequences.value(0).keys.size(), 2);
}

// A wildcard in a station key of the query works as one, as *3 shows in the table above. In a
// calling AE title the same characters are plain text, so * does not open the lists of all
// stations: no row has a station of that name, and only row 3 without a station is left.
TEST_F(MatchingTest, CallingAeWithWildcardsIsMatchedAsItStands) {
    QueryConverter c;
    ASSERT_TRUE(parseQueryConverter(QStringLiteral(R"(set 0040,0001 to "%U")"), c));
    struct Case {
        const char* callingAe;
        QSet<QString> ids; // the station's own rows and those without a station
    };
    const Case cases[] = {
        {"*", {"3"}},
        {"STATION?", {"3"}},
        {"STATION*", {"3"}},
        {"STATION1", {"1", "3", "4", "7"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.callingAe);
        // The first query makes the converter add the station key, the second makes it replace one
        // that is there. The literal matching has to hold on both ways.
        for (const QStringList& spec : {QStringList{"0010,0010"}, QStringList{"seq:0040,0001=STATION2"}}) {
            WorklistQuery q = parse(spec);
            applyQueryConverters(q, {c}, QString::fromLatin1(cs.callingAe), def_);
            EXPECT_EQ(ids(q), cs.ids);
        }
    }
}

// Where a station is asked for, the two expected sets differ by row 3 alone. With no station key,
// or with a universal one, there is no station condition, so row 3 is found whichever way the
// setting stands.
TEST_F(MatchingTest, StepsWithoutStationReachEveryStationOnlyWhileTheSiteWantsIt) {
    QueryConverter c;
    ASSERT_TRUE(parseQueryConverter(QStringLiteral(R"(set 0040,0001 to "%U")"), c));
    // Row 3 has no station.
    struct Case {
        const char* name;
        QStringList query;
        bool converter;
        // The first set applies while stepsWithoutStationForAll is true, the second while it is
        // false and an empty station matches no station asked for.
        QSet<QString> withoutStationForAll, standardRule;
    };
    const Case cases[] = {
        {"station key", {"seq:0040,0001=STATION1"}, false, {"1", "3", "4", "7"}, {"1", "4", "7"}},
        {"station wildcard", {"seq:0040,0001=*3"}, false, {"3", "5"}, {"5"}},
        {"calling AE converter", {"0010,0010"}, true, {"2", "3", "6"}, {"2", "6"}},
        {"no station asked", {"seq:0008,0060=CT"}, false, {"1", "3", "5"}, {"1", "3", "5"}},
        {"universal station",
         {"seq:0040,0001=*"},
         false,
         {"1", "2", "3", "4", "5", "6", "7"},
         {"1", "2", "3", "4", "5", "6", "7"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        for (const bool forAll : {true, false}) {
            WorklistQuery q = parse(cs.query);
            if (cs.converter) applyQueryConverters(q, {c}, QStringLiteral("STATION2"), def_);
            // Has to be set before ids() builds the statement, because the setting travels with
            // the query and changes its condition.
            q.stepsWithoutStationForAll = forAll;
            EXPECT_EQ(ids(q), forAll ? cs.withoutStationForAll : cs.standardRule) << "for all: " << forAll;
        }
    }
}

TEST_F(MatchingTest, FetchStatisticsCountEachSentRowAndLogTheQuery) {
    // Hours, minutes and seconds have one digit each, so the expected text 20261210080102 also
    // proves the leading zeros.
    const QDateTime first(QDate(2026, 12, 10), QTime(8, 1, 2));
    const QDateTime second(QDate(2026, 12, 11), QTime(9, 3, 4));
    // Row 1 is sent in both calls, row 2 only in the first and row 3 in neither, which gives the
    // counts 2, 1 and 0. For row 1 the first fetch keeps the time of the first call, while the
    // last fetch and its AE move on to the second.
    source_->recordFetch({"1", "2"}, {first, "CT1", "0010,0010=*", 2});
    source_->recordFetch({"1"}, {second, "CT2", "0010,0020=P1", 1});
    WorklistSql stats;
    stats.sql =
        QStringLiteral("SELECT WLID, FetchCount, FirstFetch, LastFetch, LastFetchAE FROM DICOMWorkList "
                       "WHERE WLID IN ('1', '2', '3') ORDER BY WLID");
    const auto rows = source_->fetch(stats);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (QStringList{"1", "2", "20261210080102", "20261211090304", "CT2"}));
    EXPECT_EQ(rows[1], (QStringList{"2", "1", "20261210080102", "20261210080102", "CT1"}));
    EXPECT_EQ(rows[2], (QStringList{"3", "0", "0", "0", ""}));
    WorklistSql log;
    log.sql =
        QStringLiteral("SELECT QueryTime, CallingAE, Keys, Matches FROM SUBMISSIONS ORDER BY QueryTime");
    // The log gets one row per call, not one per WLID sent. Times are stored as digits from the
    // year down to the second, so sorting them as text puts them in order of time.
    const auto logRows = source_->fetch(log);
    ASSERT_EQ(logRows.size(), 2);
    EXPECT_EQ(logRows[1], (QStringList{"20261211090304", "CT2", "0010,0020=P1", "1"}));
}

TEST_F(MatchingTest, FetchStatisticsFindIdentifiersWithQuotesAndBackslashes) {
    source_->execute(QStringLiteral(R"(INSERT INTO DICOMWorkList (WLID) VALUES ('8"\x'))"));
    // The identifier 8"\x goes together with an ordinary one, so the test also fails if the
    // unusual characters spoil the rest of the list.
    source_->recordFetch({QStringLiteral(R"(8"\x)"), QStringLiteral("1")},
                         {QDateTime::currentDateTime(), "CT1", "", 2});
    WorklistSql stats;
    stats.sql = QStringLiteral(R"(SELECT FetchCount FROM DICOMWorkList WHERE WLID IN ('1', '8"\x'))");
    // Both counts are 1, so the order in which the two rows come back does not matter.
    EXPECT_EQ(source_->fetch(stats), (QList<QStringList>{{"1"}, {"1"}}));
}

// A database without the query log still has its rows counted: the missing table must neither
// throw nor undo the update of the counters.
TEST_F(MatchingTest, FetchStatisticsWithoutQueryLogTable) {
    source_->execute(QStringLiteral("DROP TABLE SUBMISSIONS"));
    EXPECT_NO_THROW(source_->recordFetch({"3"}, {QDateTime::currentDateTime(), "CT1", "", 1}));
    WorklistSql stats;
    stats.sql = QStringLiteral("SELECT FetchCount FROM DICOMWorkList WHERE WLID = '3'");
    EXPECT_EQ(source_->fetch(stats).value(0).value(0), QStringLiteral("1"));
}

// The statements have to be repeatable on a database that already has the indexes, so the second
// round must pass without an error as well. Adding or removing an index changes the count checked
// at the end.
TEST_F(MatchingTest, IndexStatementsRunTwiceWithoutError) {
    for (int i = 0; i < 2; ++i)
        for (const QString& sql : worklistIndexStatements(def_))
            EXPECT_NO_THROW(source_->execute(sql));
    EXPECT_EQ(worklistIndexStatements(def_).size(), 9);
}

TEST(WorklistSource, MissingDatabaseDriverIsASourceErrorNotBusy) {
    try {
        openOdbcWorklistSource(QStringLiteral("DSN=NO_SUCH_SOURCE_ORV"));
        FAIL() << "connected to a missing data source";
    } catch (const SourceError& e) {
        // Busy is kept for locks and timeouts that may pass by themselves. A data source that does
        // not exist will not appear by waiting, so it must not be reported as such.
        EXPECT_FALSE(e.busy());
    }
}

// The data source names its SQLite file, which the SCP then reads directly; a file that is missing
// (maintenance moved it away) is neither found nor made.
TEST(WorklistSource, TheSqliteFileOfADataSourceIsFoundAndAMissingOneNeverMade) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("worklist.db"));
    test::createServedWorklist(dir.path(), db, {});
    // The path has to survive the way into a connection string and back unchanged, since the file
    // is opened by it.
    EXPECT_EQ(sqliteFileOf(test::connectionStringFor(db)), db);
    const QString missing = dir.filePath(QStringLiteral("gone.db"));
    for (const auto& open : std::initializer_list<std::function<void()>>{
             [&] { sqliteFileOf(test::connectionStringFor(missing)); },
             [&] { openSqliteWorklistSource(missing); },
             [&] { openOdbcWorklistSource(test::connectionStringFor(missing)); }}) {
        try {
            open();
            // Does not leave the test, unlike FAIL() or an ASSERT, so the remaining ways to open
            // the file are still tried.
            ADD_FAILURE() << "a missing database was opened";
        } catch (const SourceError& e) {
            EXPECT_FALSE(e.busy()) << e.what();
        }
        // SQLite creates a missing file when it is opened with its default flags. An empty
        // database left at this place would turn the error into a worklist without tables, so the
        // file must still be absent after each attempt.
        EXPECT_FALSE(QFile::exists(missing));
    }
}

// Both ways to the database run the same statements and give the same rows.
TEST_F(MatchingTest, TheOdbcAndTheSqliteSourcesGiveTheSameRows) {
    // Opened on the same file as source_ and used next to it; both only read here, so neither gets
    // in the way of the other.
    const std::unique_ptr<WorklistSource> odbc = openOdbcWorklistSource(test::connectionStringFor(db_));
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE(c.name);
        const WorklistSql sql = buildWorklistQuery(def_, parse(c.query), true);
        // Streaming and fetching are separate calls of the source, so they are compared one by
        // one. The fetch compares the rows as lists, including their order and the text of each
        // column.
        EXPECT_EQ(test::streamedWlids(*odbc, sql), test::streamedWlids(*source_, sql));
        EXPECT_EQ(odbc->fetch(sql), source_->fetch(sql)) << "every column, NULL as empty";
    }
}

// The SQLite driver reports a lock as its general error with SQLITE_BUSY as native code; ODBC's
// own timeouts are busy too. The words of the message decide nothing.
struct BusyDiagnosticCase {
    // The state and the native code are the only input of the decision: for the general errors the
    // native code settles it, for ODBC's timeouts the state is enough.
    const char* name;
    const char* state;
    long native;
    bool busy;
};
// SQLITE_BUSY_SNAPSHOT is an extended code: 517 is 5 + 2 * 256, and its low byte 5 is SQLITE_BUSY,
// so it counts as busy too. S1000 is the ODBC 2 name of HY000. The number alone is not enough:
// state 23000 reports a constraint violation and stays an error even with the native code 5.
const BusyDiagnosticCase kBusyDiagnosticCases[] = {
    {"driver_general_error_with_sqlite_busy", "HY000", SQLITE_BUSY, true},
    {"driver_general_error_with_sqlite_locked", "HY000", SQLITE_LOCKED, true},
    {"driver_general_error_with_extended_busy_code", "HY000", SQLITE_BUSY_SNAPSHOT, true},
    {"odbc2_general_error_with_sqlite_busy", "S1000", SQLITE_BUSY, true},
    {"timeout_expired", "HYT00", 0, true},
    {"connection_timeout_expired", "HYT01", 0, true},
    {"driver_general_error_with_another_code", "HY000", SQLITE_ERROR, false},
    {"constraint_violation_with_busy_number", "23000", SQLITE_BUSY, false},
    {"syntax_error", "42000", SQLITE_ERROR, false},
};
class BusyDiagnosticTest : public ::testing::TestWithParam<BusyDiagnosticCase> {};
TEST_P(BusyDiagnosticTest, TellsBusyBySqlStateAndNativeCode) {
    const BusyDiagnosticCase& c = GetParam();
    EXPECT_EQ(isBusyDiagnostic(QString::fromLatin1(c.state), c.native), c.busy);
}
INSTANTIATE_TEST_SUITE_P(Diagnostics, BusyDiagnosticTest, ::testing::ValuesIn(kBusyDiagnosticCases),
                         caseName<BusyDiagnosticCase>);

// Another connection holds the write lock: a query gives up after the source's busy timeout with
// a busy error (the association answers "database is locked" and keeps its connection), and the
// same source answers once the lock is gone.
TEST_F(MatchingTest, AQueryUnderAnotherConnectionsWriteLockIsBusyAndAnsweredLater) {
    for (const bool odbc : {true, false}) {
        SCOPED_TRACE(odbc ? "ODBC" : "SQLite");
        // Takes the place of the source made in SetUp, so ids() below uses this one. The short
        // timeout of 50 bounds how long each of the two refused calls waits for the lock.
        source_ = odbc ? openOdbcWorklistSource(test::connectionStringFor(db_), 50)
                       : openSqliteWorklistSource(db_, 50);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db_.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // Closes the second connection at the end of each round, also when a later ASSERT leaves
        // the test early. Closing it ends a transaction that is still open, so no lock is carried
        // into the next round.
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> other(raw, sqlite3_close_v2);
        // EXCLUSIVE is needed because the first check is a read: with a rollback journal, a weaker
        // write lock would still let readers in. In WAL mode readers would go on even so, and the
        // check would fail.
        ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        try {
            ids(parse({}));
            ADD_FAILURE() << "answered under another connection's exclusive lock";
        } catch (const SourceError& e) {
            EXPECT_TRUE(e.busy()) << e.what();
        }
        try {
            // Writing the statistics has to report the lock in the same way as reading, so that
            // the caller can tell it from a real failure.
            source_->recordFetch(WlidList{QStringLiteral("1")}, {QDateTime::currentDateTime(), "CT1", "", 1});
            ADD_FAILURE() << "wrote under another connection's exclusive lock";
        } catch (const SourceError& e) {
            EXPECT_TRUE(e.busy()) << e.what();
        }
        ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // The same source object is asked again without being reopened: the refused calls must
        // leave no open statement or transaction behind that would block it.
        EXPECT_EQ(ids(parse({})).size(), 7);
    }
}

// Top-level keys come first, then those of the sequence, each with the path of its item. A key
// without a value is written as its tag alone, without an equals sign.
TEST(DescribeQuery, NamesKeysWithTheirValuesAndSequencePaths) {
    WorklistQuery q = parse({"0010,0010=DOE*", "0010,0020", "seq:0008,0060=CT"});
    EXPECT_EQ(describeQuery(q), QStringLiteral("0010,0010=DOE* 0010,0020 0040,0100[0].0008,0060=CT"));
}

} // namespace

namespace {

// QString::arg() takes %1, %2 and %3 as place markers, so column names that contain them would be
// torn apart if the statement were put together with it after the names are in.
TEST(BuildWorklistQuery, ColumnNamesWithPercentSignsStayIntact) {
    Definition def;
    // Lines in the form of the structure definition. The first two end in a comma and the last
    // does not, and the parser has to accept both.
    for (const char* line : {R"({ 0x0020, 0x2222, "WLID", 32, SQL_C_CHAR, DT_STR, "---" },)",
                             R"({ 0x0040, 0x0002, "D%1a%2", 8, SQL_C_CHAR, DT_DATE, "---" },)",
                             R"({ 0x0040, 0x0003, "T%1b%3", 8, SQL_C_CHAR, DT_TIME, "---" })"}) {
        StructureRow f;
        ASSERT_TRUE(parseDefinitionLine(QString::fromLatin1(line), f));
        def.fields << f;
    }
    WorklistQuery q;
    q.keys << QueryKey{0x0040, 0x0002, "DA", "20260101-20260102", false}
           << QueryKey{0x0040, 0x0003, "TM", "0800-1700", false};
    const WorklistSql sql = buildWorklistQuery(def, q);
    // The counts cover each place where the statement names the column, in the selected fields as
    // well as in the conditions. They also change when the form of the conditions changes, so a
    // different number need not mean a damaged name.
    EXPECT_EQ(sql.sql.count(QLatin1String("\"D%1a%2\"")), 5) << sql.sql.toStdString();
    EXPECT_EQ(sql.sql.count(QLatin1String("\"T%1b%3\"")), 7) << sql.sql.toStdString();
    EXPECT_EQ(sql.params.size(), 6);
}

} // namespace
