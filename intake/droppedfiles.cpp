/*
 * Takes in a dropped file in steps that share no state but the DroppedFile passed between them.
 * inspectDroppedFile reads the file and fills in its kind, text and identifiers; alreadyThere
 * compares these with the waiting files and the worklist rows; placeDroppedFile writes the file
 * into the folder its kind calls for. Inspection has to come first, since the others rely on the
 * kind and message text it sets. Placing does not consult alreadyThere, so what to do about a
 * duplicate is up to the caller. The dropped file itself stays where it was.
 */
#include "intake/droppedfiles.h"

#include "common/filemodes.h"
#include "common/text.h"
#include "dicom/worklistschema.h"
#include "hl7/hl7.h"
#include "hl7/hl7mapping.h"
#include "hl7/hl7values.h"
#include "hl7/messagefile.h"
#include "intake/hl7order.h"
#include "intake/jobfiles.h"
#include "intake/orderloop.h"
#include "worklistdb/database.h"
#include "worklistdb/griddisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace orv {

namespace {

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// The text of a plain HL7 file: a byte order mark and an MLLP start byte before MSH, and the end
// block after the message, are not part of it.
QString plainMessageText(const QByteArray& bytes) {
    // The order matters: the byte order mark is looked for at the very start, the start byte after
    // it. The first 0x1C ends the text, so 0x0B "MSH|..." 0x1C 0x0D becomes "MSH|...", and
    // anything after that end block is dropped.
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    if (b.startsWith('\x0B')) b.remove(0, 1);
    const qsizetype end = b.indexOf('\x1C');
    if (end >= 0) b.truncate(end);
    return decodeText(b);
}

// MSH has to be the very first characters; even a leading blank or line break makes the text no
// message.
bool isMessageText(const QString& text) {
    return text.startsWith(QLatin1String("MSH"));
}

QString quoted(const QString& column) {
    return quoteIdentifier(column);
}

} // namespace

DroppedFile inspectDroppedFile(const QString& path, const QString& mappingFile) {
    DroppedFile f;
    f.path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read the dropped file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray bytes = file.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString text = plainMessageText(bytes);
    // The content decides before the suffix: a "*.txt" that begins with MSH is a message too. An
    // "*.hl7" gets a second try in the message file layout and is then either a message or an
    // error, so it never reaches the order file branch below.
    if (!isMessageText(text) && suffix == QLatin1String("hl7")) {
        // A message file as the listener writes it (one moved back from fail/, say).
        try {
            text = decodeMessageFile(bytes, QFileInfo(path).fileName());
        } catch (const MessageFileError&) {
            fail(QStringLiteral("The dropped file %1 is no HL7 message: it does not begin with MSH.")
                     .arg(QDir::toNativeSeparators(path)));
        }
        if (!isMessageText(text))
            fail(QStringLiteral("The dropped file %1 is no HL7 message: it does not begin with MSH.")
                     .arg(QDir::toNativeSeparators(path)));
    }
    if (isMessageText(text)) {
        f.kind = DroppedFile::Kind::Message;
        f.messageText = text;
        const Hl7Mapping mapping = readHl7Mapping(mappingFile);
        QString accession;
        for (const auto& [tag, reference] : mapping)
            if (tag.compare(QLatin1String(kFindByAccession), Qt::CaseInsensitive) == 0) accession = reference;
        try {
            // An accession number that does not come from the message cannot match an existing
            // entry, so none is collected and only the comparison with waiting files can find a
            // duplicate.
            if (!accessionFromMessage(mapping)) return f; // a new number each time
            // The accession number as the conversion takes it: the first reference of the list
            // that the order fills ("IPC.1.1;OBR.18"), made fit for the attribute.
            ValueContext context;
            context.charset = messageCharset(text);
            for (const QString& order : orderTexts(text)) {
                // A change or cancellation refers to an entry that is expected to exist; its
                // number would report that entry as a duplicate.
                if (decideOrder(order, true).action != QLatin1String("NEW")) continue;
                const QString value = mappedValue(QLatin1String(kFindByAccession), accession, order, context).value;
                // Orders sharing a number add it once, so the later query gets one test for each
                // distinct number. Numbers collected before an exception are kept.
                if (!value.isEmpty() && !f.accessionNumbers.contains(value)) f.accessionNumbers.append(value);
            }
        } catch (const std::exception&) {
            // A malformed reference: the conversion reports it.
        }
        return f;
    }
    if (suffix == QLatin1String("txt")) {
        f.kind = DroppedFile::Kind::Order;
        const QHash<QString, QString> order = readOrderFile(path);
        // As with messages, only a NEW order yields identifiers; for other actions both stay empty
        // and the worklist is not searched.
        if (order.value(QStringLiteral("action")).trimmed().compare(QLatin1String("NEW"), Qt::CaseInsensitive) == 0) {
            f.studyUid = order.value(QStringLiteral("0020000d")).trimmed();
            const QString accession = order.value(QStringLiteral("00080050")).trimmed();
            if (!accession.isEmpty()) f.accessionNumbers.append(accession);
        }
    }
    return f;
}

QString alreadyThere(Database& db, const DroppedFile& file, const QString& waitingFolder) {
    // The same file waiting to be taken.
    const QByteArray bytes = [&] {
        QFile f(file.path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // A message may wait either byte for byte as dropped or in the message file layout, so both
    // forms are compared.
    const QByteArray asStored = file.kind == DroppedFile::Kind::Message ? encodeMessageFile(file.messageText) : bytes;
    for (const QFileInfo& waiting : QDir(waitingFolder).entryInfoList(QDir::Files)) {
        // The size is known without opening the file, so only files of a matching length are read.
        if (waiting.size() != bytes.size() && waiting.size() != asStored.size()) continue;
        QFile other(waiting.absoluteFilePath());
        // The order loop may have taken the file since the folder was listed; one that cannot be
        // opened is passed over.
        if (!other.open(QIODevice::ReadOnly)) continue;
        const QByteArray content = other.readAll();
        if (content == bytes || content == asStored)
            return QStringLiteral("the same file waits to be taken: %1").arg(QDir::toNativeSeparators(waiting.absoluteFilePath()));
    }
    if (file.studyUid.isEmpty() && file.accessionNumbers.isEmpty()) return {};
    const QString table = quoteIdentifier(QLatin1String(tables::kWorkList));
    // LIMIT 0 returns no rows, just the column names. Tests and display parts below use only
    // columns the table really has, as naming a missing one would make the query fail.
    const QStringList columns = db.query(QStringLiteral("SELECT * FROM %1 LIMIT 0;").arg(table)).columnNames();
    const auto has = [&](const char* name) { return columns.contains(QLatin1String(name), Qt::CaseInsensitive); };
    QStringList tests;
    Params params;
    if (!file.studyUid.isEmpty() && has("StudyInsta")) {
        tests << quoted(QStringLiteral("StudyInsta")) + QStringLiteral(" = ?");
        params << file.studyUid;
    }
    if (has("AccessionN"))
        for (const QString& accession : file.accessionNumbers) {
            // Each placeholder is added together with its parameter, which keeps both lists in
            // step: a UID and two accession numbers give three tests joined by OR and three
            // parameters in the same order.
            tests << quoted(QStringLiteral("AccessionN")) + QStringLiteral(" = ?");
            params << accession;
        }
    // Without a usable column the WHERE clause would be empty and the statement invalid.
    if (tests.isEmpty()) return {};
    const Rows found = db.query(QStringLiteral("SELECT * FROM %1 WHERE %2 LIMIT 1;")
                                    .arg(table, tests.join(QStringLiteral(" OR "))),
                                params);
    if (found.isEmpty()) return {};
    QStringList parts;
    if (has("PatientNam")) parts << displayPersonName(found.value(0, QStringLiteral("PatientNam")));
    if (has("AccessionN") && !found.value(0, QStringLiteral("AccessionN")).isEmpty())
        parts << QStringLiteral("accession ") + found.value(0, QStringLiteral("AccessionN"));
    if (has("StartDate"))
        parts << displayDate(found.value(0, QStringLiteral("StartDate")), QLocale());
    // Empty values go, so that the joined text has no stray commas.
    parts.removeAll(QString());
    return QStringLiteral("an entry of the worklist: ") + parts.join(QStringLiteral(", "));
}

QString dropFolder(const DroppedFile& file, const QString& jobFolder, const QString& hl7Folder) {
    return file.kind == DroppedFile::Kind::Message ? hl7Folder : jobFolder;
}

QString placeDroppedFile(const DroppedFile& file, const QString& jobFolder, const QString& hl7Folder) {
    // The names below are appended directly, so the folder has to end with a separator: "/jobs"
    // would give "/jobs.a.txt.part" beside the folder instead of a file in it.
    const QString folder = dropFolder(file, jobFolder, hl7Folder);
    QDir().mkpath(folder);
    // Only the last suffix is exchanged for a message: "scan.v2.txt" becomes "scan.v2.hl7".
    QString name = QFileInfo(file.path).fileName();
    // A message always ends in .hl7, the only name the loop takes from the HL7 folder.
    if (file.kind == DroppedFile::Kind::Message && !name.endsWith(QLatin1String(".hl7"), Qt::CaseInsensitive))
        name = QFileInfo(name).completeBaseName() + QStringLiteral(".hl7");
    // Written complete under a name no mask takes ("*.part"), then renamed in one step.
    const QString part = folder + QStringLiteral(".") + name + QStringLiteral(".part");
    // A part file left by an earlier failure would make QFile::copy fail, as it does not
    // overwrite.
    QFile::remove(part);
    if (file.kind == DroppedFile::Kind::Message) {
        // Written from the decoded text, not the dropped bytes, so a byte order mark or MLLP
        // framing does not reach the HL7 folder.
        writeMessageFile(part, file.messageText);
    } else if (!QFile::copy(file.path, part)) {
        fail(QStringLiteral("Cannot copy the dropped file %1 into %2").arg(QDir::toNativeSeparators(file.path), QDir::toNativeSeparators(folder)));
    } else {
        // The copy holds a patient's order: the owner's and the group's only, whatever its source was.
        restrictCopiedFile(part);
    }
    // The free name is chosen only once the part file is complete, which keeps the time short in
    // which another file could take it. QFile::rename does not overwrite, so in that case the drop
    // fails and the part file is removed.
    const QString target = freeDestination(folder, name);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        fail(QStringLiteral("Cannot put the dropped file %1 into %2").arg(QDir::toNativeSeparators(file.path), QDir::toNativeSeparators(folder)));
    }
    // May differ from the dropped name, through the .hl7 suffix or because that name was taken.
    return target;
}

} // namespace orv
