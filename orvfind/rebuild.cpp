#include "orvfind/rebuild.h"

#include "common/paths.h"
#include "orvfind/odbc.h"

#include <QDir>
#include <cstdio>
#include <stdexcept>

namespace orv {

void rebuildTables(OdbcConnection& connection, const Definition& definition) {
    OdbcSchemaConnection schema(connection);
    rebuildWorklistTables(schema, definition);
}

int runRebuild() {
    try {
        // Names in the service folder are matched without regard to case, as on the platform the
        // folder comes from.
        const Definition definition =
            readDefinitionFile(resolvePath(QDir::currentPath(), QStringLiteral("dicom.sql")));
        OdbcConnection connection(QStringLiteral("DSN=ORVANDB"));
        rebuildTables(connection, definition);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvfind -r: %s\n", e.what());
        return 1;
    }
}

} // namespace orv
