// Modality Performed Procedure Step: the state rules and their statuses (PS3.4 Annex F), the steps
// kept through the SCP's ODBC source, and the worklist that modalities and the grid then see.
#include "orvfind/matching.h"
#include "orvfind/mppsconversion.h"
#include "orvfind/performedsteps.h"
#include "orvfind/worklistsource.h"
#include "worklistdb/database.h"
#include "worklistdb/stepstates.h"
#include "worklistfixture.h"

#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcitem.h"

using namespace orv;
using orv::test::Row;

namespace {

const std::optional<QString> kAbsent;
std::optional<QString> status(const char* s) {
    return QString::fromLatin1(s);
}

struct CreateCase {
    const char* name;
    bool exists;
    std::optional<QString> status;
    quint16 expected;
    quint32 offending = 0;
};

TEST(PerformedStepRules, CreateOnlyANewStepInProgress) {
    const CreateCase cases[] = {
        {"new, IN PROGRESS", false, status("IN PROGRESS"), 0x0000},
        {"padded value of a CS", false, status("IN PROGRESS "), 0x0000},
        {"instance already kept", true, status("IN PROGRESS"), 0x0111},
        {"created COMPLETED", false, status("COMPLETED"), 0x0106, kStepStatusTag},
        {"created DISCONTINUED", false, status("DISCONTINUED"), 0x0106, kStepStatusTag},
        {"not a defined term", false, status("in progress"), 0x0106, kStepStatusTag},
        {"status missing", false, kAbsent, 0x0120, kStepStatusTag},
        {"status empty", false, status(""), 0x0121, kStepStatusTag},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StepVerdict v = judgeCreate(c.exists, c.status);
        EXPECT_EQ(v.status, c.expected);
        EXPECT_EQ(v.offendingTag, c.offending);
        EXPECT_EQ(v.ok(), v.comment.isEmpty());
        if (v.ok()) {
            EXPECT_EQ(v.next, StepState::InProgress);
        }
    }
}

struct SetCase {
    const char* name;
    std::optional<StepState> current;
    std::optional<QString> status;
    quint16 expected;
    StepState next = StepState::Scheduled;
    quint16 errorId = 0;
};

TEST(PerformedStepRules, SetOnlyAStepInProgressAndFinalStatesStay) {
    const SetCase cases[] = {
        {"no such instance", std::nullopt, status("COMPLETED"), 0x0112},
        {"completed", StepState::InProgress, status("COMPLETED"), 0x0000, StepState::Completed},
        {"discontinued", StepState::InProgress, status("DISCONTINUED"), 0x0000, StepState::Discontinued},
        {"still in progress", StepState::InProgress, status("IN PROGRESS"), 0x0000, StepState::InProgress},
        {"other attributes only", StepState::InProgress, kAbsent, 0x0000, StepState::InProgress},
        {"not a defined term", StepState::InProgress, status("DONE"), 0x0106},
        {"emptied", StepState::InProgress, status(""), 0x0106},
        {"completed is final", StepState::Completed, status("DISCONTINUED"), 0x0110, {}, 0xA710},
        {"completed twice", StepState::Completed, status("COMPLETED"), 0x0110, {}, 0xA710},
        {"discontinued is final", StepState::Discontinued, status("IN PROGRESS"), 0x0110, {}, 0xA710},
        {"final without status", StepState::Discontinued, kAbsent, 0x0110, {}, 0xA710},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StepVerdict v = judgeSet(c.current, c.status);
        EXPECT_EQ(v.status, c.expected);
        EXPECT_EQ(v.errorId, c.errorId);
        if (v.ok()) {
            EXPECT_EQ(v.next, c.next);
        }
        if (c.expected == 0x0106) {
            EXPECT_EQ(v.offendingTag, kStepStatusTag);
        }
    }
}

TEST(PerformedStepRequest, ReadsStatusKeptAttributesAndEachScheduledStep) {
    DcmDataset ds;
    ds.putAndInsertString(DCM_PerformedProcedureStepStatus, "IN PROGRESS");
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertString(DCM_PerformedProcedureStepStartDate, "20261215");
    DcmItem* first = nullptr;
    DcmItem* second = nullptr;
    ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_ScheduledStepAttributesSequence, first, 0).good());
    ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_ScheduledStepAttributesSequence, second, 1).good());
    first->putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
    first->putAndInsertString(DCM_AccessionNumber, "A1");
    second->putAndInsertString(DCM_AccessionNumber, "A2");
    second->putAndInsertString(DCM_ScheduledProcedureStepID, "SPS2");

    const PerformedStepRequest r = performedStepOf(ds);
    EXPECT_EQ(r.status, std::optional<QString>(QStringLiteral("IN PROGRESS")));
    EXPECT_EQ(r.values.value(QStringLiteral("Modality")), QStringLiteral("CT"));
    EXPECT_EQ(r.values.value(QStringLiteral("StartDate")), QStringLiteral("20261215"));
    EXPECT_FALSE(r.values.contains(QStringLiteral("EndDate")));
    ASSERT_EQ(r.links.size(), 2);
    EXPECT_EQ(r.links[0].studyUid, QStringLiteral("1.2.3"));
    EXPECT_EQ(r.links[0].accession, QStringLiteral("A1"));
    EXPECT_EQ(r.links[1].studyUid, QString());
    EXPECT_EQ(r.links[1].scheduledStepId, QStringLiteral("SPS2"));

    DcmDataset none;
    EXPECT_FALSE(performedStepOf(none).status.has_value());
}

TEST(PerformedStepRequest, RefusalDetailCarriesCommentErrorIdAndOffendingElement) {
    const auto final = stepStatusDetail(judgeSet(StepState::Completed, status("COMPLETED")));
    OFString comment;
    ASSERT_TRUE(final->findAndGetOFString(DCM_ErrorComment, comment).good());
    EXPECT_EQ(std::string(comment.c_str()), "Performed Procedure Step Object may no longer be updated");
    Uint16 id = 0;
    ASSERT_TRUE(final->findAndGetUint16(DCM_ErrorID, id).good());
    EXPECT_EQ(id, 0xA710);
    EXPECT_FALSE(final->tagExists(DCM_OffendingElement));

    const auto invalid = stepStatusDetail(judgeCreate(false, status("COMPLETED")));
    DcmElement* el = nullptr;
    ASSERT_TRUE(invalid->findAndGetElement(DCM_OffendingElement, el).good());
    DcmTagKey tag;
    ASSERT_TRUE(el->getTagVal(tag).good());
    EXPECT_EQ(tag, DCM_PerformedProcedureStepStatus);
    EXPECT_FALSE(invalid->tagExists(DCM_ErrorID));
}

// Worklist entries and the steps that modalities report for them, kept through the SCP's source.
class PerformedStepStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_ = dir_.filePath(QStringLiteral("worklist.db"));
        auto row = [](const char* id, const char* uid, const char* acc) {
            Row r{{"WLID", id}, {"StudyInsta", uid}, {"PatientNam", QStringLiteral("P^%1").arg(id)}};
            if (acc) r[QStringLiteral("AccessionN")] = QString::fromLatin1(acc);
            return r;
        };
        def_ = test::createServedWorklist(dir_.path(), db_,
                                          {row("1", "1.1", "A1"), row("2", "1.2", "A2"),
                                           row("3", "1.3", "A3"), row("4", "1.4", "A4"), row("5", "1.5", ""),
                                           row("6", "1.6", "A6"), row("7", "1.7", nullptr)});
        source_ = openOdbcWorklistSource(test::connectionStringFor(db_));
    }

    StepVerdict create(const char* uid, const char* status, QList<ScheduledStepLink> links) {
        PerformedStepRequest r;
        r.instanceUid = QString::fromLatin1(uid);
        r.status = QString::fromLatin1(status);
        r.links = std::move(links);
        r.values.insert(QStringLiteral("Modality"), QStringLiteral("CT"));
        return source_->createPerformedStep(r, QStringLiteral("CT1"), QDateTime::currentDateTime());
    }
    StepVerdict set(const char* uid, const char* status) {
        PerformedStepRequest r;
        r.instanceUid = QString::fromLatin1(uid);
        r.status = QString::fromLatin1(status);
        r.values.insert(QStringLiteral("EndDate"), QStringLiteral("20261215"));
        return source_->setPerformedStep(r, QDateTime::currentDateTime());
    }

    // The WLIDs a universal worklist query returns, built as the SCP builds it.
    QSet<QString> offered(bool hideFinished) {
        return offeredBy(buildWorklistQuery(def_, {}, hideFinished, source_->hasStepsLinkedByAccession()));
    }
    QSet<QString> offeredBy(const WorklistSql& sql) { return test::streamedWlids(*source_, sql); }

    QTemporaryDir dir_;
    QString db_;
    Definition def_;
    std::unique_ptr<WorklistSource> source_;
};

TEST_F(PerformedStepStore, FinishedEntriesAreHiddenAndTheGridReadsTheSameStates) {
    // Linked by Study Instance UID, else by accession number; in progress outranks completed.
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "A1", "RP1", "SPS1"}}).ok());
    ASSERT_TRUE(create("s2", "IN PROGRESS", {{"", "A2", "", ""}}).ok());
    ASSERT_TRUE(create("s3", "IN PROGRESS", {{"1.3", "", "", ""}}).ok());
    ASSERT_TRUE(create("s4a", "IN PROGRESS", {{"1.4", "", "", ""}}).ok());
    ASSERT_TRUE(create("s4b", "IN PROGRESS", {{"1.4", "", "", ""}}).ok());
    // A Study Instance UID that names no entry links nothing, whatever its accession number.
    ASSERT_TRUE(create("s6", "IN PROGRESS", {{"9.9", "A6", "", ""}}).ok());
    // Performed unscheduled: kept, linked to nothing, not to the entries without an accession number.
    ASSERT_TRUE(create("s7", "IN PROGRESS", {}).ok());
    EXPECT_EQ(offered(true), (QSet<QString>{"1", "2", "3", "4", "5", "6", "7"}));

    ASSERT_TRUE(set("s1", "COMPLETED").ok());
    ASSERT_TRUE(set("s2", "DISCONTINUED").ok());
    ASSERT_TRUE(set("s4a", "COMPLETED").ok());
    ASSERT_TRUE(set("s6", "COMPLETED").ok());
    ASSERT_TRUE(set("s7", "COMPLETED").ok());
    EXPECT_EQ(offered(true), (QSet<QString>{"3", "4", "5", "6", "7"}));
    EXPECT_EQ(offered(false), (QSet<QString>{"1", "2", "3", "4", "5", "6", "7"}));
    ASSERT_TRUE(set("s4b", "DISCONTINUED").ok()); // completed outranks discontinued: still done
    EXPECT_EQ(offered(true), (QSet<QString>{"3", "5", "6", "7"}));

    Database db(db_);
    const QHash<QString, StepState> states = readStepStates(db);
    EXPECT_EQ(states, (QHash<QString, StepState>{{"1", StepState::Completed},
                                                 {"2", StepState::Discontinued},
                                                 {"3", StepState::InProgress},
                                                 {"4", StepState::Completed}}));
}

TEST_F(PerformedStepStore, TheLookupByAccessionNumberIsLeftOutOnlyWhileNoStepNeedsIt) {
    EXPECT_FALSE(source_->hasStepsLinkedByAccession());
    // Linked by Study Instance UID, and performed unscheduled: none by accession number alone.
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "A1", "", ""}}).ok());
    ASSERT_TRUE(create("s7", "IN PROGRESS", {}).ok());
    ASSERT_TRUE(set("s1", "COMPLETED").ok());
    ASSERT_TRUE(set("s7", "COMPLETED").ok());
    EXPECT_FALSE(source_->hasStepsLinkedByAccession());
    const QSet<QString> rest{"2", "3", "4", "5", "6", "7"};
    EXPECT_EQ(offeredBy(buildWorklistQuery(def_, {}, true, false)), rest);
    EXPECT_EQ(offeredBy(buildWorklistQuery(def_, {}, true, true)), rest);

    // Entry 2 named by its accession number alone: from now on the lookup is made.
    ASSERT_TRUE(create("s2", "IN PROGRESS", {{"", "A2", "", ""}}).ok());
    ASSERT_TRUE(set("s2", "COMPLETED").ok());
    EXPECT_TRUE(source_->hasStepsLinkedByAccession());
    EXPECT_EQ(offered(true), (QSet<QString>{"3", "4", "5", "6", "7"}));

    // A database whose index of those steps is not made yet: the lookup is made.
    {
        Database db(db_);
        db.exec(QStringLiteral("DELETE FROM PERFORMEDSTEPS WHERE SOPInstanceUID = 's2';"));
        db.exec(QStringLiteral("DROP INDEX PERFORMEDSTEPS_AccessionOnly;"));
    }
    source_ = openOdbcWorklistSource(test::connectionStringFor(db_));
    EXPECT_TRUE(source_->hasStepsLinkedByAccession());
    EXPECT_EQ(offered(true), rest);
}

TEST_F(PerformedStepStore, RefusedRequestsChangeNothing) {
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "A1", "", ""}}).ok());
    EXPECT_EQ(create("s1", "IN PROGRESS", {{"1.2", "A2", "", ""}}).status, 0x0111);
    EXPECT_EQ(create("s2", "COMPLETED", {{"1.2", "A2", "", ""}}).status, 0x0106);
    EXPECT_EQ(set("nosuch", "COMPLETED").status, 0x0112);
    EXPECT_EQ(set("s1", "FINISHED").status, 0x0106);
    ASSERT_TRUE(set("s1", "DISCONTINUED").ok());
    const StepVerdict again = set("s1", "COMPLETED");
    EXPECT_EQ(again.status, 0x0110);
    EXPECT_EQ(again.errorId, 0xA710);

    Database db(db_);
    const Rows rows = db.query(QStringLiteral(
        "SELECT SOPInstanceUID, Status, StudyUID, CallingAE, Modality, EndDate FROM PERFORMEDSTEPS;"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, 0), QStringLiteral("s1"));
    EXPECT_EQ(rows.value(0, 1), QStringLiteral("DISCONTINUED"));
    EXPECT_EQ(rows.value(0, 2), QStringLiteral("1.1"));
    EXPECT_EQ(rows.value(0, 3), QStringLiteral("CT1"));
    EXPECT_EQ(rows.value(0, 4), QStringLiteral("CT"));
    EXPECT_EQ(rows.value(0, 5), QStringLiteral("20261215"));
}

TEST_F(PerformedStepStore, ADatabaseWithoutTheTableGetsItAtTheFirstStep) {
    {
        Database db(db_);
        db.exec(QStringLiteral("DROP TABLE PERFORMEDSTEPS;"));
    }
    source_ = openOdbcWorklistSource(test::connectionStringFor(db_));
    EXPECT_FALSE(source_->hasPerformedSteps());
    EXPECT_EQ(set("s1", "COMPLETED").status, 0x0112);
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "A1", "", ""}}).ok());
    EXPECT_TRUE(source_->hasPerformedSteps());
}

} // namespace
