// orvfind, the worklist SCP. "-r" re-creates the worklist tables from dicom.sql in the current
// directory and ends; every other command line is a serving mode.
#include "common/filemodes.h"
#include "orvfind/rebuild.h"
#include "orvfind/server.h"

#include <cstring>

int main(int argc, char** argv) {
    orv::restrictNewFileModes();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-r") == 0) return orv::runRebuild();
    // Serving modes ("-^<log>", "-v"): orvfind/server.cpp.
    return orv::runServer(argc, argv);
}
