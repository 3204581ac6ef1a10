#pragma once
// The setup library of our driver entry. unixODBC hands every SQLConfigDataSource call for the
// driver entry to its ConfigDSN (odbcsetup_entry.cpp); this is the logic behind it.
//
// The caller speaks the attributes of a Jet data source (DSN, DBQ, Exclusive, Description,
// CREATE_DB); the SQLite3 ODBC driver knows the database only as "Database" and, given DBQ alone,
// silently serves a temporary in-memory database. So DBQ becomes Database, Exclusive (which the
// driver does not know) is dropped, and CREATE_DB creates the empty database file.
#include <string>
#include <utility>
#include <vector>

namespace orv::odbcsetup {

using Attribute = std::pair<std::string, std::string>;

// "key=value" entries, each ended by a NUL, the list ended by an empty entry. Keys are trimmed;
// entries without "=" or with an empty key are skipped. A null list is empty.
std::vector<Attribute> parseAttributeList(const char* list);

struct DataSource {
    std::string name;                // DSN
    std::vector<Attribute> settings; // what odbc.ini receives besides Driver, in order
    std::string createPath;          // CREATE_DB without its quotes; empty when not asked for
};

// Maps the caller's attributes to the SQLite3 driver's. Keys match without regard to case; a key
// given twice keeps its first position and its last value. Without DBQ or Database, the database
// to create is the data source's database.
DataSource dataSourceFrom(const std::vector<Attribute>& attributes);

// Creates an empty SQLite database file (a valid header, no tables) at path. Never touches a file
// that already exists and never creates folders; on failure no file is left behind. Returns an
// empty string on success, else the reason.
std::string createEmptyDatabase(const std::string& path);

// What ConfigDSN does for a request of the installer (ODBC_ADD_DSN, ODBC_CONFIG_DSN,
// ODBC_REMOVE_DSN and their system variants) in the installer's current configuration mode.
// Returns an empty string on success, else the reason.
std::string configure(unsigned short request, const std::string& driver, const char* attributes);

} // namespace orv::odbcsetup
