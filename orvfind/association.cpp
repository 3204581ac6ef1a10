#include "orvfind/association.h"

#include "common/clock.h"
#include "orvfind/conversion.h"
#include "orvfind/matching.h"
#include "orvfind/mppsconversion.h"
#include "orvfind/servercontext.h"
#include "orvfind/worklistsource.h"

#include <QElapsedTimer>
#include <QString>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/scpthrd.h"
#include "dcmtk/oflog/oflog.h"

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace orv {

namespace {

// Queries of one association whose fetch statistics are kept before they are written.
constexpr qsizetype kStatisticsBatch = 50;
// Seconds the connection of an ended association waits for the modality to close it.
constexpr unsigned kCloseWaitSeconds = 2;
// Seconds DCMTK's own timeouts wait beyond the idle time (see serveAssociation).
constexpr int kToolkitTimeoutMargin = 5;

// The association's watchdog. Its process serves this one association, so the process's alarm is
// its timer: when the modality leaves the association idle that long (no whole message from it, no
// response taken by it), the handler shuts the connection down and whatever DCMTK waits for fails
// at once. DCMTK's own timeouts count per read, so a peer sending a byte now and then would
// otherwise hold the association for ever.
volatile sig_atomic_t g_timedOut = 0;
int g_watchedSocket = -1;
unsigned g_idleSeconds = 60;

void onWatchdog(int) {
    g_timedOut = 1;
    if (g_watchedSocket >= 0) ::shutdown(g_watchedSocket, SHUT_RDWR);
}

void startWatchdog(int socket, unsigned idleSeconds) {
    g_watchedSocket = socket;
    g_idleSeconds = idleSeconds;
    struct sigaction sa{};
    sa.sa_handler = onWatchdog;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
}

// The modality did something: the idle time starts again.
void rearmWatchdog() {
    ::alarm(g_idleSeconds);
}

QString qs(const OFString& s) {
    return QString::fromUtf8(s.c_str(), qsizetype(s.length()));
}

class WorklistScp : public DcmThreadSCP {
public:
    WorklistScp(ServerContext& ctx, const Peer& connection)
        : ctx_(ctx), connection_(connection), address_(connection.address),
          from_(NetAddress::parse(connection.address).value_or(NetAddress{})) {}

protected:
    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override {
        return ctx_.settings.aeTitle.isEmpty() || qs(calledAE).trimmed() == ctx_.settings.aeTitle;
    }
    // AllowedPeers: the calling AE title, from the address the connection came from.
    // Then, on the TLS port, MaxAssociationsPerPeer: the listening process counted this association
    // among all before the handshake, and learns its calling AE title only now.
    OFBool checkCallingAETitleAccepted(const OFString& callingAE) override {
        callingRefusal_ = ctx_.peers.associationRefusal(qs(callingAE), from_);
        if (callingRefusal_.isEmpty() && !claimPlace(connection_, qs(callingAE).trimmed(), limitRefusal_))
            callingRefusal_ = limitRefusal_;
        return callingRefusal_.isEmpty();
    }

    // One line for every association turned away, so a site sees which modality is refused and why.
    void refuseAssociation(const DcmRefuseReasonType reason) override {
        QString why;
        switch (reason) {
        case DCMSCP_CALLED_AE_TITLE_NOT_RECOGNIZED:
            why = QStringLiteral("called AE title \"%1\" not recognized").arg(calledAe_);
            break;
        case DCMSCP_CALLING_AE_TITLE_NOT_RECOGNIZED:
            why = callingRefusal_;
            break;
        case DCMSCP_NO_PRESENTATION_CONTEXTS:
            why = QStringLiteral("no SOP class offered that is served (Verification, Modality Worklist FIND, "
                                 "Modality Performed Procedure Step)");
            break;
        case DCMSCP_BAD_APPLICATION_CONTEXT_NAME:
            why = QStringLiteral("application context not supported");
            break;
        case DCMSCP_TOO_MANY_ASSOCIATIONS:
            why = QStringLiteral("local limit exceeded");
            break;
        default:
            why = QStringLiteral("refusal reason %1").arg(int(reason));
            break;
        }
        ctx_.log.line(
            QStringLiteral("Association from %1 (%2) to %3 refused: %4").arg(peer(), address_, calledAe_, why));
        // A title over its limit is refused as the plain port refuses it: transient, local limit
        // exceeded (PS3.8 9.3.4), so the modality tries again later.
        DcmThreadSCP::refuseAssociation(reason == DCMSCP_CALLING_AE_TITLE_NOT_RECOGNIZED &&
                                                !limitRefusal_.isEmpty()
                                            ? DCMSCP_TOO_MANY_ASSOCIATIONS
                                            : reason);
    }

    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) override {
        DcmThreadSCP::notifyAssociationRequest(params, desiredAction);
        calledAe_ = QString::fromLatin1(params.DULparams.calledAPTitle).trimmed();
        ctx_.log.line(QStringLiteral("Association request from %1 (%2) to %3")
                          .arg(QString::fromLatin1(params.DULparams.callingAPTitle).trimmed(),
                               QString::fromLatin1(params.DULparams.callingPresentationAddress),
                               QString::fromLatin1(params.DULparams.calledAPTitle).trimmed()));
    }

    void notifyReleaseRequest() override {
        ctx_.log.line(QStringLiteral("Association released by %1").arg(peer()));
    }
    void notifyAbortRequest() override {
        // The watchdog's shutdown reads to DCMTK as the peer's abort.
        if (g_timedOut)
            logIdleEnd();
        else
            ctx_.log.line(QStringLiteral("Association aborted by %1").arg(peer()));
    }
    // An association that ends neither by release nor by the modality's abort: it was idle too long,
    // or the connection broke.
    void notifyDIMSEError(const OFCondition& cond) override {
        // DCMTK's own timeouts (between messages, for one read) are the idle time too.
        if (g_timedOut || cond == DIMSE_NODATAAVAILABLE || cond == DUL_READTIMEOUT)
            logIdleEnd();
        else
            ctx_.log.line(QStringLiteral("Association with %1 (%2) aborted: %3")
                              .arg(peer(), address_, QString::fromLatin1(cond.text())));
    }
    // Fetch statistics wait for the end of the association: the release is acknowledged first, so
    // the modality never waits for the disk. Then the association's process ends.
    void notifyAssociationTermination() override {
        ::alarm(0);
        writeStatistics();
        source_.reset();
        // DCMTK then waits for the modality to close its side (up to 3 minutes), so that the last
        // answer is not lost to a reset; a modality that keeps the connection open would hold a
        // place of the pool that long.
        ::alarm(kCloseWaitSeconds);
    }

    void notifyAssociationAcknowledge() override { rearmWatchdog(); }
    // Each response of a long answer is taken by the modality: it is not idle.
    void notifySENDProgress(const unsigned long) override { rearmWatchdog(); }

    OFCondition handleIncomingCommand(T_DIMSE_Message* msg,
                                      const DcmPresentationContextInfo& presInfo) override {
        // A message came; its data set and its answer are bounded from here on.
        rearmWatchdog();
        const OFCondition cond = dispatchCommand(msg, presInfo);
        rearmWatchdog();
        return cond;
    }

private:
    OFCondition dispatchCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& presInfo) {
        if (msg->CommandField == DIMSE_C_ECHO_RQ) ctx_.log.line(QStringLiteral("C-ECHO from %1").arg(peer()));
        // A C-CANCEL that crossed the final response (the operator cancelled as the answer
        // completed) has nothing left to stop; it must not end the association.
        if (msg->CommandField == DIMSE_C_CANCEL_RQ) return EC_Normal;
        if (msg->CommandField == DIMSE_N_CREATE_RQ) return handleCreate(msg->msg.NCreateRQ, presInfo);
        if (msg->CommandField == DIMSE_N_SET_RQ) return handleSet(msg->msg.NSetRQ, presInfo);
        if (msg->CommandField != DIMSE_C_FIND_RQ) return DcmThreadSCP::handleIncomingCommand(msg, presInfo);
        return handleFind(msg->msg.CFindRQ, presInfo.presentationContextID);
    }

    QString peer() const { return qs(getPeerAETitle()).trimmed(); }

    // The database this association reads and writes. Where the start could not tell which file the
    // data source reaches (it was missing then), the association asks itself.
    std::unique_ptr<WorklistSource> openSource() {
        if (ctx_.database.sqliteFile.isEmpty())
            ctx_.database.sqliteFile = sqliteFileOf(ctx_.database.connectionString);
        return openWorklistSource(ctx_.database, ctx_.settings.busyTimeoutMs);
    }

    void logIdleEnd() {
        ctx_.log.line(QStringLiteral("Association with %1 (%2) ended: idle for %3 s")
                          .arg(peer(), address_, QString::number(g_idleSeconds)));
    }

    // The attribute list that follows an N-CREATE or N-SET command; none when the command says so.
    OFCondition receiveAttributes(T_DIMSE_DataSetType type, const DcmPresentationContextInfo& presInfo,
                                  std::unique_ptr<DcmDataset>& out) {
        if (type == DIMSE_DATASET_NULL) return EC_Normal;
        T_ASC_PresentationContextID presId = presInfo.presentationContextID;
        DcmDataset* raw = nullptr;
        const OFCondition cond = receiveDIMSEDataset(&presId, &raw);
        out.reset(raw);
        return cond;
    }

    // Judges and keeps one N-CREATE or N-SET through the database; a failure of the database is a
    // processing failure (PS3.7 C.4.1), and the next request tries again.
    template <typename Keep>
    StepVerdict keepStep(std::unique_ptr<DcmDataset>& attributes, const QString& uid, Keep keep) {
        StepVerdict v;
        try {
            PerformedStepRequest request = attributes ? performedStepOf(*attributes) : PerformedStepRequest{};
            request.instanceUid = uid;
            if (!source_) source_ = openSource();
            return keep(request);
        } catch (const BadIdentifier& e) {
            v.status = mpps_status::kProcessingFailure;
            v.comment = e.why();
        } catch (const SourceError& e) {
            if (!e.busy()) source_.reset();
            v.status = mpps_status::kProcessingFailure;
            v.comment = (e.busy() ? QStringLiteral("database is locked -- ")
                                  : QStringLiteral("database not available -- ")) +
                        QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            source_.reset();
            v.status = mpps_status::kProcessingFailure;
            v.comment = QStringLiteral("not processed -- ") + QString::fromUtf8(e.what());
        }
        return v;
    }

    // MppsPeers says who may report performed procedure steps. A peer that may only query gets
    // "Refused: Not authorized" (PS3.7 C.4.2, status 0124H); nothing of its request is kept.
    // Returns why, for the log (the modality's error comment is shorter); empty when it may report.
    QString mppsRefused(StepVerdict& v) {
        const QString why = ctx_.peers.mppsRefusal(peer(), from_);
        if (why.isEmpty()) return why;
        v.status = STATUS_N_Refused_NotAuthorized;
        v.comment = QStringLiteral("Not authorized to report performed procedure steps");
        return why + QStringLiteral(" (%1)").arg(address_);
    }

    // One line per request: what was kept, or the refusal with its status and reason (`detail`
    // instead of the error comment when given).
    void logStep(const char* what, const QString& uid, const StepVerdict& v, const QString& detail = {}) {
        const QString op = QString::fromLatin1(what);
        if (v.ok())
            ctx_.log.line(
                QStringLiteral("%1 from %2: step %3 %4").arg(op, peer(), uid, stepStatusText(v.next)));
        else
            ctx_.log.line(QStringLiteral("%1 from %2 refused (status %3): %4 -- step %5")
                              .arg(op, peer(), QStringLiteral("%1").arg(v.status, 4, 16, QLatin1Char('0')),
                                   detail.isEmpty() ? v.comment : detail, uid));
    }

    OFCondition handleCreate(T_DIMSE_N_CreateRQ& rq, const DcmPresentationContextInfo& presInfo) {
        std::unique_ptr<DcmDataset> attributes;
        OFCondition cond = receiveAttributes(rq.DataSetType, presInfo, attributes);
        if (cond.bad()) return cond;
        const OFString sopClass = rq.AffectedSOPClassUID;
        // Without a UID from the modality the SCP gives the instance one (PS3.4 F.7.2.1.1), and
        // returns it in the response.
        OFString uid;
        if ((rq.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID) && rq.AffectedSOPInstanceUID[0]) {
            uid = rq.AffectedSOPInstanceUID;
        } else {
            uid = newInstanceUid().toLatin1().constData();
        }
        StepVerdict v;
        const QString notAllowed = mppsRefused(v);
        if (!notAllowed.isEmpty()) {
        } else if (sopClass != UID_ModalityPerformedProcedureStepSOPClass) {
            v.status = mpps_status::kNoSuchSopClass;
            v.comment = QStringLiteral("SOP class %1 not served by N-CREATE").arg(qs(sopClass));
        } else if (!attributes) {
            v.status = mpps_status::kMissingAttribute;
            v.comment = QStringLiteral("no attribute list");
        } else {
            v = keepStep(attributes, qs(uid), [this](const PerformedStepRequest& r) {
                return source_->createPerformedStep(r, peer(), Clock::now(),
                                                    worklistLinkColumns(ctx_.definition));
            });
        }
        logStep("N-CREATE", qs(uid), v, notAllowed);
        T_DIMSE_Message rsp{};
        rsp.CommandField = DIMSE_N_CREATE_RSP;
        fillStepResponse(rsp.msg.NCreateRSP, rq.MessageID, v, sopClass, uid,
                         O_NCREATE_AFFECTEDSOPCLASSUID | O_NCREATE_AFFECTEDSOPINSTANCEUID);
        return sendStepResponse(rsp, presInfo, v);
    }

    OFCondition handleSet(T_DIMSE_N_SetRQ& rq, const DcmPresentationContextInfo& presInfo) {
        std::unique_ptr<DcmDataset> attributes;
        OFCondition cond = receiveAttributes(rq.DataSetType, presInfo, attributes);
        if (cond.bad()) return cond;
        const OFString sopClass = rq.RequestedSOPClassUID;
        const OFString uid = rq.RequestedSOPInstanceUID;
        StepVerdict v;
        const QString notAllowed = mppsRefused(v);
        if (!notAllowed.isEmpty()) {
        } else if (sopClass != UID_ModalityPerformedProcedureStepSOPClass) {
            v.status = mpps_status::kNoSuchSopClass;
            v.comment = QStringLiteral("SOP class %1 not served by N-SET").arg(qs(sopClass));
        } else {
            v = keepStep(attributes, qs(uid), [this](const PerformedStepRequest& r) {
                return source_->setPerformedStep(r, Clock::now(), worklistLinkColumns(ctx_.definition));
            });
        }
        logStep("N-SET", qs(uid), v, notAllowed);
        T_DIMSE_Message rsp{};
        rsp.CommandField = DIMSE_N_SET_RSP;
        fillStepResponse(rsp.msg.NSetRSP, rq.MessageID, v, sopClass, uid,
                         O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID);
        return sendStepResponse(rsp, presInfo, v);
    }

    // The N-CREATE and N-SET responses carry the same fields: the status, the step's class and
    // instance, no data set; a refusal adds its detail (error comment, offending element).
    template <typename Response>
    static void fillStepResponse(Response& r, DIC_US messageId, const StepVerdict& v,
                                 const OFString& sopClass, const OFString& uid, unsigned int opts) {
        r.MessageIDBeingRespondedTo = messageId;
        r.DimseStatus = v.status;
        r.DataSetType = DIMSE_DATASET_NULL;
        OFStandard::strlcpy(r.AffectedSOPClassUID, sopClass.c_str(), sizeof r.AffectedSOPClassUID);
        OFStandard::strlcpy(r.AffectedSOPInstanceUID, uid.c_str(), sizeof r.AffectedSOPInstanceUID);
        r.opts = opts;
    }
    OFCondition sendStepResponse(T_DIMSE_Message& rsp, const DcmPresentationContextInfo& presInfo,
                                 const StepVerdict& v) {
        const std::unique_ptr<DcmDataset> detail = v.ok() ? nullptr : stepStatusDetail(v);
        return sendDIMSEMessage(presInfo.presentationContextID, &rsp, nullptr, detail.get());
    }

    // Each pending write may wait out the busy timeout: after the first one that found the database
    // locked that long, the association keeps no more statistics rather than wait again for each.
    void writeStatistics() {
        for (const Pending& p : pending_) {
            if (statisticsDropped_) break;
            try {
                if (!source_) source_ = openSource();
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
            query.stepsWithoutStationForAll = ctx_.settings.offerStepsWithoutStation;
            ctx_.log.line(QStringLiteral("C-FIND from %1: %2").arg(peer(), describeQuery(query)));
            sql = buildWorklistQuery(ctx_.definition, query);
        } catch (const BadIdentifier& e) {
            return fail(STATUS_FIND_Error_DataSetDoesNotMatchSOPClass, e.why());
        } catch (const QueryError& e) {
            return fail(STATUS_FIND_Error_DataSetDoesNotMatchSOPClass, QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            // Nothing may leave the worker thread: that would end the program.
            return fail(STATUS_FIND_Failed_UnableToProcess, QStringLiteral("query not processed"),
                        QString::fromUtf8(e.what()));
        }

        // Each match is sent as the database hands it over, so a large answer neither waits for the
        // whole of it nor holds it in memory.
        const bool latin1 = ctx_.settings.returnsIsoIr100;
        const Uint16 pending = pendingStatus(sql);
        WlidList sent;
        bool cancelled = false;
        OFCondition sendCond = EC_Normal;
        QElapsedTimer clock;
        clock.start();
        // Summed in nanoseconds: a single response takes well under a millisecond to send.
        qint64 sendingNs = 0;
        StreamResult found;
        auto sendRow = [&](const QStringList& row) {
            QElapsedTimer sending;
            sending.start();
            const bool go = [&] {
                const OFCondition incoming = checkForCANCEL(presId, messageId);
                if (incoming.good()) {
                    cancelled = true;
                    return false;
                }
                // A modality that aborted, asked for the release or went away reads no more: nothing
                // more is sent or counted as fetched, and the association ends with that condition.
                if (answerCutOff(incoming)) {
                    sendCond = incoming;
                    return false;
                }
                const Response response = responseOf(sql, row, latin1);
                if (response.widened && !widenedLogged_) {
                    widenedLogged_ = true;
                    ctx_.log.line(QStringLiteral("Responses to %1 sent in ISO_IR 192: values outside Latin-1")
                                      .arg(peer()));
                }
                sendCond = sendFINDResponse(presId, messageId, sopClass, response.dataset.get(), pending);
                if (sendCond.bad()) return false;
                sent.append(row.value(0));
                return true;
            }();
            sendingNs += sending.nsecsElapsed();
            return go;
        };
        // A failure of the database may come after some matches went out: those are counted all the
        // same, and the answer ends with the failure status.
        QString failure, failureDetail;
        try {
            if (!source_) source_ = openSource();
            // Finished entries are left out once the table of performed steps exists; the query was
            // checked above, so building it again cannot fail.
            if (ctx_.settings.hideFinishedSteps && source_->hasPerformedSteps())
                sql = buildWorklistQuery(ctx_.definition, query, true, source_->hasStepsLinkedByAccession());
            found = source_->stream(sql, sendRow);
        } catch (const SourceError& e) {
            if (!e.busy()) source_.reset(); // a broken connection is made anew by the next query
            failure =
                e.busy() ? QStringLiteral("database is locked") : QStringLiteral("database not available");
            failureDetail = QString::fromUtf8(e.what());
        } catch (const std::exception& e) {
            source_.reset();
            failure = QStringLiteral("database not available");
            failureDetail = QString::fromUtf8(e.what());
        }
        if (!statisticsDropped_ && (failure.isEmpty() || !sent.isEmpty()))
            pending_.append({sent, {Clock::now(), peer(), describeQuery(query), int(sent.size())}});
        if (failure.isEmpty())
            ctx_.log.line(QStringLiteral(
                              "C-FIND from %1: %2 of %3 matches sent%4 (database %5 ms, of which matching %6 "
                              "ms, total %7 ms)")
                              .arg(peer(), QString::number(sent.size()), QString::number(found.matches),
                                   cancelled        ? QStringLiteral(", cancelled")
                                   : sendCond.bad() ? QStringLiteral(", association ended")
                                                    : QString(),
                                   QString::number((clock.nsecsElapsed() - sendingNs) / 1000000),
                                   QString::number(found.matchingMs), QString::number(clock.elapsed())));

        if (sendCond.bad()) return sendCond;
        if (!failure.isEmpty()) return fail(STATUS_FIND_Failed_UnableToProcess, failure, failureDetail);
        cond = sendFINDResponse(presId, messageId, sopClass, nullptr,
                                cancelled ? STATUS_FIND_Cancel : STATUS_FIND_Success);
        // A long association (a modality that stays connected) writes them every so many queries.
        if (pending_.size() >= kStatisticsBatch) writeStatistics();
        return cond;
    }

    struct Pending {
        WlidList wlids;
        FetchRecord record;
    };

    ServerContext& ctx_;
    std::unique_ptr<WorklistSource> source_;
    QList<Pending> pending_;
    bool statisticsDropped_ = false;
    bool widenedLogged_ = false; // the change to ISO_IR 192 is logged once per association
    QString calledAe_;
    Peer connection_;
    QString address_; // the modality's numeric address
    NetAddress from_; // the same, for the lists of allowed peers
    QString callingRefusal_;
    QString limitRefusal_; // its calling AE title has no place left (TLS port)
};

void configure(DcmSCPConfig& config, const ScpSettings& settings) {
    config.setAETitle(settings.aeTitle.isEmpty() ? OFString("ORVFIND")
                                                 : OFString(settings.aeTitle.toLatin1().constData()));
    config.setRespondWithCalledAETitle(OFTrue);
    config.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    config.setDIMSETimeout(Uint32(settings.idleTimeout + kToolkitTimeoutMargin));
    config.setACSETimeout(Uint32(settings.requestTimeout));
    config.setProgressNotificationMode(OFTrue); // the watchdog hears of every response sent
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    config.addPresentationContext(UID_VerificationSOPClass, syntaxes);
    config.addPresentationContext(UID_FINDModalityWorklistInformationModel, syntaxes);
    config.addPresentationContext(UID_ModalityPerformedProcedureStepSOPClass, syntaxes);
}

struct NetworkDeleter {
    void operator()(T_ASC_Network* n) const { ASC_dropNetwork(&n); }
};

} // namespace

void prepareAssociations(bool verbose) {
    // DCMTK's info level would add a line per response; without "-v" there is no console to read.
    OFLog::configure(verbose ? OFLogger::WARN_LOG_LEVEL : OFLogger::FATAL_LOG_LEVEL);
    // Loaded here, the dictionary is shared by every association's process instead of being built
    // again by each.
    dcmDataDict.rdlock();
    dcmDataDict.rdunlock();
}

void serveAssociation(int socket, const Peer& peer, ServerContext& ctx) {
    startWatchdog(socket, unsigned(ctx.settings.idleTimeout));
    // Numeric addresses, as the listening process names them: a reverse lookup for every
    // association would wait for the resolver where the DNS is slow.
    dcmDisableGethostbyaddr.set(OFTrue);
    // Each read and write waits a little longer than the idle time, so the watchdog is always the
    // one that ends an idle association (DCMTK counts its timeouts in whole seconds of the clock and
    // fires up to a second early); these only guard against a watchdog that cannot fire.
    dcmSocketReceiveTimeout.set(ctx.settings.idleTimeout + kToolkitTimeoutMargin);
    dcmSocketSendTimeout.set(ctx.settings.idleTimeout + kToolkitTimeoutMargin);
    // The connection the listening process accepted; DCMTK takes it instead of accepting one.
    dcmExternalSocketHandle.set(socket);

    T_ASC_Network* raw = nullptr;
    OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, ctx.settings.port, ctx.settings.requestTimeout, &raw);
    if (cond.bad()) {
        ctx.log.line(QStringLiteral("Association from %1 refused: %2").arg(peer.describe(), QString::fromLatin1(cond.text())));
        return;
    }
    const std::unique_ptr<T_ASC_Network, NetworkDeleter> network(raw);
    if (peer.secure) {
        cond = ASC_setTransportLayer(network.get(), ctx.tls.get(), OFFalse);
        if (cond.bad()) {
            ctx.log.line(QStringLiteral("Association from %1 refused: %2").arg(peer.describe(), QString::fromLatin1(cond.text())));
            return;
        }
    }

    // On the plain port the request is whole already, and the alarm only guards against what
    // cannot happen; on the TLS port it bounds the handshake and the request together.
    ::alarm(unsigned(ctx.settings.requestTimeout));
    T_ASC_Association* assoc = nullptr;
    cond = ASC_receiveAssociation(network.get(), &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr,
                                  peer.secure ? OFTrue : OFFalse, DUL_NOBLOCK, ctx.settings.requestTimeout);
    ::alarm(0);
    if (cond.bad()) {
        // A TLS peer without an acceptable certificate fails here, in the handshake.
        ctx.log.line(QStringLiteral("Association from %1 refused: %2: %3")
                         .arg(peer.describe(),
                              peer.secure ? QStringLiteral("TLS handshake or association request failed")
                                          : QStringLiteral("association request not readable"),
                              QString::fromLatin1(cond.text())));
        if (assoc) {
            ASC_dropSCPAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        }
        return;
    }
    WorklistScp scp(ctx, peer);
    configure(scp.getConfig(), ctx.settings);
    scp.run(assoc); // the association is the SCP's from here on, released when it goes
}

} // namespace orv
