#pragma once
// The data source tool: registers the worklist database as an ODBC system data source through
// the installer library, and has the driver entry's setup library create the database file when
// it is missing. Plain C++ without Qt: the tool is a console program of its own.
#include <iosfwd>
#include <string>

namespace orv::dsn {

// The installer library, loaded at run time so that the tool starts (and says why it cannot
// register) on a machine without unixODBC.
inline constexpr const char* kInstallerLibrary = "libodbcinst.so.2";
// SQLConfigDataSource request: add a system data source.
inline constexpr unsigned short kAddSystemDsn = 4;

inline constexpr const char* kNoInstallerMessage = "Unable to load ODBCCP32.DLL";
inline constexpr const char* kCreateFailedMessage = "Create MDB (Database file) failed!";
// The database file is in place (it existed, or the creation made it) but the data source could
// not be written, for example into a read-only ODBC folder.
inline constexpr const char* kRegisterFailedMessage = "Register ODBC data source failed!";
inline constexpr const char* kBadNameMessage = "Invalid data source name: control characters are not allowed";
inline constexpr const char* kBadPathMessage = "Invalid database path: control characters are not allowed";

// Exit codes. Nobody reads them today; they only must not claim success after a failure.
enum ExitCode : int {
    kExitRegistered = 0,
    kExitRegistrationFailed = 1, // the database exists but the registration call failed
    kExitCreateFailed = 2,       // the database was missing and could not be created
    kExitNoInstaller = 3,        // the installer library could not be loaded
    kExitNoEntryPoint = 4,       // the installer library has no SQLConfigDataSource
    kExitBadArgument = 5,        // a control character in the data source name or the path
};

// True when `text` holds a control character (below 0x20, or 0x7F). Such a character in the name
// or path would reach odbc.ini as a line break of its own and add sections or keys there.
bool hasControlCharacter(const std::string& text);

// Attribute lists of SQLConfigDataSource: "key=value" entries, each ended by a NUL, the list
// ended by one more NUL (the returned string holds all of them, c_str() adds nothing needed).
std::string registrationAttributes(const std::string& path, const std::string& name);
// The registration attributes followed by "CREATE_DB=" and the path in double quotes.
std::string creationAttributes(const std::string& path, const std::string& name);

// True when the path names an existing regular file (links followed). A directory, a device or a
// dangling link counts as missing; a file whose name starts with "." is an ordinary file.
bool databaseFileExists(const std::string& path);

// The whole tool: register, then create the database when it is missing. Failure messages go to
// `err`. installerLibrary is a seam for tests; the program passes kInstallerLibrary.
int run(const std::string& path, const std::string& name, const char* installerLibrary, std::ostream& err);

} // namespace orv::dsn
