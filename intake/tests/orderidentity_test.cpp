// Which order and whose patient, as real RIS feeds send them: order numbers with and without their
// authorities from several senders, OBRs without IDs, OBRs with numbers of their own, a changed
// procedure ID, messages sent again out of their order, and the patient's identifier and name
// among several.
#include "hl7/messagefile.h"
#include "intake/tests/orderloopfixture.h"
#include "worklistdb/stepstates.h"

#include <gtest/gtest.h>

using namespace orv::testing;

namespace {

// One message of an order feed: its sender (MSH-3|MSH-4), time (MSH-7), control ID (MSH-10), the
// patient's identifiers (PID-3) and names (PID-5), and its ORC and OBR segments.
struct Message {
    QString orders;
    QString controlId;
    QString time = "20240515070000";
    QString sender = "RIS|HOSP";
    QString pid3 = "P77^^^HOSP^MR";
    QString pid5 = "DOE^JANE";
    QString text() const {
        return "\x0BMSH|^~\\&|" + sender + "|ORVANE|SITE|" + time + "||ORM^O01|" + controlId +
               "|P|2.3.1\rPID|1||" + pid3 + "||" + pid5 + "||19700101|F\rPV1|1|O\r" + orders + "\x1C\r";
    }
};

QString orc(const QString& control, const QString& placer, const QString& filler = {}) {
    return "ORC|" + control + "|" + placer + "|" + filler + "||SC\r";
}
// An OBR with its numbers, service, start time (on 2024-05-16), accession number and procedure IDs.
QString obr(const QString& placer, const QString& filler, const QString& service, const QString& time,
            const QString& accession, const QString& procedureId = {}, const QString& stepId = {}) {
    QStringList f(25);
    f[0] = "OBR";
    f[1] = "1";
    f[2] = placer;
    f[3] = filler;
    f[4] = service;
    f[7] = "20240516" + time;
    f[18] = accession;
    f[19] = procedureId;
    f[20] = stepId;
    f[24] = service.left(2);
    return f.join('|') + "\r";
}

struct FeedCase {
    const char* label;
    QList<Message> messages; // in arrival order
    // "description|start time|accession number|patient ID|state", by description and time
    QStringList entries;
    int refused = 0; // orders set aside in fail/
};
void PrintTo(const FeedCase& c, std::ostream* os) {
    *os << c.label;
}

class OrderFeedTest : public OrderLoopTest, public testing::WithParamInterface<FeedCase> {};

TEST_P(OrderFeedTest, each_message_acts_on_its_own_order_of_its_own_patient) {
    mapping();
    int n = 0;
    for (const Message& m : GetParam().messages)
        orv::writeMessageFile(path(QString("hl7/20240515_070509_%1.hl7").arg(n++, 3, 10, QChar('0'))),
                              m.text());
    for (int i = 0; i < 30 && !(filesIn(path("hl7")).isEmpty() && filesIn(path("job")).isEmpty()); ++i)
        loop->Tick();
    EXPECT_TRUE(filesIn(path("job")).isEmpty());
    const QHash<QString, orv::EntryState> states = orv::readStepStates(db);
    const orv::Rows r = db.query("SELECT * FROM DICOMWorkList ORDER BY ReqProcDes, StartTime;");
    QStringList entries;
    for (int i = 0; i < r.size(); ++i)
        entries << QStringList{r.value(i, "ReqProcDes"), r.value(i, "StartTime"), r.value(i, "AccessionN"),
                               r.value(i, "PatientID"),
                               orv::stepStateTitle(states.value(r.value(i, "WLID")).state)}
                       .join('|');
    EXPECT_EQ(entries, GetParam().entries) << logged().join('\n').toStdString();
    EXPECT_EQ(QDir(path("fail")).entryList({"*.txt"}, QDir::Files).size(), GetParam().refused)
        << logged().join('\n').toStdString();
}

const QString kCtA = obr("P1", "", "CT1^CT HEAD", "093000", "ACC1");
const QString kMrB = obr("P1", "", "MR2^MR KNEE", "100000", "ACC2");

INSTANTIATE_TEST_SUITE_P(
    Procedures, OrderFeedTest,
    testing::Values(
        // Two OBRs without procedure IDs under one ORC, and a cancel that names one of them by its
        // code and accession number: the other stays, with its own accession number.
        FeedCase{"a_cancel_of_one_of_two_obrs_without_ids_removes_only_it",
                 {{orc("NW", "P1") + kCtA + kMrB, "M1"}, {orc("CA", "P1") + kCtA, "M2"}},
                 {"MR KNEE|100000|ACC2|P77|Scheduled"}},
        FeedCase{"a_change_of_one_of_two_obrs_without_ids_changes_only_it",
                 {{orc("NW", "P1") + kCtA + kMrB, "M1"},
                  {orc("XO", "P1") + obr("P1", "", "MR2^MR KNEE", "150000", "ACC2"), "M2"}},
                 {"CT HEAD|093000|ACC1|P77|Scheduled", "MR KNEE|150000|ACC2|P77|Scheduled"}},
        // One ORC cancels two orders whose OBRs carry their own numbers: both go.
        FeedCase{"a_cancel_over_two_obrs_with_numbers_of_their_own_removes_both",
                 {{orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1"), "M1"},
                  {orc("NW", "P2", "F2") + obr("P2", "F2", "MR2^MR KNEE", "100000", "ACC2"), "M2"},
                  {orc("CA", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1") +
                       obr("P2", "F2", "MR2^MR KNEE", "100000", "ACC2"),
                   "M3"}},
                 {}},
        // A change of a known order of one procedure with a new requested procedure ID changes that
        // entry: no second one, scheduled for now, beside the old.
        FeedCase{
            "a_change_with_a_new_procedure_id_changes_the_one_procedure",
            {{orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1", "RP1", "SPS1"), "M1"},
             {orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "140000", "ACC1", "RP9", "SPS9"), "M2"},
             {orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "150000", "ACC1", "RP9", "SPS9"), "M3"}},
            {"CT HEAD|150000|ACC1|P77|Scheduled"}},
        FeedCase{
            "a_cancel_with_a_new_procedure_id_removes_the_one_procedure",
            {{orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1", "RP1", "SPS1"), "M1"},
             {orc("CA", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1", "RP9", "SPS9"), "M2"}},
            {}},
        // With two procedures the order has no one procedure to take: a procedure it does not have is
        // a new one.
        FeedCase{"a_change_naming_a_third_procedure_of_an_order_of_two_is_a_new_entry",
                 {{orc("NW", "P1") + kCtA + kMrB, "M1"},
                  {orc("XO", "P1") + obr("P1", "", "US3^US ABDOMEN", "160000", "ACC3"), "M2"}},
                 {"CT HEAD|093000|ACC1|P77|Scheduled", "MR KNEE|100000|ACC2|P77|Scheduled",
                  "US ABDOMEN|160000|ACC3|P77|Scheduled"}}),
    [](const testing::TestParamInfo<FeedCase>& p) { return std::string(p.param.label); });

Message from(const QString& sender, const QString& orders, const QString& controlId,
             const QString& pid3 = "P77") {
    Message m{orders, controlId};
    m.sender = sender;
    m.pid3 = pid3;
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, OrderFeedTest,
    testing::Values(
        // RIS_A's order 6001 and a cardiology system's order 6001 for the same patient: two orders.
        FeedCase{
            "the_same_number_from_two_senders_is_two_orders",
            {from("RIS_A|HOSP", orc("NW", "6001") + obr("6001", "", "CT1^CT HEAD", "093000", "ACC1"), "A1"),
             from("CARDIO|HOSP", orc("NW", "6001") + obr("6001", "", "US1^US ECHO", "110000", "ACC9"), "C1")},
            {"CT HEAD|093000|ACC1|P77|Scheduled", "US ECHO|110000|ACC9|P77|Scheduled"}},
        FeedCase{
            "the_same_number_from_two_senders_for_two_patients",
            {from("RIS_A|HOSP", orc("NW", "6001") + obr("6001", "", "CT1^CT HEAD", "093000", "ACC1"), "A1"),
             from("CARDIO|HOSP", orc("NW", "6001") + obr("6001", "", "US1^US ECHO", "110000", "ACC9"), "C1",
                  "P88")},
            {"CT HEAD|093000|ACC1|P77|Scheduled", "US ECHO|110000|ACC9|P88|Scheduled"}},
        FeedCase{
            "a_cancel_of_another_senders_number_removes_nothing",
            {from("RIS_A|HOSP", orc("NW", "6001") + obr("6001", "", "CT1^CT HEAD", "093000", "ACC1"), "A1"),
             from("CARDIO|HOSP", orc("CA", "6001"), "C1")},
            {"CT HEAD|093000|ACC1|P77|Scheduled"}},
        FeedCase{
            "a_change_from_the_same_sender_finds_its_order",
            {from("RIS_A|HOSP", orc("NW", "6001") + obr("6001", "", "CT1^CT HEAD", "093000", "ACC1"), "A1"),
             from("CARDIO|HOSP", orc("NW", "6001") + obr("6001", "", "US1^US ECHO", "110000", "ACC9"), "C1"),
             from("RIS_A|HOSP", orc("XO", "6001") + obr("6001", "", "CT1^CT HEAD", "120000", "ACC1"), "A2")},
            {"CT HEAD|120000|ACC1|P77|Scheduled", "US ECHO|110000|ACC9|P77|Scheduled"}},
        // A number that names its authority is the same order from any sender, and a cancel that
        // names the namespace alone finds the order that also named its universal ID.
        FeedCase{"a_cancel_with_the_namespace_finds_the_number_with_its_universal_id",
                 {from("RIS|HOSP",
                       orc("NW", "PZ1^RIS^1.2.3^ISO") + obr("", "", "CT1^CT HEAD", "093000", "ACC1"), "R1"),
                  from("ENGINE|HOSP", orc("CA", "PZ1^RIS"), "E1")},
                 {}},
        FeedCase{"another_universal_id_is_another_order",
                 {from("RIS|HOSP",
                       orc("NW", "PZ1^RIS^1.2.3^ISO") + obr("", "", "CT1^CT HEAD", "093000", "ACC1"), "R1"),
                  from("RIS|HOSP", orc("CA", "PZ1^RIS^1.2.4^ISO"), "R2")},
                 {"CT HEAD|093000|ACC1|P77|Scheduled"}}),
    [](const testing::TestParamInfo<FeedCase>& p) { return std::string(p.param.label); });

Message at(const QString& time, const QString& orders, const QString& controlId) {
    Message m{orders, controlId};
    m.time = time;
    return m;
}
const QString kNew = orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1", "RP1", "SPS1");
const QString kChange =
    orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "140000", "ACC1", "RP1", "SPS1");

INSTANTIATE_TEST_SUITE_P(
    MessageOrder, OrderFeedTest,
    testing::Values(
        // An interface engine sends its queue again: the older order message undoes no later change.
        FeedCase{"an_older_order_sent_again_after_a_change_changes_nothing",
                 {at("20240515070000", kNew, "M1"), at("20240515080000", kChange, "M2"),
                  at("20240515070000", kNew, "M1")},
                 {"CT HEAD|140000|ACC1|P77|Scheduled"}},
        FeedCase{"an_older_order_under_a_new_control_id_changes_nothing",
                 {at("20240515070000", kNew, "M1"), at("20240515080000", kChange, "M2"),
                  at("20240515070000", kNew, "M9")},
                 {"CT HEAD|140000|ACC1|P77|Scheduled"}},
        FeedCase{"an_older_change_changes_nothing",
                 {at("20240515070000", kNew, "M1"), at("20240515080000", kChange, "M2"),
                  at("20240515075000",
                     orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "120000", "ACC1", "RP1", "SPS1"),
                     "M3")},
                 {"CT HEAD|140000|ACC1|P77|Scheduled"}},
        // Stamps compare as moments: 08:30 at UTC+2 is before 07:00 at UTC.
        FeedCase{"times_compare_across_zones",
                 {at("20240515070000+0000", kNew, "M1"), at("20240515080000+0000", kChange, "M2"),
                  at("20240515093000+0200",
                     orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "120000", "ACC1", "RP1", "SPS1"),
                     "M3")},
                 {"CT HEAD|140000|ACC1|P77|Scheduled"}},
        // The procedure ID changed, then the order message of the old ID comes again: no second entry.
        FeedCase{"an_older_order_of_a_procedure_id_changed_since_makes_no_entry",
                 {at("20240515070000", kNew, "M1"),
                  at("20240515080000",
                     orc("XO", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "140000", "ACC1", "RP9", "SPS9"),
                     "M2"),
                  at("20240515070000", kNew, "M1")},
                 {"CT HEAD|140000|ACC1|P77|Scheduled"}},
        // Another procedure of the order whose message was overtaken by a change of the first: it is
        // no message of the changed procedure, and is made.
        FeedCase{"an_older_order_of_another_procedure_is_made_after_a_change_of_the_first",
                 {at("20240515070000", kNew, "M1"), at("20240515080000", kChange, "M2"),
                  at("20240515073000",
                     orc("NW", "P1", "F1") + obr("P1", "F1", "MR2^MR KNEE", "100000", "ACC2", "RP2", "SPS2"),
                     "M3")},
                 {"CT HEAD|140000|ACC1|P77|Scheduled", "MR KNEE|100000|ACC2|P77|Scheduled"}},
        // A newer message of the same content changes the entry as it always did.
        FeedCase{"a_newer_order_message_changes_its_entry",
                 {at("20240515070000", kNew, "M1"), at("20240515080000", kChange, "M2"),
                  at("20240515090000",
                     orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "170000", "ACC1", "RP1", "SPS1"),
                     "M3")},
                 {"CT HEAD|170000|ACC1|P77|Scheduled"}},
        // A message without time is judged by its control ID alone.
        FeedCase{"a_message_without_time_is_applied",
                 {at("", kNew, "M1"), at("", kChange, "M2")},
                 {"CT HEAD|140000|ACC1|P77|Scheduled"}}),
    [](const testing::TestParamInfo<FeedCase>& p) { return std::string(p.param.label); });

Message patient(const QString& pid3, const QString& pid5, const QString& controlId) {
    Message m{orc("NW", "P1", "F1") + obr("P1", "F1", "CT1^CT HEAD", "093000", "ACC1"), controlId};
    m.pid3 = pid3;
    m.pid5 = pid5;
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Patients, OrderFeedTest,
    testing::Values(FeedCase{"the_medical_record_number_after_a_social_security_number",
                             {patient("123-45-6789^^^SSA^SS~P77^^^HOSP^MR", "DOE^JANE", "M1")},
                             {"CT HEAD|093000|ACC1|P77|Scheduled"}},
                    // No usable Patient ID: the message is set aside whole, before any entry.
                    FeedCase{"a_social_security_number_alone_makes_no_entry",
                             {patient("123-45-6789^^^SSA^SS", "DOE^JANE", "M1")},
                             {}},
                    FeedCase{
                        "an_empty_first_repetition_makes_no_entry", {patient("~", "DOE^JANE", "M1")}, {}},
                    FeedCase{"a_null_patient_id_makes_no_entry", {patient("\"\"", "DOE^JANE", "M1")}, {}}),
    [](const testing::TestParamInfo<FeedCase>& p) { return std::string(p.param.label); });

TEST_F(OrderLoopTest, the_legal_name_is_the_patients_name_whatever_stands_before_it) {
    mapping();
    Message m = patient("P77^^^HOSP^MR", "ALIAS^AL^^^^^A~YORK^YARA^^^^^L", "M1");
    orv::writeMessageFile(path("hl7/a.hl7"), m.text());
    m.pid5 = "~ROE^RITA^^^^^L";
    m.orders = orc("NW", "P2", "F2") + obr("P2", "F2", "MR2^MR KNEE", "100000", "ACC2");
    m.controlId = "M2";
    orv::writeMessageFile(path("hl7/b.hl7"), m.text());
    for (int i = 0; i < 4; ++i)
        loop->Tick();
    const orv::Rows r = db.query("SELECT PatientNam FROM DICOMWorkList ORDER BY AccessionN;");
    ASSERT_EQ(r.size(), 2) << logged().join('\n').toStdString();
    EXPECT_EQ(r.value(0, 0), "YORK^YARA");
    EXPECT_EQ(r.value(1, 0), "ROE^RITA");
}

TEST_F(OrderLoopTest, a_message_without_patient_id_is_set_aside_naming_pid_3) {
    mapping();
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), patient("", "DOE^JANE", "M1").text());
    loop->Tick();
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(filesIn(path("fail")), QStringList{"20240515_070509_000.hl7"});
    EXPECT_TRUE(
        logged().contains("ERROR : HL7 file not converted : 20240515_070509_000.hl7 - No Patient ID in "
                          "PID-3: no identifier of type MR or without type"))
        << logged().join('\n').toStdString();
}

// The order loop's log says why a message changed nothing.
TEST_F(OrderLoopTest, a_message_older_than_its_orders_last_change_is_told_in_the_log) {
    mapping();
    orv::writeMessageFile(path("hl7/20240515_070509_000.hl7"), at("20240515070000", kNew, "M1").text());
    orv::writeMessageFile(path("hl7/20240515_070509_001.hl7"), at("20240515080000", kChange, "M2").text());
    orv::writeMessageFile(path("hl7/20240515_070509_002.hl7"), at("20240515070000", kNew, "M9").text());
    orv::writeMessageFile(path("hl7/20240515_070509_003.hl7"), at("20240515080000", kChange, "M2").text());
    for (int i = 0; i < 6; ++i)
        loop->Tick();
    const QStringList nothing = logged().filter("NOTHING - ");
    EXPECT_EQ(
        nothing,
        QStringList({"NOTHING - Message M9 of 20240515070000 is older than the order's last change, nothing "
                     "changed for order P1 / F1 from RIS|HOSP procedure RP1^SPS1 from file : " +
                         convertedOrderName(2),
                     "NOTHING - Message M2 was applied to order P1 / F1 from RIS|HOSP procedure RP1^SPS1 "
                     "already, nothing changed for file : " +
                         convertedOrderName(3)}))
        << logged().join('\n').toStdString();
    EXPECT_EQ(rows().value(0, "StartTime"), "140000");
    EXPECT_EQ(filesIn(path("bck_txt")).size(), 4) << "acknowledged and handled, not refused";
}

} // namespace
