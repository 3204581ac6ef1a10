#pragma once
// A temporary program folder for window tests: the service folder with an empty delivered
// worklist database and the delivered grid query, and the program pointed at it.
#include "shell/paths.h"

#include <QDir>
#include <QFile>
#include <QString>

inline void makeProgramFolder(const QString& root) {
    QDir(root).mkpath("Portico/database");
    QFile::copy(ORV_PROGRAM_DIR "/Portico/database/empty.mdb", root + "/Portico/database/Orvdb.mdb");
    QFile::setPermissions(root + "/Portico/database/Orvdb.mdb", QFile::ReadOwner | QFile::WriteOwner);
    QFile::copy(ORV_PROGRAM_DIR "/Portico/WorklistQuery.sql", root + "/Portico/WorklistQuery.sql");
    orv::setProgramFolder(root);
}
