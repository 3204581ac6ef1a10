#include "orvfind/conversion.h"

#include "common/text.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "dcmtk/dcmnet/dimse.h"

#include <functional>

namespace orv {

namespace {

const DcmTagKey kStepSequence = DCM_ScheduledProcedureStepSequence;

QString qs(const OFString& s) {
    return QString::fromUtf8(s.c_str(), qsizetype(s.length()));
}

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
    throw BadIdentifier(QStringLiteral("%1,%2 sent as a sequence, it is %3")
                            .arg(dictionary.getGroup(), 4, 16, QLatin1Char('0'))
                            .arg(dictionary.getElement(), 4, 16, QLatin1Char('0'))
                            .arg(QString::fromLatin1(dictionary.getVRName()))
                            .toUpper());
}

// Whether any attribute within the sequence's items has a value.
bool holdsValue(DcmSequenceOfItems& seq) {
    DcmStack stack;
    while (seq.nextObject(stack, OFTrue).good())
        if (stack.top()->isLeaf() && stack.top()->getLength() > 0) return true;
    return false;
}

QString tagText(const DcmTagKey& tag) {
    return QStringLiteral("%1,%2")
        .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
        .arg(tag.getElement(), 4, 16, QLatin1Char('0'))
        .toUpper();
}

// A private attribute of the query is no key of this worklist: it is left out of the answer (an
// empty private element without its creator would be one no reader can interpret), and one that
// carries a value is noted for the warning status, since the modality's condition was not applied.
// Its private creator carries the creator's name, which is no condition.
bool leftOutAsPrivate(DcmElement* el, const QString& path, WorklistQuery& q) {
    const DcmTag& tag = el->getTag();
    if (!tag.isPrivate()) return false;
    const bool valued =
        el->ident() == EVR_SQ ? holdsValue(*static_cast<DcmSequenceOfItems*>(el)) : el->getLength() > 0;
    if (valued && !tag.isPrivateReservation()) q.ignoredPrivateKeys << path + tagText(tag);
    return true;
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

bool isLatin1(const QString& value) {
    for (QChar c : value)
        if (c.unicode() > 0xff) return false;
    return true;
}

// Whether every value the response carries can be written in Latin-1.
bool fitsLatin1(const WorklistSql& sql, const QStringList& row) {
    const std::function<bool(const QList<ReturnKey>&)> fits = [&row, &fits](const QList<ReturnKey>& keys) {
        for (const ReturnKey& k : keys)
            if ((k.column >= 0 && !isLatin1(row.value(k.column))) || !fits(k.items)) return false;
        return true;
    };
    if (!fits(sql.keys)) return false;
    for (const ReturnSequence& s : sql.sequences)
        if (!fits(s.keys)) return false;
    return true;
}

bool putKey(DcmItem& item, const ReturnKey& k, const QStringList& row, bool latin1);

// Puts the sequence into the item (at the top or inside a sequence's item), with its one item of
// `keys` when the row holds a value of it, or always with `alwaysItem`; returns whether the row held
// a value of it. A sequence the entry holds no value of goes back without items: an item of empty
// values would carry empty Type 1 attributes (a Referenced SOP Instance UID, a Code Value), which
// modalities copy into their images and MPPS. DICOM allows the empty sequence there.
bool putSequence(DcmItem& item, quint16 group, quint16 element, const QList<ReturnKey>& keys,
                 const QStringList& row, bool latin1, bool alwaysItem = false) {
    // SQ whatever the dictionary says: a private sequence would otherwise be written as UN.
    auto seq = std::make_unique<DcmSequenceOfItems>(DcmTag(group, element, EVR_SQ));
    auto inner = std::make_unique<DcmItem>();
    bool valued = false;
    for (const ReturnKey& k : keys)
        valued = putKey(*inner, k, row, latin1) || valued;
    if ((valued || alwaysItem) && seq->append(inner.get()).good()) inner.release();
    if (item.insert(seq.get(), true).good()) seq.release();
    return valued;
}

// Puts the key into the item, with its value when the row holds one; returns whether it did.
bool putKey(DcmItem& item, const ReturnKey& k, const QStringList& row, bool latin1) {
    if (k.isSequence) return putSequence(item, k.group, k.element, k.items, row, latin1);
    DcmTag tag(k.group, k.element);
    if (tag.getEVR() == EVR_UNKNOWN || tag.getEVR() == EVR_UN) {
        if (!k.vr.isEmpty()) tag.setVR(DcmVR(k.vr.toLatin1().constData()));
    }
    DcmElement* el = nullptr;
    if (DcmItem::newDicomElementWithVR(el, tag).bad() || !el) return false;
    std::unique_ptr<DcmElement> owner(el);
    bool valued = false;
    if (el->ident() != EVR_SQ && k.column >= 0) {
        const QString value = row.value(k.column);
        const QByteArray bytes = latin1 ? value.toLatin1() : value.toUtf8();
        valued = !bytes.trimmed().isEmpty();
        if (!bytes.isEmpty()) el->putString(bytes.constData(), Uint32(bytes.size()));
    }
    if (item.insert(owner.get(), true).good()) owner.release();
    return valued;
}

} // namespace

void teachDictionary(const Definition& definition) {
    dcmEnableUnknownVRConversion.set(OFTrue);
    DcmDataDictionary& dictionary = dcmDataDict.wrlock();
    for (const StructureRow& f : definition.fields) {
        if (!f.definesColumn()) continue;
        const DcmTagKey key(f.group(), f.element());
        // Private attributes are no keys of the worklist, and what the standard defines stays as it is.
        if (key.isPrivate() || dictionary.findEntry(key, nullptr)) continue;
        const QString type = f.DicomType.trimmed().toUpper();
        const DcmEVR vr = type == QLatin1String("DT_DATE")   ? EVR_DA
                          : type == QLatin1String("DT_TIME") ? EVR_TM
                          : type == QLatin1String("DT_UI")   ? EVR_UI
                          : f.length > 64                    ? EVR_LT
                                                             : EVR_LO;
        const QByteArray name = f.columnName().toLatin1();
        dictionary.addEntry(new DcmDictEntry(key.getGroup(), key.getElement(), DcmVR(vr), name.constData(), 1,
                                             vr == EVR_LT ? 1 : DcmVariableVM, nullptr, OFTrue, nullptr));
    }
    dcmDataDict.wrunlock();
}

TextEncoding convertCharacterSet(DcmDataset& dataset, QString* charsetOut) {
    OFString raw;
    if (dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, raw).bad() || raw.empty())
        return TextEncoding::Default;
    const QString charset = qs(raw).trimmed();
    if (charsetOut) *charsetOut = charset;
    // DCMTK converts without ISO 2022 code extensions here, so a single-byte set given in its
    // ISO 2022 form is read as the plain one.
    if (charset == QLatin1String("ISO 2022 IR 6")) return TextEncoding::Default;
    if (charset == QLatin1String("ISO 2022 IR 100"))
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    return dataset.convertToUTF8().good() ? TextEncoding::Utf8 : TextEncoding::Unreadable;
}

bool readableText(const QByteArray& bytes, TextEncoding encoding, QString& out) {
    switch (encoding) {
    case TextEncoding::Utf8:
        out = QString::fromUtf8(bytes).trimmed();
        return true;
    case TextEncoding::Default:
        out = decodeText(bytes).trimmed();
        return true;
    case TextEncoding::Unreadable:
        break;
    }
    // ASCII reads the same in every character set a modality may name; anything else needs the set.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80 || c == 0x1B) return false;
    out = QString::fromLatin1(bytes).trimmed();
    return true;
}

bool readCharacterSet(DcmDataset& identifier) {
    QString charset;
    const TextEncoding encoding = convertCharacterSet(identifier, &charset);
    // A query whose values hold only ASCII needs no conversion, whatever set it names.
    if (encoding == TextEncoding::Unreadable && needsCharacterSet(identifier))
        throw BadIdentifier(QStringLiteral("character set \"%1\" not supported").arg(charset));
    return encoding == TextEncoding::Utf8;
}

WorklistQuery queryOf(DcmDataset& identifier, bool utf8) {
    WorklistQuery q;
    for (unsigned long i = 0; i < identifier.card(); ++i) {
        DcmElement* el = identifier.getElement(i);
        const DcmTagKey key = el->getTag();
        if (key.getElement() == 0x0000 || key == DCM_SpecificCharacterSet) continue; // group lengths
        if (leftOutAsPrivate(el, QString(), q)) continue;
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
                const QString path = tagText(key) + QLatin1String("[0].");
                if (leftOutAsPrivate(inner, path, q)) continue;
                // A nested sequence is returned with the keys its item asks for; its values are
                // not matched.
                QueryKey k = keyOf(inner, utf8);
                if (inner->ident() == EVR_SQ) {
                    checkSequence(inner);
                    auto* nested = static_cast<DcmSequenceOfItems*>(inner);
                    k.nestedValue = holdsValue(*nested);
                    DcmItem* nestedItem = nested->card() > 0 ? nested->getItem(0) : nullptr;
                    for (unsigned long n = 0; nestedItem && n < nestedItem->card(); ++n) {
                        DcmElement* deeper = nestedItem->getElement(n);
                        if (deeper->getTag().getElement() == 0x0000 ||
                            leftOutAsPrivate(deeper, path + tagText(inner->getTag()) + QLatin1String("[0]."),
                                             q))
                            continue;
                        k.itemKeys << keyOf(deeper, utf8);
                    }
                }
                s.keys << k;
            }
        }
        q.sequences << s;
    }
    return q;
}

Response responseOf(const WorklistSql& sql, const QStringList& row, bool latin1) {
    Response out;
    out.widened = latin1 && !fitsLatin1(sql, row);
    if (out.widened) latin1 = false;
    out.dataset = std::make_unique<DcmDataset>();
    DcmDataset& ds = *out.dataset;
    ds.putAndInsertString(DCM_SpecificCharacterSet, latin1 ? "ISO_IR 100" : "ISO_IR 192");
    for (const ReturnKey& k : sql.keys)
        putKey(ds, k, row, latin1);
    // Each row is one scheduled step, and the Scheduled Procedure Step Sequence is Type 1 in the
    // worklist's return keys (PS3.4 K.6.1.2.2): it carries the step's item however few of the keys
    // asked for the entry has a value of (only the step's status, a code the table does not hold),
    // or the modality would lose the whole step.
    for (const ReturnSequence& s : sql.sequences)
        putSequence(ds, s.group, s.element, s.keys, row, latin1,
                    s.group == kStepSequence.getGroup() && s.element == kStepSequence.getElement());
    return out;
}

bool answerCutOff(const OFCondition& incoming) {
    return incoming.bad() && incoming != DIMSE_NODATAAVAILABLE &&
           incoming.code() != DIMSEC_UNEXPECTEDREQUEST &&
           incoming.code() != DIMSEC_INVALIDPRESENTATIONCONTEXTID;
}

quint16 pendingStatus(const WorklistSql& sql) {
    return sql.unsupportedKeys.isEmpty() ? STATUS_FIND_Pending_MatchesAreContinuing
                                         : STATUS_FIND_Pending_WarningUnsupportedOptionalKeys;
}

std::unique_ptr<DcmDataset> errorDetail(const QString& comment) {
    auto ds = std::make_unique<DcmDataset>();
    // Error Comment is LO: one value of at most 64 characters, so no "\" (a list of character sets).
    QString text = comment;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    ds->putAndInsertString(DCM_ErrorComment, text.left(64).toLatin1().constData());
    return ds;
}

} // namespace orv
