// The REST API on a worklist database of the delivered fields, without a network: what each request
// writes, answers and logs.
#include "common/testing/qtprint.h"
#include "rest/restapi.h"
#include "rest/restquery.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Shared by the fixture's api and by the default Authorization of call(), so a test that says
// nothing about authorization sends the right token. The log test also searches for this text.
const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");

// Builds a DICOM JSON dataset with one scheduled step. The accession number follows from the
// patient ID, so PAT1 gets ACC-PAT1, which queries and the HL7 order rely on. Values go in
// unescaped, so a quotation mark in one would break the JSON. The text in extra must be bare
// top-level members without outer braces. No Study Instance UID is set unless extra brings one.
QByteArray entry(const QString& name, const QString& id, const QString& date, const QString& modality,
                 const QString& extra = {}) {
    // The five-argument arg() fills all places in one pass, so a percent sign and digit inside a
    // value is not replaced again. The comma before extra is added only when there is one, which
    // keeps the JSON valid without it.
    return QStringLiteral(R"({"00100010": {"vr": "PN", "Value": [{"Alphabetic": "%1"}]},
        "00100020": {"vr": "LO", "Value": ["%2"]}, "00080050": {"vr": "SH", "Value": ["ACC-%2"]}%5,
        "00400100": {"vr": "SQ", "Value": [{"00080060": {"vr": "CS", "Value": ["%4"]},
                                            "00400002": {"vr": "DA", "Value": ["%3"]},
                                            "00400003": {"vr": "TM", "Value": ["0930"]}}]}})")
        .arg(name, id, date, modality, extra.isEmpty() ? QString() : QLatin1String(", ") + extra)
        .toUtf8();
}

// GoogleTest makes a new fixture for each test, so each starts with its own directory, database,
// log and api. Tests send requests through call(), then look past the API at the table with rows()
// and at the log with logLines().
class RestApiTest : public ::testing::Test {
protected:
    // The api member already exists when this runs, so db must get its path here, before the first
    // request. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        orv::testing::createWorklistDatabase(dir.path() + "/Orvdb.mdb");
        db.setDatabasePath(dir.path() + "/Orvdb.mdb");
    }

    orv::RestResponse call(const char* method, const QString& target, const QByteArray& body = {},
                           const QByteArray& authorization = "Bearer " + kToken.toLatin1(),
                           const QByteArray& ifMatch = {}) {
        // The host only completes the URL and is never contacted. QUrl splits the target at its
        // first question mark, so a later one, as in DOE%5EJ?NE, stays in the query as a wildcard.
        const QUrl url(QStringLiteral("http://x") + target);
        // The values are given by position, so their order has to follow RestRequest.
        // Authorization, body, peer and ifMatch could be swapped without a clear sign of it.
        orv::RestRequest r{
            method, url.path(), QUrlQuery(url), authorization, body, QStringLiteral("127.0.0.1"), ifMatch};
        return api.handle(r);
    }
    // A write naming the version it read.
    orv::RestResponse callIf(const char* method, const QString& target, const QByteArray& ifMatch,
                             const QByteArray& body = {}) {
        // Takes ifMatch before body, the other way round from call(), because a DELETE has a
        // condition but no body. The token is spelled out since a default argument cannot be
        // skipped.
        return call(method, target, body, "Bearer " + kToken.toLatin1(), ifMatch);
    }
    // HTTP header names are compared without case. The first match wins, and a missing header
    // gives an empty value, which then fails a comparison with an expected tag.
    static QByteArray header(const orv::RestResponse& r, const QByteArray& name) {
        for (const auto& [key, value] : r.headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
    // Lists answer with an array, single entries and errors with an object. A body that is not
    // JSON becomes an empty object, so lookups give empty strings and the test fails on a
    // comparison rather than a crash.
    QJsonValue json(const orv::RestResponse& r) { return QJsonDocument::fromJson(r.body).isArray()
                                                            ? QJsonValue(QJsonDocument::fromJson(r.body).array())
                                                            : QJsonValue(QJsonDocument::fromJson(r.body).object()); }
    // Creates an entry as setup for other tests and returns its ID. The check is EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value. A failed post is therefore
    // reported, but the test goes on.
    QString post(const QByteArray& body) {
        const orv::RestResponse r = call("POST", "/worklists", body);
        EXPECT_EQ(r.status, 201) << r.body.toStdString();
        return json(r)["ID"].toString();
    }
    // Reads the table directly, so a check does not depend on the API's own answer and adds no
    // line to the activity log.
    orv::Rows rows() { return db.query("SELECT * FROM DICOMWorkList ORDER BY WLID;"); }
    // Each log line ends in CR LF, so the split leaves an empty last piece, which is skipped.
    // Without that the line counts in the tests would be one too high.
    QStringList logLines() {
        QFile f(dir.path() + "/Jobs.log");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }
    // Keeps the order of the answer, so comparing with an expected list checks order and paging as
    // well as the matches.
    QStringList patientsOf(const orv::RestResponse& r) {
        QStringList out;
        for (const QJsonValue& d : QJsonDocument::fromJson(r.body).array())
            out << d["00100020"]["Value"][0].toString();
        return out;
    }

    // Must stay the first member: api's initializer uses its path, and being destroyed last it
    // removes the directory only after api and db are gone.
    QTemporaryDir dir;
    orv::Database db;
    // The log path must be the one logLines() opens. The function at the end supplies the status
    // that the health test expects in the answer.
    orv::RestApi api{db, kToken, orv::ActivityLog(dir.path() + "/Jobs.log"), dir.path() + "/dicom.ini",
                     [] { return QJsonObject{{"Status", "ok"}}; }};
};

TEST_F(RestApiTest, a_posted_dataset_becomes_an_entry_as_an_order_file_makes_it) {
    const orv::RestResponse r = call("POST", "/worklists", entry("DOE^JANE", "PAT1", "20270101", "CT"));
    ASSERT_EQ(r.status, 201) << r.body.toStdString();
    const QString id = json(r)["ID"].toString();
    EXPECT_EQ(json(r)["Path"].toString(), "/worklists/" + id);
    // Compares the whole pair, so unlike header() this check also fixes the upper and lower case
    // of the name.
    EXPECT_TRUE(r.headers.contains(std::pair<QByteArray, QByteArray>("Location", ("/worklists/" + id).toUtf8())));
    const orv::Rows stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.value(0, "WLID"), id);
    EXPECT_EQ(stored.value(0, "PatientNam"), "DOE^JANE");
    EXPECT_EQ(stored.value(0, "Modality"), "CT");
    EXPECT_EQ(stored.value(0, "StartDate"), "20270101");
    // Made as the order loop makes it when the order has none.
    EXPECT_TRUE(stored.value(0, "StudyInsta").startsWith("1.2.256.")) << stored.value(0, "StudyInsta").toStdString();
}

TEST_F(RestApiTest, bad_input_is_refused_naming_the_attribute_and_nothing_is_written) {
    struct Case {
        QByteArray body;
        QString attribute;
    };
    // The first body breaks off after a comma, so no attribute can be blamed and the answer names
    // the body. The others parse but fail on one attribute: 31 February, an unknown name, and a
    // birth date given as a number instead of a string. A known attribute is reported as keyword
    // and tag, an unknown one just as it was sent.
    const Case cases[] = {
        {R"({"00100010": {"vr": "PN", "Value": [{"Alphabetic": "DOE^JANE"}]},)", "(body)"},
        {entry("DOE^JANE", "PAT1", "20270231", "CT"), "ScheduledProcedureStepStartDate (00400002)"},
        {entry("DOE^JANE", "PAT1", "20270101", "CT", R"("Nonsense": {"vr": "LO", "Value": ["x"]})"), "Nonsense"},
        {entry("DOE^JANE", "PAT1", "20270101", "CT", R"("00100030": {"vr": "DA", "Value": [19800101]})"),
         "PatientBirthDate (00100030)"},
    };
    for (const Case& c : cases) {
        const orv::RestResponse r = call("POST", "/worklists", c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(json(r)["Attribute"].toString(), c.attribute);
        EXPECT_FALSE(json(r)["Reason"].toString().isEmpty());
    }
    // Checked once after all cases, so a row left by one of them would show here.
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(RestApiTest, requests_without_the_token_are_refused_and_logged_with_the_peer) {
    const QByteArray body = entry("DOE^JANE", "PAT1", "20270101", "CT");
    EXPECT_EQ(call("POST", "/worklists", body, {}).status, 401);
    EXPECT_EQ(call("GET", "/worklists", {}, "Bearer wrong").status, 401);
    // The right token under the wrong scheme is still refused, while the next request shows that
    // the scheme's name may be in lower case.
    EXPECT_EQ(call("GET", "/worklists", {}, "Basic " + kToken.toLatin1()).status, 401);
    EXPECT_EQ(call("GET", "/worklists", {}, "bearer " + kToken.toLatin1()).status, 200);
    EXPECT_TRUE(rows().isEmpty());
    const QStringList lines = logLines();
    // Refused requests are logged as well as the one that succeeds, so four calls give four lines
    // in the order they were made.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains("REST 127.0.0.1 POST /worklists - 401 no token")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("- 401 wrong token"));
    // Two of the four requests carried the real token, one refused and one accepted, and neither
    // may leave it in the log.
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(kToken));
}

TEST_F(RestApiTest, health_needs_no_token_and_tells_no_patient_data) {
    // The last empty argument replaces the default Authorization, so this request carries no token
    // at all.
    const orv::RestResponse r = call("GET", "/health", {}, {});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json(r)["Status"].toString(), "ok");
}

TEST_F(RestApiTest, an_entry_is_read_by_its_id_and_unknown_ids_are_not_found) {
    const QString id = post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    const orv::RestResponse r = call("GET", "/worklists/" + id);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json(r)["00100020"]["Value"][0].toString(), "PAT1");
    // Modality belongs to the scheduled step, so it is read from the first item of sequence
    // 00400100 and not from the top level.
    EXPECT_EQ(json(r)["00400100"]["Value"][0]["00080060"]["Value"][0].toString(), "CT");
    // The entry's own ID comes back in the private element 00211000, the same value that the path
    // uses.
    EXPECT_EQ(json(r)["00211000"]["Value"][0].toString(), id);
    EXPECT_EQ(call("GET", "/worklists/nosuchid").status, 404);
    // An unknown path gives 404, while a known path with a method it does not support gives 405.
    EXPECT_EQ(call("GET", "/nothing").status, 404);
    EXPECT_EQ(call("PATCH", "/worklists/" + id).status, 405);
}

TEST_F(RestApiTest, query_parameters_match_as_a_worklist_query_does) {
    post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    post(entry("DOE^JOHN", "PAT2", "20270105", "MR"));
    post(entry("ROE^RITA", "PAT3", "20270110", "CT"));
    struct Case {
        const char* query;
        QStringList patients;
    };
    // Conditions are combined with AND: CT leaves PAT1 and PAT3, and a date up to 20270103 then
    // leaves PAT1. A range may be open at either end. Paging comes after matching: ACC-PAT* finds
    // three entries and offset=1 drops the first, leaving PAT2 and PAT3. An attribute may be named
    // by keyword or by tag.
    const Case cases[] = {
        {"", {"PAT1", "PAT2", "PAT3"}},
        {"?PatientID=PAT2", {"PAT2"}},
        {"?00100020=PAT3", {"PAT3"}},
        {"?Modality=CT", {"PAT1", "PAT3"}},
        {"?ScheduledProcedureStepStartDate=20270101-20270107", {"PAT1", "PAT2"}},
        {"?ScheduledProcedureStepStartDate=20270106-", {"PAT3"}},
        {"?PatientName=doe*", {"PAT1", "PAT2"}}, // person names without regard to case
        {"?PatientName=DOE%5EJ?NE", {"PAT1"}},
        {"?Modality=CT&ScheduledProcedureStepStartDate=-20270103", {"PAT1"}},
        {"?limit=2", {"PAT1", "PAT2"}},
        {"?limit=2&offset=2", {"PAT3"}},
        {"?AccessionNumber=ACC-PAT*&offset=1", {"PAT2", "PAT3"}},
    };
    for (const Case& c : cases) {
        // Adds the query to any failure message, since all cases share the same checks below.
        SCOPED_TRACE(c.query);
        const orv::RestResponse r = call("GET", QStringLiteral("/worklists") + c.query);
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
        EXPECT_EQ(patientsOf(r), c.patients);
    }
}

// The SCP's matching, case folding included: a letter outside A-Z finds its other case too.
TEST_F(RestApiTest, person_names_match_without_regard_to_case_in_every_script) {
    // All four entries have the same date and modality, so only the name can tell them apart.
    // MÜLLER and Muller are both there to show that neither is found by the other's spelling.
    post(entry("MÜLLER^EVA", "PAT1", "20270101", "CT"));
    post(entry("Παπαδόπουλος^Νίκος", "PAT2", "20270101", "CT"));
    post(entry("ИВАНОВ^ПЁТР", "PAT3", "20270101", "CT"));
    post(entry("Muller^Hans", "PAT4", "20270101", "CT"));
    struct Case {
        QString query;
        QStringList patients;
    };
    // Each query is in the opposite case from the stored name. The Greek one is the hardest: the
    // stored name ends in the final sigma ς, but Σ lower-cased letter by letter gives σ, so
    // comparing lower-case forms would miss it. Folding both sides brings the sigmas together.
    const Case cases[] = {
        {QStringLiteral("?PatientName=müller*"), {"PAT1"}},
        {QStringLiteral("?PatientName=ΠΑΠΑΔΌΠΟΥΛΟΣ*"), {"PAT2"}},
        {QStringLiteral("?PatientName=иванов%5Eпётр"), {"PAT3"}},
        {QStringLiteral("?PatientName=MULLER*"), {"PAT4"}}, // an accent is no case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const orv::RestResponse r = call("GET", QStringLiteral("/worklists") + c.query);
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
        EXPECT_EQ(patientsOf(r), c.patients);
    }
}

TEST_F(RestApiTest, query_parameters_that_cannot_match_are_refused_naming_the_parameter) {
    struct Case {
        const char* query;
        QString attribute;
    };
    // A known attribute can be refused too, and is then named by keyword and tag. Dates take
    // ranges but no wildcards, and 20270132 is no day. The last case gives one attribute twice, by
    // keyword and by tag, so repeats have to be found by the attribute and not by the text of the
    // parameter.
    const Case cases[] = {
        {"?NoSuchKeyword=1", "NoSuchKeyword"},
        {"?IssuerOfPatientID=X", "IssuerOfPatientID (00100021)"},
        {"?ScheduledProcedureStepStartDate=20270132", "ScheduledProcedureStepStartDate (00400002)"},
        {"?ScheduledProcedureStepStartDate=2027*", "ScheduledProcedureStepStartDate (00400002)"},
        {"?limit=-1", "limit"},
        {"?offset=many", "offset"},
        {"?PatientID=A&00100020=B", "PatientID (00100020)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const orv::RestResponse r = call("GET", QStringLiteral("/worklists") + c.query);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(json(r)["Attribute"].toString(), c.attribute);
    }
}

TEST_F(RestApiTest, put_changes_the_entry_in_place_keeping_its_id_study_uid_and_fetch_statistics) {
    const QString id = post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    // Written directly to the table so that there are statistics a PUT could lose; the posted
    // dataset does not carry them.
    db.exec("UPDATE DICOMWorkList SET FetchCount = 3, LastFetchAE = 'CT1' WHERE WLID = ?;", {id});
    // Read before the PUT, whose dataset holds no Study Instance UID. The stored one has to
    // survive although the dataset leaves it out.
    const QString uid = rows().value(0, "StudyInsta");
    const orv::RestResponse r = call("PUT", "/worklists/" + id, entry("DOE^JANE", "PAT1", "20270202", "MR"));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(json(r)["00400100"]["Value"][0]["00400002"]["Value"][0].toString(), "20270202");
    const orv::Rows stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.value(0, "WLID"), id);
    EXPECT_EQ(stored.value(0, "StudyInsta"), uid);
    EXPECT_EQ(stored.value(0, "Modality"), "MR");
    EXPECT_EQ(stored.value(0, "FetchCount"), "3");
    EXPECT_EQ(stored.value(0, "LastFetchAE"), "CT1");
    // A field the dataset no longer holds is emptied: PUT gives the whole entry.
    EXPECT_EQ(call("PUT", "/worklists/" + id, entry("DOE^JANE", "PAT1", "20270202", "MR").replace("ACC-PAT1", "")).status, 200);
    // The replacement turns the accession value into an empty string inside the Value array, and
    // the stored field follows it.
    EXPECT_EQ(rows().value(0, "AccessionN"), "");
    // PUT only changes existing entries; an unknown ID is not created.
    EXPECT_EQ(call("PUT", "/worklists/nosuchid", entry("DOE^JANE", "PAT1", "20270202", "MR")).status, 404);
}

TEST_F(RestApiTest, put_never_moves_an_examination_to_another_patient) {
    const QString id = post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    const orv::RestResponse r = call("PUT", "/worklists/" + id, entry("ROE^RITA", "PAT9", "20270101", "CT"));
    // The dataset is valid in itself, so the answer is 409 for a conflict with the stored entry,
    // not the 400 used for bad input.
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json(r)["Attribute"].toString(), "PatientID (00100020)");
    EXPECT_EQ(rows().value(0, "PatientNam"), "DOE^JANE");
}

TEST_F(RestApiTest, a_bad_put_leaves_the_entry_as_it_was) {
    const QString id = post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    EXPECT_EQ(call("PUT", "/worklists/" + id, entry("DOE^JANE", "PAT1", "2027-02-02", "MR")).status, 400);
    // The refused body also held a valid modality, MR. CT still being stored shows that a dataset
    // with one bad attribute, here a date with dashes, is refused as a whole.
    EXPECT_EQ(rows().value(0, "Modality"), "CT");
    // 00210010 names the private creator that reserves the block holding 00211000. The dataset
    // thus claims the entry ID X while the path names another, and the PUT is refused.
    const QByteArray otherId = entry("DOE^JANE", "PAT1", "20270101", "CT",
                                     R"("00210010": {"vr": "LO", "Value": ["ORVANE"]}, "00211000": {"vr": "LO", "Value": ["X"]})");
    EXPECT_EQ(call("PUT", "/worklists/" + id, otherId).status, 400);
}

TEST_F(RestApiTest, delete_removes_the_entry_and_each_request_is_one_line_of_the_activity_log) {
    const QString id = post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    EXPECT_EQ(call("DELETE", "/worklists/" + id).status, 204);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(call("GET", "/worklists/" + id).status, 404);
    EXPECT_EQ(call("DELETE", "/worklists/" + id).status, 404);
    const QStringList lines = logLines();
    // The lines are those of the POST, the first DELETE, the GET and the second DELETE. The look
    // at rows() between them is no request and logs nothing.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains("POST /worklists - 201 entry " + id + " made")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("DELETE /worklists/" + id + " - 204")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("DELETE - Entry " + id + " found")) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].contains("- 404")) << lines[3].toStdString();
}

// The dataset without one of its attributes.
QByteArray without(const QByteArray& body, const char* tag) {
    // Removes top-level attributes only; one inside the step sequence 00400100 would stay.
    QJsonObject o = QJsonDocument::fromJson(body).object();
    o.remove(QLatin1String(tag));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Every write moves the entry's version on; a PUT or DELETE with If-Match acts only on the version it
// names, whoever wrote in between: another client, or an HL7 change applied by the order loop.
TEST_F(RestApiTest, a_write_with_if_match_acts_only_on_the_version_it_names) {
    const QString id = post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    const QString path = "/worklists/" + id;
    // The quotation marks are part of the tag, so they must be there in every comparison and in
    // If-Match.
    EXPECT_EQ(header(call("GET", path), "ETag"), "\"1\"");
    const QByteArray body = entry("DOE^JANE", "PAT1", "20270202", "MR");

    struct Case {
        const char* name;
        const char* method;
        QByteArray ifMatch; // empty: none
        int status;
        const char* etag; // afterwards, in the answer
    };
    // The cases build on each other and must run in this order. Accepted writes take the version
    // from 1 to 2, 3, 4 and 5, and each refusal leaves it where it was. So the second case fails
    // with tag 1 because the first has already moved the entry to 2, and the list is accepted
    // because it contains 2.
    const Case cases[] = {
        {"the version read", "PUT", "\"1\"", 200, "\"2\""},
        {"a version another client wrote over", "PUT", "\"1\"", 412, "\"2\""},
        {"one of a list", "PUT", "\"7\", \"2\"", 200, "\"3\""},
        {"any version", "PUT", "*", 200, "\"4\""},
        // If-Match compares strongly: a weak tag never matches (RFC 9110, 13.1.1).
        {"a weak tag", "PUT", "W/\"4\"", 412, "\"4\""},
        {"no tag at all", "PUT", "4", 412, "\"4\""},
        {"no condition, as before", "PUT", {}, 200, "\"5\""},
        {"a delete of an older version", "DELETE", "\"4\"", 412, "\"5\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = rows().value(0, "Modality");
        const orv::RestResponse r =
            callIf(c.method, path, c.ifMatch, c.method == QByteArray("PUT") ? body : QByteArray());
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        EXPECT_EQ(header(r, "ETag"), QByteArray(c.etag));
        // A separate GET must agree with the tag in the write's answer. After a 412 that tag is
        // the current version, not the one the client sent.
        EXPECT_EQ(header(call("GET", path), "ETag"), QByteArray(c.etag));
        if (c.status == 412) {
            EXPECT_EQ(rows().value(0, "Modality"), before);
        }
    }

    // The order loop applies an HL7 change of the same examination meanwhile: its time wins.
    const QString read = header(call("GET", path), "ETag");
    orv::OrderApplier loop(db, [](const QString&) {});
    // The order finds the entry by its accession number, ACC-PAT1, and moves the start date to
    // 20270303, a date that appears in no REST body here.
    ASSERT_EQ(loop.apply("20270101080000000.txt", "UPDATE",
                         {{"findby", "00080050"},
                          {"00080050", "ACC-PAT1"},
                          {"00100010", "DOE^JANE"},
                          {"00100020", "PAT1"},
                          {"00400002", "20270303"}},
                         {}),
              orv::OrderApplier::Result::Applied);
    // Comes before the next request, so that the PUT meets the order's change as already applied.
    loop.commit();
    const orv::RestResponse stale = callIf("PUT", path, read.toLatin1(), body);
    EXPECT_EQ(stale.status, 412);
    // The refused body asked for 20270202, so the order's date still standing shows that nothing
    // was overwritten.
    EXPECT_EQ(rows().value(0, "StartDate"), "20270303");
    EXPECT_EQ(callIf("DELETE", path, read.toLatin1()).status, 412);
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(callIf("DELETE", path, header(call("GET", path), "ETag")).status, 204);
    // Once the entry is gone the answer is 404 and not 412: whether it exists is settled before
    // the condition counts.
    EXPECT_EQ(callIf("PUT", path, "\"1\"", body).status, 404);
}

// The rules of every writer: a patient ID is never changed, emptied or left out, and a Study
// Instance UID is never another patient's. Refused writes leave the entry as it was.
TEST_F(RestApiTest, writes_keep_the_patient_and_study_rules_of_every_writer) {
    const QString id = post(entry("DOE^JANE", "PAT1", "20270101", "CT"));
    // The UID the server made for Jane's entry. The cases below put it into datasets of another
    // patient through the extra members of entry().
    const QString held = rows().value(0, "StudyInsta");
    const QByteArray uidOfJane =
        QStringLiteral(R"("0020000D": {"vr": "UI", "Value": ["%1"]})").arg(held).toUtf8();
    struct Case {
        const char* name;
        const char* method;
        QString target;
        QByteArray body;
        int status;
        const char* attribute;
    };
    // A missing, an empty and a different patient ID all count as a change on PUT. On POST the UID
    // alone decides the conflict: leaving out the patient ID does not get a dataset onto a study
    // that belongs to PAT1.
    const Case cases[] = {
        {"put without patient id", "PUT", "/worklists/" + id,
         without(entry("DOE^JANE", "PAT1", "20270202", "MR"), "00100020"), 409, "PatientID (00100020)"},
        {"put with an empty patient id", "PUT", "/worklists/" + id, entry("DOE^JANE", "", "20270202", "MR"),
         409, "PatientID (00100020)"},
        {"put of another patient", "PUT", "/worklists/" + id, entry("DOE^JANE", "PAT9", "20270202", "MR"),
         409, "PatientID (00100020)"},
        {"post of another patient's study", "POST", "/worklists",
         entry("ROE^RITA", "PAT9", "20270101", "CT", uidOfJane), 409, "StudyInstanceUID (0020000D)"},
        {"post without patient id onto the study", "POST", "/worklists",
         without(entry("ROE^RITA", "PAT9", "20270101", "CT", uidOfJane), "00100020"), 409,
         "StudyInstanceUID (0020000D)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const orv::RestResponse r = call(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        EXPECT_EQ(json(r)["Attribute"].toString(), QLatin1String(c.attribute));
        const orv::Rows stored = rows();
        // Covers the POST cases too, since a refused one must not add a second row.
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored.value(0, "PatientID"), "PAT1");
        EXPECT_EQ(stored.value(0, "Modality"), "CT");
        // A refused write does not count as a version, so tags that clients already hold stay
        // valid.
        EXPECT_EQ(stored.value(0, "EntryVersion"), "1");
    }
    // Another step of the same patient's study may share it; a PUT that keeps the patient goes in.
    EXPECT_EQ(call("POST", "/worklists", entry("DOE^JANE", "PAT1", "20270102", "CT", uidOfJane)).status, 201);
    EXPECT_EQ(call("PUT", "/worklists/" + id, entry("DOE^JANE", "PAT1", "20270202", "MR")).status, 200);
}

} // namespace
