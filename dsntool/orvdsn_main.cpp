// orvdsn "<database path>" <data source name>
// Registers the database as an ODBC system data source and creates it when missing.
#include "dsntool/dsnrequest.h"

#include <iostream>
#include <sys/stat.h>

int main(int argc, char** argv) {
    // The database it creates holds patient data: readable by the owner and the group only.
    ::umask(::umask(0) | S_IWGRP | S_IRWXO);
    // Missing arguments are empty: the registration then fails and the creation reports it.
    const std::string path = argc > 1 ? argv[1] : "";
    const std::string name = argc > 2 ? argv[2] : "";
    return orv::dsn::run(path, name, orv::dsn::kInstallerLibrary, std::cerr);
}
