// orvdsn "<database path>" <data source name>
// Registers the database as an ODBC system data source and creates it when missing.
#include "dsntool/dsnrequest.h"

#include <iostream>

int main(int argc, char** argv) {
    // Missing arguments are empty: the registration then fails and the creation reports it.
    const std::string path = argc > 1 ? argv[1] : "";
    const std::string name = argc > 2 ? argv[2] : "";
    return orv::dsn::run(path, name, orv::dsn::kInstallerLibrary, std::cerr);
}
