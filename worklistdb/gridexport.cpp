#include "worklistdb/gridexport.h"

#include <QDir>
#include <QSaveFile>

#include <stdexcept>

namespace orv {

QString csvCell(const QString& text) {
    QString cell = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!cell.isEmpty() && formulaStarts.contains(cell.front())) cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n')) ||
        cell.contains(QLatin1Char('\r')))
        return QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return cell;
}

void writeCsvFile(const QString& path, const QStringList& header, int rows,
                  const std::function<QStringList(int)>& rowCells) {
    QSaveFile file(path);
    const auto fail = [&] {
        return std::runtime_error(QStringLiteral("Cannot write file \"%1\". %2")
                                      .arg(QDir::toNativeSeparators(path), file.errorString())
                                      .toStdString());
    };
    if (!file.open(QIODevice::WriteOnly)) throw fail();
    const auto line = [](const QStringList& cells) {
        QStringList out;
        out.reserve(cells.size());
        for (const QString& c : cells)
            out.append(csvCell(c));
        return (out.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
    };
    QByteArray text("\xEF\xBB\xBF");
    text += line(header);
    for (int r = 0; r < rows; ++r) {
        text += line(rowCells(r));
        if (text.size() > (1 << 20)) {
            if (file.write(text) != text.size()) throw fail();
            text.clear();
        }
    }
    if (file.write(text) != text.size() || !file.commit()) throw fail();
}

} // namespace orv
