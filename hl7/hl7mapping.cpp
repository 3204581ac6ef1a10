#include "hl7/hl7mapping.h"

#include "common/inifile.h"
#include "common/text.h"
#include "hl7/hl7.h"

#include <QRegularExpression>

namespace orv {
namespace {

// One reference of an entry, taken apart.
struct Reference {
    QString text;
    QString segment;
    int field = 0;
    bool hasComponent = false;
    int component = 0;
    bool date = false; // the "DATE" and "TIME" modifiers, anywhere in the text
    bool time = false;
};

Reference parsed(const QString& text) {
    ReferenceValue(text, QString()); // throws for a malformed reference, as the conversion always did
    Reference r;
    r.text = text;
    r.segment = text.left(3);
    const QString rest = text.mid(4);
    r.field = FieldNumberOf(rest).toInt();
    const QString component = ComponentNumberOf(rest);
    r.hasComponent = !component.isEmpty();
    r.component = component.toInt();
    r.date = text.contains(u"DATE");
    r.time = text.contains(u"TIME");
    return r;
}

bool wellFormed(const QString& piece) {
    if (piece == QLatin1String(kGeneratedReference)) return true;
    if (piece.size() < 5 || piece[3] != u'.') return false;
    try {
        parsed(piece);
        return true;
    } catch (const Hl7ReferenceError&) {
        return false;
    }
}

// The repetition of a field a reference reads: the patient's identifier and name by their rules
// (hl7/patientidentity.h), any other field's first.
QString repetitionOf(const Reference& r, const QString& field, const ValueContext& context) {
    if (r.segment == u"MSH" && r.field <= 1) return field; // the separators themselves
    if (r.segment != u"PID" || (r.field != 3 && r.field != 5)) return field.section(u'~', 0, 0);
    const QStringList repetitions = field.split(u'~');
    if (r.field == 3) {
        const int i = patientIdRepetition(repetitions, context.patientIds);
        return i < 0 ? QString() : repetitions[i];
    }
    const int i = patientNameRepetition(repetitions);
    return repetitions[i < 0 ? 0 : i]; // none: the first, which may be HL7's null ""
}

// The text a reference names as sent: its repetition, then its component; escapes are still in it.
QString fieldText(const Reference& r, const QString& message, const ValueContext& context) {
    const QStringList fields = SegmentFields(r.segment, message);
    QString v = repetitionOf(r, r.field < fields.size() ? fields[r.field] : QString(), context);
    if (r.hasComponent) v = ComponentOf(v, r.component);
    return trimControls(v);
}

// Where a reference points, as an ERR segment names it: its segment's sequence in the message of
// `order`, its field and component.
ErrorLocation locationOf(const QString& reference, const OrderGroup& order) {
    if (reference.size() < 5 || reference == QLatin1String(kGeneratedReference)) return {};
    const QString segment = reference.left(3);
    const QString rest = reference.mid(4);
    return {segment.toLatin1(), order.sequenceOf(segment), FieldNumberOf(rest).toInt(),
            ComponentNumberOf(rest).toInt()};
}

// Changes made to a value for its attribute, told once per kind.
class Changes {
public:
    void add(const QString& what) {
        if (!list_.contains(what)) list_.append(what);
    }
    QString note(const DicomAttribute& a) const {
        return list_.isEmpty() ? QString()
                               : a.label() + QStringLiteral(": ") + list_.join(QStringLiteral("; "));
    }

private:
    QStringList list_;
};

QString replaced(QChar from, const QString& to) {
    const QString shown =
        from.unicode() < 0x20 || from.unicode() == 0x7f
            ? QStringLiteral("control character 0x%1").arg(from.unicode(), 2, 16, QLatin1Char('0'))
            : QStringLiteral("\"%1\"").arg(from);
    return shown + QStringLiteral(" replaced by \"") + to + u'"';
}

bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// The characters a value of `vr` cannot hold, replaced (PS3.5 6.1 and 6.2): control characters,
// the backslash that separates values, and for CS and AE what their repertoire lacks. `pnComponent`:
// a component of a person name, which also cannot hold the delimiters "^" and "=".
QString fitCharacters(const QString& value, const QString& vr, Changes& changes, bool pnComponent = false) {
    const bool backslashHeld = vr == u"LT" || vr == u"ST" || vr == u"UT";
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        if (vr == u"CS" && c >= u'a' && c <= u'z') {
            changes.add(QStringLiteral("small letters made capitals"));
            out += c.toUpper();
            continue;
        }
        const bool csHolds = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'_';
        QString to(c);
        if (isControl(c))
            to = QStringLiteral(" ");
        else if (c == u'\\' && !backslashHeld)
            to = QStringLiteral("/");
        else if (pnComponent && (c == u'^' || c == u'='))
            to = QStringLiteral(" ");
        else if ((vr == u"CS" && !csHolds) || (vr == u"AE" && c.unicode() > 0x7e))
            to = QStringLiteral("_");
        if (to != QString(c)) changes.add(replaced(c, to));
        out += to;
    }
    return out;
}

QString personName(const QString& raw, const Reference& r, const ValueContext& context, Changes& changes) {
    QStringList parts =
        r.hasComponent ? QStringList{raw} : personNameComponents(raw, nameTypeOf(r.segment, r.field));
    for (QString& p : parts)
        p = fitCharacters(decodeHl7Escapes(p, context.charset), QStringLiteral("PN"), changes, true)
                .trimmed();
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts.join(u'^');
}

bool isUid(const QString& value) {
    static const QRegularExpression kUid(QStringLiteral(R"(^[0-9]+(\.[0-9]+)*$)"));
    return kUid.match(value).hasMatch();
}

} // namespace

Hl7Mapping readHl7Mapping(const QString& mappingFile) {
    Hl7Mapping mapping;
    for (const auto& [key, reference] : IniFile(mappingFile).readSectionValues(QStringLiteral("HL7"))) {
        bool listed = false;
        for (const auto& kv : mapping)
            listed = listed || kv.first.compare(key, Qt::CaseInsensitive) == 0;
        if (!listed) mapping.append({key, reference});
    }
    return mapping;
}

QStringList referenceListOf(const QString& entry) {
    const QStringList pieces = entry.split(kReferenceListSeparator);
    if (pieces.size() > 1 && std::all_of(pieces.begin(), pieces.end(), wellFormed)) return pieces;
    if (entry != QLatin1String(kGeneratedReference)) parsed(entry); // throws for a malformed one
    return {entry};
}

MappedValue mappedValue(const QString& key, const QString& references, const QString& message,
                        const ValueContext& context) {
    MappedValue out;
    const DicomAttribute a = dicomAttributeOf(key);
    Reference r;
    QString raw;
    for (const QString& piece : referenceListOf(references)) {
        if (piece == QLatin1String(kGeneratedReference)) {
            out.present = out.generated = true;
            return out;
        }
        r = parsed(piece);
        raw = fieldText(r, message, context);
        if (out.source.isEmpty() || !raw.isEmpty()) out.source = piece;
        if (!raw.isEmpty()) break;
    }
    if (raw.isEmpty()) return out;
    out.present = true;
    if (raw == u"\"\"") return out; // the HL7 null: the value is deleted

    Changes changes;
    QString value;
    const bool dateTarget = a.vr == u"DA" || a.vr == u"TM";
    if (r.date || r.time || dateTarget) {
        // A time stamp is its first component (TS: time ^ degree of precision), and inside a
        // component (ORC-7.4, the start of a TQ) its first subcomponent.
        const QString stamp = decodeHl7Escapes(
            (r.hasComponent ? raw : ComponentOf(raw, 1)).section(u'&', 0, 0), context.charset);
        const bool wantTime = r.time || (!r.date && a.vr == u"TM");
        if (const std::optional<DicomDateTime> dt = dicomDateTimeOf(stamp, context.site)) {
            value = wantTime ? dt->time : dt->date;
            if (!wantTime && value.isEmpty()) changes.add(QStringLiteral("a date without day left empty"));
        } else if (dateTarget) {
            changes.add(QStringLiteral("not an HL7 date and time, left empty"));
        } else {
            value = fitCharacters(decodeHl7Escapes(ReferenceValue(r.text, message), context.charset), a.vr,
                                  changes);
        }
    } else if (a.tag == 0x00401003) { // Requested Procedure Priority
        value = dicomPriority(decodeHl7Escapes(r.hasComponent ? raw : ComponentOf(raw, 1), context.charset));
    } else if (a.tag == kPatientSexTag) {
        // A coded sex (CWE, HL7 2.7 on) is its first component.
        const QString code =
            decodeHl7Escapes(r.hasComponent ? raw : ComponentOf(raw, 1), context.charset).trimmed();
        const QString capitals = asciiUpper(code);
        if (capitals != code) changes.add(QStringLiteral("small letters made capitals"));
        bool unknown = false;
        value = dicomPatientSex(capitals, &unknown);
        if (unknown)
            changes.add(QStringLiteral("\"%1\" is none of HL7's F, M, O, U, A and N, left empty")
                            .arg(code));
    } else if (a.vr == u"PN") {
        value = personName(raw, r, context, changes);
    } else {
        value = fitCharacters(decodeHl7Escapes(raw, context.charset), a.vr, changes);
    }
    value = trimControls(value);

    if (a.vr == u"UI" && !value.isEmpty() && !isUid(value)) {
        out.refusal = a.label() + QStringLiteral(" is no UID (digits and dots only)");
        return out;
    }
    if (a.maxLength > 0 && value.size() > a.maxLength) {
        if (a.overflow == Overflow::Refuse) {
            out.refusal = QStringLiteral("%1 is %2 characters long, at most %3 fit")
                              .arg(a.label())
                              .arg(value.size())
                              .arg(a.maxLength);
            return out;
        }
        changes.add(QStringLiteral("shortened from %1 to %2 characters").arg(value.size()).arg(a.maxLength));
        value = value.left(a.maxLength);
        // A name never ends in an empty component; no value in blanks.
        while (value.endsWith(u'^') || value.endsWith(u' '))
            value.chop(1);
    }
    out.value = value;
    out.note = changes.note(a);
    return out;
}

bool accessionFromMessage(const Hl7Mapping& mapping) {
    bool fromMessage = false;
    for (const auto& [tag, reference] : mapping)
        if (tag == QLatin1String("00080050"))
            fromMessage = referenceListOf(reference).constFirst() != QLatin1String(kGeneratedReference);
    return fromMessage;
}

MessageRefusal identifierRefusal(const QString& messageText, const Hl7Mapping& mapping,
                                 const ValueContext& given) {
    ValueContext context = given;
    context.charset = messageCharset(messageText);
    try {
        // Each order as the conversion reads it: a value of any of them that does not fit sets the
        // whole message aside.
        const QList<OrderGroup> orders = orderGroups(messageText);
        for (qsizetype i = 0; i < orders.size(); ++i)
            for (const auto& [key, references] : mapping) {
                const MappedValue v = mappedValue(key, references, orders[i].text, context);
                if (v.refusal.isEmpty()) continue;
                const QString reason =
                    orders.size() == 1
                        ? v.refusal
                        : QStringLiteral("%1 (order %2 of %3)").arg(v.refusal).arg(i + 1).arg(orders.size());
                return {reason, Hl7Error{kDataTypeError, locationOf(v.source, orders[i])}};
            }
    } catch (const Hl7ReferenceError&) {
        // The conversion sets the message aside with the reference's fault.
    }
    return {};
}

MessageRefusal patientIdRefusal(const QString& messageText, const Hl7Mapping& mapping,
                                const ValueContext& context) {
    try {
        for (const auto& [key, references] : mapping) {
            if (key != QLatin1String("00100020")) continue;
            const QStringList list = referenceListOf(references);
            if (list.constFirst() == QLatin1String(kGeneratedReference)) return {};
            const MappedValue v = mappedValue(key, references, messageText, context);
            if (!v.value.isEmpty()) return {};
            const QString first = list.constFirst();
            return {QStringLiteral("No Patient ID in %1: no identifier %2")
                        .arg(first.left(3) + u'-' + FieldNumberOf(first.mid(4)), context.patientIds.text()),
                    Hl7Error{kRequiredFieldMissing, locationOf(first, OrderGroup{messageText, 1, 1})}};
        }
    } catch (const Hl7ReferenceError&) {
        // The conversion sets the message aside with the reference's fault.
    }
    return {};
}

} // namespace orv
