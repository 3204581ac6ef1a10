#include "scp/structurerow.h"

#include "common/text.h"
#include "hl7/hl7.h"
#include "hl7/hl7mapping.h"

#include <QRegularExpression>

namespace orv {

QString structureRowProblem(const StructureRow& row, const QList<StructureRow>& others) {
    const QString name = row.Description.isEmpty() ? QStringLiteral("the new field") : row.Description;
    static const QRegularExpression eightHex(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!eightHex.match(row.DicomTag).hasMatch())
        return QStringLiteral(
                   "The Dicom Tag \"%1\" of %2 must be eight hexadecimal digits, group then element.")
            .arg(row.DicomTag, name);
    auto spoils = [](const QString& text) {
        return text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'));
    };
    if (spoils(row.Description))
        return QStringLiteral("The description \"%1\" must not hold a comma or a double quote.")
            .arg(row.Description);
    if (spoils(row.HL7))
        return QStringLiteral("The HL7 field \"%1\" of %2 must not hold a comma or a double quote.")
            .arg(row.HL7, name);
    if (!row.HL7.isEmpty() && row.HL7 != QLatin1String("---")) {
        try {
            referenceListOf(row.HL7);
        } catch (const Hl7ReferenceError& e) {
            return QStringLiteral(
                       "The HL7 field \"%1\" of %2 is not a reference such as PID.5, OBR.7.1.DATE or "
                       "IPC.1.1;OBR.18: %3")
                .arg(row.HL7, name, QString::fromUtf8(e.what()));
        }
    }
    if (!row.definesColumn()) return QString();
    const QString column = row.columnName();
    if (column.isEmpty()) return QStringLiteral("The description of %1 gives no column name.").arg(name);
    if (equalIgnoringAsciiCase(column, u"WLID"))
        return QStringLiteral("The column name \"%1\" of %2 is the row key WLID.").arg(column, name);
    for (const StructureRow& other : others)
        if (other.definesColumn() && equalIgnoringAsciiCase(other.columnName(), column))
            return QStringLiteral("The column name \"%1\" of %2 is already the column of the field %3.")
                .arg(column, name, other.Description);
    return QString();
}

} // namespace orv
