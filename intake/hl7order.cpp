#include "intake/hl7order.h"

#include "common/clock.h"
#include "common/definition.h"
#include "common/hl7.h"
#include "common/hl7mapping.h"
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
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.startsWith(QLatin1String("{ 0x"))) lines.append(line);
    }
    // A tag that several fields hold is keyed with its sequence, as the order files name it.
    QList<StructureRow> rows;
    QList<qsizetype> rowOfLine;
    for (const QString& line : lines) {
        StructureRow row;
        rowOfLine.append(parseDefinitionLine(line, row) ? rows.size() : -1);
        if (rowOfLine.last() >= 0) rows.append(row);
    }
    const QStringList keys = orderKeysOf(rows);
    IniFile mapping(mappingFile);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const THL7ARRAY entry = ParseDefinitionLine(lines[i]);
        if (entry.HL7tag.isEmpty()) continue;
        const QString key = rowOfLine[i] < 0 ? QString() : keys[rowOfLine[i]];
        const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
        mapping.writeString(kHl7Section, dot < 0 ? entry.DCMtag : key.left(dot + 1) + entry.DCMtag,
                            entry.HL7tag);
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
                          const QDateTime& now, int part, bool change, QStringList* notes) {
    OrderValues values{{QStringLiteral("Action"), QStringLiteral("NEW")}};
    ValueContext context;
    context.charset = messageCharset(messageText);
    for (const auto& [tag, reference] : mapping) {
        const MappedValue v = reference == kNoSource ? MappedValue{{}, true, true, {}, {}}
                                                     : mappedValue(tag, reference, messageText, context);
        if (!v.refusal.isEmpty()) throw OrderValueError(v.refusal.toStdString());
        if (!v.generated) {
            if (change && !v.present) continue; // an empty field leaves the stored value
            put(values, tag, v.value);          // a new order writes it also when empty
            if (notes && !v.note.isEmpty()) notes->append(v.note);
        } else if (tag == QLatin1String("0020000d")) { // exact: "0020000D" generates nothing
            QString uid = generatedConversionStudyUid(now);
            if (part > 0) uid += QLatin1Char('.') + QString::number(part + 1);
            put(values, tag, uid);
        } else if (tag == QLatin1String("00080050")) {
            put(values, tag, generatedAccessionNumber(now));
        }
    }
    // A code is its value: without one, the scheme and meaning of the same sequence go too, so the
    // modality gets an empty sequence rather than an item of empty Type 1 values.
    for (const auto& [key, value] : std::as_const(values)) {
        if (!key.endsWith(QLatin1String("00080100"), Qt::CaseInsensitive) || !value.isEmpty()) continue;
        const QString sequence = key.chopped(8);
        for (auto& kv : values)
            for (const char* other : {"00080102", "00080103", "00080104"})
                if (kv.first.compare(sequence + QLatin1String(other), Qt::CaseInsensitive) == 0) kv.second.clear();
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
    const Hl7Mapping mapping = readHl7Mapping(files.mappingFile);
    // The accession number names the order only when it comes from the message: a made one is
    // new with every message.
    bool accessionMapped = false;
    for (const auto& [tag, reference] : mapping)
        if (tag == QLatin1String(kFindByAccession))
            accessionMapped = referenceListOf(reference).constFirst() != kNoSource;
    const QDateTime now = when.isValid() ? when : Clock::now();
    const QStringList texts = orderTexts(text);
    // Every order is evaluated before the first file is written: a malformed reference or an
    // order that is none for the worklist leaves no part of the message behind as an order.
    QList<OrderValues> orders;
    QList<OrderDecision> decisions;
    QList<QStringList> notesOf;
    for (int part = 0; part < texts.size(); ++part) {
        const OrderDecision decision = decideOrder(texts[part], accessionMapped);
        if (decision.action.isEmpty()) throw OrderControlError(decision.refusal.toStdString());
        decisions.append(decision);
        QStringList notes;
        const bool change = decision.action == QLatin1String("UPDATE") && decision.byAccession;
        OrderValues values = orderValuesOf(texts[part], mapping, now, part, change, &notes);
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
        notesOf.append(notes);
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
        written.append({target, decisions[i], notesOf[i]});
    }
    return written;
}

} // namespace orv
