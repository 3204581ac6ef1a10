/*
 * Decides whether a typed text may be stored in a worklist field, and in what form. The field's
 * tag or type is first mapped to a value representation, which picks the hint, the form check and
 * the length limit. checkRecordValue trims and screens the text, hands dates, times and names to
 * their own checkers, tests the other forms itself and measures the length last, on the converted
 * value. A result with an empty problem is accepted; otherwise the message starts with the field's
 * name. No state is kept between calls apart from constant tables and patterns.
 */
#include "worklistdb/recordvalues.h"

#include "dicom/dicomattributes.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <optional>

namespace orv {

namespace {

// Tags are eight hexadecimal digits with no comma or brackets, the form RecordField::tag is
// compared with.
struct TagVr {
    const char* tag;
    const char* vr;
};

// The worklist attributes of PS3.4 K.6 (and the patient and visit attributes sites map) with their
// value representations from the data dictionary, PS3.6.
const TagVr kVrs[] = {
    {"00080050", "SH"}, {"00080060", "CS"}, {"00080080", "LO"}, {"00080090", "PN"}, {"00081030", "LO"},
    {"00100010", "PN"}, {"00100020", "LO"}, {"00100021", "LO"}, {"00100030", "DA"}, {"00100032", "TM"},
    {"00100040", "CS"}, {"00101000", "LO"}, {"00101001", "PN"}, {"00101010", "AS"}, {"00101020", "DS"},
    {"00101030", "DS"}, {"00101040", "LO"}, {"00102000", "LO"}, {"00102110", "LO"}, {"00102160", "SH"},
    {"00102180", "SH"}, {"001021b0", "LT"}, {"001021c0", "US"}, {"00104000", "LT"}, {"0020000d", "UI"},
    {"00321032", "PN"}, {"00321033", "LO"}, {"00321060", "LO"}, {"00380010", "LO"}, {"00380050", "LO"},
    {"00380300", "LO"}, {"00380500", "LO"}, {"00400001", "AE"}, {"00400002", "DA"}, {"00400003", "TM"},
    {"00400004", "DA"}, {"00400005", "TM"}, {"00400006", "PN"}, {"00400007", "LO"}, {"00400009", "SH"},
    {"00400010", "SH"}, {"00400011", "SH"}, {"00400012", "LO"}, {"00400020", "CS"}, {"00400400", "LT"},
    {"00401001", "SH"}, {"00401002", "LO"}, {"00401003", "SH"}, {"00401004", "LO"}, {"00401005", "LO"},
    {"00401400", "LT"}, {"00402016", "LO"}, {"00402017", "LO"}, {"00403001", "LO"},
};

bool isPatientSex(const RecordField& field) {
    return dicomAttributeOf(field.tag).tag == kPatientSexTag;
}

// The PN limit of 194 is three groups of 64 characters and the two "=" between them; the limit for
// each group is kept by checkName. A representation not listed gets 64.
int vrMaxLength(const QString& vr) {
    static const QHash<QString, int> lengths{{"AE", 16}, {"AS", 4},    {"CS", 16}, {"DA", 8},  {"DS", 16},
                                             {"IS", 12}, {"LO", 64},   {"LT", 10240}, {"SH", 16},
                                             {"TM", 16}, {"UI", 64},   {"US", 5},  {"PN", 64 * 3 + 2}};
    return lengths.value(vr, 64);
}

bool hasControl(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

QString named(const RecordField& field, const QString& text) {
    return field.name + QStringLiteral(": ") + text;
}

// The locale's short date form with the year written out: a two-digit year would be a guess.
QString fourDigitYearForm(const QLocale& locale) {
    // The test for "yyyy" comes first because replacing "yy" inside it would double it to eight
    // letters. A short form of dd.MM.yy becomes dd.MM.yyyy.
    QString form = locale.dateFormat(QLocale::ShortFormat);
    if (!form.contains(QLatin1String("yyyy"))) form.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return form;
}

std::optional<QDate> readDate(const QString& text, const QLocale& locale) {
    const QString local = fourDigitYearForm(locale);
    // The loose form drops the leading zeros: dd/MM/yyyy becomes d/M/yyyy, which lets 5/3/1970
    // through.
    QString loose = local;
    loose.replace(QLatin1String("dd"), QLatin1String("d")).replace(QLatin1String("MM"), QLatin1String("M"));
    // The first form that fits wins, and the fixed forms stand before the locale's. A dotted date
    // is therefore read day first under every locale: 03.04.1970 is 3 April.
    for (const QString& form : {QStringLiteral("yyyyMMdd"), QStringLiteral("yyyy-MM-dd"), QStringLiteral("dd.MM.yyyy"),
                                QStringLiteral("d.M.yyyy"), local, loose}) {
        const QDate date = QDate::fromString(text, form);
        // A year of fewer than four digits is read as a year of the first millennium: refused.
        if (date.isValid() && date.year() >= 1000) return date;
    }
    return std::nullopt;
}

CheckedValue checkDate(const RecordField& field, const QString& text, const QLocale& locale) {
    static const QRegularExpression eightDigits(QStringLiteral("^\\d{8}$"));
    // Eight digits are settled here and never tried against the locale's forms. 19700230 thus gets
    // the message about the calendar, not the one about how to type a date.
    if (eightDigits.match(text).hasMatch()) {
        if (QDate::fromString(text, QStringLiteral("yyyyMMdd")).isValid()) return {text, {}};
        return {text, named(field, QStringLiteral("\"%1\" is no date of the calendar (YYYYMMDD).").arg(text))};
    }
    // Other forms are stored converted: 15.03.1970 becomes 19700315.
    if (const auto date = readDate(text, locale)) return {date->toString(QStringLiteral("yyyyMMdd")), {}};
    const QDate example(1970, 3, 15);
    return {text, named(field, QStringLiteral("\"%1\" is not a date. Type it as YYYYMMDD (for example 19700315) "
                                              "or as %2, with the year in four digits.")
                                   .arg(text, example.toString(fourDigitYearForm(locale))))};
}

CheckedValue checkTime(const RecordField& field, const QString& text) {
    // Digits come in pairs, so 930 fits neither pattern and is refused, while 09, 0930 and
    // 093015.25 fit this one and are stored as typed.
    static const QRegularExpression dicom(QStringLiteral("^(\\d\\d)(\\d\\d)?(\\d\\d)?(\\.\\d{1,6})?$"));
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d\\d)(?::(\\d\\d))?$"));
    QRegularExpressionMatch m = dicom.match(text);
    QString stored = text;
    if (!m.hasMatch()) {
        m = clock.match(text);
        // Only the hour may be a single digit, so only it is padded: 9:30 gives 09 and 30, stored
        // as 0930, and 9:30:05 gives 093005.
        if (m.hasMatch())
            stored = m.captured(1).rightJustified(2, QLatin1Char('0')) + m.captured(2) + m.captured(3);
    }
    if (m.hasMatch()) {
        // Both patterns number hour, minute and second as groups 1, 2 and 3, so one range check
        // serves either match. Keep that numbering when changing a pattern.
        const int hour = m.captured(1).toInt();
        const int minute = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
        const int second = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
        // Second 60 is let through for a leap second; hour 24 is not.
        if (hour < 24 && minute < 60 && second <= 60) return {stored, {}};
    }
    return {text, named(field, QStringLiteral("\"%1\" is not a time. Type it as HHMM or HHMMSS (for example 0930 "
                                              "or 093015), or as 9:30.")
                                   .arg(text))};
}

// A refused name comes back as typed, an accepted one in its "^" form.
CheckedValue checkName(const RecordField& field, const QString& text) {
    QString name = text;
    // The form the grid shows: "COOK, MARY" is family name COOK, given name MARY.
    if (!name.contains(QLatin1Char('^')) && !name.contains(QLatin1Char('=')) && name.count(QLatin1Char(',')) == 1) {
        // For "COOK, MARY" the comma is at 4, and trimming both sides gives COOK^MARY. A name with
        // two commas is not converted, since it would be unclear which one ends the family name.
        const qsizetype comma = name.indexOf(QLatin1Char(','));
        name = name.left(comma).trimmed() + QLatin1Char('^') + name.mid(comma + 1).trimmed();
    }
    const QStringList groups = name.split(QLatin1Char('='));
    if (groups.size() > 3)
        return {text, named(field, QStringLiteral("a name has at most three forms separated by \"=\"."))};
    // The limits hold for each group alone. Four "^" separate five parts, so a fifth "^" is one
    // too many.
    for (const QString& group : groups) {
        if (group.count(QLatin1Char('^')) > 4)
            return {text, named(field, QStringLiteral("a name has at most five parts (Family^Given^Middle^Prefix^Suffix)."))};
        if (group.size() > 64)
            return {text, named(field, QStringLiteral("a name has at most 64 characters (%1 typed).").arg(group.size()))};
    }
    return {name, {}};
}

} // namespace

QString valueRepresentation(const RecordField& field) {
    // The table goes before the DicomType: a field tagged 00400002 is a date whatever type the
    // definition gives it. The type counts only for tags the table does not list.
    for (const TagVr& t : kVrs)
        if (field.tag.compare(QLatin1String(t.tag), Qt::CaseInsensitive) == 0) return QLatin1String(t.vr);
    if (field.dicomType == QLatin1String("DT_DATE")) return QStringLiteral("DA");
    if (field.dicomType == QLatin1String("DT_TIME")) return QStringLiteral("TM");
    if (field.dicomType == QLatin1String("DT_UI")) return QStringLiteral("UI");
    return QStringLiteral("LO");
}

QString valueHint(const RecordField& field) {
    const QString vr = valueRepresentation(field);
    if (vr == QLatin1String("DA")) return QStringLiteral("YYYYMMDD");
    if (vr == QLatin1String("TM")) return QStringLiteral("HHMM or HHMMSS");
    if (vr == QLatin1String("PN")) return QStringLiteral("Family^Given");
    if (vr == QLatin1String("UI")) return QStringLiteral("digits and dots");
    if (vr == QLatin1String("AS")) return QStringLiteral("nnnY (age in years; D, W, M for days, weeks, months)");
    // This field and Patient's Sex are told by tag, because their representation, CS, is shared
    // with fields that have no fixed example to show.
    if (field.tag.compare(QLatin1String("00080060"), Qt::CaseInsensitive) == 0) return QStringLiteral("CT, MR, US, CR, DX…");
    if (isPatientSex(field)) return QLatin1String(kPatientSexTerms);
    return {};
}

// The order matters: the form checks rely on trimmed, non-empty text, and the length check needs
// the value they produce.
CheckedValue checkRecordValue(const RecordField& field, const QString& typed, const QLocale& locale) {
    const QString vr = valueRepresentation(field);
    // Blanks around a value carry nothing in DICOM, and a pasted value often brings some.
    const QString text = vr == QLatin1String("LT") ? typed : typed.trimmed();
    // Returns the trimmed text, so a field typed with blanks alone is stored empty; an LT value of
    // blanks is not trimmed and does not end here.
    if (text.isEmpty()) return {text, {}};
    if (hasControl(text) && vr != QLatin1String("LT"))
        return {typed, named(field, QStringLiteral("the value holds a control character (a tab or a line break)."))};
    if (text.contains(QLatin1Char('\\')) && vr != QLatin1String("LT"))
        return {typed, named(field, QStringLiteral("a backslash would make two values of it; leave it out."))};
    // Starts out as accepted; a branch below replaces the value or sets the problem. AE, SH, LO
    // and LT have no branch and go straight to the length check.
    CheckedValue checked{text, {}};
    if (vr == QLatin1String("DA")) {
        checked = checkDate(field, text, locale);
    } else if (vr == QLatin1String("TM")) {
        checked = checkTime(field, text);
    } else if (vr == QLatin1String("PN")) {
        checked = checkName(field, text);
    } else if (vr == QLatin1String("CS")) {
        // Raised to capitals before the pattern and the sex terms are tested, so "ct" is stored as
        // CT.
        checked.value = text.toUpper();
        static const QRegularExpression cs(QStringLiteral("^[A-Z0-9 _]*$"));
        if (!cs.match(checked.value).hasMatch())
            checked.problem = named(field, QStringLiteral("\"%1\" may hold only capitals, digits, blanks and \"_\".").arg(text));
        else if (isPatientSex(field) && !isDicomPatientSex(checked.value))
            checked.problem = named(field, QStringLiteral("\"%1\" is no sex: type %2, or leave it empty.")
                                               .arg(text, QLatin1String(kPatientSexTerms)));
    } else if (vr == QLatin1String("UI")) {
        // Each dot must stand between digits: 1.2.840 passes, while 1..2 and 1.2. do not.
        static const QRegularExpression uid(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
        if (!uid.match(text).hasMatch())
            checked.problem = named(field, QStringLiteral("\"%1\" is not a UID (digits separated by dots).").arg(text));
    } else if (vr == QLatin1String("AS")) {
        static const QRegularExpression as(QStringLiteral("^\\d{3}[DWMY]$"));
        // 045y becomes 045Y, but 45y is refused because the pattern wants three digits.
        checked.value = text.toUpper();
        if (!as.match(checked.value).hasMatch())
            checked.problem = named(field, QStringLiteral("\"%1\" is not an age: three digits and D, W, M or Y (045Y).").arg(text));
    } else if (vr == QLatin1String("DS") || vr == QLatin1String("IS") || vr == QLatin1String("US")) {
        // Only the success flag is used; the number is stored as typed. The conversion follows the
        // C locale, so 1.5 is a number and 1,5 is not, whatever the operator's locale.
        bool number = false;
        if (vr == QLatin1String("DS"))
            text.toDouble(&number);
        else
            text.toLongLong(&number);
        if (!number) checked.problem = named(field, QStringLiteral("\"%1\" is not a number.").arg(text));
    }
    if (!checked.problem.isEmpty()) return checked;
    // Never cut when stored: the shorter of the field's length in dicom.sql and the representation's.
    int limit = vrMaxLength(vr);
    // An LO field of length 16 is held to 16, one of length 80 to 64. A length of 0 or less sets
    // no limit of its own.
    if (field.maxLength > 0) limit = std::min(limit, field.maxLength);
    // Measured after conversion: 15.03.1970 has ten characters as typed but counts as the eight of
    // 19700315.
    if (checked.value.size() > limit)
        checked.problem = named(field, QStringLiteral("at most %1 characters (%2 typed).").arg(limit).arg(checked.value.size()));
    return checked;
}

} // namespace orv
