// Modality Performed Procedure Step: the state rules and their statuses (PS3.4 Annex F), the steps
// kept through the SCP's ODBC source, and the worklist that modalities and the grid then see.
#include "intake/recordentry.h"
#include "orvfind/conversion.h"
#include "orvfind/matching.h"
#include "orvfind/mppsconversion.h"
#include "orvfind/performedsteps.h"
#include "orvfind/worklistsource.h"
#include "worklistdb/database.h"
#include "worklistdb/recordeditor.h"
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

// Stands for a request without the status attribute, which the rules tell apart from one that is
// present but empty, status(""). On creation the first gives 0x0120 and the second 0x0121.
const std::optional<QString> kAbsent;
// Passes the text on as it is, padding included, so that trimming is left to the rules under test.
std::optional<QString> status(const char* s) {
    return QString::fromLatin1(s);
}

// `offending` stays 0 where no element is to blame: for accepted requests and for an instance that
// is already kept.
struct CreateCase {
    const char* name;
    bool exists;
    std::optional<QString> status;
    quint16 expected;
    quint32 offending = 0;
};

// A step can only begin as IN PROGRESS. Trailing padding is ignored, but case is not: "IN PROGRESS
// " passes while "in progress" is refused with 0x0106, the same answer as for the valid but
// premature COMPLETED.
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
        // The comment is empty exactly when the verdict is ok, so a refusal has to come with a
        // text that can be sent to the peer.
        EXPECT_EQ(v.ok(), v.comment.isEmpty());
        if (v.ok()) {
            EXPECT_EQ(v.next, StepState::InProgress);
        }
    }
}

// An empty `current` means that no instance with that UID is kept. `next` is compared for accepted
// requests only, so the refused rows leave it at its default or pass {}.
struct SetCase {
    const char* name;
    std::optional<StepState> current;
    std::optional<QString> status;
    quint16 expected;
    StepState next = StepState::Scheduled;
    quint16 errorId = 0;
};

// From IN PROGRESS a request may finish the step, repeat the status or leave it out; the last two
// keep it in progress. An emptied status gives 0x0106 here, not the 0x0121 of a creation. Once a
// step is final the status sent no longer matters: even repeating COMPLETED, or sending none,
// gives 0x0110 with error ID 0xA710.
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
        // The offending element is checked only for an invalid value, since that refusal is the
        // one here that blames the status attribute.
        if (c.expected == 0x0106) {
            EXPECT_EQ(v.offendingTag, kStepStatusTag);
        }
    }
}

// The dataset holds two scheduled step items with different attributes filled in, so the test
// shows that each item gives a link of its own, in sequence order.
TEST(PerformedStepRequest, ReadsStatusKeptAttributesAndEachScheduledStep) {
    DcmDataset ds;
    ds.putAndInsertString(DCM_PerformedProcedureStepStatus, "IN PROGRESS");
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertString(DCM_PerformedProcedureStepStartDate, "20261215");
    DcmItem* first = nullptr;
    DcmItem* second = nullptr;
    // The last argument is the item index. Items 0 and 1 are made in that order, and the pointers
    // stay owned by the dataset.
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
    // An attribute that was not sent has no key at all, rather than an empty value, so the two
    // cases stay distinct.
    EXPECT_FALSE(r.values.contains(QStringLiteral("EndDate")));
    ASSERT_EQ(r.links.size(), 2);
    EXPECT_EQ(r.links[0].studyUid, QStringLiteral("1.2.3"));
    EXPECT_EQ(r.links[0].accession, QStringLiteral("A1"));
    // The second item has no Study Instance UID and must not take over "1.2.3" from the first one.
    EXPECT_EQ(r.links[1].studyUid, QString());
    EXPECT_EQ(r.links[1].scheduledStepId, QStringLiteral("SPS2"));

    // A dataset without any of the attributes is read without an error; its status is simply
    // absent, and judging that is left to judgeCreate() and judgeSet().
    DcmDataset none;
    EXPECT_FALSE(performedStepOf(none).status.has_value());
}

// The two refusals carry different details. A step that is already final gives an error ID and no
// offending element, while an invalid status gives the offending element and no error ID.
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
    // The offending element holds a tag as its value, so it is read with getTagVal() and compared
    // with the tag of the status attribute.
    DcmTagKey tag;
    ASSERT_TRUE(el->getTagVal(tag).good());
    EXPECT_EQ(tag, DCM_PerformedProcedureStepStatus);
    EXPECT_FALSE(invalid->tagExists(DCM_ErrorID));
}

// `state` is what the step becomes when it is discontinued with this reason.
struct ReasonCase {
    const char* name;
    const char* code;
    const char* scheme;
    StepState state;
};

// The code counts only together with its coding scheme, and both are compared without padding. "
// 110514 " with "DCM " gives WrongEntry, while 110514 with 99LOCAL, or with no scheme, is an
// ordinary discontinuation.
TEST(PerformedStepRules, OnlyAWrongEntrySelectedLeavesTheEntryAsItWas) {
    const ReasonCase cases[] = {
        {"incorrect worklist entry selected", "110514", "DCM", StepState::WrongEntry},
        {"padded values", " 110514 ", "DCM ", StepState::WrongEntry},
        {"the same code of another scheme", "110514", "99LOCAL", StepState::Discontinued},
        {"code without scheme", "110514", "", StepState::Discontinued},
        {"equipment failure", "110501", "DCM", StepState::Discontinued},
        {"no reason", "", "", StepState::Discontinued},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StepVerdict v = judgeSet(StepState::InProgress, status("DISCONTINUED"),
                                       QString::fromLatin1(c.code), QString::fromLatin1(c.scheme));
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(v.next, c.state);
        // A reason changes nothing but a discontinuation.
        EXPECT_EQ(judgeSet(StepState::InProgress, status("COMPLETED"), QString::fromLatin1(c.code),
                           QString::fromLatin1(c.scheme))
                      .next,
                  StepState::Completed);
    }
    // However discontinued, the step is final.
    EXPECT_EQ(judgeSet(StepState::WrongEntry, status("COMPLETED")).status, 0x0110);
    // WrongEntry is a state of this program only. As a status text it reads DISCONTINUED, the term
    // that the peer sent.
    EXPECT_EQ(stepStatusText(StepState::WrongEntry), QStringLiteral("DISCONTINUED"));
}

// The UUID is read as one unsigned 128-bit number and written in decimal after "2.25.", without
// leading zeros, which is why the null UUID ends in a single 0.
TEST(PerformedStepUid, MadeUidsAreUuidDerivedUnderTwoTwentyFive) {
    // The example of PS3.5 B.2.
    EXPECT_EQ(uidOfUuid(QUuid(QStringLiteral("{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}"))),
              QStringLiteral("2.25.329800735698586629295641978511506172918"));
    EXPECT_EQ(uidOfUuid(QUuid()), QStringLiteral("2.25.0"));
    const QString a = newInstanceUid(), b = newInstanceUid();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(QLatin1String("2.25.")));
    // A 128-bit number has at most 39 decimal digits, so with the five characters of the prefix
    // such a UID has at most 44 and stays within the 64 that DICOM allows.
    EXPECT_LE(a.size(), 64);
}

// The charset of a request matters only for what the SCP keeps of it.
struct RequestCharsetCase {
    // The request strings are raw bytes in the given character set, while the two kept strings are
    // the expected result in UTF-8. Refused rows leave those at their defaults, as they are not
    // compared.
    const char* name;
    const char* charset; // nullptr: none
    const char* patientName;
    const char* stepId;  // Performed Procedure Step ID, kept
    const char* meaning; // Code Meaning of the discontinuation reason, kept
    bool accepted;
    const char* keptStepId = "";
    const char* keptMeaning = "";
};

// The patient name is not among the kept values, so one that cannot be decoded does no harm: the
// byte 0xFC under an unknown set passes because "PPS1" and "x" are ASCII. Kanji in the step ID or
// in the meaning of the reason refuses the whole request. ISO_IR 100 turns "PPS" and 0xE9 into
// "PPSé", and without a character set the bytes are read as UTF-8.
TEST(PerformedStepRequest, AnyCharacterSetIsAcceptedWhileTheKeptValuesCanBeRead) {
    const RequestCharsetCase cases[] = {
        {"kanji name in ISO 2022 IR 87, kept values ASCII", "\\ISO 2022 IR 87",
         "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", "PPS1", "Incorrect worklist entry selected", true,
         "PPS1", "Incorrect worklist entry selected"},
        {"kanji in a kept value", "\\ISO 2022 IR 87", "Yamada^Tarou", "\x1b$B;3ED\x1b(B", "", false},
        {"kanji meaning of the reason", "ISO 2022 IR 6\\ISO 2022 IR 87", "Yamada^Tarou", "PPS1",
         "\x1b$B;3ED\x1b(B", false},
        {"latin-1 in a kept value", "ISO_IR 100", "M\xfcller^Hans", "PPS\xe9", "Ger\xe4t defekt", true,
         "PPSé", "Gerät defekt"},
        {"unknown set, kept values ASCII", "NO SUCH SET", "M\xfcller^Hans", "PPS1", "x", true, "PPS1", "x"},
        {"no set, UTF-8 bytes", nullptr, "M\xc3\xbcller^Hans", "PPS\xc3\xa9", "", true, "PPSé", ""},
    };
    for (const RequestCharsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        DcmDataset ds;
        // A null charset leaves the attribute out of the dataset, which is not the same as sending
        // it empty.
        if (c.charset) ds.putAndInsertString(DCM_SpecificCharacterSet, c.charset);
        ds.putAndInsertString(DCM_PatientName, c.patientName);
        ds.putAndInsertString(DCM_PerformedProcedureStepStatus, "DISCONTINUED");
        ds.putAndInsertString(DCM_PerformedProcedureStepID, c.stepId);
        DcmItem* reason = nullptr;
        ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_PerformedProcedureStepDiscontinuationReasonCodeSequence,
                                                reason, 0)
                        .good());
        reason->putAndInsertString(DCM_CodeValue, "110514");
        reason->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
        reason->putAndInsertString(DCM_CodeMeaning, c.meaning);
        // A refused request throws, so there is no result to compare. The exception is caught here
        // because its text is checked too.
        if (!c.accepted) {
            try {
                performedStepOf(ds);
                ADD_FAILURE() << "accepted";
            } catch (const BadIdentifier& e) {
                // The reason names the attribute and the set, for the log line.
                EXPECT_TRUE(e.why().contains(QLatin1String("cannot be read"))) << e.why().toStdString();
                // Holds for both refused rows because both declare ISO 2022 IR 87; a refused row
                // with another set would need its own expectation.
                EXPECT_TRUE(e.why().contains(QLatin1String("IR 87"))) << e.why().toStdString();
            }
            continue;
        }
        const PerformedStepRequest r = performedStepOf(ds);
        EXPECT_EQ(r.values.value(QStringLiteral("PPSID")), QString::fromUtf8(c.keptStepId));
        EXPECT_EQ(r.values.value(QLatin1String(steps::kReasonMeaning)), QString::fromUtf8(c.keptMeaning));
        // The reason comes out in two ways: its meaning among the values to keep, and its code and
        // scheme as separate fields, which judgeSet() takes as arguments.
        EXPECT_TRUE(r.hasReason);
        EXPECT_EQ(r.reasonCode, QStringLiteral("110514"));
        EXPECT_EQ(r.reasonScheme, QStringLiteral("DCM"));
    }
}

// Worklist entries and the steps that modalities report for them, kept through the SCP's source.
class PerformedStepStore : public ::testing::Test {
protected:
    // The order matters: createServedWorklist() makes the database and the definition before the
    // ODBC source is opened on it. Calling the virtual rows() here, and not in a constructor, lets
    // a derived fixture supply its own entries.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_ = dir_.filePath(QStringLiteral("worklist.db"));
        def_ = test::createServedWorklist(dir_.path(), db_, rows());
        source_ = openOdbcWorklistSource(test::connectionStringFor(db_));
    }

    // Entry 5 has an empty accession number, while entry 7 has no value for it at all. These are
    // the two ways in which an entry can lack one, and a step without an accession number must
    // match neither.
    virtual QList<Row> rows() const {
        auto row = [](const char* id, const char* uid, const char* acc) {
            Row r{{"WLID", id}, {"StudyInsta", uid}, {"PatientNam", QStringLiteral("P^%1").arg(id)}};
            if (acc) r[QStringLiteral("AccessionN")] = QString::fromLatin1(acc);
            return r;
        };
        return {row("1", "1.1", "A1"), row("2", "1.2", "A2"), row("3", "1.3", "A3"),   row("4", "1.4", "A4"),
                row("5", "1.5", ""),   row("6", "1.6", "A6"), row("7", "1.7", nullptr)};
    }

    // Sends what an N-CREATE would bring, with CT as modality and CT1 as calling AE title;
    // RefusedRequestsChangeNothing reads both back from the table. An empty list of links stands
    // for a step performed unscheduled.
    StepVerdict create(const char* uid, const char* status, QList<ScheduledStepLink> links) {
        PerformedStepRequest r;
        r.instanceUid = QString::fromLatin1(uid);
        r.status = QString::fromLatin1(status);
        r.links = std::move(links);
        r.values.insert(QStringLiteral("Modality"), QStringLiteral("CT"));
        return source_->createPerformedStep(r, QStringLiteral("CT1"), QDateTime::currentDateTime(),
                                            worklistLinkColumns(def_));
    }
    // Sends an N-SET without a discontinuation reason. The end date goes along whatever the
    // status, so an accepted call also shows up in that column.
    StepVerdict set(const char* uid, const char* status) {
        PerformedStepRequest r;
        r.instanceUid = QString::fromLatin1(uid);
        r.status = QString::fromLatin1(status);
        r.values.insert(QStringLiteral("EndDate"), QStringLiteral("20261215"));
        return source_->setPerformedStep(r, QDateTime::currentDateTime(), worklistLinkColumns(def_));
    }
    // An N-SET with a discontinuation reason; `status` may be nullptr (the reason set alone).
    StepVerdict setReason(const char* uid, const char* status, const char* code, const char* scheme,
                          const char* meaning) {
        // The code and scheme are given twice, as fields of their own and among the values, while
        // the meaning goes among the values only. Without a status the optional stays empty, as
        // for a request that does not touch it.
        PerformedStepRequest r;
        r.instanceUid = QString::fromLatin1(uid);
        if (status) r.status = QString::fromLatin1(status);
        r.hasReason = true;
        r.reasonCode = QString::fromLatin1(code);
        r.reasonScheme = QString::fromLatin1(scheme);
        r.values.insert(QLatin1String(steps::kReasonCode), r.reasonCode);
        r.values.insert(QLatin1String(steps::kReasonScheme), r.reasonScheme);
        r.values.insert(QLatin1String(steps::kReasonMeaning), QString::fromLatin1(meaning));
        return source_->setPerformedStep(r, QDateTime::currentDateTime(), worklistLinkColumns(def_));
    }
    // Reads through a direct connection instead of the ODBC source, so it checks what was really
    // stored. An entry to which no step is linked has no key in the result.
    QHash<QString, EntryState> gridStates() {
        Database db(db_);
        return readStepStates(db);
    }
    // Built from the virtual rows(), so it follows the entries of the derived fixture as well.
    QSet<QString> all() const {
        QSet<QString> out;
        for (const Row& r : rows())
            out.insert(r.value(QStringLiteral("WLID")));
        return out;
    }

    // The WLIDs a universal worklist query returns, built as the SCP builds it.
    QSet<QString> offered(bool hideFinished) {
        // Whether any step is linked by accession number alone is asked anew for each query,
        // because a step created in between can change the answer.
        return offeredBy(buildWorklistQuery(def_, {}, hideFinished, source_->hasStepsLinkedByAccession()));
    }
    QSet<QString> offeredBy(const WorklistSql& sql) { return test::streamedWlids(*source_, sql); }

    // Declared first and so destroyed last: source_ is gone before the folder with its database is
    // removed.
    QTemporaryDir dir_;
    QString db_;
    Definition def_;
    std::unique_ptr<WorklistSource> source_;
};

// Follows seven entries through creation and completion of their steps. Entry 4 has two steps,
// which shows how several states combine into one; entries 5 and 7 get none.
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
    // Steps in progress hide nothing, so all seven entries are still offered.
    EXPECT_EQ(offered(true), (QSet<QString>{"1", "2", "3", "4", "5", "6", "7"}));

    ASSERT_TRUE(set("s1", "COMPLETED").ok());
    ASSERT_TRUE(set("s2", "DISCONTINUED").ok());
    ASSERT_TRUE(set("s4a", "COMPLETED").ok());
    ASSERT_TRUE(set("s6", "COMPLETED").ok());
    ASSERT_TRUE(set("s7", "COMPLETED").ok());
    // Entries 1 and 2 are finished and gone. Entry 4 stays because s4b is still in progress, and
    // entry 6 stays because s6 names the study 9.9, although its accession number would fit.
    EXPECT_EQ(offered(true), (QSet<QString>{"3", "4", "5", "6", "7"}));
    // With hiding switched off the finished entries are returned too, so the steps filter the
    // query and do not remove entries.
    EXPECT_EQ(offered(false), (QSet<QString>{"1", "2", "3", "4", "5", "6", "7"}));
    ASSERT_TRUE(set("s4b", "DISCONTINUED").ok()); // completed outranks discontinued: still done
    EXPECT_EQ(offered(true), (QSet<QString>{"3", "5", "6", "7"}));

    // Entries 5, 6 and 7 are not in the grid's result at all, as no step is linked to them.
    EXPECT_EQ(gridStates(), (QHash<QString, EntryState>{{"1", {StepState::Completed, {}}},
                                                        {"2", {StepState::Discontinued, {}}},
                                                        {"3", {StepState::InProgress, {}}},
                                                        {"4", {StepState::Completed, {}}}}));
}

// A discontinuation for the wrong entry counts as if the examination had not begun, so the entry
// is offered again; other reasons finish it. Each block sets up one way of reaching such a state.
TEST_F(PerformedStepStore, DiscontinuedForTheWrongEntryLeavesItOfferedAndTheGridShowsEachReason) {
    const char* wrong = "Incorrect worklist entry selected";
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "", "", ""}}).ok());
    ASSERT_TRUE(setReason("s1", "DISCONTINUED", "110514", "DCM", wrong).ok());
    ASSERT_TRUE(create("s2", "IN PROGRESS", {{"1.2", "", "", ""}}).ok());
    ASSERT_TRUE(setReason("s2", "DISCONTINUED", "110501", "DCM", "Equipment failure").ok());
    // The reason set while in progress, the status later without it.
    ASSERT_TRUE(create("s3", "IN PROGRESS", {{"1.3", "", "", ""}}).ok());
    // The reason has to be stored with the step, because the request that discontinues it later
    // brings none. Judged by that later request alone, entry 3 would be hidden.
    ASSERT_TRUE(setReason("s3", nullptr, "110514", "DCM", wrong).ok());
    ASSERT_TRUE(set("s3", "DISCONTINUED").ok());
    // The wrong entry was selected, then the right one examined: done.
    ASSERT_TRUE(create("s4a", "IN PROGRESS", {{"1.4", "", "", ""}}).ok());
    ASSERT_TRUE(setReason("s4a", "DISCONTINUED", "110514", "DCM", wrong).ok());
    ASSERT_TRUE(create("s4b", "IN PROGRESS", {{"1.4", "", "", ""}}).ok());
    ASSERT_TRUE(set("s4b", "COMPLETED").ok());
    // The code of another coding scheme is another reason.
    ASSERT_TRUE(create("s6", "IN PROGRESS", {{"1.6", "", "", ""}}).ok());
    ASSERT_TRUE(setReason("s6", "DISCONTINUED", "110514", "99LOCAL", "local").ok());

    // Entries 1 and 3 come back as wrongly selected, and 5 and 7 never had a step. Entries 2 and 6
    // are hidden as discontinued, and 4 because the completed s4b outranks the wrong selection of
    // s4a.
    EXPECT_EQ(offered(true), (QSet<QString>{"1", "3", "5", "7"}));
    const QHash<QString, EntryState> states = gridStates();
    EXPECT_EQ(states, (QHash<QString, EntryState>{{"1", {StepState::WrongEntry, wrong}},
                                                  {"2", {StepState::Discontinued, "Equipment failure"}},
                                                  {"3", {StepState::WrongEntry, wrong}},
                                                  {"4", {StepState::Completed, ""}},
                                                  {"6", {StepState::Discontinued, "local"}}}));
    // The grid shows such an entry as scheduled again, with the reason behind it, although the
    // step itself was discontinued.
    EXPECT_EQ(entryStateText(states.value("1")),
              QStringLiteral("Scheduled (Incorrect worklist entry selected)"));
    EXPECT_EQ(entryStateText(states.value("2")), QStringLiteral("Discontinued (Equipment failure)"));
    EXPECT_EQ(entryStateText(states.value("4")), QStringLiteral("Completed"));
    // A discontinued step is final, whatever its reason.
    EXPECT_EQ(set("s1", "COMPLETED").status, 0x0110);
}

// One study with two scheduled steps of one requested procedure and one of another, an entry
// without step identifiers, and two steps of an order without Study Instance UID.
class StepLinkTable : public PerformedStepStore {
protected:
    // An empty study UID leaves StudyInsta out of the row altogether, as for f and g. The other
    // columns are written even when empty, so d holds empty step identifiers.
    QList<Row> rows() const override {
        auto row = [](const char* id, const char* uid, const char* acc, const char* step, const char* proc) {
            Row r{{"WLID", id}, {"AccessionN", acc}, {"SchedPSID", step}, {"ReqProcID", proc}};
            if (*uid) r[QStringLiteral("StudyInsta")] = QString::fromLatin1(uid);
            return r;
        };
        return {row("a", "1.9", "A9", "SPS-A", "RP1"),  row("b", "1.9", "A9", "SPS-B", "RP1"),
                row("c", "1.9", "A9C", "SPS-A", "RP2"), row("d", "1.8", "A8", "", ""),
                row("f", "", "A7", "S1", "RP7"),        row("g", "", "A7", "S2", "RP7")};
    }
};

// `linked` holds the WLIDs that the step has to finish; every other entry must stay untouched.
struct LinkCase {
    const char* name;
    ScheduledStepLink link; // study, accession, requested procedure, step
    QSet<QString> linked;
};

// The study UID chooses the entries, and the accession number is used only when there is none. The
// requested procedure and step IDs then narrow the choice, and an empty one narrows nothing: study
// 1.9 with SPS-A gives a and c, and with RP2 added only c. An entry whose own identifiers are
// empty is not excluded by them, so d matches RPX and SX.
TEST_F(StepLinkTable, APerformedStepLinksTheScheduledStepItNames) {
    const LinkCase cases[] = {
        {"study and step ID", {"1.9", "", "", "SPS-B"}, {"b"}},
        {"study, requested procedure and step ID", {"1.9", "A9", "RP2", "SPS-A"}, {"c"}},
        {"a step ID of two requested procedures", {"1.9", "", "", "SPS-A"}, {"a", "c"}},
        {"study and requested procedure ID", {"1.9", "", "RP1", ""}, {"a", "b"}},
        {"study alone", {"1.9", "", "", ""}, {"a", "b", "c"}},
        {"a step ID the study does not hold", {"1.9", "", "", "SPS-Z"}, {}},
        {"an entry without step identifiers, by study", {"1.8", "", "RPX", "SX"}, {"d"}},
        {"accession number and step ID", {"", "A7", "", "S2"}, {"g"}},
        {"accession number alone", {"", "A7", "", ""}, {"f", "g"}},
        {"a study that names no entry, whatever its accession number", {"9.9", "A9", "", "SPS-A"}, {}},
        {"performed unscheduled", {"", "", "", ""}, {}},
    };
    int n = 0;
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray uid = "case" + QByteArray::number(++n);
        ASSERT_TRUE(create(uid.constData(), "IN PROGRESS", {c.link}).ok());
        ASSERT_TRUE(set(uid.constData(), "COMPLETED").ok());
        // Siblings stay offered, and the grid shows each entry's own state.
        EXPECT_EQ(offered(true), all() - c.linked);
        // Only linked entries are expected as keys, because gridStates() leaves out entries
        // without a step.
        QHash<QString, EntryState> expected;
        for (const QString& wlid : c.linked)
            expected.insert(wlid, {StepState::Completed, {}});
        EXPECT_EQ(gridStates(), expected);
        // Removes the step of this case. Otherwise the entries it finished would stay hidden in
        // the next one and the expected sets would no longer hold.
        Database(db_).exec(QStringLiteral("DELETE FROM PERFORMEDSTEPS;"));
    }
}

// Turns the current table into one without the reason columns, keeps a step in it, and checks that
// the upgrade adds the columns and that this step can still be set.
TEST_F(PerformedStepStore, AnUnversionedDatabasesTableGetsTheReasonColumnsAndKeepsItsSteps) {
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "", "", ""}}).ok());
    {
        // The block closes this connection before the source is opened again on the changed file.
        Database db(db_);
        // CREATE TABLE AS copies the named columns and their rows but no keys or indexes, and
        // dropping the original removes its indexes too. The new table therefore has the data of
        // s1 and nothing more.
        db.exec(
            QStringLiteral("CREATE TABLE old AS SELECT SOPInstanceUID, Item, Status, State, StudyUID, "
                           "AccessionN, ReqProcID, SchedPSID, PPSID, Modality, StationAE, CallingAE, "
                           "StartDate, StartTime, EndDate, EndTime, Created, Updated FROM PERFORMEDSTEPS;"));
        db.exec(QStringLiteral("DROP TABLE PERFORMEDSTEPS;"));
        db.exec(QStringLiteral("ALTER TABLE old RENAME TO PERFORMEDSTEPS;"));
        // Zero is also what SQLite reports for a database in which no version was ever set.
        db.exec(QStringLiteral("PRAGMA user_version = 0;"));
        // Before its columns are there the grid reads the states without reasons.
        EXPECT_EQ(readStepStates(db), (QHash<QString, EntryState>{{"1", {StepState::InProgress, {}}}}));
    }
    // Opened anew so that the source does not go on with what it learned from the table as it was
    // before.
    source_ = openOdbcWorklistSource(test::connectionStringFor(db_));
    EXPECT_TRUE(source_->upgradeSchema().upgraded());
    // Succeeds only if s1 survived the upgrade, as an unknown instance would be refused, and it
    // fills the columns just added.
    ASSERT_TRUE(setReason("s1", "DISCONTINUED", "110514", "DCM", "Incorrect worklist entry selected").ok());
    EXPECT_EQ(gridStates().value("1").state, StepState::WrongEntry);
    EXPECT_EQ(offered(true), all());
}

// Finding steps by accession number is a separate part of the query that can be left out while no
// step depends on it. The test checks when it may be left out and that doing so does not change
// the result.
TEST_F(PerformedStepStore, TheLookupByAccessionNumberIsLeftOutOnlyWhileNoStepNeedsIt) {
    EXPECT_FALSE(source_->hasStepsLinkedByAccession());
    // Linked by Study Instance UID, and performed unscheduled: none by accession number alone.
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "A1", "", ""}}).ok());
    ASSERT_TRUE(create("s7", "IN PROGRESS", {}).ok());
    ASSERT_TRUE(set("s1", "COMPLETED").ok());
    ASSERT_TRUE(set("s7", "COMPLETED").ok());
    // s1 carries an accession number as well, but its study UID decides the link, so it does not
    // count.
    EXPECT_FALSE(source_->hasStepsLinkedByAccession());
    const QSet<QString> rest{"2", "3", "4", "5", "6", "7"};
    // The same query without and with the lookup has to return the same entries; only then is it
    // right to leave it out.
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
        // Deletes the only step linked by accession number alone, so that the answer expected
        // below can come only from the missing index.
        db.exec(QStringLiteral("DELETE FROM PERFORMEDSTEPS WHERE SOPInstanceUID = 's2';"));
        db.exec(QStringLiteral("DROP INDEX PERFORMEDSTEPS_AccessionOnly;"));
    }
    source_ = openOdbcWorklistSource(test::connectionStringFor(db_));
    // Without the index the source cannot tell that there are no such steps and answers true,
    // which costs time but loses no match.
    EXPECT_TRUE(source_->hasStepsLinkedByAccession());
    // Entry 2 is offered again because its step was deleted above; entry 1 stays hidden by s1.
    EXPECT_EQ(offered(true), rest);
}

// Sends one refused request of each kind between two accepted ones, then reads the table directly
// to see that only the accepted ones left a trace.
TEST_F(PerformedStepStore, RefusedRequestsChangeNothing) {
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "A1", "", ""}}).ok());
    // The repeated creation names another study on purpose: if it overwrote the kept step,
    // StudyUID would read 1.2 below instead of 1.1.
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
    // A single row shows that the refused creation of s2 and the N-SET for an unknown instance
    // inserted nothing. The columns below are numbered in the order of the SELECT.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.value(0, 0), QStringLiteral("s1"));
    EXPECT_EQ(rows.value(0, 1), QStringLiteral("DISCONTINUED"));
    EXPECT_EQ(rows.value(0, 2), QStringLiteral("1.1"));
    EXPECT_EQ(rows.value(0, 3), QStringLiteral("CT1"));
    EXPECT_EQ(rows.value(0, 4), QStringLiteral("CT"));
    EXPECT_EQ(rows.value(0, 5), QStringLiteral("20261215"));
}

// A database of before performed steps were kept (and before versions were).
TEST_F(PerformedStepStore, AnUnversionedDatabaseWithoutTheTableGetsItAtTheFirstStep) {
    {
        // Dropping the table and setting the version to zero leaves a database with worklist
        // entries only.
        Database db(db_);
        db.exec(QStringLiteral("DROP TABLE PERFORMEDSTEPS;"));
        db.exec(QStringLiteral("PRAGMA user_version = 0;"));
    }
    source_ = openOdbcWorklistSource(test::connectionStringFor(db_));
    // Opening the source does not create the table by itself.
    EXPECT_FALSE(source_->hasPerformedSteps());
    // With no table there can be no such step, so the answer is the ordinary refusal for an
    // unknown instance and not a database error.
    EXPECT_EQ(set("s1", "COMPLETED").status, 0x0112);
    // The first accepted creation makes the table and keeps the step in it.
    ASSERT_TRUE(create("s1", "IN PROGRESS", {{"1.1", "A1", "", ""}}).ok());
    EXPECT_TRUE(source_->hasPerformedSteps());
}

// A modality's step changes the state of the entries it names: their versions move on, so the
// front desk's editor, opened before, does not write over them; entries it does not name stay as
// they were read.
TEST_F(PerformedStepStore,
       AStepMovesTheVersionOfTheEntriesItNamesSoTheEditorOpenedBeforeDoesNotWriteOverThem) {
    // `step` returns void because ASSERT_TRUE needs that in a lambda; a failure inside it ends the
    // lambda and not the test.
    struct Case {
        const char* name;
        std::function<void()> step;
        QSet<QString> moved; // WLIDs whose version moved on
    };
    // The cases build on each other and have to run in this order: v1 is created by the first,
    // completed by the third and refused as finished by the last.
    const Case cases[] = {
        {"created, by Study Instance UID",
         [this] {
             ASSERT_TRUE(create("v1", "IN PROGRESS", {{"1.1", "", "", ""}}).ok());
         },
         {"1"}},
        {"created, by accession number alone",
         [this] {
             ASSERT_TRUE(create("v2", "IN PROGRESS", {{"", "A2", "", ""}}).ok());
         },
         {"2"}},
        {"set to completed", [this] { ASSERT_TRUE(set("v1", "COMPLETED").ok()); }, {"1"}},
        {"performed unscheduled", [this] { ASSERT_TRUE(create("v3", "IN PROGRESS", {}).ok()); }, {}},
        {"refused (a finished step set again)", [this] { EXPECT_FALSE(set("v1", "IN PROGRESS").ok()); }, {}},
    };
    const QString dicomSql = dir_.filePath(QStringLiteral("dicom.sql"));
    const QList<RecordField> fields = readRecordFields(dicomSql);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db(db_);
        // Reads every entry anew for each case, as an editor opened at this moment would, because
        // the earlier cases have already moved some versions.
        QHash<QString, StoredRecord> read;
        for (const QString& wlid : all())
            read.insert(wlid, loadRecord(db, wlid, fields, studyUidFieldName(dicomSql)));
        // Closed before the step writes to the same file through the ODBC source.
        db.close();
        c.step();
        // Goes through all entries and not just the named ones, since a version moved without need
        // would make the editor refuse a harmless save.
        for (const QString& wlid : all()) {
            SCOPED_TRACE(wlid.toStdString());
            const StoredRecord& before = read[wlid];
            EXPECT_EQ(loadRecord(db, wlid, fields, studyUidFieldName(dicomSql)).version,
                      before.version + (c.moved.contains(wlid) ? 1 : 0));
            // Starts from the values read before the step and changes a single field, like a user
            // typing into an editor that is already open.
            QStringList typed = before.values;
            for (int i = 0; i < fields.size(); ++i)
                if (fields[i].name == QLatin1String("ReferringPhysician"))
                    typed[i] = QStringLiteral("TYPED^AT^DESK");
            // Saves with the version read before the step. If the step has moved it on, the
            // outcome is Changed and the typed value must not be written; otherwise the save goes
            // through. The version is compared above first, before this save touches the entry.
            const RecordSave save =
                saveRecordEntry(db, wlid, before.version, before.studyUid, fields, typed, {});
            EXPECT_EQ(save.outcome,
                      c.moved.contains(wlid) ? RecordSave::Outcome::Changed : RecordSave::Outcome::Saved)
                << save.reason.toStdString();
        }
    }
}

} // namespace
