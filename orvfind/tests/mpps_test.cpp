// Modality Performed Procedure Step through the built orvfind, with DCMTK's findscu and our
// mppsscu as the modality and the main grid's model as the operator's view.
#include "common/testing/qtprint.h"
#include "odbcfixture.h"
#include "worklistdb/database.h"
#include "worklistdb/worklistgridmodel.h"
#include "worklistfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

using namespace orv;
using orv::test::ServiceFolder;

namespace {

// Listening on port 0 makes the system pick an unused port, and s closes on return so that the
// orvfind launched by start() can bind the number. A result of 0 means that listening failed;
// start() asserts on it.
quint16 freePort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
    return s.serverPort();
}

// What one mppsscu run printed.
struct StepAnswer {
    // Stays -1 until step() has run the tool, so a default answer cannot pass for a successful
    // run.
    int exitCode = -1;
    // A field stays empty when the tool prints no line for it; the tests compare against "" to
    // prove that no error ID or offending element was reported. `output` keeps the raw text for
    // failure messages.
    QString status, instance, comment, errorId, offending, output;
};

// googletest builds a new fixture for each test, so database, port, process and log are not shared
// between tests. SetUp() leaves orvfind stopped: each test calls start() itself, after any change
// it needs in the database.
class MppsTest : public ::testing::Test {
protected:
    // The order matters: dicom.sql must be in the folder before orvfind runs with -r, and the rows
    // go in only once that run has succeeded. A failed ASSERT here makes googletest skip the test
    // body.
    void SetUp() override {
        folder_.writeFile(QStringLiteral("dicom.sql"), test::defaultDicomSql().toUtf8());
        const test::RunResult r = folder_.run({QStringLiteral("-r")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The two entries differ in study UID and accession number, so a performed step can be
        // matched to exactly one of them. Neither has a SchedPSID, which is why offeredSteps()
        // shows them as "ACC1/" and "ACC2/".
        folder_.exec(QStringLiteral(
            "INSERT INTO DICOMWorkList (WLID, PatientNam, PatientID, Modality, StartDate, StartTime, "
            "StudyInsta, AccessionN) VALUES ('1', 'DOE^JOHN', 'P1', 'CT', '20261215', '080000', "
            "'1.2.826.1.1', 'ACC1'), ('2', 'ROE^JANE', 'P2', 'CT', '20261215', '090000', '1.2.826.1.2', "
            "'ACC2')"));
        // Selecting all columns lets gridStates() look rows up by AccessionN as well as by WLID.
        folder_.writeFile(QStringLiteral("WorklistQuery.sql"), "SELECT *\nFROM DICOMWorkList\n");
    }

    // Runs after a failed assertion too, so no orvfind outlives its test, and the check in stop()
    // that it is still running applies to every test that started one.
    void TearDown() override { stop(); }

    // Also serves as a restart: the folder and its database are kept, while port and dicom.ini are
    // new. `settings` is appended to the [sscscp] section, so it must consist of whole lines
    // ending in \r\n.
    void start(const QByteArray& settings = {}) {
        stop();
        port_ = freePort();
        ASSERT_NE(port_, 0);
        folder_.writeFile(QStringLiteral("dicom.ini"), "[sscscp]\r\nTCPPort= " + QByteArray::number(port_) +
                                                           "\r\nMyACRNema= ORVANE\r\n" + settings);
        process_ = folder_.start({QStringLiteral("-v")});
        QElapsedTimer t;
        t.start();
        // A launched process is not yet listening, so C-ECHO is retried every 100 ms until one
        // succeeds. The 10 s limit is checked between attempts only, so a slow echoscu can stretch
        // it.
        while (t.elapsed() < 10000) {
            if (run(QStringLiteral("echoscu"), {QStringLiteral("-aec"), QStringLiteral("ORVANE"),
                                                QStringLiteral("127.0.0.1"), QString::number(port_)})
                    .exitCode == 0)
                return;
            QThread::msleep(100);
        }
        FAIL() << "orvfind does not answer C-ECHO";
    }

    // Without a process this does nothing, which lets both the first start() and TearDown() call
    // it freely.
    void stop() {
        if (!process_) return;
        // EXPECT rather than ASSERT, so that the output is still collected and the process
        // released when orvfind has ended by itself.
        EXPECT_EQ(process_->state(), QProcess::Running) << "orvfind ended during the test";
        process_->kill();
        process_->waitForFinished(5000);
        // Must come before reset(), since the unread output is held by the QProcess. Appending
        // keeps the log of earlier runs when a test restarts orvfind.
        log_ += QString::fromUtf8(process_->readAllStandardOutput());
        process_.reset();
    }

    // Reads until orvfind has been silent for 100 ms, adding to what was collected before. The
    // read comes before the wait because waitForReadyRead() reports only new data, not what is
    // already buffered.
    QString log() {
        if (!process_) return log_;
        do
            log_ += QString::fromUtf8(process_->readAllStandardOutput());
        while (process_->waitForReadyRead(100));
        return log_;
    }

    static test::RunResult run(const QString& program, const QStringList& args) {
        return test::runTool(program, args);
    }

    // mppsscu "create [uid]" or "set uid" with "-k" keys.
    StepAnswer step(const QStringList& operation, const QStringList& keys) {
        // Connection options and address come first, then the operation with its optional UID,
        // then one -k per key. CT1 is the calling AE title that the refusal lines in the log are
        // matched against.
        QStringList args = {QStringLiteral("-aet"),   QStringLiteral("CT1"),       QStringLiteral("-aec"),
                            QStringLiteral("ORVANE"), QStringLiteral("127.0.0.1"), QString::number(port_)};
        args << operation;
        for (const QString& k : keys)
            args << QStringLiteral("-k") << k;
        // ORV_MPPSSCU has to be defined as a string literal by the build, as QStringLiteral
        // accepts nothing else.
        const test::RunResult r = run(QStringLiteral(ORV_MPPSSCU), args);
        StepAnswer a;
        a.exitCode = r.exitCode;
        a.output = r.out;
        // Each line is split at its first space only, so "comment no such step" gives the key
        // "comment" and the value "no such step". Lines with other keys are ignored, and of a
        // repeated key the last one counts.
        for (const QString& line : r.out.split(QLatin1Char('\n'))) {
            const QString key = line.section(QLatin1Char(' '), 0, 0);
            const QString value = line.section(QLatin1Char(' '), 1);
            if (key == QLatin1String("status")) a.status = value;
            if (key == QLatin1String("instance")) a.instance = value;
            if (key == QLatin1String("comment")) a.comment = value;
            if (key == QLatin1String("error-id")) a.errorId = value;
            if (key == QLatin1String("offending")) a.offending = value;
        }
        return a;
    }

    // What findscu gets for a CT worklist query, sorted: the accession number of each step and, with
    // `withStepId`, "/" and its Scheduled Procedure Step ID.
    QStringList offered(bool withStepId = false) {
        // A new directory for each query, deleted on return, so responses to an earlier query are
        // never counted.
        QTemporaryDir out;
        // With -X findscu writes each response to a file in the -od directory, from which it is
        // read back below. The accession number key has no value: it asks for the attribute
        // without filtering on it, while Modality inside the sequence restricts the match to CT.
        QStringList args = {QStringLiteral("-W"),   QStringLiteral("-X"),
                            QStringLiteral("-od"),  out.path(),
                            QStringLiteral("-aec"), QStringLiteral("ORVANE"),
                            QStringLiteral("-k"),   QStringLiteral("0008,0050"),
                            QStringLiteral("-k"),   QStringLiteral("0040,0100[0].0008,0060=CT")};
        if (withStepId) args << QStringLiteral("-k") << QStringLiteral("0040,0100[0].0040,0009");
        args << QStringLiteral("127.0.0.1") << QString::number(port_);
        const test::RunResult r = run(QStringLiteral("findscu"), args);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        QStringList steps;
        const QDir dir(out.path());
        for (const QString& name : dir.entryList({QStringLiteral("rsp*.dcm")}, QDir::Files)) {
            DcmFileFormat file;
            // An unreadable response is left out, so it shows up as a missing entry in the
            // caller's comparison.
            if (file.loadFile(dir.filePath(name).toUtf8().constData()).bad()) continue;
            DcmDataset* ds = file.getDataset();
            OFString accession, step;
            ds->findAndGetOFString(DCM_AccessionNumber, accession);
            QString entry = QString::fromLatin1(accession.c_str());
            DcmItem* item = nullptr;
            if (withStepId) {
                // When the sequence or the ID is absent, `step` stays empty and the entry ends in
                // a bare slash, such as "ACC1/".
                if (ds->findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, item, 0).good())
                    item->findAndGetOFString(DCM_ScheduledProcedureStepID, step);
                entry += QLatin1Char('/') + QString::fromLatin1(step.c_str());
            }
            steps << entry;
        }
        // Makes the comparison independent of the order of the responses. Duplicates are kept, so
        // an entry offered twice fails the test.
        steps.sort();
        return steps;
    }
    QStringList offeredSteps() { return offered(true); }

    // The operator's grid after a Refresh: the state column of each entry, by the value of its
    // column `key` (accession number unless said).
    QMap<QString, QString> gridStates(const QString& key = QStringLiteral("AccessionN")) {
        // Opens the database file that orvfind is using, with a new connection and model on each
        // call, so the states come from what is stored and not from an earlier refresh.
        Database db(folder_.databasePath());
        WorklistGridModel model(db);
        model.setQueryFile(folder_.filePath(QStringLiteral("WorklistQuery.sql")));
        model.refresh(false, QString());
        QMap<QString, QString> out;
        const int state = model.stepStateColumn();
        EXPECT_GE(state, 0);
        // Rows with the same key value overwrite each other in the map, so `key` must be a column
        // that is unique among the test's entries.
        for (int row = 0; row < model.rowCount(); ++row)
            out.insert(model.value(row, key), model.data(model.index(row, state)).toString());
        return out;
    }
    // For entries sharing an accession number, such as WLID 3 and 4, both ACC3.
    QMap<QString, QString> gridStatesByWlid() { return gridStates(QStringLiteral("WLID")); }

    // A null argument leaves its key out altogether, which is how tests build a request without a
    // status or without a study UID. Study and accession go into the first item of the Scheduled
    // Step Attributes Sequence (0040,0270), which refers back to the worklist entry.
    static QStringList createKeys(const char* study, const char* accession,
                                  const char* status = "IN PROGRESS") {
        QStringList keys = {QStringLiteral("0008,0060=CT"), QStringLiteral("0040,0241=CT1"),
                            QStringLiteral("0040,0253=PPS1"), QStringLiteral("0040,0244=20261215"),
                            QStringLiteral("0040,0245=081500")};
        if (status) keys << QStringLiteral("0040,0252=") + QLatin1String(status);
        if (study) keys << QStringLiteral("0040,0270[0].0020,000d=") + QLatin1String(study);
        if (accession) keys << QStringLiteral("0040,0270[0].0008,0050=") + QLatin1String(accession);
        return keys;
    }

    // Declared before process_, so it is destroyed after it: the process object is gone before its
    // folder.
    ServiceFolder folder_;
    std::unique_ptr<QProcess> process_;
    // Set anew by each start(); step() and offered() connect to it, so they need a start() first.
    quint16 port_ = 0;
    QString log_;
};

// Follows one entry through its whole life, checking grid and worklist after each change; ACC2 is
// the control that must never move.
TEST_F(MppsTest, StartedThenCompletedEntryShowsInTheGridAndLeavesTheWorklist) {
    start();
    EXPECT_EQ(offered(), (QStringList{"ACC1", "ACC2"}));
    EXPECT_EQ(gridStates(), (QMap<QString, QString>{{"ACC1", "Scheduled"}, {"ACC2", "Scheduled"}}));

    const StepAnswer created =
        step({QStringLiteral("create"), QStringLiteral("1.2.826.99.1")}, createKeys("1.2.826.1.1", "ACC1"));
    ASSERT_EQ(created.exitCode, 0) << created.output.toStdString();
    EXPECT_EQ(created.status, QStringLiteral("0000"));
    EXPECT_EQ(created.instance, QStringLiteral("1.2.826.99.1"));
    EXPECT_EQ(gridStates(), (QMap<QString, QString>{{"ACC1", "In progress"}, {"ACC2", "Scheduled"}}));
    EXPECT_EQ(offered(), (QStringList{"ACC1", "ACC2"})); // in progress: still offered

    const StepAnswer completed =
        step({QStringLiteral("set"), QStringLiteral("1.2.826.99.1")},
             {QStringLiteral("0040,0252=COMPLETED"), QStringLiteral("0040,0250=20261215"),
              QStringLiteral("0040,0251=084500")});
    EXPECT_EQ(completed.status, QStringLiteral("0000")) << completed.output.toStdString();
    EXPECT_EQ(gridStates(), (QMap<QString, QString>{{"ACC1", "Completed"}, {"ACC2", "Scheduled"}}));
    EXPECT_EQ(offered(), (QStringList{"ACC2"}));

    // With the setting off, finished entries are offered as before.
    start("HideFinishedSteps= 0\r\n");
    EXPECT_EQ(offered(), (QStringList{"ACC1", "ACC2"}));
    // One row proves that the set updated the created record instead of adding another, and that
    // the end time from (0040,0251) was stored with it.
    EXPECT_EQ(folder_.column(QStringLiteral("SELECT Status || '/' || EndTime FROM PERFORMEDSTEPS")),
              QStringList{"COMPLETED/084500"});
}

// The cases form a sequence: instance 1.2.826.99.2 is created by the first, then duplicated,
// changed, discontinued and finally addressed once more. Reordering them changes the expected
// statuses.
TEST_F(MppsTest, EachRequestGetsItsStatusAndEachRefusalOneLogLine) {
    start();
    // An empty errorId or offending is itself an expectation: the answer must not carry one.
    struct Case {
        const char* name;
        QStringList operation;
        QStringList keys;
        const char* status;
        const char* errorId = "";
        const char* offending = "";
    };
    // Statuses are DICOM codes in hexadecimal: 0111 duplicate instance, 0106 invalid value, 0120
    // missing attribute, 0112 unknown instance, 0110 processing failure. The error ID a710 goes
    // with the last one, for a step that may no longer be updated.
    const Case cases[] = {
        {"create", {"create", "1.2.826.99.2"}, createKeys("1.2.826.1.2", "ACC2"), "0000"},
        {"create the same instance again",
         {"create", "1.2.826.99.2"},
         createKeys("1.2.826.1.2", "ACC2"),
         "0111"},
        {"create completed",
         {"create", "1.2.826.99.3"},
         createKeys("1.2.826.1.1", "ACC1", "COMPLETED"),
         "0106",
         "",
         "0040,0252"},
        {"create without status",
         {"create", "1.2.826.99.4"},
         createKeys("1.2.826.1.1", "ACC1", nullptr),
         "0120",
         "",
         "0040,0252"},
        {"set an unknown instance", {"set", "1.2.826.99.5"}, {"0040,0252=COMPLETED"}, "0112"},
        {"set a status that is no defined term",
         {"set", "1.2.826.99.2"},
         {"0040,0252=FINISHED"},
         "0106",
         "",
         "0040,0252"},
        {"set other attributes while in progress", {"set", "1.2.826.99.2"}, {"0040,0251=100000"}, "0000"},
        {"discontinue", {"set", "1.2.826.99.2"}, {"0040,0252=DISCONTINUED"}, "0000"},
        {"set a discontinued step", {"set", "1.2.826.99.2"}, {"0040,0252=COMPLETED"}, "0110", "a710"},
    };
    // Six of the nine cases end in a refusal; the total is compared with the number of refusal
    // lines in the log.
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StepAnswer a = step(c.operation, c.keys);
        // A refused request still exits with 0, as the refusal is reported in the status line. Any
        // other exit code means that the exchange itself did not work, and the remaining cases
        // depend on it.
        ASSERT_EQ(a.exitCode, 0) << a.output.toStdString();
        EXPECT_EQ(a.status, QLatin1String(c.status)) << a.output.toStdString();
        EXPECT_EQ(a.errorId, QLatin1String(c.errorId));
        EXPECT_EQ(a.offending, QLatin1String(c.offending));
        if (a.status != QLatin1String("0000")) {
            ++refusals;
            EXPECT_FALSE(a.comment.isEmpty());
        }
    }
    // The log line of the last request is written before its answer leaves.
    EXPECT_EQ(log().count(QRegularExpression(QStringLiteral("N-(CREATE|SET) from CT1 refused \\(status"))),
              refusals)
        << log().toStdString();
    // ACC1 also shows that the two refused creates naming it left its entry untouched.
    EXPECT_EQ(offered(), (QStringList{"ACC1"})); // discontinued: no longer offered
}

TEST_F(MppsTest, AStepWithoutInstanceUidGetsOneFromTheScp) {
    start();
    // No UID follows "create", and the null study leaves the accession number as the only link to
    // the entry.
    const StepAnswer created = step({QStringLiteral("create")}, createKeys(nullptr, "ACC2"));
    EXPECT_EQ(created.status, QStringLiteral("0000")) << created.output.toStdString();
    // Fatal, because the set below needs the returned UID to address the step.
    ASSERT_FALSE(created.instance.isEmpty());
    const StepAnswer done =
        step({QStringLiteral("set"), created.instance}, {QStringLiteral("0040,0252=COMPLETED")});
    EXPECT_EQ(done.status, QStringLiteral("0000")) << done.output.toStdString();
    // Linked by its accession number alone.
    EXPECT_EQ(offered(), (QStringList{"ACC1"}));
}

// A database of before performed steps (and versions) were kept is upgraded by the SCP's start.
TEST_F(MppsTest, AnUnversionedDatabaseGetsTheTableAtStartWithoutARebuild) {
    // Puts the database into the old state: no table, and user_version 0, the value SQLite reports
    // when none was ever set.
    folder_.exec(QStringLiteral("DROP TABLE PERFORMEDSTEPS; PRAGMA user_version = 0"));
    start();
    QStringList tables;
    // start() waits only for a C-ECHO answer, so the table is polled for separately, up to 100
    // times 100 ms, about 10 s.
    for (int i = 0; i < 100 && tables.isEmpty(); ++i) {
        tables = folder_.column(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'PERFORMEDSTEPS'"));
        if (tables.isEmpty()) QThread::msleep(100);
    }
    EXPECT_EQ(tables, QStringList{"PERFORMEDSTEPS"});
    EXPECT_EQ(folder_.column(QStringLiteral("PRAGMA user_version")),
              QStringList{QString::number(orv::kSchemaVersion)});
    // Still the two rows from SetUp(): the upgrade kept the worklist.
    EXPECT_EQ(folder_.column(QStringLiteral("SELECT count(*) FROM DICOMWorkList")), QStringList{"2"});
    EXPECT_EQ(offered(), (QStringList{"ACC1", "ACC2"}));
}

TEST_F(MppsTest, CompletingOneStepOfAStudyLeavesItsSiblingOffered) {
    // A CT without and with contrast: two scheduled steps of one requested procedure.
    folder_.exec(QStringLiteral(
        "INSERT INTO DICOMWorkList (WLID, PatientNam, PatientID, Modality, StartDate, StudyInsta, "
        "AccessionN, "
        "ReqProcID, SchedPSID) VALUES ('3', 'POE^ANN', 'P3', 'CT', '20261215', '1.2.826.1.3', 'ACC3', 'RP1', "
        "'SPS-A'), ('4', 'POE^ANN', 'P3', 'CT', '20261215', '1.2.826.1.3', 'ACC3', 'RP1', 'SPS-B')"));
    start();
    // The accession number alone would give ACC3 twice, so the step ID is needed to see which of
    // the two is offered.
    EXPECT_EQ(offeredSteps(), (QStringList{"ACC1/", "ACC2/", "ACC3/SPS-A", "ACC3/SPS-B"}));
    // Study and accession number fit both entries; only the step ID SPS-A, added below, singles
    // out WLID 3.
    QStringList keys = createKeys("1.2.826.1.3", "ACC3");
    keys << QStringLiteral("0040,0270[0].0040,1001=RP1") << QStringLiteral("0040,0270[0].0040,0009=SPS-A");
    ASSERT_EQ(step({QStringLiteral("create"), QStringLiteral("1.2.826.99.30")}, keys).status,
              QStringLiteral("0000"));
    ASSERT_EQ(step({QStringLiteral("set"), QStringLiteral("1.2.826.99.30")},
                   {QStringLiteral("0040,0252=COMPLETED")})
                  .status,
              QStringLiteral("0000"));
    EXPECT_EQ(offeredSteps(), (QStringList{"ACC1/", "ACC2/", "ACC3/SPS-B"}));
    EXPECT_EQ(gridStatesByWlid(),
              (QMap<QString, QString>{
                  {"1", "Scheduled"}, {"2", "Scheduled"}, {"3", "Completed"}, {"4", "Scheduled"}}));
}

// Both steps are discontinued in the same way and differ only in the reason code, so the different
// outcomes must come from it: 110514 returns the entry to the worklist, 110501 takes it off.
TEST_F(MppsTest, DiscontinuedBecauseTheWrongEntryWasSelectedLeavesTheEntryOffered) {
    start();
    struct Case {
        const char* instance;
        const char* study;
        const char* accession;
        const char* code;
        const char* meaning;
    };
    const Case cases[] = {
        {"1.2.826.99.41", "1.2.826.1.1", "ACC1", "110514", "Incorrect worklist entry selected"},
        {"1.2.826.99.42", "1.2.826.1.2", "ACC2", "110501", "Equipment failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(
            step({QStringLiteral("create"), QLatin1String(c.instance)}, createKeys(c.study, c.accession))
                .status,
            QStringLiteral("0000"));
        // The reason is a coded entry in the sequence (0040,0281): code value, coding scheme DCM
        // and meaning.
        const StepAnswer a = step({QStringLiteral("set"), QLatin1String(c.instance)},
                                  {QStringLiteral("0040,0252=DISCONTINUED"),
                                   QStringLiteral("0040,0281[0].0008,0100=") + QLatin1String(c.code),
                                   QStringLiteral("0040,0281[0].0008,0102=DCM"),
                                   QStringLiteral("0040,0281[0].0008,0104=") + QLatin1String(c.meaning)});
        EXPECT_EQ(a.status, QStringLiteral("0000")) << a.output.toStdString();
    }
    // The radiographer picked the wrong patient: that patient still needs the examination.
    EXPECT_EQ(offered(), QStringList{"ACC1"});
    // The grid adds the reason in parentheses in both cases, so the operator sees why an entry is
    // scheduled again.
    EXPECT_EQ(gridStates(), (QMap<QString, QString>{{"ACC1", "Scheduled (Incorrect worklist entry selected)"},
                                                    {"ACC2", "Discontinued (Equipment failure)"}}));
}

TEST_F(MppsTest, AStepInIso2022Ir87IsAcceptedWhileWhatIsKeptCanBeRead) {
    start();
    // A kanji name in ISO 2022 IR 87 (JIS X 0208 behind its escape sequence), as Japanese modalities
    // send it; the SCP keeps no name.
    const QString kanji = QStringLiteral("\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B");
    // First half: the kanji stand only in the patient name, so the step must be accepted.
    QStringList keys = createKeys("1.2.826.1.1", "ACC1");
    // The empty value before the backslash stands for the default character set, with ISO 2022 IR
    // 87 as its extension. In the name, "=" separates the alphabetic from the ideographic form.
    keys << QStringLiteral("0008,0005=\\ISO 2022 IR 87") << QStringLiteral("0010,0010=Yamada^Tarou=") + kanji;
    const StepAnswer created = step({QStringLiteral("create"), QStringLiteral("1.2.826.99.50")}, keys);
    EXPECT_EQ(created.status, QStringLiteral("0000")) << created.output.toStdString();
    EXPECT_EQ(gridStates().value(QStringLiteral("ACC1")), QStringLiteral("In progress"));

    // Kanji in a kept value cannot be read here: refused, with the reason in the log.
    keys = createKeys("1.2.826.1.2", "ACC2");
    // createKeys() has already set this ID; the plain value has to go so that the kanji one is the
    // only one sent. removeAll() matches the whole string, so it must stay identical to the one in
    // createKeys().
    keys.removeAll(QStringLiteral("0040,0253=PPS1"));
    keys << QStringLiteral("0008,0005=\\ISO 2022 IR 87") << QStringLiteral("0040,0253=") + kanji;
    const StepAnswer refused = step({QStringLiteral("create"), QStringLiteral("1.2.826.99.51")}, keys);
    EXPECT_EQ(refused.status, QStringLiteral("0110")) << refused.output.toStdString();
    EXPECT_TRUE(
        log().contains(QLatin1String("PerformedProcedureStepID (0040,0253) cannot be read in character set")))
        << log().toStdString();
    // The refused create left nothing behind that would change the entry's state.
    EXPECT_EQ(gridStates().value(QStringLiteral("ACC2")), QStringLiteral("Scheduled"));
}

} // namespace
