/*
 * Turns the text of a worklist definition into a Definition, or throws with the path and, where a
 * single line is to blame, its number. readDefinitionFile decodes the whole file, steps through
 * its lines with a small state machine and hands those between the braces to parseDefinitionLine,
 * which matches them against one shared pattern. Fields keep file order, sequence markers
 * included; columns filters them only when asked.
 */
#include "orvfind/definition.h"

#include "common/text.h"
#include "common/worklistnames.h"

#include <QFile>
#include <QRegularExpression>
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
    // Compiled on the first call and shared after that. Ignoring case matters only for the x of
    // 0x, as the hex classes list both cases already.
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

bool DefinitionField::definesColumn() const {
    if (dicomType.compare(QLatin1String("DT_STARTSEQUENCE"), Qt::CaseInsensitive) == 0 ||
        dicomType.compare(QLatin1String("DT_ENDSEQUENCE"), Qt::CaseInsensitive) == 0)
        return false;
    return !description.startsWith(QLatin1String("----"));
}

QString DefinitionField::columnName() const {
    return columnNameOf(description);
}

QList<DefinitionField> Definition::columns() const {
    // The markers that open and close a sequence are dropped here, so a caller that needs the
    // nesting has to walk fields instead.
    QList<DefinitionField> out;
    for (const DefinitionField& f : fields)
        if (f.definesColumn()) out.append(f);
    return out;
}

bool parseDefinitionLine(const QString& line, DefinitionField& out) {
    const QRegularExpressionMatch m = lineShape().match(line.trimmed());
    if (!m.hasMatch()) return false;
    DefinitionField f;
    // The pattern admits at most four hex digits and nine decimal ones, so FFFF fits quint16,
    // 999999999 fits int, and the conversions need no check.
    f.group = static_cast<quint16>(m.captured(1).toUInt(nullptr, 16));
    f.element = static_cast<quint16>(m.captured(2).toUInt(nullptr, 16));
    // Taken as written, inner quotes included: "Study, "A"", 64, gives Study, "A" with length 64.
    f.description = m.captured(3);
    f.length = m.captured(4).toInt();
    f.fieldType = m.captured(5);
    f.dicomType = m.captured(6);
    f.hl7 = m.captured(7);
    // Assigned only after a match, so out keeps its old value when the line is refused.
    out = f;
    return true;
}

Definition readDefinitionFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, 0, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    // The pair \r\n comes first in the pattern; otherwise each Windows line break would count as
    // two and the reported line numbers would be wrong.
    const QStringList lines =
        decodeText(file.readAll()).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));

    enum class Expect { Header, Open, Field, End } expect = Expect::Header;
    Definition def;
    for (int i = 0; i < lines.size(); ++i) {
        const QString text = lines[i].trimmed();
        const int lineNo = i + 1;
        // Blank lines are allowed anywhere but still counted, as lineNo comes from the index.
        if (text.isEmpty()) continue;
        switch (expect) {
        case Expect::Header:
            if (text.startsWith(QLatin1Char('{')))
                fail(path, lineNo, QStringLiteral("a header line such as \"*WorkList*\" is expected first"));
            expect = Expect::Open;
            break;
        case Expect::Open:
            if (text != QLatin1String("{"))
                fail(path, lineNo, QStringLiteral("\"{\" is expected after the header line"));
            expect = Expect::Field;
            break;
        case Expect::Field: {
            // Tested before the field pattern, which a lone brace would fail. It may follow the
            // opening brace directly, giving a definition without fields.
            if (text == QLatin1String("}")) {
                expect = Expect::End;
                break;
            }
            DefinitionField field;
            if (!parseDefinitionLine(text, field))
                fail(path, lineNo,
                     QStringLiteral("not a definition line { 0xGGGG, 0xEEEE, \"description\", length, "
                                    "field type, DICOM type, \"HL7\" }: %1")
                         .arg(text));
            def.fields.append(field);
            break;
        }
        case Expect::End:
            fail(path, lineNo, QStringLiteral("text after the closing \"}\""));
        }
    }
    // Also reached by an empty file, which never leaves Header.
    if (expect != Expect::End) fail(path, 0, QStringLiteral("incomplete: the closing \"}\" is missing"));
    return def;
}

} // namespace orv
