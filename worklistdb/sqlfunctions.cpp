#include "worklistdb/sqlfunctions.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace orv {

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
    if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') {
        fraction = true;
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
    }
    if (!intDigits && !fraction) return QVariant(qint64(0));

    std::string number(text.substr(start, i - start));
    if (number.front() == '+') number.erase(0, 1);
    if (!fraction) {
        qint64 whole = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), whole);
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
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    const QVariant v = valOf(text ? std::string_view(text, std::size_t(size)) : std::string_view());
    if (v.typeId() == QMetaType::Double)
        sqlite3_result_double(ctx, v.toDouble());
    else
        sqlite3_result_int64(ctx, v.toLongLong());
}
} // namespace

int registerSqlFunctions(sqlite3* db) {
    return sqlite3_create_function_v2(db, "val", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqlVal,
                                      nullptr, nullptr, nullptr);
}

} // namespace orv
