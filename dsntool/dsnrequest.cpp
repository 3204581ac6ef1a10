#include "dsntool/dsnrequest.h"

#include "dsntool/odbcnames.h"

#include <dlfcn.h>
#include <memory>
#include <ostream>
#include <sys/stat.h>

namespace orv::dsn {
namespace {

// BOOL SQLConfigDataSource(HWND, WORD, LPCSTR, LPCSTR) as unixODBC declares it.
using ConfigDataSourceFn = int (*)(void*, unsigned short, const char*, const char*);
// RETCODE SQLInstallerError(WORD, DWORD*, LPSTR, WORD, WORD*)
using InstallerErrorFn = short (*)(unsigned short, unsigned int*, char*, unsigned short, unsigned short*);

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

void addAttribute(std::string& list, const std::string& attribute) {
    list += attribute;
    list += '\0';
}

// The installer keeps the messages its setup library posted; they say why a creation failed.
void reportInstallerErrors(void* library, std::ostream& err) {
    auto installerError = reinterpret_cast<InstallerErrorFn>(dlsym(library, "SQLInstallerError"));
    if (!installerError) return;
    for (unsigned short i = 1; i <= 8; ++i) {
        unsigned int code = 0;
        char text[512] = {};
        unsigned short length = 0;
        const short rc = installerError(i, &code, text, sizeof text, &length);
        if (rc != 0 && rc != 1) break; // SQL_SUCCESS, SQL_SUCCESS_WITH_INFO; else SQL_NO_DATA
        if (text[0] != '\0') err << text << '\n';
    }
}

} // namespace

std::string registrationAttributes(const std::string& path, const std::string& name) {
    std::string list;
    addAttribute(list, "DSN=" + name);
    addAttribute(list, "DBQ=" + path);
    addAttribute(list, "Exclusive=0");
    addAttribute(list, "Description=DICOM " + name);
    list += '\0';
    return list;
}

std::string creationAttributes(const std::string& path, const std::string& name) {
    std::string list = registrationAttributes(path, name);
    list.pop_back();
    addAttribute(list, "CREATE_DB=\"" + path + "\"");
    list += '\0';
    return list;
}

bool hasControlCharacter(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

bool databaseFileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int run(const std::string& path, const std::string& name, const char* installerLibrary, std::ostream& err) {
    // Refused before anything is called: the installer would write them into odbc.ini unchanged.
    if (hasControlCharacter(name)) {
        err << kBadNameMessage << '\n';
        return kExitBadArgument;
    }
    if (hasControlCharacter(path)) {
        err << kBadPathMessage << '\n';
        return kExitBadArgument;
    }
    const Library library(dlopen(installerLibrary, RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        err << kNoInstallerMessage << '\n';
        if (const char* why = dlerror()) err << why << '\n';
        return kExitNoInstaller;
    }
    const auto configDataSource =
        reinterpret_cast<ConfigDataSourceFn>(dlsym(library.get(), "SQLConfigDataSource"));
    if (!configDataSource) return kExitNoEntryPoint;

    const bool registered =
        configDataSource(nullptr, kAddSystemDsn, kOdbcDriverName, registrationAttributes(path, name).data());
    if (databaseFileExists(path)) {
        if (registered) return kExitRegistered;
        err << kRegisterFailedMessage << '\n';
        reportInstallerErrors(library.get(), err);
        return kExitRegistrationFailed;
    }

    if (!configDataSource(nullptr, kAddSystemDsn, kOdbcDriverName, creationAttributes(path, name).data())) {
        // The setup library creates the file first and writes the data source after it: a file
        // in place now means the creation worked and the registration did not.
        const bool created = databaseFileExists(path);
        err << (created ? kRegisterFailedMessage : kCreateFailedMessage) << '\n';
        reportInstallerErrors(library.get(), err);
        return created ? kExitRegistrationFailed : kExitCreateFailed;
    }
    return kExitRegistered;
}

} // namespace orv::dsn
