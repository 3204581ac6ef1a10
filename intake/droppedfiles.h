#pragma once
// Files the operator drops onto the main window: an order file goes into the job folder, an HL7
// message into the HL7 folder (in the message file layout the order loop reads), each under its
// own name or a free one, written under a name the loop does not take and then renamed, so the
// loop never takes half a file. Before that, whether its order is already there: an entry of the
// worklist with its Study Instance UID or accession number, or the same file still waiting.
#include <QString>
#include <QStringList>

namespace orv {

class Database;

struct DroppedFile {
    enum class Kind { Order, Message, Other };
    QString path;
    Kind kind = Kind::Other;
    QString messageText;        // a message: its text
    QString studyUid;           // an order file asking for a NEW entry: its Study Instance UID
    QStringList accessionNumbers; // and its accession number; a message: those of its new orders
};

// Reads a dropped file: "*.hl7" (or any file whose text begins with "MSH") is a message, as plain
// HL7 text (UTF-8, else Windows-1252) or in the message file layout; "*.txt" an order file; the
// rest is of no kind. The accession numbers of a message come through `mappingFile`
// (Portico/HL7.ini) as its conversion takes them. Throws std::runtime_error for a file that cannot
// be read, or a message without MSH segment.
DroppedFile inspectDroppedFile(const QString& path, const QString& mappingFile);

// The entry of the worklist the dropped file's order would add again ("COOK, MARY, accession
// ACC-1"), or a sentence naming the same file waiting in `waitingFolder`; empty when neither.
QString alreadyThere(Database& db, const DroppedFile& file, const QString& waitingFolder);

// The folder the file goes to: the HL7 folder for a message, the job folder for the rest.
QString dropFolder(const DroppedFile& file, const QString& jobFolder, const QString& hl7Folder);

// Puts the file into dropFolder; returns its path there. Throws std::runtime_error naming the file.
QString placeDroppedFile(const DroppedFile& file, const QString& jobFolder, const QString& hl7Folder);

} // namespace orv
