#pragma once
// SQL functions that the system's statements use and SQLite lacks: Jet's val(), and the grid
// filter's comparison.
#include <QVariant>

#include <string_view>

struct sqlite3;

namespace orv {

// Jet's val(): the number at the start of the text (blanks before it skipped; optional sign,
// digits, optional decimal part). Text that does not start with a number reads as 0. Whole
// numbers come back as qint64, numbers with a decimal part or beyond 64 bits as double.
QVariant valOf(std::string_view text);

// Registers on a connection val() and the grid filter's orv_contains(value, text) and
// orv_name_contains(value, text) (filterContains and filterNameContains, NULL for a NULL value);
// returns the engine's result code.
int registerSqlFunctions(sqlite3* db);

} // namespace orv
