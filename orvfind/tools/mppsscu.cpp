// mppsscu: a small Modality Performed Procedure Step client, the modality's side of MPPS for tests
// and trials (DCMTK ships no such command). One N-CREATE or N-SET over its own association:
//
//   mppsscu [-aet AE] [-aec AE] HOST PORT create [UID] [-k PATH=VALUE]...
//   mppsscu [-aet AE] [-aec AE] HOST PORT set UID [-k PATH=VALUE]...
//
// -k takes findscu's attribute paths, e.g. -k "0040,0252=IN PROGRESS" or
// -k "0040,0270[0].0020,000d=1.2.3". Prints the answer as lines "status 0000", "instance UID" and,
// for a refusal, "comment ...", "error-id a710", "offending 0040,0252". Exit code 0 when the
// exchange took place (whatever the status), 1 when it did not, 2 for a wrong command line.
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcpath.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/scu.h"
#include "dcmtk/oflog/oflog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Filled by parse and only read afterwards. An empty uid means that none was given, which parse
// allows for create alone; exchange then leaves the instance UID out of the request.
struct Arguments {
    std::string callingAe = "MPPSSCU", calledAe = "ORVANE", host, operation, uid;
    Uint16 port = 0;
    std::vector<std::string> keys;
};

// Sorts the arguments in one pass, so options may stand before, between or after the positional
// ones. A repeated -aet or -aec replaces the earlier value, while each -k adds to the list. For
// example, "HOST PORT set 1.2.3 -k A=B" gives four positionals and one key.
bool parse(int argc, char** argv, Arguments& a) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-aet" || arg == "-aec" || arg == "-k") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "-aet")
                a.callingAe = value;
            else if (arg == "-aec")
                a.calledAe = value;
            else
                a.keys.push_back(value);
        } else
            positional.push_back(arg);
    }
    if (positional.size() < 3 || positional.size() > 4) return false;
    a.host = positional[0];
    a.port = Uint16(std::atoi(positional[1].c_str()));
    a.operation = positional[2];
    if (positional.size() == 4) a.uid = positional[3];
    // An N-SET must name an existing instance, so its UID is required. An operation other than set
    // or create also ends as false, and main then prints the usage.
    if (a.operation == "set") return !a.uid.empty();
    return a.operation == "create";
}

// Derives from DcmSCU to use its message-level send and receive calls, with the N-CREATE and N-SET
// command fields filled in here.
class MppsScu : public DcmSCU {
public:
    // Sends the request, prints the answer; false when no answer came.
    bool exchange(const Arguments& a, DcmDataset& attributes) {
        // The empty transfer syntax matches whichever one the peer accepted. Valid context IDs are
        // odd numbers from 1 to 255, so 0 can stand for "none".
        const T_ASC_PresentationContextID pc =
            findPresentationContextID(UID_ModalityPerformedProcedureStepSOPClass, "");
        if (pc == 0) {
            std::fprintf(stderr, "mppsscu: the peer did not accept the MPPS SOP class\n");
            return false;
        }
        // Zeroed so that what is not set below stays off, above all opts, whose bits say which
        // optional fields are sent.
        T_DIMSE_Message rq{};
        if (a.operation == "create") {
            rq.CommandField = DIMSE_N_CREATE_RQ;
            T_DIMSE_N_CreateRQ& c = rq.msg.NCreateRQ;
            c.MessageID = 1;
            OFStandard::strlcpy(c.AffectedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass,
                                sizeof c.AffectedSOPClassUID);
            // Without this option bit the request carries no instance UID, and the SCP assigns
            // one; the "instance" line then shows what it answered.
            if (!a.uid.empty()) {
                OFStandard::strlcpy(c.AffectedSOPInstanceUID, a.uid.c_str(), sizeof c.AffectedSOPInstanceUID);
                c.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
            }
            c.DataSetType = DIMSE_DATASET_PRESENT;
        } else {
            rq.CommandField = DIMSE_N_SET_RQ;
            T_DIMSE_N_SetRQ& s = rq.msg.NSetRQ;
            s.MessageID = 1;
            OFStandard::strlcpy(s.RequestedSOPClassUID, UID_ModalityPerformedProcedureStepSOPClass,
                                sizeof s.RequestedSOPClassUID);
            // N-SET addresses its target through the Requested UIDs, whereas N-CREATE and both
            // responses use the Affected ones.
            OFStandard::strlcpy(s.RequestedSOPInstanceUID, a.uid.c_str(), sizeof s.RequestedSOPInstanceUID);
            s.DataSetType = DIMSE_DATASET_PRESENT;
        }
        if (sendDIMSEMessage(pc, &rq, &attributes).bad()) return false;
        T_DIMSE_Message rsp{};
        T_ASC_PresentationContextID rspPc = 0;
        DcmDataset* rawDetail = nullptr;
        if (receiveDIMSECommand(&rspPc, &rsp, &rawDetail).bad()) return false;
        // The caller owns the status detail, so it is held here before the early return for an
        // unexpected response.
        std::unique_ptr<DcmDataset> detail(rawDetail);
        Uint16 status = 0;
        // Points into rsp once a response is recognised, so rsp must outlive the printing.
        const char* instance = "";
        T_DIMSE_DataSetType dataSet = DIMSE_DATASET_NULL;
        if (rsp.CommandField == DIMSE_N_CREATE_RSP) {
            status = rsp.msg.NCreateRSP.DimseStatus;
            instance = rsp.msg.NCreateRSP.AffectedSOPInstanceUID;
            dataSet = rsp.msg.NCreateRSP.DataSetType;
        } else if (rsp.CommandField == DIMSE_N_SET_RSP) {
            status = rsp.msg.NSetRSP.DimseStatus;
            instance = rsp.msg.NSetRSP.AffectedSOPInstanceUID;
            dataSet = rsp.msg.NSetRSP.DataSetType;
        } else
            return false;
        // Attributes returned by the peer are not printed, but they follow the command on the
        // association and have to be read off before it is released.
        if (dataSet != DIMSE_DATASET_NULL) {
            DcmDataset* rawAttributes = nullptr;
            receiveDIMSEDataset(&rspPc, &rawAttributes);
            delete rawAttributes;
        }
        std::printf("status %04x\ninstance %s\n", status, instance);
        if (detail) {
            OFString comment;
            if (detail->findAndGetOFString(DCM_ErrorComment, comment).good())
                std::printf("comment %s\n", comment.c_str());
            Uint16 errorId = 0;
            if (detail->findAndGetUint16(DCM_ErrorID, errorId).good())
                std::printf("error-id %04x\n", errorId);
            DcmElement* offending = nullptr;
            // The value of this element is itself a tag, so it is read with getTagVal, not as
            // text; only the first value is printed.
            if (detail->findAndGetElement(DCM_OffendingElement, offending).good() && offending) {
                DcmTagKey tag;
                if (offending->getTagVal(tag).good())
                    std::printf("offending %04x,%04x\n", tag.getGroup(), tag.getElement());
            }
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (!parse(argc, argv, a)) {
        std::fprintf(stderr, "usage: mppsscu [-aet AE] [-aec AE] HOST PORT create [UID] [-k PATH=VALUE]...\n"
                             "       mppsscu [-aet AE] [-aec AE] HOST PORT set UID [-k PATH=VALUE]...\n");
        return 2;
    }
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    DcmDataset attributes;
    DcmPathProcessor paths;
    // The keys build up one data set in the order given, so several paths under "0040,0270[0]"
    // fill the same item. This runs before any network call: an unreadable key ends with 2 and the
    // peer is never contacted.
    for (const std::string& k : a.keys)
        if (paths.applyPathWithValue(&attributes, k.c_str()).bad()) {
            std::fprintf(stderr, "mppsscu: cannot read the key \"%s\"\n", k.c_str());
            return 2;
        }
    MppsScu scu;
    scu.setAETitle(a.callingAe.c_str());
    scu.setPeerHostName(a.host.c_str());
    scu.setPeerPort(a.port);
    scu.setPeerAETitle(a.calledAe.c_str());
    scu.setACSETimeout(10);
    scu.setDIMSETimeout(10);
    // The DIMSE timeout takes effect only in non-blocking mode; a peer that stays silent for 10
    // seconds makes exchange return false instead of hanging.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    // Both syntaxes go into one presentation context, from which the peer picks one.
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_ModalityPerformedProcedureStepSOPClass, syntaxes);
    // The settings above must be in place by now, since the negotiation uses them; the association
    // is requested only if initNetwork succeeded.
    if (scu.initNetwork().bad() || scu.negotiateAssociation().bad()) {
        std::fprintf(stderr, "mppsscu: no association with %s:%u\n", a.host.c_str(), unsigned(a.port));
        return 1;
    }
    // The result is kept so that the association is released whether or not an answer came.
    const bool answered = scu.exchange(a, attributes);
    scu.releaseAssociation();
    return answered ? 0 : 1;
}
