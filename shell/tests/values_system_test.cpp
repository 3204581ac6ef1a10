// HL7 values as modalities read them, through the real programs: an interface engine sends ORM^O01
// and OMI^O23 messages to the listener Orvane started, and a modality reads each field back with
// findscu from the worklist SCP Orvane started.
#include "common/testing/installedprogram.h"
#include "common/testing/peers.h"
#include "intake/tests/omimessage.h"

#include <QDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using orv::testing::numbered;
using orv::testing::waitFor;
using Attributes = QMap<QString, QString>;

namespace {

// The keys a modality asks for: the request, its codes, and the whole step with its protocol.
const QStringList kKeys{"0010,0010",
                        "0010,0020",
                        "0008,0090",
                        "0032,1032",
                        "0032,1060",
                        "0032,1064",
                        "0040,1001",
                        "0040,1003",
                        "0020,000d",
                        "0040,0100[0].0008,0060",
                        "0040,0100[0].0040,0001",
                        "0040,0100[0].0040,0002",
                        "0040,0100[0].0040,0003",
                        "0040,0100[0].0040,0007",
                        "0040,0100[0].0040,0009",
                        "0040,0100[0].0040,0010",
                        "0040,0100[0].0040,0011",
                        "0040,0100[0].0040,0008"};

// An ORM^O01 of HL7 2.3.1 as a RIS sends it: a five-component name with a second repetition,
// doctors with their IDs, escapes in the procedure, a start with its zone offset.
QString ormWithValues(const QString& charset, const QString& name, const QString& accession) {
    return "\x0B" +
           numbered("MSH", {{1, "^~\\&"},
                            {2, "RIS"},
                            {3, "HOSP"},
                            {4, "ORVANE"},
                            {5, "SITE"},
                            {6, "20261215120000"},
                            {8, "ORM^O01"},
                            {9, "ORM-" + accession},
                            {10, "P"},
                            {11, "2.3.1"},
                            {17, charset}}) +
           numbered("PID", {{1, "1"},
                            {3, "PAT-" + accession + "^^^HOSP^MR"},
                            {5, name + "~ALIAS^OTHER"},
                            {7, "19650812"},
                            {8, "M"}}) +
           numbered("PV1", {{1, "1"}, {2, "O"}, {8, "1234^SMITH^JOHN^^^DR"}}) +
           numbered("ORC", {{1, "NW"}, {2, "ORD-" + accession}, {5, "SC"}, {7, "^^^202612161000+0100^^S"}}) +
           numbered("OBR", {{1, "1"},
                            {2, "ORD-" + accession},
                            {4, "CTKH^CT KOPF \\T\\ HALS\\.br\\MIT KM^L"},
                            {7, "202612161000+0100"},
                            {16, "2345^GREY^MEREDITH^^^DR"},
                            {18, accession},
                            {19, "RP-" + accession},
                            {20, "SPS-" + accession},
                            {24, "CT"}}) +
           "\x1C\r";
}

// 2026-12-16 10:00 at +01:00 as the site's own date and time.
std::pair<QString, QString> siteStart() {
    const QDateTime local =
        QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone(3600)).toTimeZone(QTimeZone::systemTimeZone());
    return {local.toString("yyyyMMdd"), local.toString("HHmm")};
}

class ValuesSystemTest : public orv::testing::RunningProgramTest {
protected:
    void configure() override {
        hl7Port = program.serveHl7OnFreePort();
    }

    void send(const QByteArray& bytes) {
        const QString out = orv::testing::sendFileOverMllp(
            root() + "message.hl7", bytes, hl7Port,
            [](int exitCode, const QString& text) { return exitCode == 0 && text.contains("MSA|"); });
        ASSERT_TRUE(out.contains("MSA|AA|")) << out.toStdString();
    }
    QList<Attributes> query(const QString& accession, bool* answered = nullptr) {
        return orv::testing::worklistResponses(root(), program.dicomIni().readString("sscscp", "TCPPort", ""),
                                               QStringList{"0008,0050=" + accession} + kKeys, answered);
    }
    // The modality's one answer for the accession number, once the order is on the worklist.
    Attributes entry(const QString& accession, const std::function<bool(const Attributes&)>& ready = {}) {
        QList<Attributes> answers;
        waitFor([&] {
            answers = query(accession);
            return answers.size() == 1 && (!ready || ready(answers[0]));
        });
        EXPECT_EQ(answers.size(), 1);
        return answers.value(0);
    }
    void expectOrmFields(const Attributes& a, const QString& accession) {
        const auto [date, time] = siteStart();
        const std::pair<const char*, QString> expected[] = {
            {"0008,0050", accession},
            {"0010,0020", "PAT-" + accession},
            {"0008,0090", "SMITH^JOHN^^DR"}, // the XCN's ID left out, prefix before suffix
            {"0032,1032", "GREY^MEREDITH^^DR"},
            {"0032,1060", "CT KOPF & HALS MIT KM"},
            {"0032,1064", "items=1"},
            {"0032,1064.0008,0100", "CTKH"},
            {"0032,1064.0008,0102", "L"},
            {"0032,1064.0008,0104", "CT KOPF & HALS MIT KM"},
            {"0040,1001", "RP-" + accession},
            {"0040,1003", "STAT"},
            {"0040,0100.0008,0060", "CT"},
            {"0040,0100.0040,0002", date},
            {"0040,0100.0040,0003", time},
            {"0040,0100.0040,0007", "CT KOPF & HALS MIT KM"},
            {"0040,0100.0040,0009", "SPS-" + accession},
            {"0040,0100.0040,0001", ""},
            {"0040,0100.0040,0008", "items=0"}, // an ORM names no protocol: an empty sequence
        };
        for (const auto& [tag, value] : expected)
            EXPECT_EQ(a.value(tag).toStdString(), value.toStdString()) << tag;
    }

    int hl7Port = 0;
};

TEST_F(ValuesSystemTest, an_orm_in_latin1_reaches_the_modality_field_by_field) {
    send(ormWithValues("8859/1", "M\u00DCLLER^J\u00D6RG^KARL^JR^DR", "ACC-L1").toLatin1());
    const Attributes a = entry("ACC-L1");
    EXPECT_EQ(a.value("0010,0010").toStdString(), "M\u00DCLLER^J\u00D6RG^KARL^DR^JR");
    expectOrmFields(a, "ACC-L1");
}

TEST_F(ValuesSystemTest, an_orm_in_utf8_reaches_the_modality_field_by_field) {
    send(ormWithValues("UNICODE UTF-8", "DVO\u0158\u00C1K^ANTON\u00CDN^LEOPOLD^JR^DR", "ACC-U8").toUtf8());
    const Attributes a = entry("ACC-U8");
    EXPECT_EQ(a.value("0010,0010").toStdString(), "DVO\u0158\u00C1K^ANTON\u00CDN^LEOPOLD^DR^JR");
    expectOrmFields(a, "ACC-U8");
}

// A procedure without code gives the modality an empty Requested Procedure Code Sequence, never an
// item of empty Code Value and Coding Scheme Designator.
TEST_F(ValuesSystemTest, a_procedure_without_code_gives_an_empty_code_sequence) {
    QString message = ormWithValues("8859/1", "NOCODE^NINA", "ACC-NC");
    message.replace("CTKH^CT KOPF", "^CT KOPF");
    send(message.toLatin1());
    const Attributes a = entry("ACC-NC");
    EXPECT_EQ(a.value("0032,1060").toStdString(), "CT KOPF & HALS MIT KM");
    EXPECT_EQ(a.value("0032,1064").toStdString(), "items=0");
    EXPECT_FALSE(a.contains("0032,1064.0008,0100"));
}

// The listener can tell from the mapping that an accession number would have to be cut: it refuses
// the message before acknowledging it, so the sender knows, and no entry is made.
TEST_F(ValuesSystemTest, an_accession_number_too_long_is_refused_before_the_acknowledgement) {
    orv::testing::OmiOrder o;
    o.stationAe = "CT1";
    o.accession = "ACC-2026-0000000000000001";
    const QString out =
        orv::testing::sendFileOverMllp(root() + "message.hl7", omiMessage(o).toUtf8(), hl7Port,
                                       [](int, const QString& text) { return text.contains("MSA|"); });
    EXPECT_TRUE(out.contains("MSA|AR|")) << out.toStdString();
    EXPECT_TRUE(out.contains("Accession Number (0008,0050) is 25 characters long, at most 16 fit"))
        << out.toStdString();
    // The order after it still flows, and the refused one never reached the worklist.
    o.accession = "ACC-OK";
    o.controlId = "OMI00009";
    send(omiMessage(o).toUtf8());
    entry("ACC-OK");
    bool answered = false;
    EXPECT_TRUE(query(o.accession.replace("ACC-OK", "ACC-2026-0000000000000001"), &answered).isEmpty());
    EXPECT_TRUE(answered);
}

// An OMI^O23 order's life: the new order, a change that names another protocol and leaves the time
// as it was, the cancel.
TEST_F(ValuesSystemTest, an_omi_order_is_made_changed_and_cancelled) {
    orv::testing::OmiOrder o;
    o.stationAe = "CT1"; // the modality asking
    o.start = "20261217083000";
    send(omiMessage(o).toUtf8());
    Attributes a = entry("ACC-OMI-1");
    const std::pair<const char*, const char*> made[] = {
        {"0010,0010", "D\u00DCRR^\u00C9MILE"},
        {"0010,0020", "PAT-OMI"},
        {"0008,0090", "HOUSE^GREGORY^^DR"},
        {"0020,000d", "1.2.826.0.1.3680043.2.1143.77"},
        {"0032,1060", "MR KNIE LINKS"},
        {"0032,1064.0008,0100", "MRKN"},
        {"0040,1001", "RP-OMI"},
        {"0040,1003", "HIGH"},
        {"0040,0100.0008,0060", "MR"},
        {"0040,0100.0040,0001", "CT1"},
        {"0040,0100.0040,0002", "20261217"},
        {"0040,0100.0040,0003", "083000"},
        {"0040,0100.0040,0009", "SPS-OMI"},
        {"0040,0100.0040,0010", "MR1"},
        {"0040,0100.0040,0011", "ROOM3"},
        {"0040,0100.0040,0008", "items=1"},
        {"0040,0100.0040,0008.0008,0100", "PROT7"},
        {"0040,0100.0040,0008.0008,0102", "99ORV"},
        {"0040,0100.0040,0008.0008,0104", "Knie Routine"},
    };
    for (const auto& [tag, value] : made)
        EXPECT_EQ(a.value(tag).toStdString(), value) << tag;

    o.control = "XO";
    o.controlId = "OMI00002";
    o.start = "";
    o.priority = "";
    o.protocol = "PROT9^Knie Kontrast^99ORV";
    send(omiMessage(o).toUtf8());
    a = entry("ACC-OMI-1",
              [](const Attributes& x) { return x.value("0040,0100.0040,0008.0008,0100") == "PROT9"; });
    EXPECT_EQ(a.value("0040,0100.0040,0008.0008,0104").toStdString(), "Knie Kontrast");
    EXPECT_EQ(a.value("0040,0100.0040,0002").toStdString(), "20261217"); // left empty: not moved
    EXPECT_EQ(a.value("0040,0100.0040,0003").toStdString(), "083000");
    EXPECT_EQ(a.value("0040,1003").toStdString(), "HIGH");
    EXPECT_EQ(a.value("0020,000d").toStdString(), "1.2.826.0.1.3680043.2.1143.77");

    o.control = "CA";
    o.controlId = "OMI00003";
    send(omiMessage(o).toUtf8());
    bool answered = false;
    EXPECT_TRUE(waitFor([&] { return query("ACC-OMI-1", &answered).isEmpty() && answered; }));
}

// A message of several orders is acknowledged only when every order can become an entry: one whose
// later order (or later scheduled step) the intake would set aside is refused whole, before the
// acknowledgement, naming the field and the order, and nothing of it reaches the worklist.
TEST_F(ValuesSystemTest, a_message_whose_later_order_cannot_fit_is_refused_whole_before_the_acknowledgement) {
    const QString tooLong = "ACC-2026-0000000000000001";
    QString twoOrders = ormWithValues("8859/1", "ZWEI^ZORA", "ACC-Z1");
    twoOrders.chop(2); // "\x1C\r"
    twoOrders += numbered("ORC", {{1, "NW"}, {2, "ORD-Z2"}}) +
                 numbered("OBR", {{1, "2"}, {2, "ORD-Z2"}, {4, "MRKN^MR KNIE"}, {18, tooLong}, {24, "MR"}}) +
                 "\x1C\r";
    orv::testing::OmiOrder steps;
    steps.accession = "ACC-Z3";
    steps.stationAe = "CT1"; // the modality asking would see it
    steps.controlId = "OMI-Z3";
    steps.moreSteps = {{tooLong, "SPS-Z4", "CT", "", "CT2", "CT1"}};
    for (const QString& message : {twoOrders, omiMessage(steps)}) {
        const QString out = orv::testing::sendFileOverMllp(
            root() + "message.hl7", message.toUtf8(), hl7Port,
            [](int, const QString& text) { return text.contains("MSA|"); });
        EXPECT_TRUE(out.contains("MSA|AR|")) << out.toStdString();
        EXPECT_TRUE(out.contains("Accession Number (0008,0050) is 25 characters long, at most 16 fit (order 2 of 2)"))
            << out.toStdString();
    }
    // An order sent after them flows; the refused ones left no entry, no file and nothing set aside.
    send(ormWithValues("8859/1", "DANACH^DORA", "ACC-Z5").toLatin1());
    entry("ACC-Z5");
    for (const char* accession : {"ACC-Z1", "ACC-Z3"}) {
        bool answered = false;
        EXPECT_TRUE(query(accession, &answered).isEmpty()) << accession;
        EXPECT_TRUE(answered);
    }
    EXPECT_TRUE(QDir(root() + "fail").entryList(QDir::Files).isEmpty());
}

// An OMI^O23 whose OBR has three scheduled steps (IPC): the modality sees three entries, each with
// its own accession number, step, modality, station and protocol. A change and a cancel that name
// one step touch it alone; the cancel of the order takes every step.
TEST_F(ValuesSystemTest, each_scheduled_step_of_an_omi_is_an_entry_changed_and_cancelled_on_its_own) {
    orv::testing::OmiOrder o;
    o.stationAe = "CT1"; // the modality asking
    o.accession = "ACC-STEP-1";
    o.controlId = "OMI-S1";
    o.moreSteps = {{"ACC-STEP-2", "SPS-STEP-2", "CT", "PROT8^Kopf^99ORV", "CT2", "CT1"},
                   {"ACC-STEP-3", "SPS-STEP-3", "US", "", "US3", "CT1"}};
    send(omiMessage(o).toUtf8());
    const std::tuple<const char*, const char*, const char*, const char*, const char*> made[] = {
        {"ACC-STEP-1", "SPS-OMI", "MR", "MR1", "PROT7"},
        {"ACC-STEP-2", "SPS-STEP-2", "CT", "CT2", "PROT8"},
        {"ACC-STEP-3", "SPS-STEP-3", "US", "US3", ""},
    };
    for (const auto& [accession, step, modality, station, protocol] : made) {
        const Attributes a = entry(accession);
        EXPECT_EQ(a.value("0040,0100.0040,0009").toStdString(), step) << accession;
        EXPECT_EQ(a.value("0040,0100.0008,0060").toStdString(), modality) << accession;
        EXPECT_EQ(a.value("0040,0100.0040,0010").toStdString(), station) << accession;
        EXPECT_EQ(a.value("0040,0100.0040,0008.0008,0100").toStdString(), protocol) << accession;
        // One requested procedure: its ID and study are the steps' own.
        EXPECT_EQ(a.value("0040,1001").toStdString(), "RP-OMI") << accession;
        EXPECT_EQ(a.value("0020,000d").toStdString(), "1.2.826.0.1.3680043.2.1143.77") << accession;
        EXPECT_EQ(a.value("0010,0010").toStdString(), "D\u00DCRR^\u00C9MILE") << accession;
    }

    // The second step moves to another station with another protocol; the first keeps its own.
    orv::testing::OmiOrder change = orv::testing::stepMessage("XO", "OMI-S2", "ACC-STEP-2", "SPS-STEP-2");
    change.stationAe = "CT1";
    change.station = "CT9";
    change.protocol = "PROT9^Kopf Kontrast^99ORV";
    send(omiMessage(change).toUtf8());
    const Attributes second =
        entry("ACC-STEP-2", [](const Attributes& x) { return x.value("0040,0100.0040,0010") == "CT9"; });
    EXPECT_EQ(second.value("0040,0100.0040,0008.0008,0100").toStdString(), "PROT9");
    EXPECT_EQ(entry("ACC-STEP-1").value("0040,0100.0040,0008.0008,0100").toStdString(), "PROT7");
    EXPECT_EQ(entry("ACC-STEP-1").value("0040,0100.0040,0010").toStdString(), "MR1");

    // The third step is cancelled: the first two stay.
    send(omiMessage(orv::testing::stepMessage("CA", "OMI-S3", "ACC-STEP-3", "SPS-STEP-3")).toUtf8());
    bool answered = false;
    EXPECT_TRUE(waitFor([&] { return query("ACC-STEP-3", &answered).isEmpty() && answered; }));
    entry("ACC-STEP-1");
    entry("ACC-STEP-2");

    // The order is cancelled without naming a step: every step goes.
    orv::testing::OmiOrder cancelOrder = orv::testing::stepMessage("CA", "OMI-S4", "", "");
    cancelOrder.withIpc = false;
    send(omiMessage(cancelOrder).toUtf8());
    for (const char* accession : {"ACC-STEP-1", "ACC-STEP-2"})
        EXPECT_TRUE(waitFor([&] { return query(accession, &answered).isEmpty() && answered; })) << accession;
    EXPECT_TRUE(QDir(root() + "fail").entryList(QDir::Files).isEmpty());
}

} // namespace
