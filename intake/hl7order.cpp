#include "intake/hl7order.h"

#include "common/clock.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/text.h"
#include "dicom/definition.h"
#include "hl7/hl7.h"
#include "hl7/hl7mapping.h"
#include "hl7/messagefile.h"
#include "hl7/ordercontrol.h"
#include "intake/jobfiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
            jobFolder, patientIdRuleOf(configFile())};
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
                          const QDateTime& now, int part, bool change, QStringList* notes,
                          const PatientIdRule& patientIds) {
    OrderValues values{{QStringLiteral("Action"), QStringLiteral("NEW")}};
    ValueContext context;
    context.charset = messageCharset(messageText);
    context.patientIds = patientIds;
    for (const auto& [tag, reference] : mapping) {
        const MappedValue v = reference == kNoSource ? MappedValue{{}, true, true, {}, {}}
                                                     : mappedValue(tag, reference, messageText, context);
        if (!v.refusal.isEmpty()) throw OrderValueError(v.refusal);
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

void writeOrderFile(const QString& path, const OrderValues& values) {
    QByteArray bytes = "[Worklist]\r\n";
    for (const auto& [key, value] : values)
        bytes += (flattenLineBreaks(key) + QLatin1Char('=') + flattenLineBreaks(value)).toUtf8() + "\r\n";
    QFile file(path);
    // The order must be on disk before its message is set aside: after a power cut an empty order
    // file would strand an acknowledged message.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush() || ::fsync(file.handle()) != 0)
        throw OrderFileWriteError(
            QStringLiteral("Unable to write to %1: %2").arg(path, file.errorString()).toStdString());
}

QList<ConvertedOrder> HL7ToOrderFile(const QString& messageFile, const ConversionFiles& files,
                                     const MessageSource& source, const QDateTime& when,
                                     ArrivalSequence* sequence) {
    return ordersFromMessage(readMessageFile(messageFile), files, source, when, sequence);
}

namespace {

// The keys of an order file that carry what the order loop needs to find its order again and to
// tell a message older than its order's last change.
OrderValues identityKeys(const OrderDecision& decision, int proceduresOfOrder, const QString& messageText) {
    const OrderIdentity& identity = decision.identity;
    OrderValues keys;
    if (decision.byAccession) keys.append({QLatin1String(kFindByKey), QLatin1String(kFindByAccession)});
    if (!identity.isEmpty()) {
        keys.append({QLatin1String(kPlacerKey), identity.placer.text()});
        keys.append({QLatin1String(kFillerKey), identity.filler.text()});
        if (!identity.sender.isEmpty()) keys.append({QLatin1String(kSenderKey), identity.sender});
        keys.append({QLatin1String(kProcedureKey), identity.procedure.ids});
        if (!identity.procedure.service.isEmpty())
            keys.append({QLatin1String(kServiceKey), identity.procedure.service});
        if (!identity.procedure.accession.isEmpty())
            keys.append({QLatin1String(kAccessionKey), identity.procedure.accession});
        if (identity.procedure.position > 0)
            keys.append({QLatin1String(kPositionKey), QString::number(identity.procedure.position)});
        keys.append({QLatin1String(kProceduresKey), QString::number(proceduresOfOrder)});
        keys.append({QLatin1String(kControlKey), decision.control});
        // SegmentFields does not count MSH's field separator: index 6 is MSH-7, 9 is MSH-10.
        const QStringList msh = SegmentFields(QStringLiteral("MSH"), messageText);
        const QString time = msh.value(6).section(u'^', 0, 0).trimmed();
        const QString controlId = msh.value(9).trimmed();
        if (!time.isEmpty()) keys.append({QLatin1String(kMessageTimeKey), time});
        if (!controlId.isEmpty()) keys.append({QLatin1String(kMessageControlKey), controlId});
    }
    if (!decision.status.isEmpty()) keys.append({QLatin1String(kStatusKey), decision.status});
    return keys;
}

} // namespace

QList<ConvertedOrder> ordersFromMessage(const QString& text, const ConversionFiles& files,
                                        const MessageSource& source, const QDateTime& when,
                                        ArrivalSequence* sequence) {
    // A key listed twice takes its first value, as a settings file read by key does.
    const Hl7Mapping mapping = readHl7Mapping(files.mappingFile);
    const bool accessionMapped = accessionFromMessage(mapping);
    const QDateTime now = when.isValid() ? when : Clock::now();
    // Each message of the file on its own: an order is read against its own patient and visit.
    QList<OrderGroup> groups;
    QList<int> messageOf; // of each group
    QStringList messages = splitMessages(text);
    if (messages.isEmpty()) messages.append(text); // blank: one order without values, refused by the loop
    ValueContext context;
    context.patientIds = files.patientIds;
    for (qsizetype m = 0; m < messages.size(); ++m) {
        // A value that can never fit, and a patient without Patient ID, set the message aside,
        // named with the field they lie in.
        context.charset = messageCharset(messages[m]);
        for (const MessageRefusal& refusal : {identifierRefusal(messages[m], mapping, context),
                                              patientIdRefusal(messages[m], mapping, context)})
            if (!refusal.isEmpty()) throw OrderValueError(refusal.reason, refusal.error);
        for (const OrderGroup& group : orderGroups(messages[m])) {
            groups.append(group);
            messageOf.append(int(m));
        }
    }
    // A procedure's IDs as the mapping takes them from the message; where it takes none, from
    // where radiology orders carry them (OBR-19, OBR-20).
    const auto procedureValue = [&](const OrderValues& values, const char* tag, const char* field,
                                    const QString& orderText) {
        for (const auto& [key, reference] : mapping)
            if (key.compare(QLatin1String(tag), Qt::CaseInsensitive) == 0 && reference != kNoSource)
                for (const auto& kv : values)
                    if (kv.first.compare(QLatin1String(tag), Qt::CaseInsensitive) == 0) return kv.second;
        return ReferenceValue(QLatin1String(field), orderText);
    };
    // Every order is evaluated before the first file is written: a malformed reference or an
    // order that is none for the worklist leaves no part of the message behind as an order.
    QList<OrderValues> orders;
    QList<OrderDecision> decisions;
    QList<QStringList> notesOf;
    for (int part = 0; part < groups.size(); ++part) {
        const QString& orderText = groups[part].text;
        QStringList notes;
        OrderValues values = orderValuesOf(orderText, mapping, now, part, false, &notes, files.patientIds);
        ProcedureValues procedure{procedureValue(values, "00401001", "OBR.19", orderText),
                                  procedureValue(values, "00400009", "OBR.20", orderText), QString()};
        // A made accession number is new with every message: it tells no procedure apart.
        if (accessionMapped)
            for (const auto& kv : values)
                if (kv.first.compare(QLatin1String(kFindByAccession), Qt::CaseInsensitive) == 0)
                    procedure.accession = kv.second;
        const OrderDecision decision =
            decideOrder(orderText, accessionMapped, orderIdentityOf(groups[part], procedure));
        if (decision.action.isEmpty()) throw OrderControlError(decision.refusal.toStdString());
        decisions.append(decision);
        // A change carries only the fields the message gives: an empty one leaves the stored value.
        if (decision.action == QLatin1String("UPDATE")) {
            notes.clear();
            values = orderValuesOf(orderText, mapping, now, part, true, &notes, files.patientIds);
        }
        values[0].second = decision.action;
        orders.append(values);
        notesOf.append(notes);
    }
    for (int part = 0; part < groups.size(); ++part) {
        // The procedures of the same order that the same message names.
        int procedures = 0;
        for (int other = 0; other < groups.size(); ++other)
            procedures += messageOf[other] == messageOf[part] &&
                          sameOrder(decisions[other].identity, decisions[part].identity);
        const OrderValues keys = identityKeys(decisions[part], std::max(procedures, 1), groups[part].text);
        OrderValues& values = orders[part];
        for (qsizetype k = 0; k < keys.size(); ++k)
            values.insert(1 + k, keys[k]);
        if (!source.file.isEmpty()) {
            values.append({QStringLiteral("MessageFile"), source.file});
            values.append({QStringLiteral("MessageId"), source.id});
            values.append({QStringLiteral("MessagePart"),
                           QString::number(part + 1) + QLatin1Char('/') + QString::number(groups.size())});
        }
    }

    ArrivalSequence ownSequence(files.outputFolder);
    if (!sequence) sequence = &ownSequence;
    QList<ConvertedOrder> written;
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const OrderValues& values = orders[i];
        // A scratch file left by an earlier failure is discarded, never written into.
        if (QFileInfo::exists(files.scratchFile) && !QFile::remove(files.scratchFile))
            throw OrderFileWriteError(
                QStringLiteral("Unable to remove the scratch file %1").arg(files.scratchFile).toStdString());
        writeOrderFile(files.scratchFile, values);

        const QString target = freeDestination(
            files.outputFolder, formatDateTime(QStringLiteral("yyyymmddhhnnsszzz"), now) + QLatin1Char('_') +
                                    QString::number(sequence->next()) + QStringLiteral(".txt"));
        if (!QFile::rename(files.scratchFile, target)) {
            QFile::remove(files.scratchFile);
            throw OrderFileWriteError(
                QStringLiteral("Unable to move %1 to %2").arg(files.scratchFile, target).toStdString());
        }
        written.append({target, decisions[i], notesOf[i]});
    }
    // The names too: the message moves on once this returns.
    const int folder =
        ::open(QFile::encodeName(files.outputFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = folder >= 0 && (::fsync(folder) == 0 || errno == EINVAL);
    if (folder >= 0) ::close(folder);
    if (!flushed) {
        // The message stays and is converted again: these orders must not be there twice.
        for (const ConvertedOrder& order : written)
            QFile::remove(order.path);
        throw OrderFileWriteError(
            QStringLiteral("Unable to flush the folder %1").arg(files.outputFolder).toStdString());
    }
    return written;
}

} // namespace orv
