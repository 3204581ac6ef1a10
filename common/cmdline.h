#pragma once
// How the system's own programs read the parameter string their launcher hands over.
#include <QString>
#include <QStringList>

namespace orv {

// Splits a parameter string into arguments: blanks and control characters separate arguments; a
// double quote starts a stretch, ended by the next double quote, in which blanks belong to the
// argument; the quotes are removed; a backslash is an ordinary character, so a quoted folder path
// may end in "\" and keeps it. `""` gives an empty argument; an unclosed quote runs to the end.
QStringList splitCommandLine(const QString& parameters);

} // namespace orv
