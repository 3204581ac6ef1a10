// Runs one maintenance operation on a database folder and stops at a named step until it is
// killed, so a test can kill it there: maintenance_helper compact|reset FOLDER STEP|none.
// Each step reached is written to standard output, one line each, and "done" at the end.
#include "common/clock.h"
#include "dicom/definition.h"
#include "orvfind/rebuild.h"
#include "worklistdb/database.h"
#include "worklistdb/maintenance.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
const char* stopAt = "none";

void reached(const char* step) {
    std::printf("%s\n", step);
    std::fflush(stdout);
    if (std::strcmp(step, stopAt) == 0)
        for (;;)
            pause();
}

const char* name(orv::CompactionStep s) {
    switch (s) {
    case orv::CompactionStep::Probed:
        return "probed";
    case orv::CompactionStep::Copied:
        return "copied";
    case orv::CompactionStep::Linked:
        return "linked";
    case orv::CompactionStep::Replaced:
        return "replaced";
    case orv::CompactionStep::BackedUp:
        return "backed-up";
    }
    return "?";
}

// What "orvfind -r" does: the tables anew in one write transaction.
void scpRebuild(const QString& path) {
    orv::Database db(path);
    orv::WriteTransaction t(db);
    const orv::Definition definition = orv::parseDefinitionText(
        QString::fromUtf8(orv::definitionFileText(orv::defaultStructure())), QStringLiteral("dicom.sql"));
    for (const QString& sql : orv::rebuildStatements(definition))
        db.exec(sql);
    reached("rebuilding"); // killed here, the transaction leaves a hot journal
    t.commit();
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const QString folder = QString::fromLocal8Bit(argv[2]) + QLatin1Char('/');
    stopAt = argv[3];
    const QDateTime now(QDate(2024, 5, 15), QTime(7, 5, 10));
    try {
        if (std::strcmp(argv[1], "compact") == 0) {
            orv::CompactionOptions options;
            options.afterStep = [](orv::CompactionStep s) { reached(name(s)); };
            reached("start");
            const orv::CompactionResult result = orv::compactWorklistDatabase(folder, now, options);
            if (!result.compacted) std::fprintf(stderr, "%s\n", qPrintable(result.skipped));
        } else {
            orv::Database db(folder + QStringLiteral("Orvdb.mdb"));
            reached("start");
            orv::resetDatabase(
                db, folder, now, [&] { scpRebuild(folder + QStringLiteral("Orvdb.mdb")); }, reached);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    reached("done");
    return 0;
}
