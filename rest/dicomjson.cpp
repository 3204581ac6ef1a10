/*
 * Converts between DICOM JSON datasets and worklist entries held as texts keyed by tag.
 * WorklistFields turns the rows of the worklist structure into the fields that may be used.
 * entryOfDataset parses a body and lets Reader walk it, checking place, VR and value of each
 * attribute and stopping at the first problem. datasetOfEntry goes the other way. Both share one
 * storage form: several values are joined by backslashes, and name groups by "=". Dictionary
 * lookups hold dcmtk's global read lock and copy what they need before releasing it.
 */
#include "rest/dicomjson.h"

#include "dicom/dicomattributes.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcdict.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace orv {

namespace {

// Both halves are padded to four hex digits, so 0x0010 and 0x0020 give "00100020". Letters come
// out in lower case; callers that build JSON keys turn them into upper case.
QString tagKey(quint16 group, quint16 element) {
    return QStringLiteral("%1%2").arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0'));
}

// Used for tags without a dictionary VR. A type other than these three counts as LO, so an unknown
// type is still read as text.
QString vrOfDicomType(const QString& dicomType) {
    const QString t = dicomType.trimmed().toUpper();
    if (t == QLatin1String("DT_DATE")) return QStringLiteral("DA");
    if (t == QLatin1String("DT_TIME")) return QStringLiteral("TM");
    if (t == QLatin1String("DT_UI")) return QStringLiteral("UI");
    return QStringLiteral("LO");
}

// Characters each value of a VR may hold at most (PS3.5 Table 6.2-1); PN per component group.
int maxLengthOf(const QString& vr) {
    // A VR that is not listed, such as UT, gives 0, which valueProblem takes as "no limit".
    static const QHash<QString, int> limits{
        {"AE", 16}, {"AS", 4},  {"CS", 16},     {"DA", 8},  {"DS", 16},   {"DT", 26},
        {"IS", 12}, {"LO", 64}, {"LT", 10240},  {"PN", 64}, {"SH", 16},   {"ST", 1024},
        {"TM", 14}, {"UI", 64},
    };
    return limits.value(vr, 0);
}

// Text VRs whose values may hold line breaks and backslashes (one value each, PS3.5 6.2).
bool isFreeText(const QString& vr) {
    return vr == QLatin1String("LT") || vr == QLatin1String("ST") || vr == QLatin1String("UT");
}

bool isNumberVr(const QString& vr) {
    return vr == QLatin1String("IS") || vr == QLatin1String("DS");
}

// The VRs a worklist field can take a value of from JSON strings (and numbers for IS, DS).
bool isStringVr(const QString& vr) {
    static const QSet<QString> vrs{"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                   "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
    return vrs.contains(vr);
}

bool matches(const char* pattern, const QString& value) {
    // match() searches anywhere in the text, so the patterns need their own ^ and $. A "$" would
    // also accept a line break at the very end, but valueProblem refuses control characters before
    // it uses a pattern. Without the Unicode option, \d stands for the digits 0 to 9 alone.
    const QRegularExpression re{QString::fromLatin1(pattern)};
    return re.match(value).hasMatch();
}

QString controlCharacterProblem(const QString& vr, const QString& value) {
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u != 0x7f) continue;
        // ESC introduces ISO 2022 character sets; line breaks, form feeds and tabs belong to free text.
        if (u == 0x1b) continue;
        if (isFreeText(vr) && (u == 0x0a || u == 0x0d || u == 0x0c || u == 0x09)) continue;
        return QStringLiteral("holds the control character 0x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return {};
}

// The value of one JSON value for a VR; false with `problem` when its JSON type is not the VR's.
bool textOfJson(const QString& vr, const QJsonValue& v, QString& out, QString& problem) {
    // null is a value without text and keeps its place in the list: the elements "A", null, "B"
    // are stored as A, two backslashes, B.
    if (v.isNull()) {
        out.clear();
        return true;
    }
    if (vr == QLatin1String("PN") && v.isObject()) {
        // Alphabetic, ideographic and phonetic groups, written "a=i=p" as a dataset holds them.
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (it.key() != QLatin1String("Alphabetic") && it.key() != QLatin1String("Ideographic") &&
                it.key() != QLatin1String("Phonetic")) {
                problem = QStringLiteral("a PN value has \"Alphabetic\", \"Ideographic\" and \"Phonetic\", not \"%1\"")
                              .arg(it.key());
                return false;
            }
        // Empty groups at the end are dropped, those in the middle stay to keep the positions.
        // Alphabetic "A" with Phonetic "P" gives "A==P"; Alphabetic "A" alone gives "A". A group
        // that is no string counts as empty.
        QStringList groups{o.value(QLatin1String("Alphabetic")).toString(),
                           o.value(QLatin1String("Ideographic")).toString(),
                           o.value(QLatin1String("Phonetic")).toString()};
        while (!groups.isEmpty() && groups.last().isEmpty())
            groups.removeLast();
        out = groups.join(QLatin1Char('='));
        return true;
    }
    if (v.isString()) {
        out = v.toString();
        return true;
    }
    if (v.isDouble() && isNumberVr(vr)) {
        const double d = v.toDouble();
        // A whole number for IS is written without point or exponent, so 1e3 becomes "1000". For
        // IS, 2.5 stays "2.5" here and is refused later by the integer pattern in valueProblem. DS
        // keeps up to 16 significant digits.
        out = vr == QLatin1String("IS") && d == double(qint64(d)) ? QString::number(qint64(d))
                                                                   : QString::number(d, 'g', 16);
        return true;
    }
    problem = vr == QLatin1String("PN") ? QStringLiteral("a PN value is an object with \"Alphabetic\"")
                                        : QStringLiteral("a value of VR %1 is a string").arg(vr);
    return false;
}

// Walks one dataset and keeps what the two levels share. The references belong to entryOfDataset;
// `seen` spans the top level and the step. Each method returns false after filling `problem`, and
// callers pass that on at once, so the first problem found is the one reported.
struct Reader {
    const WorklistFields& fields;
    QHash<QString, QString>& values;
    QString& givenId;
    AttributeProblem& problem;
    QSet<QString> seen;

    bool fail(const QString& attribute, const QString& reason) {
        problem = {attribute, reason};
        return false;
    }

    // Runs once for the top level and, through readStep, once more for the item of the step
    // sequence. `inStep` says which of the two it is, and a step inside the step is refused, so
    // the recursion goes no deeper.
    bool readLevel(const QJsonObject& level, bool inStep) {
        QString creator;
        QJsonValue idValue;
        for (auto it = level.begin(); it != level.end(); ++it) {
            quint16 g = 0, e = 0;
            if (!attributeTag(it.key(), g, e))
                return fail(it.key(), QStringLiteral("neither a DICOM tag nor a keyword of the data dictionary"));
            const QString name = attributeName(g, e);
            if (!it.value().isObject())
                return fail(name, QStringLiteral("an attribute is a JSON object with \"vr\" and \"Value\""));
            const QJsonObject attribute = it.value().toObject();
            // The identifier is only collected here, not stored as a field. A "Value" that is
            // missing or empty leaves an empty text. Within the step these tags get no special
            // treatment and take the path of ordinary attributes.
            if (g == kIdGroup && !inStep && (e == kIdCreatorElement || e == kIdElement)) {
                // The entry's own WLID attribute, as GET gives it: the API names entries by their path.
                (e == kIdCreatorElement ? creator : givenId) =
                    attribute.value(QLatin1String("Value")).toArray().first().toString();
                continue;
            }
            if (g == 0x0008 && e == 0x0005 && !inStep) continue; // JSON text is Unicode whatever it names
            if (g == kStepGroup && e == kStepElement) {
                if (inStep) return fail(name, QStringLiteral("a step holds no step of its own"));
                if (!readStep(name, attribute)) return false;
                continue;
            }
            const ApiField* field = fields.find(g, e);
            if (!field) {
                // An even group that the dictionary does not know is reported as no attribute at
                // all. A private tag, whose group is odd, or a known attribute without a column
                // gets the other message.
                if (dictionaryKeyword(g, e).isEmpty() && (g & 1) == 0)
                    return fail(name, QStringLiteral("not an attribute of the data dictionary"));
                return fail(name, QStringLiteral("not a field of this worklist"));
            }
            if (field->inStep != inStep)
                return fail(name, field->inStep
                                      ? QStringLiteral("belongs in the item of ScheduledProcedureStepSequence "
                                                       "(00400100)")
                                      : QStringLiteral("belongs at the top level of the dataset, not in the "
                                                       "step"));
            // The keys of a JSON object differ, but two of them can name the same attribute:
            // "00100010" and "PatientName" lead to the same field key.
            if (seen.contains(field->key)) return fail(name, QStringLiteral("given twice"));
            seen.insert(field->key);
            QString value;
            if (!readValue(name, *field, attribute, value)) return false;
            values.insert(field->key, value);
        }
        // Checked after the loop because the creator and the identifier are separate attributes,
        // and both must have been read. Without an identifier the creator does not matter.
        if (!inStep && !givenId.isEmpty() && creator != QLatin1String(kIdCreator))
            return fail(attributeName(kIdGroup, kIdElement),
                        QStringLiteral("a private attribute of another creator than \"%1\"").arg(QLatin1String(kIdCreator)));
        return true;
    }

    bool readStep(const QString& name, const QJsonObject& attribute) {
        const QString vr = attribute.value(QLatin1String("vr")).toString();
        if (vr != QLatin1String("SQ")) return fail(name, QStringLiteral("its VR is SQ, not \"%1\"").arg(vr));
        const QJsonValue value = attribute.value(QLatin1String("Value"));
        // A sequence without "Value", with null or with an empty array is accepted and sets
        // nothing; entryOfDataset then gives the step's fields empty texts.
        if (value.isUndefined() || value.isNull()) return true;
        if (!value.isArray()) return fail(name, QStringLiteral("\"Value\" of a sequence is an array of items"));
        const QJsonArray items = value.toArray();
        if (items.size() > 1)
            return fail(name, QStringLiteral("an entry holds one scheduled procedure step, this sequence holds "
                                             "%1: post one entry for each step")
                                  .arg(items.size()));
        if (items.isEmpty()) return true;
        if (!items.first().isObject()) return fail(name, QStringLiteral("an item of a sequence is a JSON object"));
        return readLevel(items.first().toObject(), true);
    }

    // Turns "Value" into the one text stored for the field. A missing or null "Value" gives an
    // empty text and success, so an attribute can be sent with its "vr" alone.
    bool readValue(const QString& name, const ApiField& field, const QJsonObject& attribute, QString& out) {
        const QJsonValue vrValue = attribute.value(QLatin1String("vr"));
        if (!vrValue.isString()) return fail(name, QStringLiteral("has no \"vr\""));
        const QString vr = vrValue.toString();
        // Compared exactly, so "pn" is not taken for "PN". After this line `vr` is the VR of the
        // field, and the next check is about what the field can hold.
        if (vr != field.vr) return fail(name, QStringLiteral("its VR is %1, not \"%2\"").arg(field.vr, vr));
        if (!isStringVr(vr)) return fail(name, QStringLiteral("VR %1 is not held by a worklist field").arg(vr));
        for (const char* binary : {"InlineBinary", "BulkDataURI"})
            if (attribute.contains(QLatin1String(binary)))
                return fail(name, QStringLiteral("\"%1\" is not taken; give \"Value\"").arg(QLatin1String(binary)));
        const QJsonValue value = attribute.value(QLatin1String("Value"));
        if (value.isUndefined() || value.isNull()) {
            out.clear();
            return true;
        }
        if (!value.isArray()) return fail(name, QStringLiteral("\"Value\" is an array"));
        const QJsonArray array = value.toArray();
        if (isFreeText(vr) && array.size() > 1)
            return fail(name, QStringLiteral("VR %1 holds one value, not %2").arg(vr).arg(array.size()));
        QStringList parts;
        for (const QJsonValue& v : array) {
            QString text, why;
            if (!textOfJson(vr, v, text, why)) return fail(name, why);
            // Spaces around a value are padding in most text VRs and would make a code or date
            // fail its pattern; in free text they are kept.
            if (!isFreeText(vr)) text = text.trimmed();
            // The stored text uses the backslash between values. One inside a value would make
            // datasetOfEntry split "A\B" into two values when it is read back.
            if (!isFreeText(vr) && text.contains(QLatin1Char('\\')))
                return fail(name, QStringLiteral("a value holds a backslash, the separator of values; give each "
                                                 "value as an element of \"Value\""));
            if (const QString why2 = valueProblem(vr, text); !why2.isEmpty()) return fail(name, why2);
            parts << text;
        }
        out = parts.join(QLatin1Char('\\'));
        if ((quint32(field.group) << 16 | field.element) == kPatientSexTag && !isDicomPatientSex(out))
            return fail(name, QStringLiteral("\"%1\" is no sex: %2, or no value")
                                  .arg(out, QLatin1String(kPatientSexTerms)));
        // The length of the field counts the joined text with its separators. With a length of 10,
        // "ABCDEF" and "GHIJ" pass one by one but make 6 + 1 + 4 = 11 characters together and are
        // refused.
        if (field.length > 0 && out.size() > field.length)
            return fail(name, QStringLiteral("%1 characters, more than the %2 of the worklist field %3")
                                  .arg(out.size())
                                  .arg(field.length)
                                  .arg(field.description));
        return true;
    }
};

} // namespace

WorklistFields::WorklistFields(const QList<StructureRow>& structure) {
    // The identifier column goes into the definition but not into fields_, so find() does not
    // return it for this row and a dataset cannot set it like an ordinary field.
    definition_.fields.append({QStringLiteral("00202222"), QStringLiteral("WLID"), 32, QStringLiteral("SQL_C_CHAR"),
                               QStringLiteral("DT_STR"), QStringLiteral("---")});
    // True for the rows between the start of the step sequence and the next end row. Those marker
    // rows are added to the definition but skip the rest of the loop, so they never become fields.
    bool inStep = false;
    for (const StructureRow& row : structure) {
        definition_.fields.append(row);
        const QString type = row.DicomType.trimmed().toUpper();
        if (type == QLatin1String("DT_STARTSEQUENCE")) {
            inStep = row.group() == kStepGroup && row.element() == kStepElement;
            continue;
        }
        if (type == QLatin1String("DT_ENDSEQUENCE")) {
            inStep = false;
            continue;
        }
        if (!row.definesColumn()) continue;
        ApiField f;
        f.group = row.group();
        f.element = row.element();
        f.keyword = dictionaryKeyword(f.group, f.element);
        if (f.keyword.isEmpty()) f.keyword = row.Description.trimmed();
        // The VR of the dictionary goes before the type in the row. readValue demands this VR from
        // clients and datasetOfEntry reports it, so both directions agree.
        f.vr = dictionaryVr(f.group, f.element);
        if (f.vr.isEmpty()) f.vr = vrOfDicomType(row.DicomType);
        f.key = row.DicomTag.toLower();
        f.description = row.Description.trimmed();
        f.column = row.columnName();
        f.length = row.length;
        f.inStep = inStep;
        fields_.append(f);
    }
}

// The pointer leads into fields_ and is good only as long as this object lives and its list stays
// unchanged. nullptr means the tag has no field here.
const ApiField* WorklistFields::find(quint16 group, quint16 element) const {
    for (const ApiField& f : fields_)
        if (f.group == group && f.element == element) return &f;
    return nullptr;
}

bool attributeTag(const QString& text, quint16& group, quint16& element) {
    // Takes "00100010", "0010,0010" and "(0010,0010)", with hex digits in either case. Text of
    // another form is looked up as a keyword below.
    static const QRegularExpression tagForm(
        QStringLiteral(R"(^\(?([0-9A-Fa-f]{4}),?([0-9A-Fa-f]{4})\)?$)"));
    const QString t = text.trimmed();
    if (const auto m = tagForm.match(t); m.hasMatch()) {
        group = quint16(m.captured(1).toUShort(nullptr, 16));
        element = quint16(m.captured(2).toUShort(nullptr, 16));
        return true;
    }
    if (t.isEmpty() || t.size() > 64) return false;
    const DcmDataDictionary& dict = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dict.findEntry(t.toLatin1().constData());
    // A repeating entry covers a range of tags and a private one depends on its creator, so
    // neither name leads to one definite tag.
    const bool found = entry && !entry->isRepeating() && entry->getPrivateCreator() == nullptr;
    // The entry belongs to the dictionary, so its numbers are copied before the lock is released.
    // When nothing is found, `group` and `element` keep the values they came with.
    if (found) {
        group = entry->getGroup();
        element = entry->getElement();
    }
    dcmDataDict.rdunlock();
    return found;
}

namespace {

// The keyword and the VR the dictionary gives a tag; empty for a tag it does not know, and for the
// repeating entries (private creators, overlay and curve groups) that name no one attribute.
std::pair<QString, QString> dictionaryEntry(quint16 group, quint16 element) {
    const DcmDataDictionary& dict = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dict.findEntry(DcmTagKey(group, element), nullptr);
    std::pair<QString, QString> out;
    // Both names are copied into QStrings while the lock is held; the entry must not be used after
    // rdunlock.
    if (entry && !entry->isRepeating())
        out = {QString::fromLatin1(entry->getTagName()), QString::fromLatin1(entry->getVR().getValidVRName())};
    dcmDataDict.rdunlock();
    return out;
}

} // namespace

QString dictionaryKeyword(quint16 group, quint16 element) {
    return dictionaryEntry(group, element).first;
}

QString dictionaryVr(quint16 group, quint16 element) {
    return dictionaryEntry(group, element).second;
}

// Gives "PatientName (00100010)" for a tag the dictionary knows and the bare tag for others, so a
// message names the attribute whichever way the client wrote it.
QString attributeName(quint16 group, quint16 element) {
    const QString tag = tagKey(group, element).toUpper();
    const QString keyword = dictionaryKeyword(group, element);
    return keyword.isEmpty() ? tag : keyword + QStringLiteral(" (") + tag + QLatin1Char(')');
}

// Returns the reason a value is not acceptable, or an empty text when it is. It looks at a single
// value, so a joined text has to be split first. A `length` above 0 replaces the usual limit of
// the VR, except for PN, whose groups are always measured against 64.
QString valueProblem(const QString& vr, const QString& value, int length) {
    if (const QString why = controlCharacterProblem(vr, value); !why.isEmpty()) return why;
    if (value.isEmpty()) return {};
    if (vr == QLatin1String("PN")) {
        const QStringList groups = value.split(QLatin1Char('='));
        if (groups.size() > 3) return QStringLiteral("a person name has at most three component groups");
        for (const QString& g : groups) {
            // Components are separated by "^", so four of them make five components and a fifth
            // one is too many. The count is taken in each group separately.
            if (g.count(QLatin1Char('^')) > 4) return QStringLiteral("a person name has at most five components");
            if (g.size() > 64) return QStringLiteral("a component group of %1 characters, more than 64").arg(g.size());
        }
    } else if (const int limit = length > 0 ? length : maxLengthOf(vr); limit > 0 && value.size() > limit) {
        return QStringLiteral("%1 characters, more than the %2 of VR %3").arg(value.size()).arg(limit).arg(vr);
    }
    if (vr == QLatin1String("DA")) {
        // The pattern alone would let 20230230 through; QDate refuses it because there is no 30
        // February.
        if (value.size() != 8 || !matches(R"(^\d{8}$)", value) ||
            !QDate::fromString(value, QStringLiteral("yyyyMMdd")).isValid())
            return QStringLiteral("\"%1\" is not a date YYYYMMDD").arg(value);
        return {};
    }
    // The forms of PS3.5 6.2 for the VRs with one.
    struct Form {
        const char* vr;
        const char* pattern;
        const char* what;
    };
    // A VR without a row here has no pattern and passes once its length is right. In the TM row
    // each part needs the one before it: "09" and "0930" match, "093" does not, and "2460" fails
    // because hours end at 23.
    static const Form forms[] = {
        {"TM", R"(^([01]\d|2[0-3])([0-5]\d([0-5]\d(\.\d{1,6})?)?)?$)", "a time HHMMSS.FFFFFF"},
        {"DT", R"(^\d{4}(\d{2}(\d{2}(\d{2}(\d{2}(\d{2}(\.\d{1,6})?)?)?)?)?)?([+-]\d{4})?$)",
         "a date and time YYYYMMDDHHMMSS.FFFFFF&ZZXX"},
        {"UI", R"(^(0|[1-9]\d*)(\.(0|[1-9]\d*))*$)", "a UID (digits and dots)"},
        {"CS", R"(^[A-Z0-9 _]*$)", "a code string (upper-case letters, digits, space, underscore)"},
        {"IS", R"(^[+-]?\d+$)", "an integer"},
        {"DS", R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)", "a decimal number"},
        {"AS", R"(^\d{3}[DWMY]$)", "an age such as 042Y"},
    };
    for (const Form& f : forms)
        if (vr == QLatin1String(f.vr) && !matches(f.pattern, value))
            return QStringLiteral("\"%1\" is not %2").arg(value, QLatin1String(f.what));
    return {};
}

bool entryOfDataset(const QByteArray& body, const WorklistFields& fields, QHash<QString, QString>& values,
                    QString& givenId, AttributeProblem& problem) {
    values.clear();
    givenId.clear();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        problem = {QStringLiteral("(body)"),
                   QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset)};
        return false;
    }
    if (!doc.isObject()) {
        problem = {QStringLiteral("(body)"), QStringLiteral("the body is one dataset, a JSON object")};
        return false;
    }
    // Values are read into a table of their own, so `values` stays empty when the reading fails
    // halfway.
    QHash<QString, QString> read;
    Reader reader{fields, read, givenId, problem, {}};
    if (!reader.readLevel(doc.object(), false)) {
        // Reader may have taken the identifier before it met the problem, so it is cleared again.
        givenId.clear();
        return false;
    }
    // Each field gets a key, with an empty text when the dataset did not give it. An attribute
    // left out therefore means the same as one sent without a value.
    for (const ApiField& f : fields.fields())
        values.insert(f.key, read.value(f.key));
    // The order loop's rule: an entry without a patient name is no entry.
    if (values.value(QStringLiteral("00100010")).isEmpty()) {
        problem = {attributeName(0x0010, 0x0010), QStringLiteral("an entry needs a patient name")};
        values.clear();
        return false;
    }
    return true;
}

// Builds the dataset of one stored entry in the form entryOfDataset reads. Step fields are
// gathered in `step` and placed in the sequence at the end, as its single item.
QJsonObject datasetOfEntry(const WorklistFields& fields, const QString& wlid, const QHash<QString, QString>& values) {
    QJsonObject top, step;
    bool hasStep = false;
    for (const ApiField& f : fields.fields()) {
        const QString stored = values.value(f.key);
        // A field without text still appears, with its "vr" and no "Value"; readValue takes that
        // form back as an empty text.
        QJsonObject attribute{{QStringLiteral("vr"), f.vr}};
        if (!stored.isEmpty()) {
            QJsonArray array;
            // Undoes the join in readValue. In free text a backslash is an ordinary character, so
            // that text stays whole.
            const QStringList parts = isFreeText(f.vr) ? QStringList{stored} : stored.split(QLatin1Char('\\'));
            for (const QString& part : parts) {
                if (f.vr == QLatin1String("PN")) {
                    const QStringList groups = part.split(QLatin1Char('='));
                    QJsonObject name;
                    const char* names[] = {"Alphabetic", "Ideographic", "Phonetic"};
                    // The position decides the name: "A==P" gives Alphabetic "A" and Phonetic "P",
                    // and the empty group between them is left out. A value with no groups at all
                    // becomes an empty object, which textOfJson reads back as an empty text.
                    for (int i = 0; i < groups.size() && i < 3; ++i)
                        if (!groups[i].isEmpty()) name.insert(QLatin1String(names[i]), groups[i]);
                    array.append(name);
                } else if (isNumberVr(f.vr) && valueProblem(f.vr, part).isEmpty() && !part.isEmpty()) {
                    // Only a text that passes the check of its VR becomes a number: IS "12" gives
                    // 12, while a stored "12a" goes out as a string below instead of turning into
                    // 0. A DS text loses its spelling, so "1.50" gives 1.5.
                    array.append(f.vr == QLatin1String("IS") ? QJsonValue(part.toLongLong()) : QJsonValue(part.toDouble()));
                } else {
                    array.append(part);
                }
            }
            attribute.insert(QStringLiteral("Value"), array);
        }
        (f.inStep ? step : top).insert(tagKey(f.group, f.element).toUpper(), attribute);
        // Depends on the fields, not on their values: a worklist with step fields always gets the
        // sequence, even when all of them are empty.
        hasStep = hasStep || f.inStep;
    }
    if (hasStep)
        top.insert(tagKey(kStepGroup, kStepElement).toUpper(),
                   QJsonObject{{QStringLiteral("vr"), QStringLiteral("SQ")}, {QStringLiteral("Value"), QJsonArray{step}}});
    // The creator goes out together with the identifier. Reader refuses an identifier without this
    // creator, so a dataset sent back as it was received needs both.
    top.insert(tagKey(kIdGroup, kIdCreatorElement).toUpper(),
               QJsonObject{{QStringLiteral("vr"), QStringLiteral("LO")},
                           {QStringLiteral("Value"), QJsonArray{QLatin1String(kIdCreator)}}});
    top.insert(tagKey(kIdGroup, kIdElement).toUpper(),
               QJsonObject{{QStringLiteral("vr"), QStringLiteral("LO")}, {QStringLiteral("Value"), QJsonArray{wlid}}});
    return top;
}

} // namespace orv
