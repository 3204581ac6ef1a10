// Entry point unixODBC looks up in a driver entry's "Setup=" library.
#include "dsntool/odbcsetup.h"

#include <odbcinst.h>

extern "C" __attribute__((visibility("default"))) BOOL INSTAPI ConfigDSN(HWND, WORD request, LPCSTR driver,
                                                                         LPCSTR attributes) {
    try {
        const std::string why = orv::odbcsetup::configure(request, driver ? driver : "", attributes);
        if (why.empty()) return 1; // TRUE
        // The caller reads it with SQLInstallerError.
        SQLPostInstallerError(request == ODBC_REMOVE_DSN || request == ODBC_REMOVE_SYS_DSN
                                  ? ODBC_ERROR_REQUEST_FAILED
                                  : ODBC_ERROR_CREATE_DSN_FAILED,
                              why.c_str());
    } catch (...) {
        // Nothing may unwind into the installer's C code.
        SQLPostInstallerError(ODBC_ERROR_OUT_OF_MEM, "Out of memory");
    }
    return 0; // FALSE
}
