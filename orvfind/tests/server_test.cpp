// The built orvfind in a temporary service folder, queried by DCMTK's findscu and echoscu.
#include "common/testing/qtprint.h"
#include "odbcfixture.h"
#include "runningscp.h"
#include "worklistfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/scu.h"

using namespace orv;
using orv::test::ServiceFolder;

namespace {

// The title the SCUs below call and the fixture's calledAe_ begins with. It has to equal the
// MyACRNema value in kUtf8Settings, because the SCP turns away an association that calls another
// title.
constexpr char kAe[] = "ORVANE";

// One response: its attributes by "gggg,eeee" (and "gggg,eeee/gggg,eeee" inside the first item of
// a sequence), with the raw bytes as sent.
struct Response {
    // A sequence has an entry here too, with empty bytes, so contains() tells whether an attribute
    // was sent at all. value() returns an empty array both for an attribute sent empty and for one
    // that did not come, so tests that care about the difference ask contains().
    QMap<QString, QByteArray> values;
    // Looked up with a default of -1 this separates a sequence that is absent (-1) from one sent
    // without items (0).
    QMap<QString, int> items; // of each sequence
    QByteArray value(const char* key) const { return values.value(QString::fromLatin1(key)); }
};

struct FindResult {
    // Stays -1, with an empty finalStatus and no responses, when findscu had to be killed for
    // taking too long.
    int exitCode = -1;
    QString output;
    QString finalStatus; // as findscu names it: "Success", "Cancel: ...", "Failed: ..."
    QList<Response> responses;

    // The values of one attribute over all responses, sorted.
    QStringList all(const char* key) const {
        // A response without the attribute adds an empty string, so the list is as long as the
        // number of responses, and equal values stay in it. Sorting makes the comparison
        // independent of the order in which the SCP sends its rows; trimming drops the space that
        // pads a DICOM value to even length.
        QStringList out;
        for (const Response& r : responses)
            out << QString::fromUtf8(r.value(key)).trimmed();
        out.sort();
        return out;
    }
};

// Four hexadecimal digits each for group and element, padded with zeros: group 0x20 and element
// 0xD give "0020,000D". The upper case matters, as the tests look keys up by exact string.
QString keyOf(const DcmTagKey& t) {
    return QStringLiteral("%1,%2")
        .arg(t.getGroup(), 4, 16, QLatin1Char('0'))
        .arg(t.getElement(), 4, 16, QLatin1Char('0'))
        .toUpper();
}

// Walks the data set depth first and puts the path of the enclosing sequences before each key. A
// step sequence with one item holding CT gives "0040,0100" with empty bytes, then
// "0040,0100/0008,0060" with "CT". Of a sequence with several items the first is read; the others
// show in the item count alone.
void collect(DcmItem& item, const QString& prefix, Response& out) {
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* el = item.getElement(i);
        const QString key = prefix + keyOf(el->getTag());
        if (el->ident() == EVR_SQ) {
            // Recorded before the descent and also for a sequence without items, so that the tests
            // comparing values.keys() see the sequence itself as well as what is in it.
            out.values.insert(key, QByteArray());
            auto* seq = static_cast<DcmSequenceOfItems*>(el);
            out.items.insert(key, int(seq->card()));
            if (seq->card() > 0) collect(*seq->getItem(0), key + QLatin1Char('/'), out);
            continue;
        }
        // An attribute this test's dictionary does not know (the entry key) is UN or of no VR here,
        // whatever the SCP sent: its bytes as they came.
        if (el->ident() == EVR_UN || el->ident() == EVR_UNKNOWN || el->ident() == EVR_OB) {
            // The element keeps ownership of the buffer and QByteArray copies it, so the Response
            // outlives the file it was read from. For an empty value the pointer may stay null,
            // which QByteArray takes as an empty array.
            Uint8* raw = nullptr;
            el->getUint8Array(raw);
            out.values.insert(key,
                              QByteArray(reinterpret_cast<const char*>(raw), qsizetype(el->getLength())));
            continue;
        }
        // Several values come back as one string joined by backslashes, such as "CC56\NN77". The
        // bytes are not converted, which lets the tests compare Latin-1 and UTF-8 names as they
        // were sent.
        OFString v;
        el->getOFStringArray(v);
        out.values.insert(key, QByteArray(v.c_str(), qsizetype(v.length())));
    }
}

class ServerTest : public ::testing::Test {
protected:
    // Gives each test its own folder with a new database. dicom.sql has to be there before the run
    // with -r, and that run has to succeed before insert() can find its table; a failed assertion
    // here keeps the test body from running.
    void SetUp() override {
        folder_.writeFile(QStringLiteral("dicom.sql"), test::defaultDicomSql().toUtf8());
        const test::RunResult r = folder_.run({QStringLiteral("-r")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The rows are chosen to differ in what the tests match on: three are CT, P3 has no
        // station, the two Does and the two Müllers differ in letter case, and the dates run over
        // four days. Many tests expect exact lists of these rows, so a change here moves their
        // results.
        insert({
            {"1", "DOE^JOHN", "P1", "CT", "STATION1", "20261210", "080000", "1.2.3.1"},
            {"2", "doe^jane", "P2", "MR", "STATION2", "20261210", "170030", "1.2.3.2"},
            {"3", "Müller^Hans", "P3", "CT", "", "20261211", "093000", "1.2.3.3"},
            {"4", "MÜLLER^Eva", "P4", "US", "STATION1", "20261212", "120000", "1.2.3.4"},
            {"5", "Smith^Bob", "P5", "CT", "STATION2", "20261213", "235959", "1.2.3.5"},
        });
    }

    // Runs after a failed assertion too, so no SCP is left behind. Some tests have stopped the SCP
    // themselves by then and one never starts it, so stop() has to bear both.
    void TearDown() override { stop(); }

    // Borrowed pointers: the strings must live until insert() returns. The members stand in the
    // order of the column list in insert(), which the brace lists of the callers rely on.
    struct Entry {
        const char *id, *name, *pid, *modality, *ae, *date, *time, *uid;
    };
    // Builds one INSERT with a parenthesised group per row, so that thousands of rows go in with a
    // single statement. The order of the literals has to follow the column list below, and the
    // list of rows must not be empty, since VALUES needs at least one group.
    void insert(const QList<Entry>& rows) {
        QStringList values;
        for (const Entry& e : rows)
            values << QStringList{test::literal(e.id),   test::literal(QString::fromUtf8(e.name)),
                                  test::literal(e.pid),  test::literal(e.modality),
                                  test::literal(e.ae),   test::literal(e.date),
                                  test::literal(e.time), test::literal(e.uid)}
                          .join(QLatin1String(", "))
                          .prepend(QLatin1Char('('))
                          .append(QLatin1Char(')'));
        // Columns not named here keep their defaults. The statistics tests build on that: they
        // expect a fetch count of 0 for a row that was not sent.
        folder_.exec(
            QStringLiteral("INSERT INTO DICOMWorkList (WLID, PatientNam, PatientID, Modality, ScheduledA, "
                           "StartDate, StartTime, StudyInsta) VALUES %1")
                .arg(values.join(QLatin1String(", "))));
    }

    // Writes dicom.ini with a free port and the given further lines, starts "orvfind <mode>" and
    // waits until it answers C-ECHO.
    void start(const QByteArray& settings, QStringList args = {QStringLiteral("-v")}) {
        // The title is used for the C-ECHO that tells whether the SCP is up, so a test that
        // configures another title sets calledAe_ before it calls start(). The port is known only
        // after this call and is copied for echo() and startFind().
        ASSERT_TRUE(scp_.start(settings, args, calledAe_)) << "orvfind does not answer C-ECHO";
        port_ = scp_.port();
    }

    QString stop() { return scp_.stop(); }

    // The statistics are written when the association has ended, just after findscu returns: wait
    // a bounded time for the expected value.
    QStringList settled(const QString& sql, const QStringList& expected) {
        // Up to 50 reads with 100 ms between them, about five seconds. The last value read is
        // returned even when it is not the expected one, so the caller's comparison fails showing
        // what was really in the database.
        QStringList now;
        for (int i = 0; i < 50; ++i) {
            now = folder_.column(sql);
            if (now == expected) break;
            QThread::msleep(100);
        }
        return now;
    }

    // `n` entries of one patient name, WLIDs `prefix` + 0, 1, ...
    void insertBulk(const char* prefix, const char* name, int n) {
        // Entry holds bare pointers, so this vector keeps the identifiers alive until insert() has
        // returned. With prefix "X" and n = 3000 they are X0 to X2999.
        std::vector<QByteArray> ids;
        ids.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            ids.push_back(prefix + QByteArray::number(i));
        QList<Entry> many;
        for (const QByteArray& id : ids)
            many.append({id.constData(), name, "PX", "CR", "", "20261215", "", ""});
        insert(many);
    }

    // The responses sent as the log line `pattern` (its first group) says, waited for a bounded
    // time; -1 (and a failure) when the line does not come.
    int sentCount(const QString& pattern) {
        // Looks at the whole output again on each pass, at most 100 times with 100 ms before each
        // read, so about ten seconds. The first group of the pattern must be the digits, because
        // it is converted to the number returned.
        const QRegularExpression sent(pattern);
        QString log;
        for (int i = 0; i < 100 && !sent.match(log).hasMatch(); ++i) {
            QThread::msleep(100);
            log = progress();
        }
        const auto m = sent.match(log);
        EXPECT_TRUE(m.hasMatch()) << log.toStdString();
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    // The SCP's progress output so far.
    QString progress() { return scp_.progress(); }

    static test::RunResult tool(const QString& program, const QStringList& args, int timeoutMs = 30000) {
        return test::runTool(program, args, timeoutMs);
    }

    // Takes the called title as an argument instead of using calledAe_, so a test can try a
    // foreign title without changing what later queries call. It needs the port that start() has
    // set.
    test::RunResult echo(const QString& calledAe) {
        return tool(QStringLiteral("echoscu"),
                    {QStringLiteral("-aec"), calledAe, QStringLiteral("127.0.0.1"), QString::number(port_)});
    }

    // Returns while findscu is still running, which lets a test hold a lock or start more clients
    // meanwhile. The output folder must outlive the process, and finishFind() has to be called to
    // get the result.
    std::unique_ptr<QProcess> startFind(const QStringList& keys, const QString& outDir,
                                        const QString& callingAe, const QStringList& extra = {},
                                        const QStringList& files = {}) {
        QStringList args = {QStringLiteral("-v"),
                            QStringLiteral("-W"),
                            QStringLiteral("-X"),
                            QStringLiteral("-od"),
                            outDir,
                            QStringLiteral("-aec"),
                            calledAe_,
                            QStringLiteral("-aet"),
                            callingAe};
        // After -W on purpose: a later option for the query model takes the place of an earlier
        // one, so a test can pass -P here to propose Patient Root instead. Peer, port and query
        // files are positional and follow the options.
        args << extra;
        for (const QString& k : keys)
            args << QStringLiteral("-k") << k;
        args << QStringLiteral("127.0.0.1") << QString::number(port_) << files;
        auto p = std::make_unique<QProcess>();
        // finishFind() searches one buffer for the final status, so it must not matter on which
        // channel findscu writes its log.
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral("findscu"), args);
        return p;
    }

    static FindResult finishFind(QProcess& p, const QString& outDir) {
        FindResult r;
        if (!p.waitForFinished(30000)) {
            // The second wait lets the killed process really end before its QProcess is destroyed.
            // The result returned has no status, so a test that expects one fails instead of
            // hanging.
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitCode();
        r.output = QString::fromUtf8(p.readAll());
        // Takes what stands between the parentheses, so "Received Final Find Response (Success)"
        // gives "Success". Without such a line, as after a refused association, the capture and
        // with it finalStatus is empty.
        static const QRegularExpression status(QStringLiteral(R"(Received Final Find Response \(([^)]*)\))"));
        r.finalStatus = status.match(r.output).captured(1);
        QDir dir(outDir);
        // With -X findscu writes a file per pending response. A file that does not load is passed
        // over and so shows up as a response too few in the test's count.
        for (const QString& name : dir.entryList({QStringLiteral("rsp*.dcm")}, QDir::Files, QDir::Name)) {
            DcmFileFormat file;
            if (file.loadFile(dir.filePath(name).toUtf8().constData()).bad()) continue;
            Response resp;
            collect(*file.getDataset(), QString(), resp);
            r.responses << resp;
        }
        return r;
    }

    // findscu -W with "-k" keys (and an optional query file), responses read back from "-X" files.
    FindResult find(const QStringList& keys, const QString& callingAe = QStringLiteral("FINDSCU"),
                    const QStringList& extra = {}, const QStringList& files = {}) {
        // The folder with the response files is deleted on return. That is late enough, as
        // finishFind() has copied their contents into the result and the process, declared after
        // the folder, is destroyed before it.
        QTemporaryDir out;
        auto p = startFind(keys, out.path(), callingAe, extra, files);
        return finishFind(*p, out.path());
    }

    // A query file, for identifiers whose bytes the command line cannot carry (Latin-1).
    QString queryFile(const char* charset, const QByteArray& name) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        // With a null charset the attribute is left out altogether. The name is stored byte for
        // byte without any conversion, so the caller has to pass bytes that fit the character set
        // it names, or deliberately do not.
        if (charset) ds->putAndInsertString(DCM_SpecificCharacterSet, charset);
        ds->putAndInsertString(DCM_PatientName, name.constData());
        ds->putAndInsertString(DCM_PatientID, "");
        // The counter gives each query file of a test its own name, so one written earlier is not
        // overwritten.
        const QString path = folder_.filePath(QStringLiteral("query%1.dcm").arg(++queries_));
        EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
        return path;
    }

    // Declared before scp_, which is constructed with it. Members are destroyed in reverse order,
    // so the folder is still there while the SCP object goes away.
    ServiceFolder folder_;
    test::RunningScp scp_{folder_};
    quint16 port_ = 0;
    // What findscu and the C-ECHO of start() call. Tests change it after start() to be refused,
    // while the SCP keeps the title from its settings.
    QString calledAe_ = QString::fromLatin1(kAe);
    int queries_ = 0;
};

// An SCU that sends a C-FIND with any SOP class on the worklist presentation context, which
// findscu cannot do. Returns the status of the first response.
class RawFindScu : public DcmSCU {
public:
    // The presentation context is always the one for the worklist, and just the SOP class named in
    // the command varies; that mismatch is what the SCP is tested on. 0xffff means that no
    // response to the C-FIND was read: no association, a failed send or another message.
    Uint16 find(quint16 port, const char* sopClass) {
        Uint16 status = 0xffff;
        if (const T_ASC_PresentationContextID pc = open(port, "RAWSCU"); pc && sendFind(pc, sopClass, "")) {
            T_DIMSE_Message rsp{};
            T_ASC_PresentationContextID rspPc = 0;
            DcmDataset* detail = nullptr;
            if (receiveDIMSECommand(&rspPc, &rsp, &detail).good() && rsp.CommandField == DIMSE_C_FIND_RSP)
                status = rsp.msg.CFindRSP.DimseStatus;
            // The status detail belongs to the receiver of the command. It stays null when the
            // response has none, and deleting null does nothing.
            delete detail;
        }
        releaseAssociation();
        return status;
    }

protected:
    // The worklist presentation context of a new association; 0 when there is none.
    T_ASC_PresentationContextID open(quint16 port, const char* callingAe) {
        setPeerHostName("127.0.0.1");
        setPeerPort(port);
        setPeerAETitle(kAe);
        setAETitle(callingAe);
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        addPresentationContext(UID_FINDModalityWorklistInformationModel, ts);
        // The contexts must be added before the negotiation, because they are what is proposed in
        // it. Presentation context IDs are odd numbers from 1, so 0 is free to mean that there is
        // none.
        if (initNetwork().bad() || negotiateAssociation().bad()) return 0;
        return findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
    }

    // A C-FIND request of `sopClass` asking for the Patient's Name `name`.
    bool sendFind(T_ASC_PresentationContextID pc, const char* sopClass, const char* name) {
        T_DIMSE_Message msg{};
        msg.CommandField = DIMSE_C_FIND_RQ;
        msg.msg.CFindRQ.MessageID = 1;
        OFStandard::strlcpy(msg.msg.CFindRQ.AffectedSOPClassUID, sopClass,
                            sizeof msg.msg.CFindRQ.AffectedSOPClassUID);
        msg.msg.CFindRQ.Priority = DIMSE_PRIORITY_MEDIUM;
        // Announces that an identifier follows the command. The command and the data set sent with
        // it have to agree on this, or the peer would wait for the wrong thing next.
        msg.msg.CFindRQ.DataSetType = DIMSE_DATASET_PRESENT;
        DcmDataset identifier;
        // The identifier's single key. An empty name matches each entry, and "ABORTED*" selects by
        // wildcard.
        identifier.putAndInsertString(DCM_PatientName, name);
        return sendDIMSEMessage(pc, &msg, &identifier).good();
    }
};

// An SCU that keeps one worklist association open over several exchanges, for what findscu cannot
// send: a C-CANCEL after the answer, identifiers that are not well-formed.
class WorklistScu : public DcmSCU {
public:
    // Has to succeed before find() or cancel(), which send on the context stored here. The
    // association then stays open until close(), so several queries can share it.
    bool open(quint16 port) {
        setPeerHostName("127.0.0.1");
        setPeerPort(port);
        setPeerAETitle(kAe);
        setAETitle("WLSCU");
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        addPresentationContext(UID_FINDModalityWorklistInformationModel, ts);
        if (initNetwork().bad() || negotiateAssociation().bad()) return false;
        pc_ = findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
        return pc_ != 0;
    }

    // Statuses of every response; the Error Comment of a failure with its number of values into
    // *comment and *commentValues when given.
    QList<Uint16> find(DcmDataset& identifier, QString* comment = nullptr,
                       unsigned long* commentValues = nullptr) {
        // sendFINDRequest() gathers the responses up to the final one before it returns, so the
        // list ends with the final status: one match gives 0xff00 and then 0x0000. A request that
        // fails puts 0xffff in front of whatever did arrive.
        OFList<QRResponse*> responses;
        QList<Uint16> statuses;
        if (sendFINDRequest(pc_, &identifier, &responses).bad()) statuses << 0xffff;
        for (QRResponse* r : responses) {
            statuses << r->m_status;
            DcmElement* el = nullptr;
            if (r->m_statusDetail && r->m_statusDetail->findAndGetElement(DCM_ErrorComment, el).good()) {
                OFString text;
                el->getOFStringArray(text);
                if (comment) *comment = QString::fromLatin1(text.c_str());
                // The number of values is the number of parts between backslashes. A comment whose
                // text held an unreplaced backslash would count as two here.
                if (commentValues) *commentValues = el->getVM();
            }
            // The response objects are handed over to the caller by pointer, and the list does not
            // free them.
            delete r;
        }
        return statuses;
    }

    // DICOM has no response to a C-CANCEL, so true means that it was sent and says nothing about
    // what the SCP made of it.
    bool cancel() { return sendCANCELRequest(pc_).good(); }
    bool close() { return releaseAssociation().good(); }

private:
    T_ASC_PresentationContextID pc_ = 0;
};

// A modality that reads the first few responses of an answer and then aborts the association.
class AbortingScu : public RawFindScu {
public:
    // Returns the number of pending responses read before the abort.
    int findThenAbort(quint16 port, const char* name, int readBeforeAbort) {
        const T_ASC_PresentationContextID pc = open(port, "ABORTSCU");
        // -1 keeps a failed start apart from 0, which means that the query was sent but no pending
        // response was read.
        if (!pc || !sendFind(pc, UID_FINDModalityWorklistInformationModel, name)) return -1;
        int read = 0;
        // A pending response is a command followed by its data set, and both must be taken off the
        // association before the next command can be read. Another status than 0xff00 ends the
        // loop early, also 0xff01, so the caller has to check that the count is the one it asked
        // for.
        while (read < readBeforeAbort) {
            T_DIMSE_Message rsp{};
            T_ASC_PresentationContextID rspPc = 0;
            DcmDataset* detail = nullptr;
            if (receiveDIMSECommand(&rspPc, &rsp, &detail).bad()) break;
            delete detail;
            if (rsp.CommandField != DIMSE_C_FIND_RSP || rsp.msg.CFindRSP.DimseStatus != 0xff00) break;
            DcmDataset* data = nullptr;
            if (receiveDIMSEDataset(&rspPc, &data).bad()) break;
            delete data;
            ++read;
        }
        // An abort in place of a release: the responses not yet read are abandoned and the SCP has
        // to notice this while it is still sending.
        abortAssociation();
        return read;
    }
};

// Each of the five entries from SetUp() has its own patient ID, so such a query gets one pending
// response and the final one.
DcmDataset patientIdQuery(const char* id) {
    DcmDataset ds;
    ds.putAndInsertString(DCM_PatientID, id);
    return ds;
}

// Ends with a line break so that further settings can be appended. It must stay above
// kShortWaitSettings, which is built from it during start-up, in the order of definition.
const QByteArray kUtf8Settings = "MyACRNema= ORVANE\r\nWorkListReturnsISO_IR_100= 0\r\n";

// A key without a value just asks for the attribute, while "=CT" also narrows the match. Of the
// five rows 1, 3 and 5 are CT, which gives John, Hans and Bob.
TEST_F(ServerTest, EchoAndCtQueryOfTheDoneCriteria) {
    start(kUtf8Settings);
    EXPECT_EQ(echo(calledAe_).exitCode, 0);
    const FindResult r = find({QStringLiteral("0010,0010"), QStringLiteral("0040,0100[0].0008,0060=CT")});
    EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
    EXPECT_EQ(r.all("0010,0010"), (QStringList{"DOE^JOHN", "Müller^Hans", "Smith^Bob"}));
    ASSERT_EQ(r.responses.size(), 3);
    for (const Response& resp : r.responses) {
        // Only what was asked for, plus the character set.
        EXPECT_EQ(resp.values.keys(),
                  (QStringList{"0008,0005", "0010,0010", "0040,0100", "0040,0100/0008,0060"}));
        EXPECT_EQ(resp.value("0040,0100/0008,0060"), QByteArray("CT"));
    }
}

// One running SCP answers the whole table of cases, a new association for each. The results are
// compared as complete lists, so a row too many fails as much as one missing.
TEST_F(ServerTest, DateRangeWildcardNameAndStationReturnExactlyTheirRows) {
    start(kUtf8Settings);
    struct Case {
        QStringList keys;
        QStringList ids;
    };
    // With both a date and a time range the two are taken as one span, here from the 10th at 12:00
    // to the 11th at 09:30. P1 at 08:00 on the 10th falls before it, P2 at 17:00:30 is inside, and
    // P3 at exactly 09:30 still counts. The station query for STATION2 also returns P3, which has
    // no station.
    const Case cases[] = {
        {{"0010,0020", "0040,0100[0].0040,0002=20261210-20261211"}, {"P1", "P2", "P3"}},
        {{"0010,0020", "0040,0100[0].0040,0002=20261210-20261211", "0040,0100[0].0040,0003=1200-0930"},
         {"P2", "P3"}},
        {{"0010,0020", "0010,0010=doe*"}, {"P1", "P2"}},
        {{"0010,0020", "0040,0100[0].0040,0001=STATION2"}, {"P2", "P3", "P5"}},
        {{"0010,0020", "0020,000D=1.2.3.1\\1.2.3.5"}, {"P1", "P5"}},
        // UTF-8 bytes without a character set; ü and Ü are one letter without regard to case.
        {{"0010,0020", "0010,0010=Müller*"}, {"P3", "P4"}},
        {{"0010,0020", "0010,0010=müller^h*"}, {"P3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.join(QLatin1Char(' ')).toStdString());
        const FindResult r = find(c.keys);
        EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
        EXPECT_EQ(r.all("0010,0020"), c.ids);
    }
}

TEST_F(ServerTest, EmptySequenceReturnsTheWholeStepAndMissingKeysComeBackEmpty) {
    start(kUtf8Settings);
    const FindResult r =
        find({QStringLiteral("0010,0020=P4"), QStringLiteral("0008,1030"), QStringLiteral("0040,0100")});
    ASSERT_EQ(r.responses.size(), 1);
    const Response& resp = r.responses[0];
    // Both checks are needed, since value() is empty for an attribute that was not sent as well.
    // Together they say that the key came back and had no value.
    EXPECT_TRUE(resp.values.contains(QStringLiteral("0008,1030")));
    EXPECT_TRUE(resp.value("0008,1030").isEmpty());
    EXPECT_EQ(resp.value("0040,0100/0040,0001"), QByteArray("STATION1"));
    EXPECT_EQ(resp.value("0040,0100/0040,0002"), QByteArray("20261212"));
    EXPECT_EQ(resp.value("0040,0100/0008,0060"), QByteArray("US"));
}

TEST_F(ServerTest, SequenceTheTableDoesNotHoldComesBackWithoutItems) {
    start(kUtf8Settings);
    const FindResult r = find({QStringLiteral("0010,0020=P1"), QStringLiteral("0008,1110"),
                               QStringLiteral("0040,0100[0].0008,0060")});
    ASSERT_EQ(r.responses.size(), 1);
    const Response& resp = r.responses[0];
    EXPECT_TRUE(resp.values.contains(QStringLiteral("0008,1110")));
    // 0 and not -1: the sequence asked for is in the answer, but has no item. The step sequence
    // beside it does hold one, for the modality.
    EXPECT_EQ(resp.items.value(QStringLiteral("0008,1110"), -1), 0);
    EXPECT_EQ(resp.items.value(QStringLiteral("0040,0100"), -1), 1);
}

TEST_F(ServerTest, SequencesAskedWithAnItemOfEmptyKeysComeBackEmpty) {
    start(kUtf8Settings);
    // As many modalities ask: Referenced Study, Referenced Patient and Requested Procedure Code
    // Sequence each with one item of empty keys.
    const FindResult r =
        find({QStringLiteral("0010,0020=P1"), QStringLiteral("0008,1110[0].0008,1150"),
              QStringLiteral("0008,1110[0].0008,1155"), QStringLiteral("0008,1120[0].0008,1150"),
              QStringLiteral("0008,1120[0].0008,1155"), QStringLiteral("0032,1064[0].0008,0100"),
              QStringLiteral("0032,1064[0].0008,0102"), QStringLiteral("0032,1064[0].0008,0104"),
              QStringLiteral("0040,0100[0].0008,0060"), QStringLiteral("0040,0100[0].0040,0009")});
    ASSERT_EQ(r.responses.size(), 1) << r.output.toStdString();
    const Response& resp = r.responses[0];
    // The query gave each of these sequences an item, and still the answer has none in them: with
    // no value to put in, an item of empty attributes would be no use to the modality.
    for (const char* seq : {"0008,1110", "0008,1120", "0032,1064"}) {
        SCOPED_TRACE(seq);
        EXPECT_TRUE(resp.values.contains(QString::fromLatin1(seq)));
        EXPECT_EQ(resp.items.value(QString::fromLatin1(seq), -1), 0);
    }
    // The step item holds a value, so it is sent, with the step ID the entry lacks returned empty.
    EXPECT_EQ(resp.items.value(QStringLiteral("0040,0100"), -1), 1);
    EXPECT_EQ(resp.value("0040,0100/0008,0060"), QByteArray("CT"));
    EXPECT_TRUE(resp.values.contains(QStringLiteral("0040,0100/0040,0009")));
}

// The step sequence is Type 1: a modality that asks only for keys the entry has no value or no
// column of still gets its step, one item per match.
TEST_F(ServerTest, EveryMatchCarriesItsStepItemHoweverFewOfItsKeysHaveAValue) {
    start(kUtf8Settings);
    const QStringList asked[] = {
        {"0040,0100[0].0040,0020"},                                                     // the step's status
        {"0040,0100[0].0040,0008[0].0008,0100", "0040,0100[0].0040,0008[0].0008,0104"}, // protocol, no code
        {"0040,0100[0].0032,1070", "0040,0100[0].0040,0012"}, // contrast and pre-medication
    };
    for (const QStringList& keys : asked) {
        SCOPED_TRACE(keys.join(QLatin1Char(' ')).toStdString());
        // The patient ID is added to name the row in a failure message. None of the keys has a
        // value, so all five rows match in each round.
        const FindResult r = find(QStringList{QStringLiteral("0010,0020")} + keys);
        EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
        ASSERT_EQ(r.responses.size(), 5) << r.output.toStdString();
        for (const Response& resp : r.responses) {
            EXPECT_EQ(resp.items.value(QStringLiteral("0040,0100"), -1), 1)
                << resp.value("0010,0020").constData();
            // Turns the key of the query into the path collect() uses. From
            // "0040,0100[0].0040,0008[0].0008,0100" the first part gives "0040,0100" and the field
            // after the first "[0]." gives "0040,0008", so "0040,0100/0040,0008" is looked up. The
            // code inside the protocol sequence is not looked up, because that sequence may come
            // without an item.
            for (const QString& k : keys)
                EXPECT_TRUE(resp.values.contains(
                    k.section(QLatin1Char('['), 0, 0) + QLatin1Char('/') +
                    k.section(QLatin1String("[0]."), 1, 1).section(QLatin1Char('['), 0, 0)))
                    << k.toStdString();
        }
    }
    // A code sequence inside the step keeps its own rule: an entry without a code sends it empty.
    const FindResult protocol =
        find({QStringLiteral("0010,0020=P1"), QStringLiteral("0040,0100[0].0040,0008")});
    ASSERT_EQ(protocol.responses.size(), 1);
    EXPECT_EQ(protocol.responses[0].items.value(QStringLiteral("0040,0100/0040,0008"), -1), 0);
}

// The entry key (0020,2222) is no attribute DCMTK's dictionary knows: it goes out as text (LO) in
// every transfer syntax the SCP accepts, and a query on it matches there, Implicit VR included.
TEST_F(ServerTest, TheEntryKeyIsTextAndMatchesInEveryTransferSyntax) {
    start(kUtf8Settings);
    // The VR is given by hand because the dictionary cannot supply one. With it the query file is
    // written with the key as text.
    const DcmTag entryKey(0x0020, 0x2222, EVR_LO);
    const auto wlidQuery = [&](const char* wlid) {
        DcmFileFormat file;
        file.getDataset()->putAndInsertString(entryKey, wlid);
        file.getDataset()->putAndInsertString(DCM_PatientID, "");
        const QString path = folder_.filePath(QStringLiteral("query%1.dcm").arg(++queries_));
        EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
        return path;
    };
    // Implicit VR little endian, explicit VR little endian and explicit VR big endian. In the
    // first the VR is not sent at all, so the SCP has to know by itself that this key is text.
    for (const char* syntax : {"-xi", "-xe", "-xb"}) {
        SCOPED_TRACE(syntax);
        const QStringList proposed{QString::fromLatin1(syntax)};
        const FindResult all = find({QStringLiteral("0020,2222"), QStringLiteral("0010,0020")},
                                    QStringLiteral("FINDSCU"), proposed);
        ASSERT_EQ(all.responses.size(), 5) << all.output.toStdString();
        for (const Response& resp : all.responses)
            EXPECT_EQ(resp.value("0020,2222").trimmed(), resp.value("0010,0020").mid(1)); // WLID "n" of "Pn"
        // The SetUp() rows have WLIDs 1 to 5, so "3" finds P3, and so does "3*", as no other one
        // begins with 3. "9" belongs to no row and gets an answer without matches, which shows
        // that the key is really used as a condition.
        const FindResult one = find({}, QStringLiteral("FINDSCU"), proposed, {wlidQuery("3")});
        EXPECT_EQ(one.all("0010,0020"), QStringList{"P3"}) << one.output.toStdString();
        EXPECT_EQ(find({}, QStringLiteral("FINDSCU"), proposed, {wlidQuery("3*")}).all("0010,0020"),
                  QStringList{"P3"});
        EXPECT_TRUE(find({}, QStringLiteral("FINDSCU"), proposed, {wlidQuery("9")}).responses.isEmpty());
    }
}

// A modality's private attributes are no keys here: left out of the answer, and one with a value
// (a condition that was not applied) makes the pending responses warn.
TEST_F(ServerTest, PrivateAttributesOfAQueryAreLeftOutOfTheAnswer) {
    start(kUtf8Settings);
    // P1 comes back in both rounds, since a private condition does not narrow the match. With the
    // empty value the responses are plain pending ones, with "X*" they carry the warning.
    for (const char* value : {"", "X*"}) {
        SCOPED_TRACE(value);
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        ds->putAndInsertString(DCM_PatientID, "P1");
        ds->putAndInsertString(DCM_PatientName, "");
        // In DICOM an element (gggg,0010) names the owner of the block (gggg,1000) to (gggg,10FF).
        // It thus belongs to the private attribute below it, and the answer must leave out both,
        // at the top level as well as inside the step.
        ds->putAndInsertString(DcmTag(0x0029, 0x0010, EVR_LO), "ACME 1.0");
        ds->putAndInsertString(DcmTag(0x0029, 0x1010, EVR_LO), value);
        DcmItem* step = nullptr;
        // Creates the sequence and its first item if need be. The pointer leads into the data set,
        // which stays the owner.
        ds->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0);
        step->putAndInsertString(DcmTag(0x0041, 0x0010, EVR_LO), "ACME 1.0");
        step->putAndInsertString(DcmTag(0x0041, 0x1001, EVR_LO), "");
        step->putAndInsertString(DCM_Modality, "");
        const QString path = folder_.filePath(QStringLiteral("query%1.dcm").arg(++queries_));
        ASSERT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
        const FindResult r = find({}, QStringLiteral("FINDSCU"), {}, {path});
        ASSERT_EQ(r.responses.size(), 1) << r.output.toStdString();
        EXPECT_EQ(r.responses[0].values.keys(),
                  (QStringList{"0008,0005", "0010,0010", "0010,0020", "0040,0100", "0040,0100/0008,0060"}));
        // Compares two truth values, so the test fails both when the warning is missing for "X*"
        // and when it appears for the empty value.
        EXPECT_EQ(
            r.output.contains(QLatin1String("Find Response 1 (Pending: WarningUnsupportedOptionalKeys)")),
            *value != 0)
            << r.output.toStdString();
    }
}

TEST_F(ServerTest, FetchStatisticsAndQueryLogAreWrittenAfterAnswers) {
    start(kUtf8Settings);
    ASSERT_EQ(find({QStringLiteral("0010,0020=P1")}, QStringLiteral("CT_ROOM")).responses.size(), 1);
    ASSERT_EQ(find({QStringLiteral("0010,0020=P1")}, QStringLiteral("CT_ROOM2")).responses.size(), 1);
    // A line per query, in the order of the two associations. Waiting for both lines comes first;
    // the reads of the worklist table below are made once and rely on the statistics being there
    // by then.
    const QStringList log{"CT_ROOM 0010,0020=P1 1", "CT_ROOM2 0010,0020=P1 1"};
    EXPECT_EQ(settled(QStringLiteral("SELECT CallingAE || ' ' || Keys || ' ' || Matches FROM SUBMISSIONS "
                                     "ORDER BY rowid"),
                      log),
              log);
    // Two fetches, the second title as the last one and a first-fetch time that is set: the
    // comparison in the query yields 1 when it holds, hence "2/CT_ROOM2/1". The row of WLID 2 was
    // not sent and must stay at 0.
    EXPECT_EQ(
        folder_.column(QStringLiteral("SELECT FetchCount || '/' || LastFetchAE || '/' || "
                                      "(FirstFetch > 20000101000000) FROM DICOMWorkList WHERE WLID = '1'")),
        QStringList{QStringLiteral("2/CT_ROOM2/1")});
    EXPECT_EQ(folder_.column(QStringLiteral("SELECT FetchCount FROM DICOMWorkList WHERE WLID = '2'")),
              QStringList{QStringLiteral("0")});
}

TEST_F(ServerTest, WrongCalledAeTitleIsRejected) {
    start(kUtf8Settings);
    const test::RunResult e = echo(QStringLiteral("SOMEONE"));
    EXPECT_NE(e.exitCode, 0);
    EXPECT_TRUE(e.out.contains(QLatin1String("Called AE Title Not Recognized"))) << e.out.toStdString();
    // Just the client changes here; the SCP still runs as ORVANE. The C-ECHO at the end shows that
    // it accepts its own title after having turned others away.
    calledAe_ = QStringLiteral("SOMEONE");
    EXPECT_TRUE(find({QStringLiteral("0010,0010")}).responses.isEmpty());
    EXPECT_TRUE(progress().contains(QLatin1String("called AE title \"SOMEONE\" not recognized")));
    calledAe_ = QString::fromLatin1(kAe);
    EXPECT_EQ(echo(calledAe_).exitCode, 0);
}

TEST_F(ServerTest, EveryRefusedAssociationGetsOneLogLineWithPeerAndReason) {
    start(kUtf8Settings);
    calledAe_ = QStringLiteral("SOMEONE");
    EXPECT_TRUE(find({QStringLiteral("0010,0010")}, QStringLiteral("CT_ROOM1")).responses.isEmpty());
    calledAe_ = QString::fromLatin1(kAe);
    // Patient Root FIND only: no SOP class this SCP serves.
    QTemporaryDir out;
    // The title called is right this time, so the refusal must be for the missing SOP class. -P
    // comes after the -W that startFind() sets and replaces it.
    auto client = startFind({QStringLiteral("0010,0010")}, out.path(), QStringLiteral("MR_ROOM2"),
                            {QStringLiteral("-P")});
    finishFind(*client, out.path());
    QString log;
    QElapsedTimer t;
    t.start();
    // The log may lag behind the clients, so it is read again for up to five seconds until both
    // refusals are in it. The count is then compared exactly, which also catches a refusal logged
    // twice.
    while (log.count(QLatin1String("refused")) < 2 && t.elapsed() < 5000)
        log = progress();
    EXPECT_EQ(log.count(QLatin1String("refused")), 2) << log.toStdString();
    static const QRegularExpression called(
        QStringLiteral(R"(Association from CT_ROOM1 \([^)]+\) to SOMEONE refused: called AE title "SOMEONE")"));
    static const QRegularExpression sop(
        QStringLiteral(R"(Association from MR_ROOM2 \([^)]+\) to ORVANE refused: no SOP class offered)"));
    EXPECT_TRUE(called.match(log).hasMatch()) << log.toStdString();
    EXPECT_TRUE(sop.match(log).hasMatch()) << log.toStdString();
}

TEST_F(ServerTest, EmptyAeTitleAcceptsAnyCalledAe) {
    // Set before start(), whose own C-ECHO then already calls a title that stands nowhere in the
    // settings.
    calledAe_ = QStringLiteral("ANYTHING");
    start("MyACRNema= \r\nWorkListReturnsISO_IR_100= 0\r\n");
    EXPECT_EQ(echo(QStringLiteral("OTHER_AE")).exitCode, 0);
    calledAe_ = QStringLiteral("WHATEVER");
    EXPECT_EQ(find({QStringLiteral("0010,0010")}).responses.size(), 5);
}

// The converter puts the calling title in as the station to match. STATION1 therefore gets its P1
// and P4 and also P3, which has no station. In the second query the STATION1 asked for is replaced
// by STATION2, so P2, P5 and again P3 come back. If "*" were taken as a wildcard it would return
// all five rows, not P3 alone.
TEST_F(ServerTest, QueryConverterGivesEachStationItsOwnRowsAndUnassignedOnes) {
    start(kUtf8Settings + "UseScheduledAET= 1\r\nWorkListQueryConverter0= set 0040,0001 to \"%U\"\r\n");
    EXPECT_EQ(find({QStringLiteral("0010,0020")}, QStringLiteral("STATION1")).all("0010,0020"),
              (QStringList{"P1", "P3", "P4"}));
    // The station's own AE title wins over what the query asked for.
    const FindResult r =
        find({QStringLiteral("0010,0020"), QStringLiteral("0040,0100[0].0040,0001=STATION1")},
             QStringLiteral("STATION2"));
    EXPECT_EQ(r.all("0010,0020"), (QStringList{"P2", "P3", "P5"}));
    EXPECT_EQ(r.all("0040,0100/0040,0001"), (QStringList{"", "STATION2", "STATION2"}));
    // A calling AE title with wildcard characters is a title like any other.
    EXPECT_EQ(find({QStringLiteral("0010,0020")}, QStringLiteral("*")).all("0010,0020"), QStringList{"P3"});
    EXPECT_EQ(find({QStringLiteral("0010,0020")}, QStringLiteral("STATION?")).all("0010,0020"),
              QStringList{"P3"});
}

TEST_F(ServerTest, IsoIr100ResponsesCarryLatin1AndQueriesAreReadInTheirOwnCharacterSet) {
    start("MyACRNema= ORVANE\r\nWorkListReturnsISO_IR_100= 1\r\n");
    // A Latin-1 query that says so, in capitals: Ü finds ü as U finds u.
    const QString latin1 = queryFile("ISO_IR 100", QByteArray("M\xdcLLER*"));
    FindResult r = find({}, QStringLiteral("FINDSCU"), {}, {latin1});
    ASSERT_EQ(r.responses.size(), 2) << r.output.toStdString();
    // Sorted in by patient ID, because the order of the two responses is not part of what is
    // tested.
    QMap<QByteArray, QByteArray> names;
    for (const Response& resp : r.responses) {
        EXPECT_EQ(resp.value("0008,0005"), QByteArray("ISO_IR 100"));
        names.insert(resp.value("0010,0020"), resp.value("0010,0010"));
    }
    EXPECT_EQ(names.value("P3"), QByteArray("M\xfcller^Hans"));
    EXPECT_EQ(names.value("P4"), QByteArray("M\xdcLLER^Eva"));
    // A UTF-8 query that says so finds the same row.
    const QString utf8 = queryFile("ISO_IR 192", QString::fromUtf8("Müller^Hans").toUtf8());
    r = find({}, QStringLiteral("FINDSCU"), {}, {utf8});
    ASSERT_EQ(r.responses.size(), 1);
    EXPECT_EQ(r.responses[0].value("0010,0020"), QByteArray("P3"));
}

TEST_F(ServerTest, Iso2022CharacterSetsServeAsciiQueries) {
    start(kUtf8Settings);
    struct Case {
        const char* charset;
        QByteArray name;
        QStringList ids;
    };
    // Naming a set with code extensions is no obstacle while the text itself gets by without them:
    // "doe*" is plain ASCII, and 0xFC is ü in the right half of ISO 2022 IR 100. The last case
    // leaves the first of its two values empty, which DICOM allows for the default character set.
    const Case cases[] = {
        {"ISO 2022 IR 6\\ISO 2022 IR 87", "doe*", {"P1", "P2"}},
        {"ISO 2022 IR 6", "doe*", {"P1", "P2"}},
        {"ISO 2022 IR 100", "M\xfcller*", {"P3", "P4"}},
        {"\\ISO 2022 IR 100", "smith*", {"P5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        const FindResult r = find({}, QStringLiteral("FINDSCU"), {}, {queryFile(c.charset, c.name)});
        EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
        EXPECT_EQ(r.all("0010,0020"), c.ids);
    }
    // Bytes that need the code extensions are still refused.
    const FindResult r = find({}, QStringLiteral("FINDSCU"), {},
                              {queryFile("ISO 2022 IR 6\\ISO 2022 IR 87", "\x1b$B;3ED\x1b(B*")});
    // findscu's name for status 0xa900, which WorklistScu sees as a number in the tests below.
    EXPECT_EQ(r.finalStatus, QStringLiteral("Error: DataSetDoesNotMatchSOPClass"));
}

// An identifier whose Scheduled Procedure Step Sequence holds one empty item, as many modalities
// send it, with the Patient's Name and ID.
QString emptyItemQuery(const ServiceFolder& folder) {
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_PatientName, "");
    ds->putAndInsertString(DCM_PatientID, "");
    // Built by hand to get an item with nothing in it. append() and insert() take ownership, so
    // the item belongs to the sequence, the sequence to the data set, and all of it goes with the
    // file object.
    auto* seq = new DcmSequenceOfItems(DCM_ScheduledProcedureStepSequence);
    seq->append(new DcmItem);
    ds->insert(seq);
    const QString path = folder.filePath(QStringLiteral("emptyitem.dcm"));
    EXPECT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    return path;
}

TEST_F(ServerTest, ModalityWithDeliveredSettingsGetsTheWholeEntryAsStored) {
    // As the intake and other writers leave them: a time to the minute, two station AE titles, a
    // name outside Latin-1.
    insert({{"6", "山田^太郎", "P6", "CT", "CC56\\NN77", "20261214", "1200", "1.2.3.6"}});
    start("MyACRNema= ORVANE\r\nWorkListReturnsISO_IR_100= 1\r\nUseScheduledAET= 1\r\n"
          "WorkListQueryConverter0= set 0040,0001 to \"%U\"\r\n");
    // The station column holds two titles in one value, and either of them must be enough to get
    // the entry. The row without a station comes along for both, so two responses are expected
    // each time.
    for (const char* station : {"NN77", "CC56"}) {
        SCOPED_TRACE(station);
        const FindResult r = find({}, QString::fromLatin1(station), {}, {emptyItemQuery(folder_)});
        EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
        // Its own step and the one without a station.
        ASSERT_EQ(r.all("0010,0020"), (QStringList{"P3", "P6"}));
        for (const Response& resp : r.responses) {
            const bool cjk = resp.value("0010,0020") == "P6";
            EXPECT_EQ(resp.items.value(QStringLiteral("0040,0100")), 1);
            EXPECT_EQ(resp.value("0040,0100/0008,0060"), "CT");
            EXPECT_TRUE(resp.values.contains(QStringLiteral("0040,0100/0040,0009")));
            // The character set is chosen for each response. Hans fits Latin-1 and goes out as
            // set, while the Japanese name does not and makes its own response UTF-8, in the same
            // answer.
            EXPECT_EQ(resp.value("0008,0005"), cjk ? QByteArray("ISO_IR 192") : QByteArray("ISO_IR 100"));
            EXPECT_EQ(resp.value("0010,0010"),
                      cjk ? QStringLiteral("山田^太郎").toUtf8() : QByteArray("M\xfcller^Hans"));
            if (cjk) {
                EXPECT_EQ(resp.value("0040,0100/0040,0001"), "CC56\\NN77");
                EXPECT_EQ(resp.value("0040,0100/0040,0002"), "20261214");
                // Sent as stored: the time is not filled up to six digits, and the two stations
                // stay one value with its backslash.
                EXPECT_EQ(resp.value("0040,0100/0040,0003"), "1200");
            }
        }
    }
    // Times compare as times, with and without the date.
    for (const QStringList& keys : {QStringList{"0010,0020", "0040,0100[0].0040,0003=120000"},
                                    QStringList{"0010,0020", "0040,0100[0].0040,0002=20261214",
                                                "0040,0100[0].0040,0003=115900-120100"}}) {
        SCOPED_TRACE(keys.join(QLatin1Char(' ')).toStdString());
        const FindResult r = find(keys, QStringLiteral("NN77"));
        // The stored "1200" has to equal 120000 and lie between 115900 and 120100. P4 is at
        // 12:00:00 too, but belongs to STATION1, and the converter limits this query to NN77 and
        // rows without a station. P3 passes that limit and fails on its time, 09:30.
        EXPECT_EQ(r.all("0010,0020"), QStringList{"P6"});
    }
    // The change of character set is noted once per association.
    EXPECT_EQ(progress().count(QLatin1String("sent in ISO_IR 192")), 2);
}

TEST_F(ServerTest, Utf8ResponsesWhenIsoIr100IsOff) {
    start(kUtf8Settings);
    const FindResult r = find({QStringLiteral("0010,0010=M*"), QStringLiteral("0010,0020")});
    ASSERT_EQ(r.responses.size(), 2);
    for (const Response& resp : r.responses)
        EXPECT_EQ(resp.value("0008,0005"), QByteArray("ISO_IR 192"));
    // Eva stands first because Ü has a lower code than ü and the sort goes by code. Both names
    // match "M*" although the rest is in different case.
    EXPECT_EQ(r.all("0010,0010"), (QStringList{"MÜLLER^Eva", "Müller^Hans"}));
}

TEST_F(ServerTest, InvalidValueGetsErrorStatusAndTheScpGoesOn) {
    start(kUtf8Settings);
    // No digits where the month should be. The query is answered with an error and no rows, and
    // the next one, on a new association, shows that the SCP is still serving.
    FindResult r = find({QStringLiteral("0040,0100[0].0040,0002=2026XX01")});
    EXPECT_EQ(r.finalStatus, QStringLiteral("Error: DataSetDoesNotMatchSOPClass"));
    EXPECT_TRUE(r.responses.isEmpty());
    r = find({QStringLiteral("0010,0020=P2")});
    EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
    EXPECT_EQ(r.responses.size(), 1);
}

TEST_F(ServerTest, FindWithAnotherSopClassIsRefusedAsNotSupported) {
    start(kUtf8Settings);
    // 0x0122 is the DIMSE status for an SOP class that is not supported. The association itself is
    // accepted, because the context proposed is the worklist one; the refusal comes in answer to
    // the command.
    EXPECT_EQ(RawFindScu().find(port_, UID_FINDPatientRootQueryRetrieveInformationModel), 0x0122);
    // The same request with the worklist SOP class gets its first match.
    EXPECT_EQ(RawFindScu().find(port_, UID_FINDModalityWorklistInformationModel), 0xff00);
}

// The SCP waits 300 ms for a lock here (DatabaseBusyTimeout) instead of the 5 s of a site.
const QByteArray kShortWaitSettings = kUtf8Settings + "DatabaseBusyTimeout= 300\r\n";

TEST_F(ServerTest, LockedDatabaseGivesFailureStatusAndALogLineThenServesAgain) {
    start(kShortWaitSettings);
    {
        test::SqliteDb holder = folder_.open();
        // An exclusive transaction on a second connection, as another program writing to the
        // database would hold it. The SCP's query stays blocked until the COMMIT, and that comes
        // after findscu has returned, so the wait has to run out.
        ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Held for longer than the SCP's busy timeout.
        const FindResult r = find({QStringLiteral("0010,0020=P1")});
        EXPECT_TRUE(r.finalStatus.startsWith(QLatin1String("Failed"))) << r.finalStatus.toStdString();
        EXPECT_TRUE(r.responses.isEmpty());
        sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr);
    }
    EXPECT_TRUE(progress().contains(QLatin1String("database is locked")));
    const FindResult r = find({QStringLiteral("0010,0020=P1")});
    EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
    EXPECT_EQ(r.responses.size(), 1);
}

TEST_F(ServerTest, ShortLockIsWaitedOutAndTheQueryAnswered) {
    start(kUtf8Settings);
    test::SqliteDb holder = folder_.open();
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QTemporaryDir out;
    // Started without waiting for the end, since the lock must be released while this query is
    // under way; find() would not return until it was answered.
    auto client = startFind({QStringLiteral("0010,0020=P2")}, out.path(), QStringLiteral("FINDSCU"));
    // A write of the main program, shorter than the busy timeout: it ends once the query waits for it.
    QElapsedTimer waited;
    waited.start();
    // The log line shows that the query has reached the SCP. The limit of four seconds stays below
    // the five the SCP waits by default, so the lock is released in time even if the line is late.
    while (!progress().contains(QLatin1String("C-FIND from FINDSCU")) && waited.elapsed() < 4000) {
    }
    sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr);
    const FindResult r = finishFind(*client, out.path());
    EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
    EXPECT_EQ(r.all("0010,0020"), QStringList{QStringLiteral("P2")});
}

TEST_F(ServerTest, MissingDatabaseGivesFailureStatusThenServesWhenBack) {
    start(kUtf8Settings);
    EXPECT_TRUE(progress().contains(
        QStringLiteral("Worklist database: %1 (data source ORVANDB, SQLite)").arg(folder_.databasePath())))
        << progress().toStdString();
    // The file is away, as during the main program's maintenance; its folder is there.
    const QString moved = folder_.databasePath() + QStringLiteral(".away");
    // Moved and not deleted, so that the same entries are there when it returns. The connection
    // must fail on the missing file; opening an SQLite file by default creates it when it is
    // absent, and an empty database would then answer without matches instead of with a failure.
    // The check that no file exists covers that.
    ASSERT_TRUE(QFile::rename(folder_.databasePath(), moved));
    FindResult r = find({QStringLiteral("0010,0020=P1")});
    EXPECT_TRUE(r.finalStatus.startsWith(QLatin1String("Failed"))) << r.finalStatus.toStdString();
    EXPECT_TRUE(progress().contains(QLatin1String("database not available")));
    EXPECT_FALSE(QFile::exists(folder_.databasePath())) << "the SCP made an empty database file";
    ASSERT_TRUE(QFile::rename(moved, folder_.databasePath()));
    r = find({QStringLiteral("0010,0020=P1")});
    EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));

    // The data source is asked which file it reaches when the SCP starts; one that reaches none
    // then is asked again by each association, so the SCP serves once it is mended.
    stop();
    // The path leads into a folder that does not exist, so the data source reaches no file when
    // the SCP starts. Below, the entry is put right without a restart, and the next query has to
    // succeed.
    folder_.writeOdbcIni(folder_.filePath(QStringLiteral("no/such/folder/Orvdb.mdb")));
    start(kUtf8Settings);
    r = find({QStringLiteral("0010,0020=P1")});
    EXPECT_TRUE(r.finalStatus.startsWith(QLatin1String("Failed"))) << r.finalStatus.toStdString();
    EXPECT_TRUE(progress().contains(QLatin1String("Worklist database: data source ORVANDB through ODBC")));
    folder_.writeOdbcIni(folder_.databasePath());
    r = find({QStringLiteral("0010,0020=P1")});
    EXPECT_EQ(r.finalStatus, QStringLiteral("Success"));
    EXPECT_EQ(r.responses.size(), 1);
}

TEST_F(ServerTest, ConcurrentAssociationsAreEachAnsweredInFull) {
    start(kUtf8Settings);
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<QProcess>> clients;
    // All clients are started before the first is waited for, so their associations overlap. Even
    // numbers ask for every row by "*" and odd ones for CT, so answers mixed up between
    // associations would show as wrong lists.
    for (int i = 0; i < kClients; ++i) {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        const QStringList keys = i % 2 ? QStringList{"0010,0020", "0040,0100[0].0008,0060=CT"}
                                       : QStringList{"0010,0020", "0010,0010=*"};
        clients.push_back(startFind(keys, dirs.back()->path(), QStringLiteral("CLIENT%1").arg(i)));
    }
    for (int i = 0; i < kClients; ++i) {
        const FindResult r = finishFind(*clients[size_t(i)], dirs[size_t(i)]->path());
        EXPECT_EQ(r.finalStatus, QStringLiteral("Success")) << i;
        const QStringList expected =
            i % 2 ? QStringList{"P1", "P3", "P5"} : QStringList{"P1", "P2", "P3", "P4", "P5"};
        EXPECT_EQ(r.all("0010,0020"), expected) << i;
    }
}

TEST_F(ServerTest, ThirtyModalitiesAskingAtOnceAreAllAnswered) {
    start(kUtf8Settings);
    constexpr int kClients = 30;
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        clients.push_back(startFind({QStringLiteral("0010,0020"), QStringLiteral("0040,0100")},
                                    dirs.back()->path(), QStringLiteral("MODALITY%1").arg(i)));
    }
    for (int i = 0; i < kClients; ++i) {
        const FindResult r = finishFind(*clients[size_t(i)], dirs[size_t(i)]->path());
        EXPECT_EQ(r.finalStatus, QStringLiteral("Success")) << i << r.output.toStdString();
        EXPECT_EQ(r.responses.size(), 5) << i;
    }
    // Every client having succeeded, this adds that the SCP turned no association away under the
    // load.
    EXPECT_FALSE(progress().contains(QLatin1String("refused")));
}

TEST_F(ServerTest, CancelStopsTheAnswersAndOnlySentRowsAreCounted) {
    insertBulk("X", "BULK^PATIENT", 3000);
    start(kUtf8Settings);
    // findscu sends its cancel after the first response. The 3000 rows give it time to arrive
    // while the SCP is still answering.
    const FindResult r = find({QStringLiteral("0010,0010=BULK*")}, QStringLiteral("FINDSCU"),
                              {QStringLiteral("--cancel"), QStringLiteral("1")});
    EXPECT_TRUE(r.finalStatus.startsWith(QLatin1String("Cancel"))) << r.finalStatus.toStdString();
    // How many rows went out before the cancel depends on timing, so the number is taken from the
    // log and not fixed in the test. The fetch counts must add up to the same number; the rows
    // from SetUp() do not match and add 0.
    const int count = sentCount(QStringLiteral(R"((\d+) of 3000 matches sent, cancelled)"));
    EXPECT_LT(count, 3000);
    const QStringList expected{QString::number(count)};
    EXPECT_EQ(settled(QStringLiteral("SELECT sum(FetchCount) FROM DICOMWorkList"), expected), expected);
}

TEST_F(ServerTest, AnAbortEndsTheAnswerAndOnlyWhatWasSentBeforeCounts) {
    insertBulk("Y", "ABORTED^ANSWER", 20000);
    start(kUtf8Settings);
    AbortingScu scu;
    ASSERT_EQ(scu.findThenAbort(port_, "ABORTED*", 3), 3);
    const int count =
        sentCount(QStringLiteral(R"(ABORTSCU: (\d+) of 20000 matches sent, association ended)"));
    // The three responses the client read were surely sent. More may have been on their way in the
    // network buffers, so the count can be higher, but it must stay short of the 20000 rows.
    EXPECT_GE(count, 3);
    EXPECT_LT(count, 20000) << "the answer went on after the abort";
    const QStringList expected{QString::number(count)};
    EXPECT_EQ(settled(QStringLiteral("SELECT sum(FetchCount) FROM DICOMWorkList"), expected), expected);
    // The SCP goes on serving.
    EXPECT_EQ(find({QStringLiteral("0010,0020=P1")}).responses.size(), 1);
}

TEST_F(ServerTest, CancelAfterTheFinalResponseIsIgnored) {
    start(kUtf8Settings);
    WorklistScu scu;
    ASSERT_TRUE(scu.open(port_));
    DcmDataset query = patientIdQuery("P1");
    EXPECT_EQ(scu.find(query), (QList<Uint16>{0xff00, 0x0000}));
    // The operator pressed cancel as the answer completed.
    // Messages arrive in order: the cancel reaches the SCP before the next query.
    ASSERT_TRUE(scu.cancel());
    query = patientIdQuery("P2");
    // A cancel kept over from before would end this query with a cancel status in place of the
    // match and success expected here.
    EXPECT_EQ(scu.find(query), (QList<Uint16>{0xff00, 0x0000}));
    EXPECT_TRUE(scu.close());
}

TEST_F(ServerTest, AttributeSentAsASequenceThatIsNoneIsRefused) {
    start(kUtf8Settings);
    WorklistScu scu;
    ASSERT_TRUE(scu.open(port_));
    // The default key stands for the top level of the identifier. In the second round the
    // malformed name is put into an item of the step sequence, which the SCP has to check as well.
    for (const DcmTagKey& where : {DcmTagKey(), DCM_ScheduledProcedureStepSequence}) {
        DcmDataset query = patientIdQuery("P1");
        // The VR given here overrides the dictionary's PN, which is how a name can be sent as a
        // sequence.
        auto name = std::make_unique<DcmSequenceOfItems>(DcmTag(DCM_PatientName, EVR_SQ));
        name->append(new DcmItem);
        if (where == DcmTagKey()) {
            // release() hands the element to the data set, which deletes it later. The other
            // branch does the same step by step: name into item, item into sequence, sequence into
            // query.
            ASSERT_TRUE(query.insert(name.release()).good());
        } else {
            auto step = std::make_unique<DcmSequenceOfItems>(DcmTag(where, EVR_SQ));
            auto item = std::make_unique<DcmItem>();
            ASSERT_TRUE(item->insert(name.release()).good());
            step->append(item.release());
            ASSERT_TRUE(query.insert(step.release()).good());
        }
        EXPECT_EQ(scu.find(query), QList<Uint16>{0xa900});
    }
    DcmDataset query = patientIdQuery("P1");
    // Same association as the two refused queries: an error status ends the query and not the
    // connection.
    EXPECT_EQ(scu.find(query), (QList<Uint16>{0xff00, 0x0000}));
    EXPECT_TRUE(scu.close());
}

TEST_F(ServerTest, ValueInANestedSequenceGetsTheUnsupportedKeysWarning) {
    start(kUtf8Settings);
    WorklistScu scu;
    ASSERT_TRUE(scu.open(port_));
    for (const char* code : {"ABC", ""}) {
        SCOPED_TRACE(code);
        DcmDataset query = patientIdQuery("P1");
        DcmItem* step = nullptr;
        DcmItem* protocol = nullptr;
        ASSERT_TRUE(query.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good());
        ASSERT_TRUE(step->findOrCreateSequenceItem(DCM_ScheduledProtocolCodeSequence, protocol, 0).good());
        ASSERT_TRUE(protocol->putAndInsertString(DCM_CodeValue, code).good());
        // 0xff01 is a pending response that warns of keys not supported. A code inside the
        // protocol sequence is not used to match, so P1 is returned in both rounds, and the
        // warning appears just where the code has a value.
        const Uint16 pending = *code ? 0xff01 : 0xff00;
        EXPECT_EQ(scu.find(query), (QList<Uint16>{pending, 0x0000}));
    }
    EXPECT_TRUE(scu.close());
}

TEST_F(ServerTest, LongAssociationWritesStatisticsAsItGoes) {
    start(kUtf8Settings);
    WorklistScu scu;
    ASSERT_TRUE(scu.open(port_));
    // A query each with one match, so the fetch count of WLID 1 must reach 50. It is read before
    // close(), which shows that the statistics of a long association are not held back to its end.
    for (int i = 0; i < 50; ++i) {
        DcmDataset query = patientIdQuery("P1");
        ASSERT_EQ(scu.find(query), (QList<Uint16>{0xff00, 0x0000})) << i;
    }
    // The association is still open.
    const QStringList fifty{QStringLiteral("50")};
    EXPECT_EQ(settled(QStringLiteral("SELECT FetchCount FROM DICOMWorkList WHERE WLID = '1'"), fifty), fifty);
    EXPECT_TRUE(scu.close());
}

TEST_F(ServerTest, LockedDatabaseDropsTheRestOfAnAssociationsStatisticsAfterOneWait) {
    start(kShortWaitSettings);
    WorklistScu scu;
    ASSERT_TRUE(scu.open(port_));
    // Leaves the statistics of three answers for the end of the association. The lock is taken
    // after the answers, so the queries succeed and just the writing meets it.
    for (int i = 0; i < 3; ++i) {
        DcmDataset query = patientIdQuery("P1");
        ASSERT_EQ(scu.find(query), (QList<Uint16>{0xff00, 0x0000})) << i;
    }
    test::SqliteDb holder = folder_.open();
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(scu.close());
    // The first write waits out the busy timeout and fails.
    QString log;
    for (int i = 0; i < 300 && !log.contains(QLatin1String("Fetch statistics not written")); ++i)
        log = progress();
    EXPECT_TRUE(log.contains(QLatin1String("none more for this association of WLSCU"))) << log.toStdString();
    sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr);
    // A later association's statistics are written; the dropped ones are not written after them.
    ASSERT_EQ(find({QStringLiteral("0010,0020=P2")}).responses.size(), 1);
    const QStringList one{QStringLiteral("1")};
    EXPECT_EQ(settled(QStringLiteral("SELECT FetchCount FROM DICOMWorkList WHERE WLID = '2'"), one), one);
    // Together with the single log line below this shows that the three answers were given up as a
    // whole: there was one failed write, no further attempts, and nothing written later on.
    EXPECT_EQ(folder_.column(QStringLiteral("SELECT count(*) FROM SUBMISSIONS WHERE CallingAE = 'WLSCU'")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(progress().count(QLatin1String("Fetch statistics not written")), 1);
}

TEST_F(ServerTest, ErrorCommentIsOneValueEvenWhenItsTextHoldsABackslash) {
    start(kUtf8Settings);
    WorklistScu scu;
    ASSERT_TRUE(scu.open(port_));
    DcmDataset query;
    query.putAndInsertString(DCM_SpecificCharacterSet, "ISO 2022 IR 6\\ISO 2022 IR 87");
    // The escape sequences switch to two-byte characters and back, which the SCP refuses. The
    // refusal names the character set sent, and that name has a backslash in it.
    query.putAndInsertString(DCM_PatientName, "\x1b$B;3ED\x1b(B");
    QString comment;
    unsigned long values = 0;
    EXPECT_EQ(scu.find(query, &comment, &values), QList<Uint16>{0xa900});
    // A backslash separates values in this attribute, so the SCP writes "/" in its place, as the
    // text compared below shows. Left as it was, the comment would arrive as two values.
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(comment, QStringLiteral("character set \"ISO 2022 IR 6/ISO 2022 IR 87\" not supported"));
    EXPECT_TRUE(scu.close());
}

TEST_F(ServerTest, LogArgumentWritesProgressIntoTheNamedFile) {
    const QString logPath = folder_.filePath(QStringLiteral("log dir/Orvane_20261215.log"));
    // Made before the start, so the log file has a folder to go to. The space in its name makes
    // the quotes around the path matter.
    QDir().mkpath(QFileInfo(logPath).path());
    // As the main program passes it: the quotes are part of the argument.
    start(kUtf8Settings, {QStringLiteral("-^\"%1\"").arg(logPath)});
    ASSERT_EQ(find({QStringLiteral("0010,0020=P5")}).responses.size(), 1);
    // The SCP has ended when the file is read, so the lines of the query are in it and not still
    // in a buffer.
    stop();
    QFile f(logPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QLatin1String("C-FIND from FINDSCU: 0010,0020=P5")));
    EXPECT_TRUE(text.contains(QLatin1String("1 of 1 matches sent")));
}

// A database a newer Orvane made is that version's: the SCP does not serve it (what it writes may not
// be what that version's tables mean), says why, and leaves the file as it is.
TEST_F(ServerTest, ADatabaseOfANewerVersionIsNotServedAndLeftAsItIs) {
    // Raises the version after SetUp() has made the database, so nothing but the number differs
    // from one the SCP would serve.
    folder_.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion + 1));
    const auto bytes = [this] {
        QFile f(folder_.databasePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    // Written here because start() waits for a C-ECHO that this SCP must never answer. It is run
    // like a tool instead and has to end by itself with exit code 1 within the 20 seconds.
    folder_.writeFile(QStringLiteral("dicom.ini"),
                      "[sscscp]\r\nTCPPort= " + QByteArray::number(test::freePort()) + "\r\n");
    const test::RunResult r = folder_.run({QStringLiteral("-v")}, 20000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(
        (r.out + r.err)
            .contains(QStringLiteral("Worklist SCP stopped: the worklist database is of version %1, newer")
                          .arg(kSchemaVersion + 1)))
        << (r.out + r.err).toStdString();
    // Compares the whole file, so even a change that leaves the entries alone, such as the version
    // number set back, would be noticed.
    EXPECT_EQ(bytes(), before);
}

} // namespace
