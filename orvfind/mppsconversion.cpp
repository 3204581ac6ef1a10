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

QString tagText(const DcmTagKey& tag) {
    return QStringLiteral("%1,%2")
        .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
        .arg(tag.getElement(), 4, 16, QLatin1Char('0'))
        .toUpper();
}

// The kept attributes of one request, read in its own character set. Only what is kept must be
// readable: a name in a set the SCP cannot convert (a kanji name in ISO 2022 IR 87) does not stand
// in the way of the step.
class Reader {
public:
    explicit Reader(DcmDataset& attributes) : encoding_(convertCharacterSet(attributes, &charset_)) {}

    // The value of a present attribute, blanks around it removed; false when the item lacks it.
    // Throws BadIdentifier when the value cannot be read in the request's character set.
    bool read(DcmItem& item, const DcmTagKey& tag, QString& out) const {
        if (!item.tagExists(tag)) return false;
        OFString v;
        item.findAndGetOFStringArray(tag, v);
        if (!readableText(QByteArray(v.c_str(), qsizetype(v.length())), encoding_, out))
            throw BadIdentifier(
                QStringLiteral("%1 (%2) cannot be read in character set \"%3\"")
                    .arg(QString::fromLatin1(DcmTag(tag).getTagName()), tagText(tag), charset_));
        return true;
    }

    QString valueOf(DcmItem& item, const DcmTagKey& tag) const {
        QString v;
        read(item, tag, v);
        return v;
    }

private:
    QString charset_;
    TextEncoding encoding_;
};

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
    const Reader reader(attributes);
    PerformedStepRequest r;
    QString status;
    if (reader.read(attributes, DCM_PerformedProcedureStepStatus, status)) r.status = status;
    for (const Kept& k : kKept) {
        QString v;
        if (reader.read(attributes, k.tag, v)) r.values.insert(QLatin1String(k.column), v);
    }
    DcmSequenceOfItems* seq = nullptr;
    if (attributes.findAndGetSequence(DCM_ScheduledStepAttributesSequence, seq).good() && seq) {
        for (unsigned long i = 0; i < seq->card(); ++i) {
            DcmItem* item = seq->getItem(i);
            if (!item) continue;
            r.links.append({reader.valueOf(*item, DCM_StudyInstanceUID),
                            reader.valueOf(*item, DCM_AccessionNumber),
                            reader.valueOf(*item, DCM_RequestedProcedureID),
                            reader.valueOf(*item, DCM_ScheduledProcedureStepID)});
        }
    }
    // The reason is Type 2 in the N-CREATE (sent empty) and set with DISCONTINUED (PS3.4 F.7.2.2).
    DcmItem* reason = nullptr;
    if (attributes
            .findAndGetSequenceItem(DCM_PerformedProcedureStepDiscontinuationReasonCodeSequence, reason, 0)
            .good() &&
        reason) {
        r.hasReason = true;
        r.reasonCode = reader.valueOf(*reason, DCM_CodeValue);
        r.reasonScheme = reader.valueOf(*reason, DCM_CodingSchemeDesignator);
        r.values.insert(QLatin1String(steps::kReasonCode), r.reasonCode);
        r.values.insert(QLatin1String(steps::kReasonScheme), r.reasonScheme);
        r.values.insert(QLatin1String(steps::kReasonMeaning), reader.valueOf(*reason, DCM_CodeMeaning));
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
