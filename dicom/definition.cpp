#include "dicom/definition.h"

#include "common/text.h"
#include "dicom/worklistnames.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <stdexcept>

namespace orv {
namespace {

// Description and HL7 reference are written without escaping, so either may hold commas or quotes.
// The greedy groups with the fixed items between them still split such a line the one sensible
// way: the description runs to the last quote that is followed by length, field type and DICOM type.
const QRegularExpression& lineShape() {
    static const char* const pattern =
        R"re(^\{\s*0x([0-9A-Fa-f]{1,4})\s*,\s*0x([0-9A-Fa-f]{1,4})\s*,\s*"(.*)"\s*,)re"
        R"re(\s*(\d{1,9})\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*"(.*)"\s*\}\s*,?$)re";
    static const QRegularExpression re(QString::fromLatin1(pattern),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

[[noreturn]] void fail(const QString& path, int line, const QString& reason) {
    const QString where =
        line > 0 ? QStringLiteral("%1, line %2: ").arg(path, QString::number(line)) : path + ": ";
    throw std::runtime_error((where + reason).toStdString());
}

} // namespace

bool StructureRow::definesColumn() const {
    if (DicomType.compare(QLatin1String("DT_STARTSEQUENCE"), Qt::CaseInsensitive) == 0 ||
        DicomType.compare(QLatin1String("DT_ENDSEQUENCE"), Qt::CaseInsensitive) == 0)
        return false;
    return !Description.startsWith(QLatin1String("----"));
}

QStringList orderKeysOf(const QList<StructureRow>& rows) {
    QHash<QString, int> held;
    for (const StructureRow& r : rows)
        if (r.definesColumn()) ++held[r.DicomTag.toLower()];
    QStringList keys;
    QStringList sequences; // the sequences open at a row, innermost last
    for (const StructureRow& r : rows) {
        if (r.DicomType.compare(QLatin1String("DT_STARTSEQUENCE"), Qt::CaseInsensitive) == 0) {
            keys.append(r.DicomTag);
            sequences.append(r.DicomTag);
            continue;
        }
        if (r.DicomType.compare(QLatin1String("DT_ENDSEQUENCE"), Qt::CaseInsensitive) == 0) {
            keys.append(r.DicomTag);
            if (!sequences.isEmpty()) sequences.removeLast();
            continue;
        }
        const bool repeated = r.definesColumn() && held.value(r.DicomTag.toLower()) > 1;
        keys.append(repeated && !sequences.isEmpty() ? sequences.last() + QLatin1Char('.') + r.DicomTag
                                                     : r.DicomTag);
    }
    return keys;
}

QList<StructureRow> Definition::columns() const {
    QList<StructureRow> out;
    for (const StructureRow& f : fields)
        if (f.definesColumn()) out.append(f);
    return out;
}

bool parseDefinitionLine(const QString& line, StructureRow& out) {
    const QRegularExpressionMatch m = lineShape().match(line.trimmed());
    if (!m.hasMatch()) return false;
    StructureRow f;
    f.DicomTag =
        m.captured(1).rightJustified(4, QLatin1Char('0')) + m.captured(2).rightJustified(4, QLatin1Char('0'));
    f.Description = m.captured(3);
    f.length = m.captured(4).toInt();
    f.FieldType = m.captured(5);
    f.DicomType = m.captured(6);
    f.HL7 = m.captured(7);
    out = f;
    return true;
}

Definition readDefinitionFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, 0, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    return parseDefinitionText(decodeText(file.readAll()), path);
}

Definition parseDefinitionText(const QString& fileText, const QString& path) {
    const QStringList lines = fileText.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));

    enum class Expect { Header, Open, Field, End } expect = Expect::Header;
    Definition def;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const int lineNo = i + 1;
        if (line.isEmpty()) continue;
        switch (expect) {
        case Expect::Header:
            if (line.startsWith(QLatin1Char('{')))
                fail(path, lineNo, QStringLiteral("a header line such as \"*WorkList*\" is expected first"));
            expect = Expect::Open;
            break;
        case Expect::Open:
            if (line != QLatin1String("{"))
                fail(path, lineNo, QStringLiteral("\"{\" is expected after the header line"));
            expect = Expect::Field;
            break;
        case Expect::Field: {
            if (line == QLatin1String("}")) {
                expect = Expect::End;
                break;
            }
            StructureRow field;
            if (!parseDefinitionLine(line, field))
                fail(path, lineNo,
                     QStringLiteral("not a definition line { 0xGGGG, 0xEEEE, \"description\", length, "
                                    "field type, DICOM type, \"HL7\" }: %1")
                         .arg(line));
            def.fields.append(field);
            break;
        }
        case Expect::End:
            fail(path, lineNo, QStringLiteral("text after the closing \"}\""));
        }
    }
    if (expect != Expect::End) fail(path, 0, QStringLiteral("incomplete: the closing \"}\" is missing"));
    return def;
}

QList<StructureRow> defaultStructure() {
    struct Field {
        const char* description;
        const char* tag;
        int length;
        const char* dicomType;
        const char* hl7;
    };
    // Study Instance UID first: the record editor makes that value itself and relies on its place.
    // The attributes of a sequence's item sit between the sequence start and its delimiter; the
    // Scheduled Protocol Code Sequence is inside the Scheduled Procedure Step's item. A reference
    // list takes a value from the first reference that gives one: an OMI^O23 names accession
    // number, step and station in IPC and the time and priority in TQ1, an ORM^O01 in OBR and ORC.
    static const Field fields[] = {
        {"StudyInstanceUID", "0020000d", 64, "DT_UI", "IPC.3.1;---"},
        {"AccessionNumber", "00080050", 16, "DT_STR", "IPC.1.1;OBR.18"},
        {"ReferringPhysician", "00080090", 64, "DT_STR", "PV1.8"},
        {"PatientName", "00100010", 64, "DT_STR", "PID.5"},
        {"PatientID", "00100020", 64, "DT_STR", "PID.3.1"},
        {"PatientBirthDate", "00100030", 8, "DT_DATE", "PID.7.DATE"},
        {"PatientSex", "00100040", 16, "DT_STR", "PID.8"},
        {"OtherPatientIDs", "00101000", 64, "DT_STR", "PID.4.1"},
        {"ReqPhysician", "00321032", 64, "DT_STR", "OBR.16"},
        {"ReqProcDescription", "00321060", 64, "DT_STR", "OBR.4.2"},
        {"----ReqProcCodeSeq", "00321064", 0, "DT_STARTSEQUENCE", "---"},
        {"ReqCodeValue", "00080100", 16, "DT_STR", "OBR.4.1"},
        {"ReqCodeScheme", "00080102", 16, "DT_STR", "OBR.4.3"},
        {"ReqCodeMeaning", "00080104", 64, "DT_STR", "OBR.4.2"},
        {"----EndReqProcCode", "fffee0dd", 0, "DT_ENDSEQUENCE", "---"},
        {"--------SchedProcStepSeq", "00400100", 0, "DT_STARTSEQUENCE", "---"},
        {"Modality", "00080060", 16, "DT_STR", "IPC.5.1;OBR.24"},
        {"ScheduledAET", "00400001", 16, "DT_STR", "IPC.9"},
        {"StartDate", "00400002", 8, "DT_DATE", "OBR.7.DATE;ORC.7.4;TQ1.7;OBR.27.4"},
        {"StartTime", "00400003", 6, "DT_TIME", "OBR.7.TIME;ORC.7.4;TQ1.7;OBR.27.4"},
        {"PerfPhysician", "00400006", 64, "DT_STR", "---"},
        {"SchedPSDescription", "00400007", 64, "DT_STR", "OBR.4.2"},
        {"SchedPSID", "00400009", 16, "DT_STR", "IPC.4.1;OBR.20"},
        {"SchedStationName", "00400010", 16, "DT_STR", "IPC.7.1"},
        {"SchedPSLocation", "00400011", 16, "DT_STR", "IPC.8.1"},
        {"SchedPSComments", "00400400", 64, "DT_STR", "---"},
        {"----SchedProtocolSeq", "00400008", 0, "DT_STARTSEQUENCE", "---"},
        {"ProtoCodeValue", "00080100", 16, "DT_STR", "IPC.6.1"},
        {"ProtoCodeScheme", "00080102", 16, "DT_STR", "IPC.6.3"},
        {"ProtoCodeMeaning", "00080104", 64, "DT_STR", "IPC.6.2"},
        {"----EndSchedProtocol", "fffee0dd", 0, "DT_ENDSEQUENCE", "---"},
        {"--------EndSchedProcStep", "fffee0dd", 0, "DT_ENDSEQUENCE", "---"},
        {"ReqProcID", "00401001", 16, "DT_STR", "IPC.2.1;OBR.19"},
        {"ReqProcPriority", "00401003", 16, "DT_STR", "TQ1.9.1;ORC.7.6"},
    };
    QList<StructureRow> rows;
    for (const Field& f : fields)
        rows.append({QString::fromLatin1(f.tag), QString::fromLatin1(f.description), f.length,
                     QStringLiteral("SQL_C_CHAR"), QString::fromLatin1(f.dicomType),
                     QString::fromLatin1(f.hl7)});
    return rows;
}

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
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
}

THL7ARRAY ParseDefinitionLine(const QString& line) {
    THL7ARRAY entry;
    entry.DCMtag = line.mid(4, 4) + line.mid(12, 4);
    int commas = 0;
    qsizetype start = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char(',')) {
            if (++commas > 6) break; // a seventh comma before the closing quote: no reference
        } else if (commas == 6 && c == QLatin1Char('"')) {
            if (start < 0) {
                start = i + 1;
            } else {
                entry.HL7tag = line.mid(start, i - start);
                break;
            }
        }
    }
    return entry;
}

QList<RecordField> recordFieldsOf(const QStringList& lines) {
    QList<RecordField> fields;
    for (qsizetype i = 4; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (!line.startsWith(QLatin1Char('{'))) continue;
        if (line.size() < 21) continue;
        // Positions count from 1: the name starts at 20; the quote is looked for up to the
        // second-last character.
        const qsizetype quote = line.left(line.size() - 1).indexOf(QLatin1Char('"'), 19);
        if (quote < 0) continue;
        const QString name = line.mid(19, quote - 19);
        if (name.isEmpty()) continue;
        RecordField field{name, 0};
        StructureRow parsed;
        const bool complete = parseDefinitionLine(line, parsed);
        // The values are saved by position into the table's columns: a field without a column
        // (a sequence delimiter, a placeholder) would shift every value after it.
        if (complete ? !parsed.definesColumn() : name.startsWith(QLatin1String("----"))) continue;
        if (complete) {
            field.maxLength = parsed.length;
            field.tag = parsed.DicomTag;
            field.dicomType = parsed.DicomType;
        }
        fields.append(field);
    }
    return fields;
}

} // namespace orv
