#include "dsntool/odbcsetup.h"

#include "common/sqlite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <odbcinst.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

// unixODBC's own answer to "which folder holds the system odbc.ini" (ODBCSYSINI, else its built-in
// folder). Exported by libodbcinst but declared only in a header meant for unixODBC's own build;
// a buffer it may fill holds ODBC_FILENAME_MAX (FILENAME_MAX) + 1 characters.
extern "C" char* odbcinst_system_file_path(char* buffer);

namespace orv::odbcsetup {
namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool sameKey(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

std::string unquoted(const std::string& s) {
    const std::string t = trimmed(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
    return t;
}

void setValue(std::vector<Attribute>& settings, const std::string& key, const std::string& value) {
    for (auto& kv : settings)
        if (strcasecmp(kv.first.c_str(), key.c_str()) == 0) {
            kv.second = value;
            return;
        }
    settings.emplace_back(key, value);
}

// A line break or other control character in a name or value would start lines of its own in
// odbc.ini: sections and keys nobody asked for.
bool hasControlCharacter(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The installer's file of system data sources, made when it is missing: unixODBC refuses to
// write a system data source into an odbc.ini that does not exist yet.
std::string ensureSystemOdbcIni() {
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    if (mode != ODBC_SYSTEM_DSN) return {};
    char folder[FILENAME_MAX + 1] = {};
    // After its first call the function answers from a saved copy and leaves the buffer alone:
    // only its result counts.
    const char* systemFolder = odbcinst_system_file_path(folder);
    if (!systemFolder || !*systemFolder) return "No folder for the system data sources";
    const std::string path = std::string(systemFolder) + "/odbc.ini";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return "Unable to create " + path + ": " + std::strerror(errno);
    ::close(fd);
    return {};
}

std::string writeDataSource(const DataSource& ds, const std::string& driver, bool replace) {
    if (std::string why = ensureSystemOdbcIni(); !why.empty()) return why;
    // SQLWriteDSNToIni replaces the whole section, so a refreshed registration keeps no stale keys.
    const bool ok = replace
                        ? SQLWriteDSNToIni(ds.name.c_str(), driver.c_str())
                        : SQLWritePrivateProfileString(ds.name.c_str(), "Driver", driver.c_str(), "odbc.ini");
    if (!ok) return "Unable to write the data source " + ds.name;
    for (const auto& [key, value] : ds.settings)
        if (!SQLWritePrivateProfileString(ds.name.c_str(), key.c_str(), value.c_str(), "odbc.ini"))
            return "Unable to write " + key + " of the data source " + ds.name;
    return {};
}

// Runs `work` with the installer's configuration mode switched to system data sources, as the
// installer itself does before it hands a system request to ConfigDSN.
template <class Work> std::string inSystemMode(Work work) {
    UWORD previous = ODBC_BOTH_DSN;
    SQLGetConfigMode(&previous);
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    std::string result = work();
    SQLSetConfigMode(previous);
    return result;
}

} // namespace

std::vector<Attribute> parseAttributeList(const char* list) {
    std::vector<Attribute> out;
    if (!list) return out;
    for (const char* p = list; *p; p += std::strlen(p) + 1) {
        const std::string entry(p);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trimmed(entry.substr(0, eq));
        if (key.empty()) continue;
        out.emplace_back(std::move(key), entry.substr(eq + 1));
    }
    return out;
}

DataSource dataSourceFrom(const std::vector<Attribute>& attributes) {
    DataSource ds;
    for (const auto& [key, value] : attributes) {
        if (sameKey(key, "DSN"))
            ds.name = trimmed(value);
        else if (sameKey(key, "DBQ") || sameKey(key, "Database"))
            setValue(ds.settings, "Database", value);
        else if (sameKey(key, "CREATE_DB"))
            ds.createPath = unquoted(value);
        else if (sameKey(key, "Exclusive") || sameKey(key, "Driver"))
            continue; // the driver knows no Exclusive; the driver comes from the request itself
        else
            setValue(ds.settings, key, value);
    }
    if (!ds.createPath.empty()) {
        bool hasDatabase = false;
        for (const auto& kv : ds.settings)
            hasDatabase = hasDatabase || kv.first == "Database";
        if (!hasDatabase) ds.settings.insert(ds.settings.begin(), {"Database", ds.createPath});
    }
    return ds;
}

std::string createEmptyDatabase(const std::string& path) {
    if (path.empty()) return "No database path";
    // O_EXCL: an existing database is never opened for writing, let alone emptied.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) return "Unable to create " + path + ": " + std::strerror(errno);
    ::close(fd);

    std::string why;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const orv::SqliteHandle db(raw);
    if (rc != SQLITE_OK) {
        why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    } else if (sqlite3_exec(db.get(), "PRAGMA user_version = 0", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A zero-length file is already an empty database to SQLite, but not to anyone who checks
        // the file's header; the write makes SQLite lay down page 1 with the header.
        why = sqlite3_errmsg(db.get());
    }
    if (!why.empty()) {
        ::unlink(path.c_str());
        return "Unable to create " + path + ": " + why;
    }
    return {};
}

std::string configure(unsigned short request, const std::string& driver, const char* attributes) {
    switch (request) {
    case ODBC_ADD_SYS_DSN:
        return inSystemMode([&] { return configure(ODBC_ADD_DSN, driver, attributes); });
    case ODBC_CONFIG_SYS_DSN:
        return inSystemMode([&] { return configure(ODBC_CONFIG_DSN, driver, attributes); });
    case ODBC_REMOVE_SYS_DSN:
        return inSystemMode([&] { return configure(ODBC_REMOVE_DSN, driver, attributes); });
    default:
        break;
    }

    const DataSource ds = dataSourceFrom(parseAttributeList(attributes));
    if (ds.name.empty()) return "No data source name";
    if (request == ODBC_REMOVE_DSN)
        return SQLRemoveDSNFromIni(ds.name.c_str()) ? std::string() : "Unable to remove " + ds.name;
    if (request != ODBC_ADD_DSN && request != ODBC_CONFIG_DSN) return "Unsupported request";
    if (!SQLValidDSN(ds.name.c_str())) return "Invalid data source name " + ds.name;
    if (hasControlCharacter(ds.name)) return "Control character in the data source name";
    if (hasControlCharacter(ds.createPath)) return "Control character in the database path";
    for (const auto& [key, value] : ds.settings)
        if (hasControlCharacter(key) || hasControlCharacter(value))
            return "Control character in the setting " + key + " of the data source";

    if (!ds.createPath.empty())
        if (std::string why = createEmptyDatabase(ds.createPath); !why.empty()) return why;
    return writeDataSource(ds, driver, request == ODBC_ADD_DSN);
}

} // namespace orv::odbcsetup
