#include "intake/hl7order.h"

#include "common/clock.h"
#include "common/definition.h"
#include "common/hl7.h"
#include "common/inifile.h"
#include "common/messagefile.h"
#include "common/ordercontrol.h"
#include "common/paths.h"
#include "common/text.h"
#include "intake/jobfiles.h"

#include <QFile>
#include <QFileInfo>

namespace orv {
namespace {

const QString kHl7Section = QStringLiteral("HL7");
const QString kNoSource = QStringLiteral("---");

// A key written twice keeps its first place and takes the later value, as a settings file write does.
void put(OrderValues& values, const QString& key, const QString& value) {
    for (auto& kv : values)
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0) {
            kv.second = value;
            return;
        }
    values.append({key, value});
}

} // namespace

ConversionFiles ConversionFiles::forProgramFolder(const QString& jobFolder) {
    return {programPath(QStringLiteral("Portico\\HL7.ini")), programPath(QStringLiteral("tmp.dat")),
            jobFolder};
}

void BuildHL7Mapping(const QString& definitionFile, const QString& mappingFile) {
    QFile file(definitionFile);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open the database definition file %1: %2")
                                     .arg(definitionFile, file.errorString())
                                     .toStdString());
    const QString text = decodeText(file.readAll());
    IniFile mapping(mappingFile);
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!line.startsWith(QLatin1String("{ 0x"))) continue;
        const THL7ARRAY entry = ParseDefinitionLine(line);
        if (!entry.HL7tag.isEmpty()) mapping.writeString(kHl7Section, entry.DCMtag, entry.HL7tag);
    }
}

void BuildHL7Mapping() {
    BuildHL7Mapping(programPath(QStringLiteral("Portico\\dicom.sql")),
                    programPath(QStringLiteral("Portico\\HL7.ini")));
}

QString generatedConversionStudyUid(const QDateTime& when) {
    return QStringLiteral("1.254.54.5.") + formatDateTime(QStringLiteral("yyyy.m.d.h.n.s.z"), when);
}

QString generatedAccessionNumber(const QDateTime& when) {
    return formatDateTime(QStringLiteral("yyyymmddhhnnss"), when);
}

OrderValues orderValuesOf(const QString& messageText, const QList<std::pair<QString, QString>>& mapping,
                          const QDateTime& now, int part) {
    OrderValues values{{QStringLiteral("Action"), QStringLiteral("NEW")}};
    for (const auto& [tag, reference] : mapping) {
        if (reference != kNoSource) {
            put(values, tag, ReferenceValue(reference, messageText)); // written also when empty
        } else if (tag == QLatin1String("0020000d")) {                // exact: "0020000D" generates nothing
            QString uid = generatedConversionStudyUid(now);
            if (part > 0) uid += QLatin1Char('.') + QString::number(part + 1);
            put(values, tag, uid);
        } else if (tag == QLatin1String("00080050")) {
            put(values, tag, generatedAccessionNumber(now));
        }
    }
    return values;
}

OrderDecision decideOrder(const QString& orderText, bool accessionMapped) {
    OrderDecision d;
    d.control = ReferenceValue(QStringLiteral("ORC.1"), orderText);
    const OrderControl kind = orderControlOf(d.control);
    if (kind == OrderControl::New) {
        d.action = QStringLiteral("NEW");
        return d;
    }
    const bool changed = kind == OrderControl::Changed;
    if (kind == OrderControl::Unknown) {
        d.refusal = QStringLiteral("Order control %1 is not a worklist order").arg(d.control);
        return d;
    }
    if (!accessionMapped) {
        d.action = QStringLiteral("NEW");
        return d;
    }
    // An UPDATE replaces every mapped field: a change without its OBR would empty the procedure,
    // its time and its modality.
    if (changed && SegmentFields(QStringLiteral("OBR"), orderText).isEmpty()) {
        d.refusal = QStringLiteral("Order control %1 without OBR has no order to change the entry with")
                        .arg(d.control);
        return d;
    }
    d.action = changed ? QStringLiteral("UPDATE") : QStringLiteral("DELETE");
    d.byAccession = true;
    return d;
}

QStringList orderTexts(const QString& messageText) {
    if (messageText.isEmpty()) return {messageText};
    // The first character is the start byte, as SegmentFields reads it; the end block 0x1C and
    // what follows it are no segment.
    const QString body = messageText.mid(1).section(QChar(0x1C), 0, 0);
    QStringList segments;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= body.size(); ++i) {
        if (i < body.size() && body[i] != QLatin1Char('\r') && body[i] != QLatin1Char('\n')) continue;
        if (i > from) segments.append(body.mid(from, i - from));
        from = i + 1;
    }
    const auto id = [](const QString& segment) { return segment.section(QLatin1Char('|'), 0, 0); };

    QStringList header;
    QList<QStringList> groups;
    bool groupHasObr = false;
    int obrCount = 0;
    for (const QString& segment : segments) {
        const QString name = id(segment);
        const bool isObr = name == QLatin1String("OBR") && segment.contains(QLatin1Char('|'));
        const bool isOrc = name == QLatin1String("ORC") && segment.contains(QLatin1Char('|'));
        if (isObr) ++obrCount;
        // An ORC opens a group; so does an OBR that is not the first OBR of the open group.
        if (isOrc || (isObr && (groups.isEmpty() || groupHasObr))) {
            groups.append(QStringList());
            groupHasObr = false;
        }
        if (groups.isEmpty())
            header.append(segment);
        else
            groups.last().append(segment);
        groupHasObr = groupHasObr || isObr;
    }
    if (obrCount <= 1) return {messageText};

    QStringList texts;
    for (const QStringList& group : groups) {
        bool hasObr = false;
        for (const QString& segment : group)
            hasObr = hasObr || (id(segment) == QLatin1String("OBR") && segment.contains(QLatin1Char('|')));
        if (!hasObr) continue;
        texts.append(messageText.left(1) + (header + group).join(QLatin1Char('\r')) + QLatin1Char('\r'));
    }
    return texts;
}

void writeOrderFile(const QString& path, const OrderValues& values) {
    QByteArray bytes = "[Worklist]\r\n";
    for (const auto& [key, value] : values)
        bytes += (flattenLineBreaks(key) + QLatin1Char('=') + flattenLineBreaks(value)).toUtf8() + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw OrderFileWriteError(
            QStringLiteral("Unable to write to %1: %2").arg(path, file.errorString()).toStdString());
}

QList<ConvertedOrder> HL7ToOrderFile(const QString& messageFile, const ConversionFiles& files,
                                     const MessageSource& source, const QDateTime& when) {
    const QString text = readMessageFile(messageFile);

    // A key listed twice takes its first value, as a settings file read by key does.
    const IniFile mappingFile(files.mappingFile);
    const QList<std::pair<QString, QString>> entries = mappingFile.readSectionValues(kHl7Section);
    QList<std::pair<QString, QString>> mapping;
    for (const auto& [tag, reference] : entries) {
        QString first = reference;
        for (const auto& kv : entries)
            if (kv.first.compare(tag, Qt::CaseInsensitive) == 0) {
                first = kv.second;
                break;
            }
        mapping.append({tag, first});
    }
    // The accession number names the order only when it comes from the message: a made one is
    // new with every message.
    bool accessionMapped = false;
    for (const auto& [tag, reference] : mapping)
        if (tag == QLatin1String(kFindByAccession)) accessionMapped = reference != kNoSource;
    const QDateTime now = when.isValid() ? when : Clock::now();
    const QStringList texts = orderTexts(text);
    // Every order is evaluated before the first file is written: a malformed reference or an
    // order that is none for the worklist leaves no part of the message behind as an order.
    QList<OrderValues> orders;
    QList<OrderDecision> decisions;
    for (int part = 0; part < texts.size(); ++part) {
        const OrderDecision decision = decideOrder(texts[part], accessionMapped);
        if (decision.action.isEmpty()) throw OrderControlError(decision.refusal.toStdString());
        decisions.append(decision);
        OrderValues values = orderValuesOf(texts[part], mapping, now, part);
        values[0].second = decision.action;
        if (decision.byAccession)
            values.insert(1, {QLatin1String(kFindByKey), QLatin1String(kFindByAccession)});
        if (!source.file.isEmpty()) {
            values.append({QStringLiteral("MessageFile"), source.file});
            values.append({QStringLiteral("MessageId"), source.id});
            values.append({QStringLiteral("MessagePart"),
                           QString::number(part + 1) + QLatin1Char('/') + QString::number(texts.size())});
        }
        orders.append(values);
    }

    QList<ConvertedOrder> written;
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const OrderValues& values = orders[i];
        // A scratch file left by an earlier failure is discarded, never written into.
        if (QFileInfo::exists(files.scratchFile) && !QFile::remove(files.scratchFile))
            throw OrderFileWriteError(
                QStringLiteral("Unable to remove the scratch file %1").arg(files.scratchFile).toStdString());
        writeOrderFile(files.scratchFile, values);

        const QString target =
            freeDestination(files.outputFolder, formatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), now) +
                                                    QStringLiteral(".txt"));
        if (!QFile::rename(files.scratchFile, target)) {
            QFile::remove(files.scratchFile);
            throw OrderFileWriteError(
                QStringLiteral("Unable to move %1 to %2").arg(files.scratchFile, target).toStdString());
        }
        written.append({target, decisions[i]});
    }
    return written;
}

} // namespace orv
