// The conversion under the delivered mapping and under the mapping of an earlier install: values as
// DICOM wants them, OMI^O23 beside ORM^O01, changes that touch only what the message gives.
#include "common/clock.h"
#include "common/inifile.h"
#include "dicom/definition.h"
#include "hl7/hl7mapping.h"
#include "hl7/messagefile.h"
#include "intake/hl7order.h"
#include "intake/orderloop.h"
#include "intake/tests/omimessage.h"
#include "intake/tests/testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

// The HL7.ini that installs delivered before OMI^O23 and the value conversion came.
const QByteArray kEarlierMapping =
    "[HL7]\r\n00202222=---\r\n0020000d=---\r\n00080050=OBR.18\r\n00080090=PV1.8\r\n"
    "00100010=PID.5\r\n00100020=PID.3.1\r\n00100030=PID.7.DATE\r\n00100040=PID.8\r\n"
    "00101000=PID.4.1\r\n00321032=OBR.16\r\n00321060=OBR.4.2\r\n00400100=---\r\n"
    "00080060=OBR.24\r\n00400001=---\r\n00400002=OBR.7.DATE\r\n00400003=OBR.7.TIME\r\n"
    "00400006=---\r\n00400007=OBR.4.2\r\n00400009=OBR.20\r\n00400010=---\r\n"
    "00400011=---\r\n00400400=---\r\nfffee0dd=---\r\n00401001=OBR.19\r\n"
    "00401003=ORC.7.6\r\n";

// Fixture for the conversion tests. Each test starts with its own folder, a mapping freshly built
// from the default structure and a stopped clock. A test hands a message text to convert(), or to
// order() when it expects a single order, and compares the fields read back from the order file.
class ValueConversionTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal check: without a usable folder, every path below would point somewhere else.
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("job");
        QDir(dir.path()).mkpath("hl7");
        // Filled by position: the mapping to read, the temporary file, then the folder that
        // receives the order files, with its trailing slash.
        files = {path("HL7.ini"), path("tmp.dat"), path("job/")};
        // Must be stopped before a conversion runs, since a Study Instance UID made for an order
        // is built from this moment, down to the 250 milliseconds.
        orv::Clock::freeze(QDateTime(QDate(2026, 12, 15), QTime(12, 0, 5, 250)));
        // The definition file has to be on disk first, because the mapping in HL7.ini is built
        // from it.
        writeAll(path("dicom.sql"), orv::definitionFileText(orv::defaultStructure()));
        orv::BuildHL7Mapping(path("dicom.sql"), path("HL7.ini"));
    }
    // The stopped clock is not part of the fixture object, so it would stay stopped for later
    // tests in the same process.
    void TearDown() override { orv::Clock::reset(); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // Writes the text to a file of its own (1.hl7, then 2.hl7) and converts it, so a test can
    // convert several messages without one replacing another. An OrderValueError passes through to
    // the caller.
    QList<orv::ConvertedOrder> convert(const QString& text) {
        const QString p = path("hl7/" + QString::number(++messages) + ".hl7");
        orv::writeMessageFile(p, text);
        return orv::HL7ToOrderFile(p, files);
    }
    // For messages that make exactly one order. ASSERT_EQ can't be used in a function that returns
    // a value, so the check is an EXPECT and value(0) yields an empty ConvertedOrder, not an
    // access out of range, when the list is empty.
    QHash<QString, QString> order(const QString& text) {
        const QList<orv::ConvertedOrder> orders = convert(text);
        EXPECT_EQ(orders.size(), 1);
        return orv::readOrderFile(orders.value(0).path);
    }

    // Deletes the folder and all files in it when the test ends.
    QTemporaryDir dir;
    orv::ConversionFiles files;
    int messages = 0;
};

TEST_F(ValueConversionTest, the_delivered_mapping_names_code_fields_with_their_sequence) {
    const auto entries = orv::IniFile(path("HL7.ini")).readSectionValues("HL7");
    // Returns the reference of the first entry with this key. "(none)" tells a key that isn't in
    // the section from one that is there with an empty reference.
    auto referenceOf = [&entries](const QString& key) {
        for (const auto& [k, v] : entries)
            if (k == key) return v;
        return QString("(none)");
    };
    EXPECT_EQ(referenceOf("00321064.00080100"), "OBR.4.1");
    EXPECT_EQ(referenceOf("00321064.00080104"), "OBR.4.2");
    EXPECT_EQ(referenceOf("00400008.00080100"), "IPC.6.1");
    EXPECT_EQ(referenceOf("00400008.00080102"), "IPC.6.3");
    // The bare code tag must not appear: the requested procedure and the protocol both have a
    // 0008,0100, and only the sequence in front keeps the two keys apart.
    EXPECT_EQ(referenceOf("00080100"), "(none)");
    // Two sources in order of preference: IPC-1.1 where the message has it, otherwise OBR-18.
    EXPECT_EQ(referenceOf("00080050"), "IPC.1.1;OBR.18");
}

TEST_F(ValueConversionTest, an_omi_with_ipc_takes_identifiers_step_and_station_from_ipc_and_time_from_tq1) {
    // The whole order is compared, so an unexpected key fails the test as much as a missing one. A
    // new order also writes fields the message leaves empty, which is why 00101000 and 00321032
    // are listed with empty values.
    const QHash<QString, QString> expected{
        {"action", "NEW"},
        {"0020000d", "1.2.826.0.1.3680043.2.1143.77"},
        {"00080050", "ACC-OMI-1"},
        {"00080090", "HOUSE^GREGORY^^DR"},
        {"00100010", "D\u00DCRR^\u00C9MILE"},
        {"00100020", "PAT-OMI"},
        {"00100030", "19700101"},
        {"00100040", "M"},
        {"00101000", ""},
        {"00321032", ""},
        {"00321060", "MR KNIE LINKS"},
        {"00321064.00080100", "MRKN"},
        {"00321064.00080102", "L"},
        {"00321064.00080104", "MR KNIE LINKS"},
        {"00080060", "MR"},
        {"00400001", "MRAE1"},
        {"00400002", "20261217"},
        {"00400003", "083000"},
        {"00400007", "MR KNIE LINKS"},
        {"00400009", "SPS-OMI"},
        {"00400010", "MR1"},
        {"00400011", "ROOM3"},
        {"00400008.00080100", "PROT7"},
        {"00400008.00080102", "99ORV"},
        {"00400008.00080104", "Knie Routine"},
        {"00401001", "RP-OMI"},
        {"00401003", "HIGH"},
        {"placerorder", "ORD-OMI"},
        {"fillerorder", "FIL-OMI"},
        {"ordersender", "RIS|HOSP"},
        {"orderprocedure", "RP-OMI^SPS-OMI"},
        {"orderservice", "MRKN"},
        {"orderaccession", "ACC-OMI-1"},
        {"orderprocedures", "1"},
        {"ordercontrol", "NW"},
        {"messagetime", "20261215120000"},
        {"messagecontrolid", "OMI00001"},
    };
    EXPECT_EQ(order(omiMessage()), expected);
}

TEST_F(ValueConversionTest, an_omi_without_ipc_takes_them_from_obr_and_orc) {
    // With no IPC segment, references such as IPC.1.1;OBR.18 go on to their second source, and
    // fields that have no filled source end up empty.
    OmiOrder o;
    o.withIpc = false;
    const QHash<QString, QString> values = order(omiMessage(o));
    EXPECT_TRUE(values.value("0020000d").startsWith("1.254.54.5.")); // made, as for an ORM
    EXPECT_EQ(values.value("00080050"), "");                         // OBR-18 is empty
    EXPECT_EQ(values.value("00080060"), "MR");                       // OBR-24
    EXPECT_EQ(values.value("00400001"), "");
    EXPECT_EQ(values.value("00400009"), "");
    EXPECT_EQ(values.value("00400008.00080100"), "");
    EXPECT_EQ(values.value("00401003"), "HIGH"); // TQ1 is there
}

// An OBR with three scheduled steps: each step an entry of its own, with its own accession
// number, step ID, modality, station and protocol, and an identity that names it alone.
TEST_F(ValueConversionTest, an_omi_with_several_ipcs_gives_one_order_per_step) {
    OmiOrder o;
    // These come on top of the step the message already has, which makes three. The values are
    // accession number, step ID, modality, protocol, station name and station AE title. The last
    // step has no protocol, so its code and meaning must be empty and not carried over from the
    // step before.
    o.moreSteps = {{"ACC-OMI-2", "SPS-OMI-2", "CT", "PROT8^Kopf^99ORV", "CT2", "CTAE2"},
                   {"ACC-OMI-3", "SPS-OMI-3", "US", "", "US3", "USAE3"}};
    const QList<orv::ConvertedOrder> orders = convert(omiMessage(o));
    // Fatal, because the loop below indexes three orders.
    ASSERT_EQ(orders.size(), 3);
    // The order matters: the first seven keys differ from step to step and match the rows of
    // expected, the other nine match shared. A key added here needs its value at the same position
    // there. A missing key reads as empty, so messagepart passes whether absent or empty.
    const QStringList keys{"00080050", "00400009", "00080060", "00400010", "00400001", "00400008.00080100",
                           "00400008.00080104", "0020000d", "00401001", "00100010", "00400002", "orderprocedure",
                           "placerorder", "fillerorder", "action", "messagepart"};
    const QStringList expected[] = {
        {"ACC-OMI-1", "SPS-OMI", "MR", "MR1", "MRAE1", "PROT7", "Knie Routine"},
        {"ACC-OMI-2", "SPS-OMI-2", "CT", "CT2", "CTAE2", "PROT8", "Kopf"},
        {"ACC-OMI-3", "SPS-OMI-3", "US", "US3", "USAE3", "", ""},
    };
    for (int i = 0; i < 3; ++i) {
        const QHash<QString, QString> values = orv::readOrderFile(orders[i].path);
        QStringList got;
        for (const QString& key : keys)
            got << values.value(key);
        // The steps share the requested procedure, its study, the patient and the time.
        const QStringList shared{"1.2.826.0.1.3680043.2.1143.77", "RP-OMI", "D\u00DCRR^\u00C9MILE", "20261217",
                                 "RP-OMI^" + expected[i][1], "ORD-OMI", "FIL-OMI", "NEW", ""};
        EXPECT_EQ(got, expected[i] + shared) << i;
    }
}

// What the listener acknowledges, the conversion turns into orders: a value that sets a message
// aside is found by the listener's check too, in whichever order of the message it stands.
struct ListenerRuleCase {
    // Also becomes the test's name, so it may hold only letters, digits and underscores, and must
    // be unique in the suite.
    const char* label;
    QString message;
    QString refusal; // empty: the message becomes orders
};
// GoogleTest finds this by its name and argument type and prints the label where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ListenerRuleCase& c, std::ostream* os) {
    *os << c.label;
}

class ListenerRuleTest : public ValueConversionTest, public testing::WithParamInterface<ListenerRuleCase> {};

TEST_P(ListenerRuleTest, the_listener_refuses_exactly_what_the_conversion_sets_aside) {
    // The check reads the same HL7.ini the conversion uses, so both judge the message by one
    // mapping.
    const QString refusal =
        orv::identifierRefusal(GetParam().message, orv::readHl7Mapping(path("HL7.ini"))).reason;
    EXPECT_EQ(refusal.toStdString(), GetParam().refusal.toStdString());
    if (refusal.isEmpty())
        EXPECT_FALSE(convert(GetParam().message).isEmpty());
    else
        EXPECT_THROW(convert(GetParam().message), orv::OrderValueError);
    // A refused message leaves no order file at all, not even for a first order that would fit.
    // The folder is new for each case, so empty means nothing was written.
    EXPECT_TRUE(refusal.isEmpty() || QDir(path("job")).isEmpty());
}

// A message with two ORC/OBR groups. The end mark is cut off, the second group appended and the
// mark put back, so that the group lies inside the message. The run of empty fields after OBR-4
// puts the accession number in OBR-18, with the procedure and step IDs in OBR-19 and OBR-20.
QString twoOrders(const QString& secondAccession) {
    QString m = orderMessage("NW");
    m.chop(2); // "\x1C\r"
    return m + "ORC|NW|ORD0999|FIL0999\rOBR|1|ORD0999|FIL0999|MRKNEE^MR KNEE||||||||||||||" +
           secondAccession + "|RP0999|SPS0999\r\x1C\r";
}

// A message with one OBR and two steps. Only the second step's values vary, so a refusal has to
// come from "order 2 of 2".
QString stepsWith(const QString& secondAccession, const QString& secondStationAe = "CTAE2") {
    OmiOrder o;
    o.moreSteps = {{secondAccession, "SPS-OMI-2", "CT", "", "CT2", secondStationAe}};
    return omiMessage(o);
}

// The long accession numbers have 9 characters up to the second hyphen and 16 digits, 25 in all
// against the 16 that fit. Each refusal pairs with a case of the same shape that fits or differs
// from one only in the overlong value.
INSTANTIATE_TEST_SUITE_P(
    Messages, ListenerRuleTest,
    testing::Values(
        ListenerRuleCase{"two_orders_that_fit", twoOrders("ACC0999"), ""},
        ListenerRuleCase{"the_second_orders_accession_number_too_long", twoOrders("ACC-2026-0000000000000001"),
                         "Accession Number (0008,0050) is 25 characters long, at most 16 fit (order 2 of 2)"},
        ListenerRuleCase{"an_obr_under_the_first_orc_with_an_accession_number_too_long",
                         [] {
                             // Built in a lambda called on the spot, since cutting off the end
                             // mark takes a statement. The added OBR has no ORC of its own and
                             // still counts as the second order.
                             QString m = orderMessage("NW");
                             m.chop(2);
                             return m + "OBR|2|||MRKNEE^MR KNEE||||||||||||||ACC-2026-0000000000000002|RP2|SPS2\r"
                                        "\x1C\r";
                         }(),
                         "Accession Number (0008,0050) is 25 characters long, at most 16 fit (order 2 of 2)"},
        ListenerRuleCase{"two_steps_that_fit", stepsWith("ACC-OMI-2"), ""},
        ListenerRuleCase{"the_second_steps_accession_number_too_long", stepsWith("ACC-2026-0000000000000003"),
                         "Accession Number (0008,0050) is 25 characters long, at most 16 fit (order 2 of 2)"},
        ListenerRuleCase{"the_second_steps_station_ae_too_long", stepsWith("ACC-OMI-2", "STATION-AE-TOO-LONG"),
                         "Scheduled Station AE Title (0040,0001) is 19 characters long, at most 16 fit (order 2 of "
                         "2)"}),
    [](const testing::TestParamInfo<ListenerRuleCase>& p) { return std::string(p.param.label); });

TEST_F(ValueConversionTest, a_procedure_without_code_gives_no_code_meaning_and_no_scheme) {
    OmiOrder o;
    // The first component, the code, is empty while text and scheme are given.
    o.procedure = "^MR KNIE LINKS^L";
    o.protocol = "^Knie Routine";
    const QHash<QString, QString> values = order(omiMessage(o));
    EXPECT_EQ(values.value("00321060"), "MR KNIE LINKS"); // the description stays
    for (const char* key : {"00321064.00080100", "00321064.00080102", "00321064.00080104",
                            "00400008.00080100", "00400008.00080102", "00400008.00080104"}) {
        // value() gives an empty string for a missing key too, so contains() is what proves that
        // the field is written.
        EXPECT_TRUE(values.contains(key)) << key;
        EXPECT_EQ(values.value(key), "") << key;
    }
}

TEST_F(ValueConversionTest, an_orm_with_escapes_accents_a_five_component_name_and_doctors_with_id) {
    // MSH fields are numbered one lower than in HL7, where the separator itself is MSH-1: 8 is the
    // message type MSH-9, and 17 the character set MSH-18.
    const QString text =
        "\x0B" +
        numbered(
            "MSH",
            {{1, "^~\\&"}, {2, "RIS"}, {8, "ORM^O01"}, {9, "M7"}, {10, "P"}, {11, "2.3.1"}, {17, "8859/1"}}) +
        numbered("PID", {{1, "1"},
                         {3, "PAT7^^^HOSP^MR"},
                         {5, "M\u00DCLLER^J\u00D6RG^KARL^JR^DR~MUELLER^JOERG"},
                         {7, "19650812"},
                         {8, "M"}}) +
        numbered("PV1", {{1, "1"}, {2, "O"}, {8, "2345^GREY^MEREDITH^^^DR"}}) +
        numbered("ORC", {{1, "NW"}, {2, "ORD7"}, {7, "^^^20261216100000^^R"}}) +
        numbered("OBR", {{1, "1"},
                         {4, "CTKH^CT KOPF \\T\\ HALS\\.br\\MIT KM^L"},
                         {7, "20261216100000"},
                         {16, "1234^SMITH^JOHN^^^DR"},
                         {18, "ACC7"},
                         {19, "RP7"},
                         {20, "SPS7"},
                         {24, "CT"}}) +
        "\x1C\r";
    const QList<orv::ConvertedOrder> orders = convert(text);
    ASSERT_EQ(orders.size(), 1);
    const QHash<QString, QString> values = orv::readOrderFile(orders[0].path);
    // HL7 puts the suffix before the prefix and DICOM the other way round, so JR^DR becomes DR^JR.
    // The repetition after "~" is dropped.
    EXPECT_EQ(values.value("00100010"), "M\u00DCLLER^J\u00D6RG^KARL^DR^JR");
    // The leading ID 2345 is dropped, and the empty suffix at the end goes too.
    EXPECT_EQ(values.value("00080090"), "GREY^MEREDITH^^DR");
    EXPECT_EQ(values.value("00321032"), "SMITH^JOHN^^DR");
    EXPECT_EQ(values.value("00321060"), "CT KOPF & HALS MIT KM");
    EXPECT_EQ(values.value("00400003"), "100000");
    EXPECT_EQ(values.value("00401003"), "ROUTINE");
    // Reordering names and resolving escapes loses nothing the order needs, so neither is reported
    // as a note.
    EXPECT_TRUE(orders[0].notes.isEmpty()) << orders[0].notes.join('\n').toStdString();
}

TEST_F(ValueConversionTest, values_changed_to_fit_are_told_and_an_identifier_too_long_makes_no_order) {
    OmiOrder o;
    // A description may be cut to its 64 characters with a note. An identifier may not, as a
    // shortened one would name something else.
    o.procedure = "X^" + QString(100, 'D') + "^L";
    const QList<orv::ConvertedOrder> orders = convert(omiMessage(o));
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orv::readOrderFile(orders[0].path).value("00321060"), QString(64, 'D'));
    EXPECT_TRUE(orders[0].notes.contains(
        "Requested Procedure Description (0032,1060): shortened from 100 to 64 characters"))
        << orders[0].notes.join('\n').toStdString();

    // The first conversion left its order file in the folder, so the refused one is checked
    // against this count and not against an empty folder.
    const int before = int(filesIn(path("job")).size());
    o.accession = "ACC-2026-0000000000000001";
    try {
        convert(omiMessage(o));
        ADD_FAILURE() << "no OrderValueError";
    } catch (const orv::OrderValueError& e) {
        // With a single order in the message, the text has no "(order 2 of 2)" at its end.
        EXPECT_STREQ(e.what(), "Accession Number (0008,0050) is 25 characters long, at most 16 fit");
    }
    EXPECT_EQ(filesIn(path("job")).size(), before);
    EXPECT_FALSE(QFile::exists(path("tmp.dat")));
}

// A change carries only what the message gives: an empty field leaves the stored value, "" empties it.
TEST_F(ValueConversionTest, a_change_writes_the_fields_the_message_gives_and_empties_those_sent_as_null) {
    OmiOrder o;
    o.control = "XO";
    o.start = "";
    // Two quotation marks are HL7's explicit null, unlike the empty start time above: here the
    // station is to be emptied, while the start is left alone.
    o.station = "\"\"";
    const QHash<QString, QString> values = order(omiMessage(o));
    EXPECT_EQ(values.value("action"), "UPDATE");
    EXPECT_EQ(values.value("placerorder"), "ORD-OMI"); // found as its order
    EXPECT_EQ(values.value("orderprocedure"), "RP-OMI^SPS-OMI");
    // The key must be absent, not just empty, because an empty value in an update clears what is
    // stored.
    EXPECT_FALSE(values.contains("00400002"));
    EXPECT_FALSE(values.contains("00400003"));
    EXPECT_FALSE(values.contains("00321032")); // OBR-16 is empty
    EXPECT_TRUE(values.contains("00400010"));
    EXPECT_EQ(values.value("00400010"), "");
    EXPECT_EQ(values.value("00080050"), "ACC-OMI-1");
    EXPECT_EQ(values.value("00401003"), "HIGH");

    // A new order writes every field, the empty ones too.
    o.control = "NW";
    // The same empty start and null station in a new order: there is no stored value to keep, so
    // both come out as empty fields.
    const QHash<QString, QString> fresh = order(omiMessage(o));
    EXPECT_TRUE(fresh.contains("00400002"));
    EXPECT_EQ(fresh.value("00400002"), "");
    EXPECT_EQ(fresh.value("00400010"), "");
}

// An install of an earlier version keeps its HL7.ini: every entry still gives its value, as it did;
// only what DICOM read wrongly is mended (names reordered, the priority a DICOM term).
TEST_F(ValueConversionTest, an_hl7_ini_of_an_earlier_install_still_gives_the_entries_it_gave) {
    // Replaces the mapping SetUp built. It has no keys with a sequence in front and no IPC
    // references.
    writeAll(path("HL7.ini"), kEarlierMapping);
    // Entries mapped to "---" give no field, except 0020000d, which gets a made UID: the fixed
    // prefix, then 2026.12.15.12.0.5.250 from the stopped clock, without leading zeros. As the
    // whole order is compared, code fields the old mapping doesn't know must not turn up either.
    const QHash<QString, QString> expected{
        {"action", "NEW"},
        {"0020000d", "1.254.54.5.2026.12.15.12.0.5.250"},
        {"00080050", "ACC778899"},
        {"00080090", "REFER^ANNA"}, // was 5678^REFER^ANNA: the XCN's ID is no name
        {"00100010", "MUSTERMANN^ERIKA^M"},
        {"00100020", "PAT123"},
        {"00100030", "19650812"},
        {"00100040", "F"},
        {"00101000", "OLD77"},
        {"00321032", "REFER^ANNA"}, // was 5678^REFER^ANNA
        {"00321060", "CT HEAD WITHOUT CONTRAST"},
        {"00080060", "CT"},
        {"00400002", "20240516"},
        {"00400003", "093000"},
        {"00400007", "CT HEAD WITHOUT CONTRAST"},
        {"00400009", "SPS1001"},
        {"00401001", "RP1001"},
        {"00401003", "ROUTINE"}, // was R
        {"placerorder", "ORD1001"},
        {"fillerorder", "FIL2002"},
        {"ordersender", "RIS|HOSP"},
        {"orderprocedure", "RP1001^SPS1001"},
        {"orderservice", "CTHEAD"},
        {"orderaccession", "ACC778899"},
        {"orderprocedures", "1"},
        {"ordercontrol", "NW"},
        {"messagetime", "20240515070000"},
        {"messagecontrolid", "MSG00001"},
    };
    EXPECT_EQ(order(ormMessage()), expected);
}

} // namespace
