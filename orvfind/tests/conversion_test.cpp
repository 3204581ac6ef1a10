// The SCP's conversion between DICOM datasets and its query and answer types, without a network:
// character sets of queries and responses, sequence forms, statuses and error details.
#include "common/testing/qtprint.h"
#include "orvfind/conversion.h"

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <functional>
#include <optional>

using namespace orv;

namespace {

// An identifier with a Patient's Name of the given bytes and, when given, a Specific Character Set.
std::unique_ptr<DcmDataset> nameQuery(const char* charset, const QByteArray& name) {
    auto ds = std::make_unique<DcmDataset>();
    if (charset) ds->putAndInsertString(DCM_SpecificCharacterSet, charset);
    ds->putAndInsertString(DCM_PatientName, name.constData(), OFTrue);
    ds->putAndInsertString(DCM_PatientID, "");
    return ds;
}

struct CharsetCase {
    const char* name;
    const char* charset; // nullptr: none
    QByteArray bytes;
    std::optional<QString> value; // nullopt: refused
};

const CharsetCase kCharsetCases[] = {
    {"ascii_without_character_set", nullptr, "DOE^JOHN*", QStringLiteral("DOE^JOHN*")},
    {"utf8_bytes_without_character_set", nullptr, "M\xc3\xbcller*", QStringLiteral("Müller*")},
    {"latin1_bytes_without_character_set_read_as_windows1252", nullptr, "M\xfcller*",
     QStringLiteral("Müller*")},
    {"latin1", "ISO_IR 100", "M\xfcller*", QStringLiteral("Müller*")},
    {"latin1_in_its_iso2022_form", "ISO 2022 IR 100", "M\xfcller*", QStringLiteral("Müller*")},
    {"utf8", "ISO_IR 192", "\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e", QStringLiteral("山田^太郎")},
    {"cyrillic", "ISO_IR 144", "\xbb\xe3\xdd\xd8\xdd", QStringLiteral("Лунин")},
    {"iso2022_default_alone", "ISO 2022 IR 6", "doe*", QStringLiteral("doe*")},
    {"code_extensions_with_ascii_values", "ISO 2022 IR 6\\ISO 2022 IR 87", "doe*", QStringLiteral("doe*")},
    {"code_extensions_with_escapes_refused", "ISO 2022 IR 6\\ISO 2022 IR 87", "\x1b$B;3ED\x1b(B*",
     std::nullopt},
    {"unknown_set_with_ascii_values", "NO SUCH SET", "doe*", QStringLiteral("doe*")},
    {"unknown_set_with_other_bytes_refused", "NO SUCH SET", "M\xfcller", std::nullopt},
    {"blanks_around_the_value_removed", "ISO_IR 100", "  DOE  ", QStringLiteral("DOE")},
};

class CharsetTable : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetTable, QueryValuesAreReadInTheQuerysCharacterSet) {
    const CharsetCase& c = GetParam();
    auto ds = nameQuery(c.charset, c.bytes);
    if (!c.value) {
        EXPECT_THROW(queryOf(*ds, readCharacterSet(*ds)), BadIdentifier);
        return;
    }
    const WorklistQuery q = queryOf(*ds, readCharacterSet(*ds));
    ASSERT_EQ(q.keys.size(), 2) << "Specific Character Set is no key";
    EXPECT_EQ(q.keys[0].vr, QStringLiteral("PN"));
    EXPECT_EQ(q.keys[0].value, *c.value);
}

template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Conversion, CharsetTable, ::testing::ValuesIn(kCharsetCases), caseName<CharsetCase>);

TEST(QueryOf, SequenceFormsAreKeptApart) {
    DcmDataset ds;
    // Zero items, one empty item, one item with keys: three different questions.
    ds.insert(new DcmSequenceOfItems(DCM_ScheduledProcedureStepSequence));
    auto* withEmptyItem = new DcmSequenceOfItems(DCM_ReferencedStudySequence);
    withEmptyItem->append(new DcmItem);
    ds.insert(withEmptyItem);
    DcmItem* item = nullptr;
    ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_ReferencedPatientSequence, item, 0).good());
    item->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.3");
    const WorklistQuery q = queryOf(ds, false);
    ASSERT_EQ(q.sequences.size(), 3);
    // In tag order: Referenced Study, Referenced Patient, Scheduled Procedure Step Sequence.
    EXPECT_EQ(q.sequences[0].element, 0x1110);
    EXPECT_EQ(q.sequences[0].itemCount, 1);
    EXPECT_TRUE(q.sequences[0].keys.isEmpty());
    EXPECT_EQ(q.sequences[1].element, 0x1120);
    EXPECT_EQ(q.sequences[1].itemCount, 1);
    ASSERT_EQ(q.sequences[1].keys.size(), 1);
    EXPECT_EQ(q.sequences[1].keys[0].value, QStringLiteral("1.2.3"));
    EXPECT_EQ(q.sequences[2].element, 0x0100);
    EXPECT_EQ(q.sequences[2].itemCount, 0);
}

TEST(QueryOf, NestedSequenceNotesWhetherItsItemCarriesAValue) {
    for (const char* code : {"ABC", ""}) {
        SCOPED_TRACE(code);
        DcmDataset ds;
        DcmItem* step = nullptr;
        DcmItem* protocol = nullptr;
        ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good());
        ASSERT_TRUE(step->findOrCreateSequenceItem(DCM_ScheduledProtocolCodeSequence, protocol, 0).good());
        protocol->putAndInsertString(DCM_CodeValue, code);
        const WorklistQuery q = queryOf(ds, false);
        ASSERT_EQ(q.sequences.value(0).keys.size(), 1);
        EXPECT_EQ(q.sequences[0].keys[0].nestedValue, *code != 0);
        ASSERT_EQ(q.sequences[0].keys[0].itemKeys.size(), 1) << "the keys its item asks for";
        EXPECT_EQ(q.sequences[0].keys[0].itemKeys[0].element, 0x0100);
    }
}

TEST(QueryOf, AttributeSentAsASequenceThatIsNoneIsRefused) {
    DcmDataset top;
    top.insert(new DcmSequenceOfItems(DcmTag(DCM_PatientName, EVR_SQ)));
    EXPECT_THROW(queryOf(top, false), BadIdentifier);
    DcmDataset inner;
    DcmItem* step = nullptr;
    ASSERT_TRUE(inner.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good());
    step->insert(new DcmSequenceOfItems(DcmTag(DCM_Modality, EVR_SQ)));
    EXPECT_THROW(queryOf(inner, false), BadIdentifier);
}

// A statement's return keys over one row: WLID, Patient's Name, then Modality and Scheduled
// Procedure Step Description inside the step item.
WorklistSql nameAndStep() {
    WorklistSql sql;
    sql.keys = {{0x0010, 0x0010, QStringLiteral("PN"), 1}, {0x0008, 0x1030, QStringLiteral("LO"), -1}};
    sql.sequences = {{0x0040, 0x0100, {{0x0008, 0x0060, QString(), 2}, {0x0040, 0x0007, QString(), 3}}}};
    return sql;
}

QByteArray bytesOf(DcmItem& item, const DcmTagKey& tag) {
    const char* text = nullptr;
    if (item.findAndGetString(tag, text).bad() || !text) return {};
    return QByteArray(text);
}

struct ResponseCase {
    const char* name;
    bool latin1Setting;
    QString patientName;
    QString description; // inside the step item
    const char* charset;
    QByteArray nameBytes;
    bool widened;
};

const ResponseCase kResponseCases[] = {
    {"ascii_stays_latin1", true, "DOE^JOHN", "Chest", "ISO_IR 100", "DOE^JOHN", false},
    {"latin1_letters_stay_latin1", true, "Müller^Hans", "Thorax", "ISO_IR 100", "M\xfcller^Hans", false},
    {"cjk_name_widens_to_utf8", true, "山田^太郎", "Chest", "ISO_IR 192",
     "\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e", true},
    {"cjk_in_the_step_item_widens_too", true, "Müller^Hans", "胸部", "ISO_IR 192", "M\xc3\xbcller^Hans",
     true},
    {"euro_sign_is_not_latin1", true, "€uro^Eva", "", "ISO_IR 192",
     "\xe2\x82\xac"
     "uro^Eva",
     true},
    {"utf8_setting_is_always_utf8", false, "Müller^Hans", "", "ISO_IR 192", "M\xc3\xbcller^Hans", false},
};

class ResponseTable : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseTable, ResponseIsLatin1WhenItFitsAndUtf8Otherwise) {
    const ResponseCase& c = GetParam();
    const QStringList row{QStringLiteral("1"), c.patientName, QStringLiteral("CT"), c.description};
    const Response r = responseOf(nameAndStep(), row, c.latin1Setting);
    ASSERT_TRUE(r.dataset);
    EXPECT_EQ(r.widened, c.widened);
    EXPECT_EQ(bytesOf(*r.dataset, DCM_SpecificCharacterSet), QByteArray(c.charset));
    EXPECT_EQ(bytesOf(*r.dataset, DCM_PatientName), c.nameBytes);
    DcmItem* step = nullptr;
    ASSERT_TRUE(r.dataset->findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good());
    const QByteArray description = bytesOf(*step, DCM_ScheduledProcedureStepDescription);
    // No character is lost, in whichever set the response is.
    EXPECT_EQ(c.widened || !c.latin1Setting ? QString::fromUtf8(description)
                                            : QString::fromLatin1(description),
              c.description);
}

INSTANTIATE_TEST_SUITE_P(Conversion, ResponseTable, ::testing::ValuesIn(kResponseCases),
                         caseName<ResponseCase>);

TEST(ResponseOf, CarriesTheAskedKeysAndASequenceWithoutColumnsHasNoItem) {
    WorklistSql sql = nameAndStep();
    sql.sequences.append({0x0008, 0x1110, {}}); // asked for whole, and the table holds none of it
    const Response r = responseOf(sql, {"1", "DOE", "CT", ""}, true);
    DcmElement* empty = nullptr;
    ASSERT_TRUE(r.dataset->findAndGetElement(DCM_InstitutionalDepartmentName, empty).bad());
    ASSERT_TRUE(r.dataset->findAndGetElement(DCM_StudyDescription, empty).good()) << "asked, returned empty";
    EXPECT_EQ(empty->getLength(), 0u);
    DcmSequenceOfItems* seq = nullptr;
    ASSERT_TRUE(r.dataset->findAndGetSequence(DCM_ReferencedStudySequence, seq).good());
    EXPECT_EQ(seq->card(), 0u);
}

// A protocol code nested in the step goes back as one item when the entry has a code, and as an
// empty sequence when it has none: never an item of empty Type 1 values.
TEST(ResponseOf, ANestedCodeSequenceHasAnItemOnlyWhenTheEntryHoldsACode) {
    WorklistSql sql = nameAndStep();
    ReturnKey protocol{0x0040, 0x0008, "SQ", -1, true, {{0x0008, 0x0100, "SH", 4}, {0x0008, 0x0104, "LO", 5}}};
    sql.sequences[0].keys.append(protocol);
    for (const bool coded : {true, false}) {
        SCOPED_TRACE(coded);
        const QStringList row{"1", "DOE", "MR", "Knee", coded ? "PROT7" : "", coded ? "Knee routine" : ""};
        const Response r = responseOf(sql, row, true);
        DcmItem* step = nullptr;
        ASSERT_TRUE(r.dataset->findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good());
        DcmSequenceOfItems* codes = nullptr;
        ASSERT_TRUE(step->findAndGetSequence(DCM_ScheduledProtocolCodeSequence, codes).good());
        ASSERT_EQ(codes->card(), coded ? 1u : 0u);
        if (coded) {
            EXPECT_EQ(bytesOf(*codes->getItem(0), DCM_CodeValue), "PROT7");
            EXPECT_EQ(bytesOf(*codes->getItem(0), DCM_CodeMeaning), "Knee routine");
        }
    }
}

struct SequenceCase {
    const char* name;
    QList<ReturnKey> itemKeys; // columns into the row {WLID, Modality, empty, blank}
    unsigned long items;
};

// A sequence asked with an item of keys, as many modalities ask Referenced Study Sequence,
// Referenced Patient Sequence or Requested Procedure Code Sequence: its item is sent only when the
// entry holds a value of it.
const SequenceCase kSequenceCases[] = {
    {"item_of_keys_the_table_lacks_is_an_empty_sequence",
     {{0x0008, 0x1150, QStringLiteral("UI"), -1}, {0x0008, 0x1155, QStringLiteral("UI"), -1}},
     0},
    {"item_of_keys_the_entry_holds_empty_is_an_empty_sequence",
     {{0x0008, 0x0100, QStringLiteral("SH"), 2}, {0x0008, 0x0102, QStringLiteral("SH"), 3}},
     0},
    {"one_value_sends_the_item_with_the_others_empty",
     {{0x0008, 0x0060, QString(), 1}, {0x0040, 0x0007, QString(), 2}, {0x0040, 0x0009, QString(), -1}},
     1},
    {"a_nested_sequence_alone_is_no_value",
     {{0x0040, 0x0008, QStringLiteral("SQ"), -1}, {0x0040, 0x0007, QString(), 2}},
     0},
    {"no_keys_at_all", {}, 0},
};

class SequenceTable : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTable, ASequenceTheEntryHoldsNoValueOfHasNoItem) {
    const SequenceCase& c = GetParam();
    WorklistSql sql;
    sql.sequences = {{0x0008, 0x1110, c.itemKeys}};
    for (const bool latin1 : {true, false}) {
        const Response r = responseOf(sql, {"1", "CT", "", "  "}, latin1);
        DcmSequenceOfItems* seq = nullptr;
        ASSERT_TRUE(r.dataset->findAndGetSequence(DCM_ReferencedStudySequence, seq).good());
        ASSERT_EQ(seq->card(), c.items);
        if (c.items) {
            EXPECT_EQ(bytesOf(*seq->getItem(0), DCM_Modality), QByteArray("CT"));
            EXPECT_TRUE(seq->getItem(0)->tagExists(DCM_ScheduledProcedureStepID)) << "asked, returned empty";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conversion, SequenceTable, ::testing::ValuesIn(kSequenceCases),
                         caseName<SequenceCase>);

struct StepItemCase {
    const char* name;
    QList<ReturnKey> itemKeys; // columns into the row {WLID, Modality, empty, blank}
    QList<DcmTagKey> present;  // in the one item, with or without a value
};

// Each row is one scheduled step: the Scheduled Procedure Step Sequence (Type 1) always carries its
// item, with every key asked, empty where the entry has no value, unlike the other sequences above.
const StepItemCase kStepItemCases[] = {
    {"only_the_step_status_the_table_lacks",
     {{0x0040, 0x0020, QStringLiteral("CS"), -1}},
     {DCM_ScheduledProcedureStepStatus}},
    {"only_keys_the_entry_holds_empty",
     {{0x0040, 0x0007, QString(), 2}, {0x0040, 0x0009, QString(), 3}},
     {DCM_ScheduledProcedureStepDescription, DCM_ScheduledProcedureStepID}},
    {"only_contrast_and_premedication",
     {{0x0032, 0x1070, QStringLiteral("LO"), -1}, {0x0040, 0x0012, QStringLiteral("LO"), -1}},
     {DCM_RequestedContrastAgent, DCM_PreMedication}},
    {"only_the_protocol_code_sequence_without_a_code",
     {{0x0040, 0x0008, QStringLiteral("SQ"), -1, true, {{0x0008, 0x0100, QStringLiteral("SH"), 2}}}},
     {DCM_ScheduledProtocolCodeSequence}},
    {"a_value_beside_empty_keys",
     {{0x0008, 0x0060, QString(), 1}, {0x0040, 0x0020, QStringLiteral("CS"), -1}},
     {DCM_Modality, DCM_ScheduledProcedureStepStatus}},
    {"no_keys_at_all", {}, {}},
};

class StepItemTable : public ::testing::TestWithParam<StepItemCase> {};

TEST_P(StepItemTable, TheStepSequenceAlwaysCarriesOneItemWithEveryKeyAsked) {
    const StepItemCase& c = GetParam();
    WorklistSql sql;
    sql.sequences = {{0x0040, 0x0100, c.itemKeys}};
    for (const bool latin1 : {true, false}) {
        const Response r = responseOf(sql, {"1", "CT", "", "  "}, latin1);
        DcmSequenceOfItems* seq = nullptr;
        ASSERT_TRUE(r.dataset->findAndGetSequence(DCM_ScheduledProcedureStepSequence, seq).good());
        ASSERT_EQ(seq->card(), 1u);
        DcmItem* item = seq->getItem(0);
        EXPECT_EQ(item->card(), unsigned(c.present.size()));
        for (const DcmTagKey& tag : c.present)
            EXPECT_TRUE(item->tagExists(tag)) << tag.toString().c_str();
        DcmSequenceOfItems* protocol = nullptr;
        if (item->findAndGetSequence(DCM_ScheduledProtocolCodeSequence, protocol).good()) {
            EXPECT_EQ(protocol->card(), 0u) << "a sequence inside the step keeps the rule of the others";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conversion, StepItemTable, ::testing::ValuesIn(kStepItemCases),
                         caseName<StepItemCase>);

// A private attribute of a query (with its creator, as a modality sends it) is left out of the
// answer; one carrying a value is noted for the warning status, a creator never is.
TEST(QueryOf, PrivateAttributesAreLeftOutAndOnlyValuedDataElementsNoted) {
    struct Case {
        const char* name;
        std::function<void(DcmDataset&)> add;
        QStringList noted;
    };
    const DcmTagKey creator(0x0029, 0x0010), data(0x0029, 0x1010), other(0x0029, 0x1020);
    const Case cases[] = {
        {"creator_and_empty_data_element",
         [&](DcmDataset& ds) {
             ds.putAndInsertString(DcmTag(creator, EVR_LO), "SIEMENS CSA HEADER");
             ds.putAndInsertString(DcmTag(data, EVR_LO), "");
         },
         {}},
        {"data_element_with_a_value",
         [&](DcmDataset& ds) {
             ds.putAndInsertString(DcmTag(creator, EVR_LO), "ACME 1.0");
             ds.putAndInsertString(DcmTag(data, EVR_LO), "X*");
             ds.putAndInsertString(DcmTag(other, EVR_LO), "");
         },
         {"0029,1010"}},
        {"inside_the_step_item",
         [&](DcmDataset& ds) {
             DcmItem* step = nullptr;
             ds.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0);
             step->putAndInsertString(DcmTag(creator, EVR_LO), "ACME 1.0");
             step->putAndInsertString(DcmTag(data, EVR_LO), "Y");
             step->putAndInsertString(DCM_Modality, "CT");
         },
         {"0040,0100[0].0029,1010"}},
        {"a_private_sequence_with_a_value_in_its_item",
         [&](DcmDataset& ds) {
             DcmItem* item = nullptr;
             ds.putAndInsertString(DcmTag(creator, EVR_LO), "ACME 1.0");
             ds.findOrCreateSequenceItem(DcmTag(data, EVR_SQ), item, 0);
             item->putAndInsertString(DCM_CodeValue, "C1");
         },
         {"0029,1010"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcmDataset ds;
        ds.putAndInsertString(DCM_PatientName, "");
        c.add(ds);
        const WorklistQuery q = queryOf(ds, false);
        for (const QueryKey& k : q.keys)
            EXPECT_EQ(k.group % 2, 0) << k.group;
        for (const QuerySequence& seq : q.sequences) {
            EXPECT_EQ(seq.group % 2, 0);
            for (const QueryKey& k : seq.keys)
                EXPECT_EQ(k.group % 2, 0) << k.group;
        }
        EXPECT_EQ(q.ignoredPrivateKeys, c.noted);
    }
}

TEST(PendingStatus, WarnsOnlyWhenAKeyWithAValueWasNotMatched) {
    WorklistSql sql;
    EXPECT_EQ(pendingStatus(sql), 0xff00);
    sql.unsupportedKeys << QStringLiteral("0008,1030");
    EXPECT_EQ(pendingStatus(sql), 0xff01);
}

TEST(ErrorDetail, ErrorCommentIsOneValueOfAtMost64Characters) {
    struct Case {
        QString comment;
        QByteArray expected;
    };
    const Case cases[] = {
        {QStringLiteral("character set \"ISO 2022 IR 6\\ISO 2022 IR 87\" not supported"),
         "character set \"ISO 2022 IR 6/ISO 2022 IR 87\" not supported"},
        {QString(70, QLatin1Char('x')), QByteArray(64, 'x')},
    };
    for (const Case& c : cases) {
        auto ds = errorDetail(c.comment);
        DcmElement* el = nullptr;
        ASSERT_TRUE(ds->findAndGetElement(DCM_ErrorComment, el).good());
        EXPECT_EQ(el->getVM(), 1u);
        EXPECT_EQ(bytesOf(*ds, DCM_ErrorComment), c.expected);
    }
}

} // namespace
