#include "orvfind/mppsconversion.h"

#include "orvfind/conversion.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcvrat.h"

namespace orv {

namespace {

// The value of a present attribute, blanks around it removed; false when the item lacks it.
bool read(DcmItem& item, const DcmTagKey& tag, QString& out) {
    if (!item.tagExists(tag)) return false;
    OFString v;
    item.findAndGetOFStringArray(tag, v);
    out = QString::fromUtf8(v.c_str(), qsizetype(v.length())).trimmed();
    return true;
}

QString valueOf(DcmItem& item, const DcmTagKey& tag) {
    QString v;
    read(item, tag, v);
    return v;
}

struct Kept {
    const char* column;
    DcmTagKey tag;
};
// The attributes of the steps table's own columns (PS3.4 Table F.7.2-1).
const Kept kKept[] = {
    {"PPSID", DCM_PerformedProcedureStepID},
    {"Modality", DCM_Modality},
    {"StationAE", DCM_PerformedStationAETitle},
    {"StartDate", DCM_PerformedProcedureStepStartDate},
    {"StartTime", DCM_PerformedProcedureStepStartTime},
    {"EndDate", DCM_PerformedProcedureStepEndDate},
    {"EndTime", DCM_PerformedProcedureStepEndTime},
};

} // namespace

PerformedStepRequest performedStepOf(DcmDataset& attributes) {
    readCharacterSet(attributes); // values are UTF-8 from here on
    PerformedStepRequest r;
    QString status;
    if (read(attributes, DCM_PerformedProcedureStepStatus, status)) r.status = status;
    for (const Kept& k : kKept) {
        QString v;
        if (read(attributes, k.tag, v)) r.values.insert(QLatin1String(k.column), v);
    }
    DcmSequenceOfItems* seq = nullptr;
    if (attributes.findAndGetSequence(DCM_ScheduledStepAttributesSequence, seq).good() && seq) {
        for (unsigned long i = 0; i < seq->card(); ++i) {
            DcmItem* item = seq->getItem(i);
            if (!item) continue;
            r.links.append({valueOf(*item, DCM_StudyInstanceUID), valueOf(*item, DCM_AccessionNumber),
                            valueOf(*item, DCM_RequestedProcedureID),
                            valueOf(*item, DCM_ScheduledProcedureStepID)});
        }
    }
    return r;
}

std::unique_ptr<DcmDataset> stepStatusDetail(const StepVerdict& verdict) {
    std::unique_ptr<DcmDataset> ds = errorDetail(verdict.comment);
    if (verdict.errorId) ds->putAndInsertUint16(DCM_ErrorID, verdict.errorId);
    if (verdict.offendingTag) {
        auto at = std::make_unique<DcmAttributeTag>(DCM_OffendingElement);
        at->putTagVal(DcmTagKey(Uint16(verdict.offendingTag >> 16), Uint16(verdict.offendingTag & 0xffff)));
        if (ds->insert(at.get()).good()) at.release(); // the dataset owns it now
    }
    return ds;
}

} // namespace orv
