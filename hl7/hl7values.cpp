#include "hl7/hl7values.h"

#include "common/text.h"
#include "dicom/dicomattributes.h"
#include "hl7/hl7.h"

#include <QDateTime>
#include <QRegularExpression>

namespace orv {
namespace {

constexpr QChar kEscape = u'\\';

bool isHexText(const QString& s) {
    if (s.isEmpty() || s.size() % 2 != 0) return false;
    for (QChar c : s)
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F')) return false;
    return true;
}

QString bytesIn(const QByteArray& bytes, Hl7Charset charset) {
    switch (charset) {
    case Hl7Charset::Latin1:
        return QString::fromLatin1(bytes);
    case Hl7Charset::Utf8:
        return QString::fromUtf8(bytes);
    case Hl7Charset::Unnamed:
        break;
    }
    return decodeText(bytes);
}

// What one escape sequence (the text between its two escape characters) stands for; nothing when
// it is none we know.
std::optional<QString> escapeMeaning(const QString& seq, Hl7Charset charset) {
    static const QStringList kDropped{QStringLiteral("H"),   QStringLiteral("N"),   QStringLiteral(".in"),
                                      QStringLiteral(".ti"), QStringLiteral(".sk"), QStringLiteral(".ce"),
                                      QStringLiteral(".fi"), QStringLiteral(".nf")};
    if (seq == u"F") return QStringLiteral("|");
    if (seq == u"S") return QStringLiteral("^");
    if (seq == u"T") return QStringLiteral("&");
    if (seq == u"R") return QStringLiteral("~");
    if (seq == u"E") return QStringLiteral("\\");
    if (seq == u".br" || seq.startsWith(u".sp")) return QStringLiteral(" ");
    // ".in +2", ".ti -1", ".sk 3" carry a number after the command.
    for (const QString& d : kDropped)
        if (seq == d || (d.startsWith(u'.') && seq.startsWith(d + u' '))) return QString();
    if (seq.startsWith(u'X') && isHexText(seq.mid(1)))
        return bytesIn(QByteArray::fromHex(seq.mid(1).toLatin1()), charset);
    if ((seq.startsWith(u'C') || seq.startsWith(u'M')) && isHexText(seq.mid(1))) return QString();
    if (seq.startsWith(u'Z') && seq.size() > 1) return QString();
    return std::nullopt;
}

} // namespace

Hl7Charset messageCharset(const QString& messageText) {
    constexpr int kMsh18 = 17; // MSH's field separator is not counted
    const QStringList header = SegmentFields(QStringLiteral("MSH"), messageText);
    if (header.size() <= kMsh18) return Hl7Charset::Unnamed;
    const QString name = header[kMsh18].section(u'~', 0, 0).trimmed();
    if (name == u"UNICODE UTF-8") return Hl7Charset::Utf8;
    if (name == u"8859/1") return Hl7Charset::Latin1;
    return Hl7Charset::Unnamed;
}

QString decodeHl7Escapes(const QString& text, Hl7Charset charset) {
    if (!text.contains(kEscape)) return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != kEscape) {
            out += text[i++];
            continue;
        }
        const qsizetype close = text.indexOf(kEscape, i + 1);
        if (close < 0) { // opens nothing: the rest stays as it stands
            out += text.mid(i);
            break;
        }
        const std::optional<QString> meaning = escapeMeaning(text.mid(i + 1, close - i - 1), charset);
        if (meaning) {
            out += *meaning;
            i = close + 1;
        } else { // not a sequence: the backslash is text, and what follows is read again
            out += text[i++];
        }
    }
    return out;
}

namespace {

// A time stamp taken apart: its moment (in its own zone when it names one, else in `site`) and how
// many of year, month, day, hour, minute and second it gives.
struct Stamp {
    QDate date; // as written
    QTime time;
    QDateTime when;
    int precision = 0;
    bool zoned = false;
};

std::optional<Stamp> stampOf(const QString& stamp, const QTimeZone& site) {
    static const QRegularExpression kStamp(
        QStringLiteral(R"(^(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\.\d{1,4})?([+-]\d{4})?$)"));
    const QRegularExpressionMatch m = kStamp.match(stamp.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    auto part = [&m](int n) { return m.captured(n); };
    // Each piece needs the ones before it; a fraction needs the seconds.
    int precision = 1; // pieces given: year, month, day, hour, minute, second
    for (int n = 2; n <= 6 && !part(n).isEmpty(); ++n)
        precision = n;
    for (int n = precision + 1; n <= 6; ++n)
        if (!part(n).isEmpty()) return std::nullopt;
    if (!part(7).isEmpty() && precision < 6) return std::nullopt;

    const QDate date(part(1).toInt(), precision >= 2 ? part(2).toInt() : 1,
                     precision >= 3 ? part(3).toInt() : 1);
    const int ms = part(7).isEmpty() ? 0 : (part(7).mid(1) + QStringLiteral("000")).left(3).toInt();
    const QTime time(precision >= 4 ? part(4).toInt() : 0, precision >= 5 ? part(5).toInt() : 0,
                     precision >= 6 ? part(6).toInt() : 0, ms);
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    Stamp out{date, time, QDateTime(date, time, site), precision, false};
    const QString zone = part(8);
    if (precision >= 4 && !zone.isEmpty()) {
        const int minutes = zone.mid(1, 2).toInt() * 60 + zone.mid(3, 2).toInt();
        if (zone.mid(3, 2).toInt() > 59 || minutes > 14 * 60) return std::nullopt;
        out.when = QDateTime(date, time, QTimeZone((zone[0] == u'-' ? -60 : 60) * minutes));
        out.zoned = true;
    }
    return out;
}

} // namespace

QString encodeHl7Escapes(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\E\\");
            break;
        case u'|':
            out += QStringLiteral("\\F\\");
            break;
        case u'^':
            out += QStringLiteral("\\S\\");
            break;
        case u'&':
            out += QStringLiteral("\\T\\");
            break;
        case u'~':
            out += QStringLiteral("\\R\\");
            break;
        default:
            if (c.unicode() >= 0x20 && c.unicode() != 0x7f) out += c;
        }
    }
    return out;
}

std::optional<DicomDateTime> dicomDateTimeOf(const QString& stamp, const QTimeZone& site) {
    const std::optional<Stamp> s = stampOf(stamp, site);
    if (!s) return std::nullopt;
    // The date and time as written, or in the site's time where the stamp names its own zone.
    const QDateTime when = s->when.toTimeZone(site);
    const QDate date = s->zoned ? when.date() : s->date;
    const QTime time = s->zoned ? when.time() : s->time;
    DicomDateTime out;
    if (s->precision >= 3) out.date = date.toString(QStringLiteral("yyyyMMdd"));
    if (s->precision >= 4) {
        static const char* const kForms[] = {"HH", "HHmm", "HHmmss"};
        out.time = time.toString(QLatin1String(kForms[s->precision - 4]));
    }
    return out;
}

QString messageInstant(const QString& stamp, const QTimeZone& site) {
    const std::optional<Stamp> s = stampOf(stamp, site);
    if (!s || s->precision < 4) return {};
    return s->when.toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
}

NameType nameTypeOf(const QString& segment, int field) {
    // The fields of an order's messages whose type is XCN (extended composite ID and name).
    static const std::pair<const char*, int> kXcn[] = {
        {"PV1", 7},  {"PV1", 8},  {"PV1", 9},  {"PV1", 17}, {"PV1", 52}, {"PD1", 4}, {"ORC", 10}, {"ORC", 11},
        {"ORC", 12}, {"ORC", 19}, {"OBR", 16}, {"OBR", 28}, {"OBX", 16}, {"AIP", 3}, {"PV2", 13}, {"ROL", 4},
    };
    for (const auto& [name, number] : kXcn)
        if (segment == QLatin1String(name) && field == number) return NameType::Xcn;
    return NameType::Xpn;
}

QStringList personNameComponents(const QString& name, NameType type) {
    QStringList c = name.split(u'^');
    if (type == NameType::Xcn) c.removeFirst(); // the ID number
    while (c.size() < 5)
        c.append(QString());
    // Family name: surname & its own prefix (HL7 2.5 FN; "last name prefix" in 2.3).
    const QStringList family = c[0].split(u'&');
    QString surname = family[0].trimmed();
    const QString prefix = family.value(1).trimmed();
    if (!prefix.isEmpty()) surname = surname.isEmpty() ? prefix : prefix + u' ' + surname;
    // XPN: family, given, middle, suffix, prefix, degree; PN: family, given, middle, prefix, suffix.
    QStringList pn{surname, c[1].trimmed(), c[2].trimmed(), c[4].trimmed(), c[3].trimmed()};
    while (!pn.isEmpty() && pn.last().isEmpty())
        pn.removeLast();
    return pn;
}

QString dicomPriority(const QString& hl7Priority) {
    const QString p = asciiUpper(hl7Priority.trimmed());
    if (p.isEmpty()) return p;
    if (p == u"S") return QStringLiteral("STAT");
    if (p == u"A") return QStringLiteral("HIGH");
    if (p == u"R") return QStringLiteral("ROUTINE");
    for (const char* term : {"STAT", "HIGH", "ROUTINE", "MEDIUM", "LOW"})
        if (p == QLatin1String(term)) return p;
    return QStringLiteral("MEDIUM");
}

QString dicomPatientSex(const QString& hl7Sex, bool* unknownCode) {
    if (unknownCode) *unknownCode = false;
    if (!hl7Sex.isEmpty() && isDicomPatientSex(hl7Sex)) return hl7Sex;
    if (hl7Sex == u"A" || hl7Sex == u"N") return QStringLiteral("O");
    if (unknownCode) *unknownCode = !hl7Sex.isEmpty() && hl7Sex != u"U";
    return {};
}

} // namespace orv
