// orvmkmapping PROGRAM_FOLDER: derives Portico/HL7.ini from Portico/dicom.sql of a program folder,
// as the installation delivers it.
#include "common/paths.h"
#include "intake/hl7order.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvmkmapping PROGRAM_FOLDER\n");
        return 2;
    }
    orv::setProgramFolder(QString::fromLocal8Bit(argv[1]));
    try {
        orv::BuildHL7Mapping();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvmkmapping: %s\n", e.what());
        return 1;
    }
    return 0;
}
