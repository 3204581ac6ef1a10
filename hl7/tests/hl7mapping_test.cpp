/*
 * Checks how HL7 messages become DICOM attribute values through a mapping of DICOM keys to lists
 * of HL7 references, and which messages are refused. Two sample messages, an ORM^O01 and an
 * OMI^O23, are the raw material: with() swaps a segment of one of them, and valueOf() runs the
 * result through orv::mappedValue with a fixed site time. Tables of cases feed the parameterized
 * tests, so a new case is usually one more row. The refusal tests look at single values first,
 * then at whole messages, where the place of the error counts as well. At the end the reference
 * lists themselves and the reading of the mapping file are tested.
 */
#include "hl7/hl7.h"
#include "hl7/hl7mapping.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Turns a case's name into the std::string that gtest's name generator returns. gtest wants these
// names unique within one instantiation and made of letters, digits and underscores, so a case
// name with a blank or a hyphen would not do.
std::string named(const char* name) {
    return name;
}

// An ORM^O01 of HL7 2.3.1 with what radiology systems really send: escapes, a five-component
// name with a second repetition, a doctor with ID, a time stamp with offset.
const QString kOrm = QStringLiteral(
    "\x0B"
    "MSH|^~\\&|RIS|HOSP|ORVANE|SITE|20261215120000||ORM^O01|M1|P|2.3.1||||||8859/1\r"
    "PID|1||PAT1^^^HOSP^MR||M\u00DCLLER^J\u00D6RG^KARL^JR^DR~SMITH^JOHN||19650812|f\r"
    "PV1|1|O|||||1234^SMITH^JOHN^^^DR|2345^GREY^MEREDITH\r"
    "ORC|NW|ORD1|FIL1||SC||^^^202612161000+0100^^S\r"
    "OBR|1|ORD1|FIL1|CTKH^CT KOPF \\T\\ HALS^L|||202612161000+0100|||||||||1234^SMITH^JOHN^^^DR||"
    "ACC1|RP1|SPS1||||ct\r"
    "\x1C\r");

// The same order as an OMI^O23 of HL7 2.5.1: step, station and identifiers in IPC, time and
// priority in TQ1.
const QString kOmi = QStringLiteral(
    "\x0B"
    "MSH|^~\\&|RIS|HOSP|ORVANE|SITE|20261215120000||OMI^O23^OMI_O23|M2|P|2.5.1||||||UNICODE UTF-8\r"
    "PID|1||PAT2^^^HOSP^MR||DOE^JANE\r"
    "ORC|NW|ORD2|FIL2\r"
    "TQ1|1||||||20261217083000+0100||A^ASAP^HL70078\r"
    "OBR|1|ORD2|FIL2|MRKN^MR KNIE^L||||||||||||||||||||MR\r"
    "IPC|ACC-IPC^RIS|RP-IPC|1.2.826.0.1.3680043.2.1143.77|SPS-IPC|MR^Magnetic Resonance^DCM|"
    "PROT7^Knee routine^99ORV|MR1|ROOM3^Room 3|MRAE1\r"
    "\x1C\r");

// The start's references as the delivered mapping has them.
const char* const kStartDate = "OBR.7.DATE;ORC.7.4;TQ1.7;OBR.27.4";
// Differs from the date list in its first entry only. The other three references carry no
// modifier, so there the DICOM key decides whether the date or the time of the stamp is taken.
const char* const kStartTime = "OBR.7.TIME;ORC.7.4;TQ1.7;OBR.27.4";

// Converts one attribute the way a whole mapping would, with a context built from the message
// itself and a fixed site zone.
orv::MappedValue valueOf(const QString& key, const QString& references, const QString& message) {
    orv::ValueContext context;
    // Comes from the message's own MSH-18, so hex escapes read as Latin-1 in cases built on kOrm
    // and as UTF-8 in those built on kOmi.
    context.charset = orv::messageCharset(message);
    // A fixed offset in seconds, one hour ahead of UTC without summer time, so the expected times
    // hold on a machine in any zone: 10:00+0000 gives 1100 here.
    context.site = QTimeZone(3600);
    return orv::mappedValue(key, references, message, context);
}

// A message with one segment replaced.
QString with(const QString& message, const QString& segment) {
    // Empty pieces are kept by the split, so the one after the last \r survives and the join puts
    // that \r back.
    QStringList segments = message.split('\r');
    // Compares the name with its separator, such as "PID|". Each segment of that name is replaced,
    // and a message without one comes back unchanged. MSH cannot be swapped this way, since the
    // start byte \x0B stands before it. The new segment replaces the old one whole: fields it
    // leaves out are empty afterwards, not inherited.
    for (QString& s : segments)
        if (s.startsWith(segment.left(4))) s = segment;
    return segments.join('\r');
}

// ---------------------------------------------------------------- values by attribute

struct ValueCase {
    const char* name;
    // The DICOM tag as eight hex digits, group before element. A dot leads into a sequence:
    // 00400008.00080100 is the code value inside the protocol code sequence.
    const char* key;
    // One or more HL7 references parted by ";", tried from left to right until one gives a value.
    const char* references;
    QString message;
    QString expected;
    // Tells an empty value from a missing one. A null ("") in PID-8 is present and empties the
    // attribute, while an empty PID-3 is not present. A Patient ID that is null counts as missing
    // too.
    bool present = true;
    const char* note = ""; // a part of the activity log line, "" for none
};

class MappedValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(MappedValueTest, gives_the_value_its_dicom_attribute_wants) {
    const ValueCase& c = GetParam();
    // The table holds its keys and references as plain C strings; they become QString in this
    // call.
    const orv::MappedValue v = valueOf(c.key, c.references, c.message);
    EXPECT_TRUE(v.refusal.isEmpty()) << v.refusal.toStdString();
    EXPECT_EQ(v.value, c.expected);
    EXPECT_EQ(v.present, c.present);
    // No row of the two tables gets as far as a "---" entry: the one that lists it finds its UID
    // in IPC-3 first.
    EXPECT_FALSE(v.generated);
    // A row without a note demands an empty one, so a conversion that starts to report a change
    // fails here even when its value is still right. A row with a note pins just the part it
    // quotes.
    if (*c.note)
        EXPECT_TRUE(v.note.contains(QString::fromUtf8(c.note))) << v.note.toStdString();
    else
        EXPECT_TRUE(v.note.isEmpty()) << v.note.toStdString();
}

// Far over the 64 characters that the description and name rows expect to be left. In the name row
// the cut falls inside the family name, so "^ANNA" is lost with the rest.
const QString kLong = QString(300, 'X');

INSTANTIATE_TEST_SUITE_P(
    Orm, MappedValueTest,
    testing::Values(
        ValueCase{"description_escape_decoded", "00321060", "OBR.4.2", kOrm, "CT KOPF & HALS"},
        ValueCase{"name_first_repetition_reordered", "00100010", "PID.5", kOrm,
                  "M\u00DCLLER^J\u00D6RG^KARL^DR^JR"},
        ValueCase{"name_component_as_it_stands", "00100010", "PID.5.2", kOrm, "J\u00D6RG"},
        ValueCase{"referring_doctor_without_id", "00080090", "PV1.8", kOrm, "GREY^MEREDITH"},
        ValueCase{"requesting_doctor_without_id", "00321032", "OBR.16", kOrm, "SMITH^JOHN^^DR"},
        ValueCase{"escaped_separator_in_a_name", "00100010", "PID.5",
                  with(kOrm, "PID|1||PAT1||O\\S\\BRIEN^PAT"), "O BRIEN^PAT", true, "\"^\" replaced by \" \""},
        ValueCase{"start_date_in_site_time", "00400002", "OBR.7.DATE", kOrm, "20261216"},
        ValueCase{"start_time_without_offset", "00400003", "OBR.7.TIME", kOrm, "1000"},
        ValueCase{"utc_stamp_becomes_site_time", "00400003", "OBR.7.TIME",
                  with(kOrm, "OBR|1||||||202612161000+0000"), "1100"},
        ValueCase{"reference_without_modifier_by_vr", "00400003", "OBR.7",
                  with(kOrm, "OBR|1||||||20261216100000^S"), "100000"},
        ValueCase{"date_without_time_gives_no_time", "00400003", "OBR.7.TIME",
                  with(kOrm, "OBR|1||||||20261216"), ""},
        ValueCase{"birth_date", "00100030", "PID.7.DATE", kOrm, "19650812"},
        ValueCase{"birth_year_only_is_no_date", "00100030", "PID.7.DATE", with(kOrm, "PID|1||P||DOE||1965"),
                  "", true, "without day"},
        ValueCase{"no_stamp_is_no_date", "00400002", "OBR.7.DATE", with(kOrm, "OBR|1||||||16.12.2026"), "",
                  true, "not an HL7 date"},
        ValueCase{"priority_stat", "00401003", "ORC.7.6", kOrm, "STAT"},
        ValueCase{"modality_in_capitals", "00080060", "OBR.24", kOrm, "CT", true, "capitals"},
        ValueCase{"sex_in_capitals", "00100040", "PID.8", kOrm, "F", true, "capitals"},
        // HL7 table 0001 to DICOM's M, F, O or no value.
        ValueCase{"sex_male", "00100040", "PID.8", with(kOrm, "PID|1||P||DOE||19650812|M"), "M"},
        ValueCase{"sex_other", "00100040", "PID.8", with(kOrm, "PID|1||P||DOE||19650812|O"), "O"},
        ValueCase{"sex_ambiguous_is_other", "00100040", "PID.8", with(kOrm, "PID|1||P||DOE||19650812|A"),
                  "O"},
        ValueCase{"sex_not_applicable_is_other", "00100040", "PID.8", with(kOrm, "PID|1||P||DOE||19650812|N"),
                  "O"},
        ValueCase{"sex_unknown_is_empty", "00100040", "PID.8", with(kOrm, "PID|1||P||DOE||19650812|U"), ""},
        ValueCase{"sex_coded_takes_its_code", "00100040", "PID.8",
                  with(kOrm, "PID|1||P||DOE||19650812|F^Female^HL70001"), "F"},
        ValueCase{"sex_of_no_table_is_empty_and_told", "00100040", "PID.8",
                  with(kOrm, "PID|1||P||DOE||19650812|X"), "", true,
                  "\"X\" is none of HL7's F, M, O, U, A and N"},
        ValueCase{"sex_spelt_out_is_empty_and_told", "00100040", "PID.8",
                  with(kOrm, "PID|1||P||DOE||19650812|MALE"), "", true, "\"MALE\" is none of HL7's"},
        ValueCase{"backslash_in_a_single_value", "00321060", "OBR.4.2", with(kOrm, "OBR|1|||X^A\\E\\B"),
                  "A/B", true, "\"\\\" replaced by \"/\""},
        ValueCase{"line_break_in_a_description", "00321060", "OBR.4.2",
                  with(kOrm, "OBR|1|||X^KNEE\\.br\\LEFT"), "KNEE LEFT"},
        ValueCase{"long_description_shortened", "00321060", "OBR.4.2", with(kOrm, "OBR|1|||X^" + kLong),
                  kLong.left(64), true, "shortened from 300 to 64 characters"},
        ValueCase{"long_name_shortened", "00100010", "PID.5", with(kOrm, "PID|1||P||" + kLong + "^ANNA"),
                  kLong.left(64), true, "shortened"},
        ValueCase{"hl7_null_empties", "00100040", "PID.8", with(kOrm, "PID|1||P||DOE||19650812|\"\""), "",
                  true},
        // The Patient ID and the name are the patient's, not the first repetition's.
        ValueCase{"patient_id_of_type_mr_after_a_social_security_number", "00100020", "PID.3.1",
                  with(kOrm, "PID|1||123-45-6789^^^SSA^SS~PAT9^^^HOSP^MR"), "PAT9"},
        ValueCase{"patient_id_without_type_where_none_is_mr", "00100020", "PID.3.1",
                  with(kOrm, "PID|1||123-45-6789^^^SSA^SS~PAT9"), "PAT9"},
        ValueCase{"patient_id_null_is_none", "00100020", "PID.3.1", with(kOrm, "PID|1||\"\""), "", false},
        ValueCase{"patient_id_of_another_type_only_is_none", "00100020", "PID.3.1",
                  with(kOrm, "PID|1||123-45-6789^^^SSA^SS"), "", false},
        ValueCase{"patient_name_legal_before_an_alias", "00100010", "PID.5",
                  with(kOrm, "PID|1||P||ALIAS^AL^^^^^A~REAL^RITA^^^^^L"), "REAL^RITA"},
        ValueCase{"patient_name_legal_after_an_empty_repetition", "00100010", "PID.5",
                  with(kOrm, "PID|1||P||~YORK^YARA^^^^^L"), "YORK^YARA"},
        ValueCase{"patient_name_component_of_the_legal_name", "00100010", "PID.5.2",
                  with(kOrm, "PID|1||P||ALIAS^AL^^^^^A~REAL^RITA^^^^^L"), "RITA"},
        ValueCase{"empty_field_is_not_given", "00100020", "PID.3.1", with(kOrm, "PID|1||"), "", false},
        ValueCase{"first_repetition_of_any_field", "00101000", "PID.4.1", with(kOrm, "PID|1|||A1~B2"), "A1"},
        ValueCase{"unknown_attribute_as_text", "00431234", "OBR.4.2", kOrm, "CT KOPF & HALS"}),
    [](const auto& p) { return named(p.param.name); });

// Runs the same lists over both messages to show the fallback: "IPC.1.1;OBR.18" gives ACC-IPC from
// the OMI, and ACC1 from the ORM, which has no IPC. To reach a later reference a row has to empty
// the earlier ones. For OBR.27.4 both OBR and ORC are replaced: CTKH is field 4, the 23 separators
// after it lead to field 27, and of "202612180930&M" the first subcomponent counts, giving 0930.
INSTANTIATE_TEST_SUITE_P(
    Omi, MappedValueTest,
    testing::Values(
        ValueCase{"accession_from_ipc", "00080050", "IPC.1.1;OBR.18", kOmi, "ACC-IPC"},
        ValueCase{"accession_from_obr_without_ipc", "00080050", "IPC.1.1;OBR.18", kOrm, "ACC1"},
        ValueCase{"study_uid_from_ipc", "0020000d", "IPC.3.1;---", kOmi, "1.2.826.0.1.3680043.2.1143.77"},
        ValueCase{"modality_from_ipc", "00080060", "IPC.5.1;OBR.24", kOmi, "MR"},
        ValueCase{"station_ae", "00400001", "IPC.9", kOmi, "MRAE1"},
        ValueCase{"station_name", "00400010", "IPC.7.1", kOmi, "MR1"},
        ValueCase{"location", "00400011", "IPC.8.1", kOmi, "ROOM3"},
        ValueCase{"step_id", "00400009", "IPC.4.1;OBR.20", kOmi, "SPS-IPC"},
        ValueCase{"step_id_from_obr", "00400009", "IPC.4.1;OBR.20", kOrm, "SPS1"},
        ValueCase{"start_date_from_tq1", "00400002", kStartDate, kOmi, "20261217"},
        ValueCase{"start_time_from_tq1", "00400003", kStartTime, kOmi, "083000"},
        ValueCase{"start_time_from_obr", "00400003", kStartTime, kOrm, "1000"},
        // HL7 v2.3.1 senders often leave OBR-7 empty and give the start in the TQ of ORC-7 or OBR-27.
        ValueCase{"start_date_from_orc_7_4", "00400002", kStartDate,
                  with(with(kOrm, "OBR|1|ORD1|FIL1|CTKH"), "ORC|NW|ORD1|FIL1||SC||^^^20261218071500^^R"),
                  "20261218"},
        ValueCase{"start_time_from_orc_7_4", "00400003", kStartTime,
                  with(with(kOrm, "OBR|1|ORD1|FIL1|CTKH"), "ORC|NW|ORD1|FIL1||SC||^^^20261218071500^^R"),
                  "071500"},
        ValueCase{"start_time_from_obr_27_4", "00400003", kStartTime,
                  with(with(kOrm, "OBR|1|ORD1|FIL1|CTKH" + QString(23, '|') + "^^^202612180930&M^^R"),
                       "ORC|NW|ORD1|FIL1"),
                  "0930"},
        ValueCase{"priority_from_tq1", "00401003", "TQ1.9.1;ORC.7.6", kOmi, "HIGH"},
        ValueCase{"priority_from_orc_without_tq1", "00401003", "TQ1.9.1;ORC.7.6", kOrm, "STAT"},
        ValueCase{"protocol_code", "00400008.00080100", "IPC.6.1", kOmi, "PROT7"},
        ValueCase{"protocol_meaning", "00400008.00080104", "IPC.6.2", kOmi, "Knee routine"},
        ValueCase{"no_ipc_no_station", "00400001", "IPC.9", kOrm, "", false}),
    [](const auto& p) { return named(p.param.name); });

TEST(MappedValueListTest, a_generated_entry_is_told_only_when_no_reference_before_it_gives_a_value) {
    // The ORM has no IPC segment, so the list runs on to "---", which asks for a generated value
    // instead of naming a field.
    EXPECT_TRUE(valueOf("0020000d", "IPC.3.1;---", kOrm).generated);
    EXPECT_TRUE(valueOf("0020000d", "---", kOrm).generated);
    // IPC-3 of the OMI holds a UID, so the "---" after it is not reached.
    EXPECT_FALSE(valueOf("0020000d", "IPC.3.1;---", kOmi).generated);
}

TEST(MappedValueCharsetTest, hex_escapes_read_in_the_messages_character_set) {
    EXPECT_EQ(valueOf("00100010", "PID.5", with(kOrm, "PID|1||P||M\\XDC\\LLER^ANNA")).value,
              "M\u00DCLLER^ANNA");
    // The OMI names UTF-8, where the same letter takes the two bytes C3 9C. Swapping PID leaves
    // MSH as it was, so the character set stays that of the sample.
    EXPECT_EQ(valueOf("00100010", "PID.5", with(kOmi, "PID|1||P||M\\XC39C\\LLER^ANNA")).value,
              "M\u00DCLLER^ANNA");
}

// ---------------------------------------------------------------- identifiers never cut

struct RefusalCase {
    const char* name;
    const char* key;
    const char* references;
    QString message;
    // The whole text, not a part of it as with the notes above; "" where the value is accepted.
    const char* refusal;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, an_identifier_that_does_not_fit_is_refused_naming_field_and_length) {
    const orv::MappedValue v = valueOf(GetParam().key, GetParam().references, GetParam().message);
    // Compared as std::string, so a failure prints readable text. Wording, tag, length and limit
    // are all pinned here, and a changed message needs its rows changed too.
    EXPECT_EQ(v.refusal.toStdString(), GetParam().refusal);
    // A refused identifier gives no value at all, not a shortened one. This holds for the row
    // without a refusal as well, since its field is empty.
    EXPECT_TRUE(v.value.isEmpty());
}

// Separators place the value: "OBR|1" is field 1, and 17 more lead to OBR-18. The lengths are
// counted in characters, 25 for the accession number against a limit of 16, and 66 for "1." with
// 64 digits against 64. "1.2.3.abc" is short enough and fails for its letters alone.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, RefusalTest,
    testing::Values(
        RefusalCase{"accession", "00080050", "OBR.18",
                    with(kOrm, "OBR|1" + QString(17, '|') + "ACC-2026-0000000000000001"),
                    "Accession Number (0008,0050) is 25 characters long, at most 16 fit"},
        RefusalCase{"patient_id", "00100020", "PID.3.1", with(kOrm, "PID|1||" + QString(65, '7')),
                    "Patient ID (0010,0020) is 65 characters long, at most 64 fit"},
        RefusalCase{"step_id", "00400009", "IPC.4.1", with(kOmi, "IPC|||||||||"),
                    ""}, // an empty one is no refusal
        RefusalCase{"station_ae", "00400001", "IPC.9", with(kOmi, "IPC|||||||||STATION-AE-TOO-LONG"),
                    "Scheduled Station AE Title (0040,0001) is 19 characters long, at most 16 fit"},
        RefusalCase{"uid_with_letters", "0020000d", "IPC.3.1", with(kOmi, "IPC|||1.2.3.abc"),
                    "Study Instance UID (0020,000D) is no UID (digits and dots only)"},
        RefusalCase{"uid_too_long", "0020000d", "IPC.3.1", with(kOmi, "IPC|||1." + QString(64, '2')),
                    "Study Instance UID (0020,000D) is 66 characters long, at most 64 fit"}),
    [](const auto& p) { return named(p.param.name); });

TEST(IdentifierRefusalTest, the_listener_can_tell_a_message_whose_identifier_does_not_fit_and_where) {
    // Holds a name and a description next to the identifier, to show that only the identifier can
    // get a message refused. The accession number has a fallback, so the error must name the
    // reference that really gave the value.
    const orv::Hl7Mapping mapping{
        {"00100010", "PID.5"}, {"00080050", "IPC.1.1;OBR.18"}, {"00321060", "OBR.4.2"}};
    // The accession number here is ACC1 from OBR-18, well within 16 characters. An empty reason
    // means that the message is accepted.
    EXPECT_TRUE(orv::identifierRefusal(kOrm, mapping).isEmpty());
    // Field 1 of the new IPC is 25 characters long. IPC.1.1 comes first in the list, so it is
    // refused there, and the fitting OBR-18 is not used in its place.
    const orv::MessageRefusal ipc =
        orv::identifierRefusal(with(kOmi, "IPC|ACCESSION-NUMBER-LENGTH25"), mapping);
    EXPECT_EQ(ipc.reason.toStdString(), "Accession Number (0008,0050) is 25 characters long, at most 16 fit");
    // The place follows the reference: first IPC segment, field 1, and a last number of 1 as in
    // IPC.1.1. For OBR.18, which names no component, that number is 0 below.
    EXPECT_EQ(ipc.error, (orv::Hl7Error{102, {"IPC", 1, 1, 1}}));
    // The second order's OBR: the field of the OBR that gave the value.
    const QString twoOrders =
        QString(kOrm).replace("\x1C\r", "ORC|NW|ORD2|FIL2\rOBR|2|ORD2|FIL2|X" + QString(14, '|') +
                                            "ACC-2026-0000000000000002\r\x1C\r");
    // The first order's ACC1 fits, so the refusal comes from the second. In its OBR the X is field
    // 4, and 14 separators lead on to field 18.
    const orv::MessageRefusal second = orv::identifierRefusal(twoOrders, mapping);
    // With several orders the reason also says which one is meant. The single order above gets no
    // such addition.
    EXPECT_EQ(second.reason.toStdString(),
              "Accession Number (0008,0050) is 25 characters long, at most 16 fit "
              "(order 2 of 2)");
    // The 2 is the second OBR segment of the message, not a field or a repetition.
    EXPECT_EQ(second.error, (orv::Hl7Error{102, {"OBR", 2, 18, 0}}));
    // A description is shortened by the conversion, never refused.
    EXPECT_TRUE(orv::identifierRefusal(with(kOrm, "OBR|1|||X^" + kLong), mapping).isEmpty());
    // A malformed reference is the conversion's to report.
    EXPECT_TRUE(orv::identifierRefusal(kOrm, {{"00080050", "OBR.x"}}).isEmpty());
}

// The Patient ID is required where the mapping takes it from the message.
struct PatientIdCase {
    const char* name;
    // The raw content of PID-3, put between the separators as it is, so it may hold repetitions
    // (~), components (^) or the HL7 null.
    QString pid3;
    const char* references;
    // {} leaves the rule at its defaults, by which type MR or no type is accepted from whatever
    // authority. {"HOSP", {"MR"}} also asks for the authority in component 4.
    orv::PatientIdRule rule;
    const char* refusal; // "" for none
};

class PatientIdRefusalTest : public testing::TestWithParam<PatientIdCase> {};

TEST_P(PatientIdRefusalTest, a_message_without_a_usable_patient_id_is_refused_at_pid_3) {
    const PatientIdCase& c = GetParam();
    // Only the rule is set. Character set and zone stay at their defaults, as the rows hold
    // neither hex escapes nor time stamps that the mapping reads.
    orv::ValueContext context;
    context.patientIds = c.rule;
    // The two separators after PID-3 keep DOE^JANE in PID-5, so the message has a name and lacks
    // at most the identifier.
    const orv::MessageRefusal r = orv::patientIdRefusal(with(kOrm, "PID|1||" + c.pid3 + "||DOE^JANE"),
                                                        {{"00100020", c.references}}, context);
    EXPECT_EQ(r.reason.toStdString(), c.refusal);
    // An accepted message has no error place to compare.
    if (*c.refusal) {
        // Code 101 goes with a missing Patient ID, 102 above with an identifier that does not fit.
        // The place is PID-3 in each refused row, whatever the reason was.
        EXPECT_EQ(r.error, (orv::Hl7Error{101, {"PID", 1, 3, 1}}));
    }
}

// Nothing in the field, two empty repetitions and the null count alike as no identifier.
// PAT1^^^OTHER^MR has the right type but fails on the authority, which the text then names. With
// "---" the mapping makes the ID itself, so an empty PID-3 is accepted. In the last row PID-2 is
// empty as well, and the refusal still points to PID-3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatientIdRefusalTest,
    testing::Values(
        PatientIdCase{"medical_record_number", "PAT1^^^HOSP^MR", "PID.3.1", {}, ""},
        PatientIdCase{"without_type", "PAT1", "PID.3.1", {}, ""},
        PatientIdCase{
            "empty", "", "PID.3.1", {}, "No Patient ID in PID-3: no identifier of type MR or without type"},
        PatientIdCase{"empty_first_repetition_only",
                      "~",
                      "PID.3.1",
                      {},
                      "No Patient ID in PID-3: no identifier of type MR or without type"},
        PatientIdCase{"hl7_null",
                      "\"\"",
                      "PID.3.1",
                      {},
                      "No Patient ID in PID-3: no identifier of type MR or without type"},
        PatientIdCase{"only_a_social_security_number",
                      "123-45-6789^^^SSA^SS",
                      "PID.3.1",
                      {},
                      "No Patient ID in PID-3: no identifier of type MR or without type"},
        PatientIdCase{"of_another_authority",
                      "PAT1^^^OTHER^MR",
                      "PID.3.1",
                      {"HOSP", {"MR"}},
                      "No Patient ID in PID-3: no identifier of type MR or without type, of authority HOSP"},
        PatientIdCase{"made_by_the_mapping", "", "---", {}, ""},
        PatientIdCase{"falling_back_to_another_field",
                      "",
                      "PID.3.1;PID.2",
                      {},
                      "No Patient ID in PID-3: no identifier of type MR or without type"}),
    [](const auto& p) { return named(p.param.name); });

// ---------------------------------------------------------------- reference lists

TEST(ReferenceListTest, a_list_is_read_only_where_every_piece_is_a_reference) {
    EXPECT_EQ(orv::referenceListOf("PID.5"), QStringList{"PID.5"});
    EXPECT_EQ(orv::referenceListOf("---"), QStringList{"---"});
    // The order of the pieces matters, since it is the order in which they are tried.
    EXPECT_EQ(orv::referenceListOf("IPC.1.1;OBR.18"), QStringList({"IPC.1.1", "OBR.18"}));
    EXPECT_EQ(orv::referenceListOf("IPC.3.1;---"), QStringList({"IPC.3.1", "---"}));
    EXPECT_EQ(orv::referenceListOf(kStartDate), QStringList({"OBR.7.DATE", "ORC.7.4", "TQ1.7", "OBR.27.4"}));
    // The fourth character of a reference is skipped whatever it is, as it always was.
    EXPECT_EQ(orv::referenceListOf("PID;5"), QStringList{"PID;5"});
    // One bad piece spoils the whole list: IPC.1 alone would do, but OBR.x has no field number, so
    // the call throws and does not return a shorter list.
    EXPECT_THROW(orv::referenceListOf("IPC.1;OBR.x"), orv::Hl7ReferenceError);
    EXPECT_THROW(orv::referenceListOf("PID.x"), orv::Hl7ReferenceError);
    // An empty text is an error too, not an empty list.
    EXPECT_THROW(orv::referenceListOf(""), orv::Hl7ReferenceError);
}

TEST(ReadMappingTest, a_key_listed_twice_keeps_its_first_reference_and_place) {
    // Removes the directory with the file when the test ends, also when the assertion below leaves
    // it early.
    QTemporaryDir dir;
    QFile f(dir.filePath("HL7.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[HL7]\r\n00100010=PID.5\r\n00080050=OBR.18\r\n00100010=PID.9\r\n");
    // Closing writes out what is still buffered; without it the reader might find an empty or
    // partial file.
    f.close();
    // The third line repeats 00100010 with PID.9, and PID.5 stays in force.
    const orv::Hl7Mapping expected{{"00100010", "PID.5"}, {"00080050", "OBR.18"}};
    EXPECT_EQ(orv::readHl7Mapping(dir.filePath("HL7.ini")), expected);
    // A file that does not exist gives an empty mapping and no exception, so a caller has to check
    // for emptiness.
    EXPECT_TRUE(orv::readHl7Mapping(dir.filePath("missing.ini")).isEmpty());
}

} // namespace
