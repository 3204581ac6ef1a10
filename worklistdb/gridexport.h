#pragma once
// The grid's rows as a file a spreadsheet opens: comma-separated values in UTF-8.
#include <QString>
#include <QStringList>

#include <functional>

namespace orv {

// One cell as written: in double quotes (quotes doubled) when it holds a comma, a quote or a line
// break. A text that a spreadsheet would take for a formula (beginning with "=", "+", "-", "@", a
// tab or a carriage return) gets a leading apostrophe, so a patient name from an HL7 message can
// never run as a formula on the desk's computer.
QString csvCell(const QString& text);

// Writes the header line and `rows` lines (cells of each from `rowCells`), lines ended by CR LF,
// UTF-8 with a byte order mark (so spreadsheets read the accents right), replacing the file only
// once it is complete. Throws std::runtime_error naming the file.
void writeCsvFile(const QString& path, const QStringList& header, int rows,
                  const std::function<QStringList(int)>& rowCells);

} // namespace orv
