/*
 * Turns the table structure into the text of the definition file, one line for each row after the
 * fixed header and WLID lines, and saves it in one step.
 */
#include "scp/definitionfile.h"

#include <QSaveFile>
#include <stdexcept>

namespace orv {

// A row with tag 00100020 begins { 0x0010, 0x0020, and goes on with its description in quotes.
QString definitionLine(const StructureRow& row, bool last) {
    // Group: the first four characters of the tag; element: characters 5 to 12, so a tag of
    // the wrong length shows as such rather than being padded into something plausible.
    return QLatin1String("{ 0x") + row.DicomTag.left(4) + QLatin1String(", 0x") + row.DicomTag.mid(4, 8) +
           QLatin1String(", \"") + row.Description + QLatin1String("\", ") + QString::number(row.length) +
           QLatin1String(", ") + row.FieldType + QLatin1String(", ") + row.DicomType + QLatin1String(", \"") +
           row.HL7 + (last ? QLatin1String("\" }") : QLatin1String("\" },"));
}

QByteArray definitionFileText(const QList<StructureRow>& rows) {
    if (rows.isEmpty())
        throw std::runtime_error("The table structure holds no field; dicom.sql was not written.");
    QString text = QLatin1String(kDefinitionHeader) + QLatin1String("\r\n{\r\n") +
                   QLatin1String(kWlidDefinitionLine) + QLatin1String("\r\n");
    for (qsizetype i = 0; i < rows.size(); ++i)
        text += definitionLine(rows[i], i + 1 == rows.size()) + QLatin1String("\r\n");
    text += QLatin1String("}\r\n");
    return text.toUtf8();
}

void writeDefinitionFile(const QString& path, const QList<StructureRow>& rows) {
    const QByteArray bytes = definitionFileText(rows);
    QSaveFile file(path);
    // The steps stop at the first that fails. Without a commit QSaveFile discards its temporary
    // file, so an existing file keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
}

} // namespace orv
