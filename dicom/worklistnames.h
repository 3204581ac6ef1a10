#pragma once
// Names shared by everything that reads the table structure: a field's column in DICOMWorkList
// is the first ten characters of its description, trimmed of blanks and control characters.
#include <QString>

namespace orv {

inline QString columnNameOf(const QString& description) {
    QString name = description.left(10);
    qsizetype b = 0, e = name.size();
    while (b < e && name[b].unicode() <= 0x20)
        ++b;
    while (e > b && name[e - 1].unicode() <= 0x20)
        --e;
    return name.mid(b, e - b);
}

} // namespace orv
