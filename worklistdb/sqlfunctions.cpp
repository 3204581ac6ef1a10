/*
 * Supplies the functions that SQL statements call on a connection once registerSqlFunctions has
 * run on it. The val function hands text to valOf and passes numbers through, while the two filter
 * functions share one routine and differ only in the fold they give it. That routine keeps the
 * folded search text with the running statement, so no state outlives the statement or is shared
 * between connections.
 */
#include "worklistdb/sqlfunctions.h"

#include "worklistdb/searchfold.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace orv {

// Reads the longest number at the start and ignores the rest: " 12abc" gives 12, "-3.5x" gives
// -3.5 and "1e5" gives 1, as exponents are not read.
QVariant valOf(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t intStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    const bool intDigits = i > intStart;
    bool fraction = false;
    // The point counts only with a digit after it, so "12." stays the whole number 12 while ".5"
    // is a fraction.
    if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
        fraction = true;
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
    }
    if (!intDigits && !fraction) return QVariant(qint64(0));

    std::string number(text.substr(start, i - start));
    // std::from_chars takes a minus sign but no plus sign.
    if (number.front() == '+') number.erase(0, 1);
    if (!fraction) {
        qint64 whole = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), whole);
        // A whole number beyond 64 bits fails here with a range error and falls through to the
        // double below.
        if (ec == std::errc() && end == number.data() + number.size()) return QVariant(whole);
    }
    return QVariant(std::strtod(number.c_str(), nullptr));
}

namespace {
void sqlVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_int64(ctx, 0);
        return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        sqlite3_result_value(ctx, argv[0]);
        return;
    default:
        break;
    }
    // The text is fetched before its size, because that call may convert the value and so change
    // the byte count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    const QVariant v = valOf(text ? std::string_view(text, std::size_t(size)) : std::string_view());
    if (v.typeId() == QMetaType::Double)
        sqlite3_result_double(ctx, v.toDouble());
    else
        sqlite3_result_int64(ctx, v.toLongLong());
}
// NULL reads as an empty string, so a NULL search text matches each value that is not NULL.
QString textOf(sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return text ? QString::fromUtf8(text, sqlite3_value_bytes(v)) : QString();
}

using Fold = QString (*)(const QString&);

// value contains text, both folded; NULL for a NULL value (so a row whose searched columns are all
// NULL is not shown). The folded text is kept with the statement, as it is the same for every row.
void sqlContains(sqlite3_context* ctx, sqlite3_value** argv, Fold fold) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto* wanted = static_cast<QString*>(sqlite3_get_auxdata(ctx, 1));
    if (!wanted) {
        wanted = new QString(fold(textOf(argv[1])));
        sqlite3_set_auxdata(ctx, 1, wanted, [](void* p) { delete static_cast<QString*>(p); });
        // SQLite owns the string once it is handed over and may delete it at once, for example
        // when memory runs out. The pointer must therefore be read back and the old one not used
        // again.
        wanted = static_cast<QString*>(sqlite3_get_auxdata(ctx, 1));
        if (!wanted) { // the engine could not keep it
            sqlite3_result_int(ctx, fold(textOf(argv[0])).contains(fold(textOf(argv[1]))) ? 1 : 0);
            return;
        }
    }
    sqlite3_result_int(ctx, fold(textOf(argv[0])).contains(*wanted) ? 1 : 0);
}

void sqlFilterContains(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlContains(ctx, argv, &searchFold);
}

void sqlFilterNameContains(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlContains(ctx, argv, &searchFoldName);
}
} // namespace

int registerSqlFunctions(sqlite3* db) {
    const struct {
        const char* name;
        int arguments;
        void (*function)(sqlite3_context*, int, sqlite3_value**);
    } functions[] = {{"val", 1, sqlVal},
                     {"orv_contains", 2, sqlFilterContains},
                     {"orv_name_contains", 2, sqlFilterNameContains}};
    for (const auto& f : functions) {
        // The deterministic flag promises the same result for the same arguments, so a function
        // added here must not depend on outside state. The first failure ends the loop, and
        // functions registered before it stay registered.
        const int rc = sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                  nullptr, f.function, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

} // namespace orv
