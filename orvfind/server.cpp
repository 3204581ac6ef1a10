#include "orvfind/server.h"

#include "common/clock.h"
#include "common/definition.h"
#include "common/text.h"
#include "orvfind/matching.h"
#include "orvfind/scpsettings.h"
#include "orvfind/worklistsource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QString>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/scppool.h"
#include "dcmtk/dcmnet/scpthrd.h"
#include "dcmtk/oflog/oflog.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>

namespace orv {

namespace {

// Associations served at once; one more is refused as "local limit exceeded" by the pool.
constexpr Uint16 kMaxAssociations = 16;
// Queries of one association whose fetch statistics are kept before they are written.
constexpr qsizetype kStatisticsBatch = 50;

// Progress lines: into the log file of "-^<path>", onto standard output for "-v".
class ServerLog {
public:
    void openFile(const QString& path) {
        file_.setFileName(path);
        if (!file_.open(QIODevice::Append | QIODevice::Text))
            std::fprintf(stderr, "orvfind: cannot open the log \"%s\"\n", qPrintable(path));
    }
    void setVerbose(bool on) { verbose_ = on; }

    void line(const QString& text) {
        const QByteArray bytes =
            (formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss "), Clock::now()) + text + QLatin1Char('\n'))
                .toUtf8();
        QMutexLocker lock(&mutex_);
        if (file_.isOpen()) {
            file_.write(bytes);
            file_.flush();
        }
        if (verbose_) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fflush(stdout);
        }
    }

private:
    QMutex mutex_;
    QFile file_;
    bool verbose_ = false;
};

// What every association shares, set up once before the pool listens. DcmSCPPool default-constructs
// its workers, so they find it here rather than through a constructor argument.
struct ServerContext {
    ScpSettings settings;
    Definition definition;
    QString connectionString;
    ServerLog log;
};
ServerContext* g_context = nullptr;

QString qs(const OFString& s) {
    return QString::fromUtf8(s.c_str(), qsizetype(s.length()));
}

// A query the identifier cannot be turned into: answered with "identifier does not match".
struct BadIdentifier {
    QString why;
};

// Values of the identifier as text. Before this runs the dataset is converted to UTF-8 when it names
// a character set; without one the default repertoire applies, and bytes outside it are read as
// UTF-8, else Windows-1252, so a modality that sends Latin-1 without saying so is still understood.
QString valueOf(DcmElement* el, bool utf8) {
    OFString v;
    if (el->getLength() == 0 || el->getOFStringArray(v).bad()) return QString();
    const QByteArray bytes(v.c_str(), qsizetype(v.length()));
    return (utf8 ? QString::fromUtf8(bytes) : decodeText(bytes)).trimmed();
}

QueryKey keyOf(DcmElement* el, bool utf8) {
    const DcmTag& tag = el->getTag();
    QueryKey k;
    k.group = tag.getGroup();
    k.element = tag.getElement();
    k.vr = QString::fromLatin1(DcmVR(el->getVR()).getVRName());
    if (el->ident() != EVR_SQ) k.value = valueOf(el, utf8);
    return k;
}

// An attribute sent as a sequence that the data dictionary knows as something else cannot be a key:
// its value has no form to be matched or returned in.
void checkSequence(DcmElement* el) {
    const DcmTag dictionary(el->getTag().getGroup(), el->getTag().getElement());
    const DcmEVR vr = dictionary.getEVR();
    if (vr == EVR_SQ || vr == EVR_UNKNOWN || vr == EVR_UN || vr == EVR_UNKNOWN2B) return;
    throw BadIdentifier{QStringLiteral("%1,%2 sent as a sequence, it is %3")
                            .arg(dictionary.getGroup(), 4, 16, QLatin1Char('0'))
                            .arg(dictionary.getElement(), 4, 16, QLatin1Char('0'))
                            .arg(QString::fromLatin1(dictionary.getVRName()))
                            .toUpper()};
}

// Whether any attribute within the sequence's items has a value.
bool holdsValue(DcmSequenceOfItems& seq) {
    DcmStack stack;
    while (seq.nextObject(stack, OFTrue).good())
        if (stack.top()->isLeaf() && stack.top()->getLength() > 0) return true;
    return false;
}

// The identifier as plain values: top-level keys, and sequence keys with the keys of their item.
WorklistQuery queryOf(DcmDataset& ds, bool utf8) {
    WorklistQuery q;
    for (unsigned long i = 0; i < ds.card(); ++i) {
        DcmElement* el = ds.getElement(i);
        const DcmTagKey key = el->getTag();
        if (key.getElement() == 0x0000 || key == DCM_SpecificCharacterSet) continue; // group lengths
        if (el->ident() != EVR_SQ) {
            q.keys << keyOf(el, utf8);
            continue;
        }
        checkSequence(el);
        auto* seq = static_cast<DcmSequenceOfItems*>(el);
        QuerySequence s;
        s.group = key.getGroup();
        s.element = key.getElement();
        s.itemCount = int(seq->card());
        if (seq->card() > 0) {
            DcmItem* item = seq->getItem(0);
            for (unsigned long j = 0; j < item->card(); ++j) {
                DcmElement* inner = item->getElement(j);
                if (inner->getTag().getElement() == 0x0000) continue;
                // A nested sequence is only returned (empty): the table holds no deeper levels.
                QueryKey k = keyOf(inner, utf8);
                if (inner->ident() == EVR_SQ) {
                    checkSequence(inner);
                    k.nestedValue = holdsValue(*static_cast<DcmSequenceOfItems*>(inner));
                }
                s.keys << k;
            }
        }
        q.sequences << s;
    }
    return q;
}

// Whether any text value holds a byte that only a character set can give a meaning: one above 0x7F
// or the escape of an ISO 2022 code extension.
bool needsCharacterSet(DcmItem& item) {
    DcmStack stack;
    while (item.nextObject(stack, OFTrue).good()) {
        DcmObject* obj = stack.top();
        if (!obj->isLeaf() || !obj->isAffectedBySpecificCharacterSet()) continue;
        char* text = nullptr;
        Uint32 length = 0;
        if (static_cast<DcmElement*>(obj)->getString(text, length).bad() || !text) continue;
        for (Uint32 i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80 || c == 0x1B) return true;
        }
    }
    return false;
}

// Reads the query's Specific Character Set and converts its values to UTF-8; returns whether they
// are UTF-8 now (false: no character set, the default repertoire). DCMTK converts without ISO 2022
// code extensions here, so a single-byte set given in its ISO 2022 form is read as the plain one,
// and a query whose values hold only ASCII needs no conversion whatever set it names.
bool readCharacterSet(DcmDataset& ds) {
    OFString raw;
    if (ds.findAndGetOFStringArray(DCM_SpecificCharacterSet, raw).bad() || raw.empty()) return false;
    const QString charset = qs(raw).trimmed();
    if (charset == QLatin1String("ISO 2022 IR 6")) return false;
    if (charset == QLatin1String("ISO 2022 IR 100"))
        ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    if (ds.convertToUTF8().good()) return true;
    if (needsCharacterSet(ds))
        throw BadIdentifier{QStringLiteral("character set \"%1\" not supported").arg(charset)};
    return false;
}

QByteArray encoded(const QString& value, bool latin1) {
    return latin1 ? value.toLatin1() : value.toUtf8(); // toLatin1 makes other characters '?'
}

void putKey(DcmItem& item, const ReturnKey& k, const QStringList& row, bool latin1) {
    DcmTag tag(k.group, k.element);
    if (tag.getEVR() == EVR_UNKNOWN || tag.getEVR() == EVR_UN) {
        if (!k.vr.isEmpty()) tag.setVR(DcmVR(k.vr.toLatin1().constData()));
    }
    DcmElement* el = nullptr;
    if (DcmItem::newDicomElementWithVR(el, tag).bad() || !el) return;
    std::unique_ptr<DcmElement> owner(el);
    if (el->ident() != EVR_SQ && k.column >= 0) {
        const QByteArray bytes = encoded(row.value(k.column), latin1);
        if (!bytes.isEmpty()) el->putString(bytes.constData(), Uint32(bytes.size()));
    }
    if (item.insert(owner.get(), true).good()) owner.release();
}

std::unique_ptr<DcmDataset> responseOf(const WorklistSql& sql, const QStringList& row, bool latin1) {
    auto ds = std::make_unique<DcmDataset>();
    ds->putAndInsertString(DCM_SpecificCharacterSet, latin1 ? "ISO_IR 100" : "ISO_IR 192");
    for (const ReturnKey& k : sql.keys)
        putKey(*ds, k, row, latin1);
    for (const ReturnSequence& s : sql.sequences) {
        // SQ whatever the dictionary says: a private sequence would otherwise be written as UN.
        auto seq = std::make_unique<DcmSequenceOfItems>(DcmTag(s.group, s.element, EVR_SQ));
        auto item = std::make_unique<DcmItem>();
        for (const ReturnKey& k : s.keys)
            putKey(*item, k, row, latin1);
        // A sequence the table holds nothing of goes back without items, not with an empty one.
        if (item->card() > 0 && seq->append(item.get()).good()) item.release();
        if (ds->insert(seq.get(), true).good()) seq.release();
    }
    return ds;
}

std::unique_ptr<DcmDataset> errorDetail(const QString& comment) {
    auto ds = std::make_unique<DcmDataset>();
    // Error Comment is LO: one value of at most 64 characters, so no "\" (a list of character sets).
    QString text = comment;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    ds->putAndInsertString(DCM_ErrorComment, text.left(64).toLatin1().constData());
    return ds;
}

class WorklistScp : public DcmThreadSCP {
public:
    WorklistScp() : ctx_(*g_context) {}

protected:
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override {
        const QString called = qs(calledAE).trimmed();
        if (ctx_.settings.aeTitle.isEmpty() || called == ctx_.settings.aeTitle) return OFTrue;
        ctx_.log.line(QStringLiteral("Association from %1 refused: called AE title \"%2\" not recognized")
                          .arg(qs(getPeerAETitle()), called));
        return OFFalse;
    }

    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) override {
        DcmThreadSCP::notifyAssociationRequest(params, desiredAction);
        ctx_.log.line(QStringLiteral("Association request from %1 (%2) to %3")
                          .arg(QString::fromLatin1(params.DULparams.callingAPTitle).trimmed(),
                               QString::fromLatin1(params.DULparams.callingPresentationAddress),
                               QString::fromLatin1(params.DULparams.calledAPTitle).trimmed()));
    }

    void notifyReleaseRequest() override {
        ctx_.log.line(QStringLiteral("Association released by %1").arg(peer()));
    }
    void notifyAbortRequest() override {
        ctx_.log.line(QStringLiteral("Association aborted by %1").arg(peer()));
    }
    // Fetch statistics wait for the end of the association: the release is acknowledged first, so
    // the modality never waits for the disk. Then the association's connection closes.
    void notifyAssociationTermination() override {
        writeStatistics();
        source_.reset();
        // The pool deletes a finished worker without joining or detaching its thread, which would
        // keep every association's stack mapped until the pool refuses all for lack of threads.
        // This is the last call of the association in its own thread, once per worker.
        if (!detached_) {
            detached_ = true;
            pthread_detach(pthread_self());
        }
    }

    OFCondition handleIncomingCommand(T_DIMSE_Message* msg,
                                      const DcmPresentationContextInfo& presInfo) override {
        if (msg->CommandField == DIMSE_C_ECHO_RQ) ctx_.log.line(QStringLiteral("C-ECHO from %1").arg(peer()));
        // A C-CANCEL that crossed the final response (the operator cancelled as the answer
        // completed) has nothing left to stop; it must not end the association.
        if (msg->CommandField == DIMSE_C_CANCEL_RQ) return EC_Normal;
        if (msg->CommandField != DIMSE_C_FIND_RQ) return DcmThreadSCP::handleIncomingCommand(msg, presInfo);
        return handleFind(msg->msg.CFindRQ, presInfo.presentationContextID);
    }

private:
    QString peer() const { return qs(getPeerAETitle()).trimmed(); }

    // Each pending write may wait out the busy timeout: after the first one that found the database
    // locked that long, the association keeps no more statistics rather than wait again for each.
    void writeStatistics() {
        for (const Pending& p : pending_) {
            if (statisticsDropped_) break;
            try {
                if (!source_) source_ = openOdbcWorklistSource(ctx_.connectionString);
                source_->recordFetch(p.wlids, p.record);
            } catch (const std::exception& e) {
                const auto* source = dynamic_cast<const SourceError*>(&e);
                statisticsDropped_ = source && source->busy();
                ctx_.log.line(
                    QStringLiteral("Fetch statistics not written: %1%2")
                        .arg(QString::fromUtf8(e.what()),
                             statisticsDropped_
                                 ? QStringLiteral(" (none more for this association of %1)").arg(peer())
                                 : QString()));
            }
        }
        pending_.clear();
    }

    OFCondition handleFind(T_DIMSE_C_FindRQ& rq, T_ASC_PresentationContextID presId) {
        DcmDataset* raw = nullptr;
        OFCondition cond = receiveFINDRequest(rq, presId, raw);
        std::unique_ptr<DcmDataset> identifier(raw);
        if (cond.bad()) return cond;
        const OFString sopClass = rq.AffectedSOPClassUID;
        const Uint16 messageId = rq.MessageID;
        auto fail = [&](Uint16 status, const QString& why, const QString& more = QString()) {
            // One arg() pass: an AE title or a file's text may itself hold "%1".
            ctx_.log.line(QStringLiteral("C-FIND from %1 failed (status %2): %3")
                              .arg(peer(), QStringLiteral("%1").arg(status, 4, 16, QLatin1Char('0')),
                                   more.isEmpty() ? why : why + QLatin1String(" -- ") + more));
            auto detail = errorDetail(why);
            return sendFINDResponse(presId, messageId, sopClass, nullptr, status, detail.get());
        };

        if (sopClass != UID_FINDModalityWorklistInformationModel)
            return fail(STATUS_FIND_Refused_SOPClassNotSupported, QStringLiteral("SOP class not supported"));
        if (!identifier)
            return fail(STATUS_FIND_Error_DataSetDoesNotMatchSOPClass, QStringLiteral("no identifier"));

        WorklistQuery query;
        WorklistSql sql;
        try {
            // Values are read in the query's own character set.
            query = queryOf(*identifier, readCharacterSet(*identifier));
            applyQueryConverters(query, ctx_.settings.converters, peer(), ctx_.definition);
            ctx_.log.line(QStringLiteral("C-FIND from %1: %2").arg(peer(), describeQuery(query)));
            sql = buildWorklistQuery(ctx_.definition, query);
        } catch (const BadIdentifier& e) {
            return fail(STATUS_FIND_Error_DataSetDoesNotMatchSOPClass, e.why);
        } catch (const QueryError& e) {
            return fail(STATUS_FIND_Error_DataSetDoesNotMatchSOPClass, QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            // Nothing may leave the worker thread: that would end the program.
            return fail(STATUS_FIND_Failed_UnableToProcess, QStringLiteral("query not processed"),
                        QString::fromUtf8(e.what()));
        }

        QList<QStringList> rows;
        QElapsedTimer clock;
        clock.start();
        qint64 databaseMs = 0;
        try {
            if (!source_) source_ = openOdbcWorklistSource(ctx_.connectionString);
            rows = source_->fetch(sql);
            databaseMs = clock.elapsed();
        } catch (const SourceError& e) {
            if (!e.busy()) source_.reset(); // a broken connection is made anew by the next query
            return fail(STATUS_FIND_Failed_UnableToProcess,
                        e.busy() ? QStringLiteral("database is locked")
                                 : QStringLiteral("database not available"),
                        QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            source_.reset();
            return fail(STATUS_FIND_Failed_UnableToProcess, QStringLiteral("database not available"),
                        QString::fromUtf8(e.what()));
        }

        const bool latin1 = ctx_.settings.returnsIsoIr100;
        const Uint16 pending = sql.unsupportedKeys.isEmpty()
                                   ? STATUS_FIND_Pending_MatchesAreContinuing
                                   : STATUS_FIND_Pending_WarningUnsupportedOptionalKeys;
        QStringList sent;
        bool cancelled = false;
        for (const QStringList& row : rows) {
            if (checkForCANCEL(presId, messageId).good()) {
                cancelled = true;
                break;
            }
            auto response = responseOf(sql, row, latin1);
            cond = sendFINDResponse(presId, messageId, sopClass, response.get(), pending);
            if (cond.bad()) break;
            sent << row.value(0);
        }
        if (cond.good()) {
            if (cancelled)
                cond = sendFINDResponse(presId, messageId, sopClass, nullptr, STATUS_FIND_Cancel);
            else
                cond = sendFINDResponse(presId, messageId, sopClass, nullptr, STATUS_FIND_Success);
        }
        ctx_.log.line(QStringLiteral("C-FIND from %1: %2 of %3 matches sent%4 (database %5 ms, total %6 ms)")
                          .arg(peer(), QString::number(sent.size()), QString::number(rows.size()),
                               cancelled ? QStringLiteral(", cancelled") : QString(),
                               QString::number(databaseMs), QString::number(clock.elapsed())));

        if (!statisticsDropped_)
            pending_.append({sent, {Clock::now(), peer(), describeQuery(query), int(sent.size())}});
        // A long association (a modality that stays connected) writes them every so many queries.
        if (pending_.size() >= kStatisticsBatch) writeStatistics();
        return cond;
    }

    struct Pending {
        QStringList wlids;
        FetchRecord record;
    };

    ServerContext& ctx_;
    std::unique_ptr<WorklistSource> source_;
    QList<Pending> pending_;
    bool detached_ = false;
    bool statisticsDropped_ = false;
};

struct Arguments {
    bool verbose = false;
    QString logPath;
};

Arguments parseArguments(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-v"))
            a.verbose = true;
        else if (arg.startsWith(QLatin1String("-^"))) {
            QString path = arg.mid(2);
            path.remove(QLatin1Char('"')); // the quotes stay when no shell took them off
            a.logPath = path;
        }
    }
    return a;
}

} // namespace

int runServer(int argc, char** argv) {
    // DCMTK sends a message in several small writes; without this every exchange waits for the
    // kernel's Nagle delay (about 40 ms). Read by DCMTK when the network is set up.
    setenv("TCP_NODELAY", "1", 1);

    static ServerContext context;
    g_context = &context;
    const Arguments args = parseArguments(argc, argv);
    context.log.setVerbose(args.verbose);
    if (!args.logPath.isEmpty()) context.log.openFile(args.logPath);
    // DCMTK's own messages: warnings and errors in the verbose run (its info level would add a line
    // per response), none otherwise, as there is no console to read them.
    OFLog::configure(args.verbose ? OFLogger::WARN_LOG_LEVEL : OFLogger::FATAL_LOG_LEVEL);

    const QString folder = QDir::currentPath() + QLatin1Char('/');
    // The main program points its children at the ODBC configuration of the service folder; a run
    // started by hand in that folder finds it the same way.
    if (qEnvironmentVariableIsEmpty("ODBCSYSINI") && QFile::exists(folder + QStringLiteral("odbc.ini")))
        qputenv("ODBCSYSINI", QDir::currentPath().toLocal8Bit());
    context.settings = readScpSettings(folder + QStringLiteral("dicom.ini"));
    for (const QString& bad : context.settings.badConverters)
        context.log.line(QStringLiteral("Query converter not understood, ignored: %1").arg(bad));
    try {
        context.definition = readDefinitionFile(folder + QStringLiteral("dicom.sql"));
    } catch (const std::exception& e) {
        context.log.line(QStringLiteral("Cannot read dicom.sql: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    context.connectionString = QStringLiteral("DSN=ORVANDB");

    // Indexes for the statistics update and for names; a database that is busy or missing now gets
    // them at the next start, and queries are answered meanwhile.
    try {
        auto source = openOdbcWorklistSource(context.connectionString);
        for (const QString& sql : worklistIndexStatements(context.definition))
            source->execute(sql);
    } catch (const SourceError& e) {
        context.log.line(QStringLiteral("Database not prepared: %1").arg(QString::fromUtf8(e.what())));
    }

    DcmSCPPool<WorklistScp> pool;
    DcmSCPConfig& config = pool.getConfig();
    config.setPort(Uint16(context.settings.port));
    config.setAETitle(context.settings.aeTitle.isEmpty()
                          ? OFString("ORVFIND")
                          : OFString(context.settings.aeTitle.toLatin1().constData()));
    config.setRespondWithCalledAETitle(OFTrue);
    config.setConnectionBlockingMode(DUL_BLOCK);
    config.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    config.setDIMSETimeout(60);
    // The pool reads each association request in its listening thread: a connection that sends
    // nothing holds every other modality back until this runs out.
    config.setACSETimeout(5);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    config.addPresentationContext(UID_VerificationSOPClass, syntaxes);
    config.addPresentationContext(UID_FINDModalityWorklistInformationModel, syntaxes);
    pool.setMaxThreads(kMaxAssociations);

    context.log.line(QStringLiteral("Worklist SCP %1 listening on port %2")
                         .arg(context.settings.aeTitle.isEmpty() ? QStringLiteral("(any AE title)")
                                                                 : context.settings.aeTitle,
                              QString::number(context.settings.port)));
    const OFCondition cond = pool.listen();
    context.log.line(QStringLiteral("Worklist SCP stopped: %1").arg(QString::fromLatin1(cond.text())));
    return 1;
}

} // namespace orv
