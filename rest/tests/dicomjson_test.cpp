// JSON <-> entry: what a dataset gives the order applier, which datasets are refused and why, and
// what a stored entry looks like as a dataset.
#include "rest/dicomjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using orv::AttributeProblem;
using orv::WorklistFields;

// Built on the first call and shared by all tests here; nothing changes it, so the order of the
// tests does not matter.
const WorklistFields& fields() {
    static const WorklistFields f(orv::defaultStructure());
    return f;
}

// A dataset with patient name and the step around the given step attributes, and `top` merged in.
QByteArray dataset(const QString& top, const QString& step = QString()) {
    // The outer brace stays open until the return, so `top` and the step are appended as further
    // members. dataset({}) therefore gives the patient name alone, the smallest dataset these
    // tests expect to be accepted.
    QString text = QStringLiteral(R"({"00100010": {"vr": "PN", "Value": [{"Alphabetic": "DOE^JANE"}]})");
    if (!top.isEmpty()) text += QLatin1String(", ") + top;
    // `step` becomes the content of the sequence's only item. When it is empty the sequence is
    // left out altogether, which is not the same as a sequence without items.
    if (!step.isEmpty())
        text += QStringLiteral(R"(, "00400100": {"vr": "SQ", "Value": [{%1}]})").arg(step);
    return (text + QLatin1Char('}')).toUtf8();
}

// One dataset that must be read, with the single value checked in the result. The key is in lower
// case because entryOfDataset() fills its hash with lower-case tags, as in "0020000d", however the
// dataset spells the attribute.
struct Accepted {
    const char* name;
    QByteArray body;
    QString key;      // lower-case tag
    QString expected; // its value
};

class AcceptedDatasets : public ::testing::TestWithParam<Accepted> {};

// Runs once per case. The attribute and the reason of an unexpected refusal are printed, since the
// case name alone does not tell which check refused the dataset.
TEST_P(AcceptedDatasets, give_the_order_value) {
    QHash<QString, QString> values;
    QString id;
    AttributeProblem problem;
    ASSERT_TRUE(orv::entryOfDataset(GetParam().body, fields(), values, id, problem))
        << problem.attribute.toStdString() << ": " << problem.reason.toStdString();
    EXPECT_EQ(values.value(GetParam().key), GetParam().expected);
    // Every field is given, those the dataset lacks empty, so PUT empties them.
    EXPECT_TRUE(values.contains("00321060"));
}

// The cases cover the spellings of one attribute (tag in either case, or keyword) and the way JSON
// values become one text: name groups are joined with "=", several values with a backslash, so
// "A1" and "B2" give A1\B2. The character set case looks at the patient name, because what matters
// there is that the extra attribute does not get the dataset refused.
INSTANTIATE_TEST_SUITE_P(
    Dicomjson, AcceptedDatasets,
    ::testing::Values(
        Accepted{"person_name_object", dataset({}), "00100010", "DOE^JANE"},
        Accepted{"person_name_groups", R"({"00100010": {"vr": "PN", "Value": [{"Alphabetic": "YAMADA^TARO", "Ideographic": "山田^太郎"}]}})",
                 "00100010", "YAMADA^TARO=山田^太郎"},
        Accepted{"person_name_as_string", R"({"PatientName": {"vr": "PN", "Value": ["DOE^JOHN"]}})", "00100010", "DOE^JOHN"},
        Accepted{"keyword_as_name", dataset(R"("PatientID": {"vr": "LO", "Value": ["PAT1"]})"), "00100020", "PAT1"},
        Accepted{"lower_case_tag", dataset(R"("00100020": {"vr": "LO", "Value": ["PAT2"]})"), "00100020", "PAT2"},
        Accepted{"blanks_around_removed", dataset(R"("00080050": {"vr": "SH", "Value": [" ACC1 "]})"), "00080050", "ACC1"},
        Accepted{"several_values_joined", dataset(R"("00101000": {"vr": "LO", "Value": ["A1", "B2"]})"), "00101000", "A1\\B2"},
        Accepted{"date", dataset(R"("00100030": {"vr": "DA", "Value": ["19800229"]})"), "00100030", "19800229"},
        Accepted{"step_modality", dataset({}, R"("00080060": {"vr": "CS", "Value": ["CT"]})"), "00080060", "CT"},
        Accepted{"step_start_time", dataset({}, R"("00400003": {"vr": "TM", "Value": ["0930"]})"), "00400003", "0930"},
        Accepted{"step_by_keyword", dataset(R"("ScheduledProcedureStepSequence": {"vr": "SQ", "Value": [{"ScheduledStationAETitle": {"vr": "AE", "Value": ["CT1"]}}]})"),
                 "00400001", "CT1"},
        Accepted{"empty_value", dataset(R"("00100020": {"vr": "LO"})"), "00100020", ""},
        Accepted{"unicode_kept", dataset(R"("00321060": {"vr": "LO", "Value": ["Thorax – Übersicht"]})"), "00321060",
                 QString::fromUtf8("Thorax – Übersicht")},
        Accepted{"character_set_left_aside", dataset(R"("00080005": {"vr": "CS", "Value": ["ISO_IR 100"]})"), "00100010", "DOE^JANE"},
        Accepted{"study_uid", dataset(R"("0020000D": {"vr": "UI", "Value": ["1.2.840.5"]})"), "0020000d", "1.2.840.5"},
        Accepted{"sex_other", dataset(R"("PatientSex": {"vr": "CS", "Value": ["O"]})"), "00100040", "O"},
        Accepted{"sex_unknown_as_no_value", dataset(R"("PatientSex": {"vr": "CS"})"), "00100040", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// One dataset that must be refused. The attribute is "(body)" when the body as a whole is at
// fault, the name as it was given when the keyword is unknown, and otherwise the keyword with its
// tag in upper case. Only part of the reason is compared, so its wording can change around those
// words.
struct Refused {
    const char* name;
    QByteArray body;
    QString attribute;  // the attribute the refusal names
    QString reasonPart; // words of its reason
};

class RefusedDatasets : public ::testing::TestWithParam<Refused> {};

// The values must stay empty even when valid attributes come before the bad one, as the patient
// name does in each body built by dataset(). A caller so never sees a half-read entry.
TEST_P(RefusedDatasets, name_the_attribute_and_give_nothing) {
    QHash<QString, QString> values;
    QString id;
    AttributeProblem problem;
    EXPECT_FALSE(orv::entryOfDataset(GetParam().body, fields(), values, id, problem));
    EXPECT_EQ(problem.attribute, GetParam().attribute);
    EXPECT_TRUE(problem.reason.contains(GetParam().reasonPart)) << problem.reason.toStdString();
    EXPECT_TRUE(values.isEmpty());
}

// Several cases differ from a valid value in one respect only, so that one particular check has to
// catch them: 20270230 has eight digits but February has no 30th, 2561 has the form of a time but
// no hour 25 exists, and 17 characters are one more than SH allows. 093000.25 is a valid TM and
// fails only on the length of the worklist field. "given_twice" names one attribute by its tag and
// then by its keyword, so duplicates must be found after the names are resolved.
INSTANTIATE_TEST_SUITE_P(
    Dicomjson, RefusedDatasets,
    ::testing::Values(
        Refused{"malformed_json", R"({"00100010": {"vr": "PN", )", "(body)", "not JSON"},
        Refused{"array_body", R"([{"00100010": {"vr": "PN"}}])", "(body)", "one dataset"},
        Refused{"unknown_keyword", dataset(R"("PatientNmae": {"vr": "PN", "Value": ["X"]})"), "PatientNmae", "keyword"},
        Refused{"not_a_worklist_field", dataset(R"("00100021": {"vr": "LO", "Value": ["X"]})"), "IssuerOfPatientID (00100021)",
                "not a field of this worklist"},
        Refused{"invalid_date", dataset(R"("00100030": {"vr": "DA", "Value": ["20270230"]})"), "PatientBirthDate (00100030)",
                "not a date"},
        Refused{"date_with_dashes", dataset(R"("00100030": {"vr": "DA", "Value": ["2027-01-01"]})"), "PatientBirthDate (00100030)",
                "characters"},
        Refused{"invalid_time", dataset({}, R"("00400003": {"vr": "TM", "Value": ["2561"]})"), "ScheduledProcedureStepStartTime (00400003)",
                "not a time"},
        Refused{"wrong_vr", dataset(R"("00100020": {"vr": "SH", "Value": ["P"]})"), "PatientID (00100020)", "its VR is LO"},
        Refused{"no_vr", dataset(R"("00100020": {"Value": ["P"]})"), "PatientID (00100020)", "no \"vr\""},
        Refused{"number_for_text", dataset(R"("00100020": {"vr": "LO", "Value": [42]})"), "PatientID (00100020)", "is a string"},
        Refused{"value_not_array", dataset(R"("00100020": {"vr": "LO", "Value": "P"})"), "PatientID (00100020)", "array"},
        Refused{"too_long_for_vr", dataset(R"("00080050": {"vr": "SH", "Value": ["12345678901234567"]})"), "AccessionNumber (00080050)",
                "17 characters"},
        Refused{"too_long_for_field", dataset({}, R"("00400003": {"vr": "TM", "Value": ["093000.25"]})"),
                "ScheduledProcedureStepStartTime (00400003)", "worklist field StartTime"},
        Refused{"lower_case_code", dataset({}, R"("00080060": {"vr": "CS", "Value": ["ct"]})"), "Modality (00080060)", "code string"},
        Refused{"control_character", dataset(R"("00100020": {"vr": "LO", "Value": ["P\nQ"]})"), "PatientID (00100020)", "control character"},
        Refused{"backslash_in_value", dataset(R"("00100020": {"vr": "LO", "Value": ["P\\Q"]})"), "PatientID (00100020)", "backslash"},
        Refused{"bad_uid", dataset(R"("0020000D": {"vr": "UI", "Value": ["1.2.abc"]})"), "StudyInstanceUID (0020000D)", "not a UID"},
        Refused{"step_field_at_top", dataset(R"("00080060": {"vr": "CS", "Value": ["CT"]})"), "Modality (00080060)",
                "belongs in the item"},
        Refused{"top_field_in_step", dataset({}, R"("00100020": {"vr": "LO", "Value": ["P"]})"), "PatientID (00100020)", "top level"},
        Refused{"two_steps", dataset(R"("00400100": {"vr": "SQ", "Value": [{}, {}]})"),
                "ScheduledProcedureStepSequence (00400100)", "one scheduled procedure step"},
        Refused{"binary_value", dataset(R"("00100020": {"vr": "LO", "InlineBinary": "AAAA"})"), "PatientID (00100020)", "InlineBinary"},
        Refused{"given_twice", dataset(R"("00100020": {"vr": "LO", "Value": ["A"]}, "PatientID": {"vr": "LO", "Value": ["B"]})"),
                "PatientID (00100020)", "given twice"},
        Refused{"sex_not_a_dicom_term", dataset(R"("00100040": {"vr": "CS", "Value": ["U"]})"), "PatientSex (00100040)",
                "\"U\" is no sex: F, M or O"},
        Refused{"no_patient_name", R"({"00100020": {"vr": "LO", "Value": ["P"]}})", "PatientName (00100010)", "patient name"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Dicomjson, an_entry_becomes_a_dataset_with_its_step_and_its_id) {
    // The hash is flat: Modality and the step's start date stand beside the patient's attributes,
    // and datasetOfEntry() has to sort them into the step's item.
    QHash<QString, QString> values{{"00100010", "DOE^JANE"}, {"00100020", "PAT1"}, {"00080060", "CT"},
                                   {"00101000", "A1\\B2"}, {"00400002", "20270101"}};
    const QJsonObject d = orv::datasetOfEntry(fields(), "20270101093000123", values);
    EXPECT_EQ(d["00100010"]["Value"][0]["Alphabetic"].toString(), "DOE^JANE");
    EXPECT_EQ(d["00100020"]["vr"].toString(), "LO");
    // The backslash in the stored text separates values, so A1\B2 becomes an array of two strings.
    EXPECT_EQ(d["00101000"]["Value"].toArray().size(), 2);
    EXPECT_FALSE(d["00080050"].toObject().contains("Value")); // empty: the VR alone
    EXPECT_FALSE(d.contains("00080060"));                      // in the step, not at the top
    EXPECT_EQ(d["00400100"]["vr"].toString(), "SQ");
    EXPECT_EQ(d["00400100"]["Value"][0]["00080060"]["Value"][0].toString(), "CT");
    // The entry's ID travels in a private attribute. By DICOM's rule the creator in (0021,0010)
    // reserves the elements (0021,1000) to (0021,10FF), so the ID in (0021,1000) can be read only
    // together with this creator.
    EXPECT_EQ(d["00210010"]["Value"][0].toString(), "ORVANE");
    EXPECT_EQ(d["00211000"]["Value"][0].toString(), "20270101093000123");
}

// Round trip: what datasetOfEntry() writes, entryOfDataset() must accept and turn back into the
// same texts. The values include a name with two groups and two attributes of the step, which
// change their shape on the way out and must regain it.
TEST(Dicomjson, a_dataset_read_back_gives_the_same_values_and_its_id) {
    QHash<QString, QString> values{{"00100010", "YAMADA^TARO=山田^太郎"}, {"00100020", "PAT1"}, {"00080060", "MR"},
                                   {"00400003", "0930"}, {"0020000d", "1.2.3"}};
    const QJsonObject d = orv::datasetOfEntry(fields(), "ID7", values);
    QHash<QString, QString> back;
    QString id;
    AttributeProblem problem;
    ASSERT_TRUE(orv::entryOfDataset(QJsonDocument(d).toJson(), fields(), back, id, problem))
        << problem.reason.toStdString();
    // No hash key carries the ID, so it can only have come back through the dataset's private
    // attribute.
    EXPECT_EQ(id, "ID7");
    // Only the keys put in are compared. The hash read back also holds the worklist's other fields
    // with empty values, so comparing the two hashes as a whole would fail.
    for (auto it = values.begin(); it != values.end(); ++it)
        EXPECT_EQ(back.value(it.key()), it.value()) << it.key().toStdString();
}

// Both spellings go through attributeTag(), which gives the group and element numbers through its
// last two arguments and false for a name it cannot resolve.
TEST(Dicomjson, keywords_and_tags_name_the_same_attribute) {
    quint16 g = 0, e = 0;
    ASSERT_TRUE(orv::attributeTag("ScheduledProcedureStepStartDate", g, e));
    EXPECT_EQ(g, 0x0040);
    EXPECT_EQ(e, 0x0002);
    ASSERT_TRUE(orv::attributeTag("(0010,0020)", g, e));
    EXPECT_EQ(e, 0x0020);
    EXPECT_FALSE(orv::attributeTag("NoSuchKeyword", g, e));
    // Seven digits: one short of a tag, and no keyword either.
    EXPECT_FALSE(orv::attributeTag("0010002", g, e));
}

} // namespace
