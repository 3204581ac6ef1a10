// The start-up of the main window on a program folder with a worklist of N rows, offscreen, with
// child programs and kills only recorded (the real Orvane is never run: it stops every worklist
// SCP and HL7 listener of the machine).
//
//   orv_bench_startup prepare FOLDER ROWS   lays down a program folder with ROWS worklist rows
//   orv_bench_startup run FOLDER T0_NS      starts the main window there and prints the time from
//                                           T0_NS (CLOCK_REALTIME when the process was started)
//                                           to the grid painted, and the database sizes
//   orv_bench_startup compact FOLDER        times the compaction step alone
#include "common/clock.h"
#include "common/paths.h"
#include "shell/mainwindow.h"
#include "widgets/application.h"
#include "worklistdb/database.h"
#include "worklistdb/maintenance.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTableView>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long long realtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int prepare(const QString& folder, int rows) {
    QDir().mkpath(folder + "/Portico/database");
    QFile::copy(ORV_PROGRAM_DIR "/Portico/WorklistQuery.sql", folder + "/Portico/WorklistQuery.sql");
    const QString db = folder + "/Portico/database/Orvdb.mdb";
    orv::testing::createWorklistDatabase(db);
    orv::Database conn(db);
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    const QString yesterday = QDate::currentDate().addDays(-1).toString("yyyyMMdd");
    // Rows in the order they came in: the first tenth from an earlier day (removed at start-up),
    // then today's, and a fifth more rows already deleted, whose pages the compaction gives back.
    const int extra = rows / 5;
    orv::WriteTransaction t(conn);
    for (int i = 0; i < rows + extra; ++i) {
        const QString n = QString::number(i);
        orv::testing::insertWorklistRow(conn, {{"WLID", QString("2024051507%1").arg(i, 7, 10, QChar('0'))},
                                               {"StudyInsta", "1.2.256.2024.5.15." + n},
                                               {"AccessionN", "ACC" + n},
                                               {"PatientNam", "PATIENT^NUMBER" + n},
                                               {"PatientID", "PID" + n},
                                               {"StartDate", i < rows / 10 ? yesterday : today},
                                               {"StartTime", "0800"},
                                               {"Modality", "CT"}});
    }
    t.commit();
    conn.exec(QString("DELETE FROM DICOMWorkList WHERE CAST(substr(WLID, 11) AS INTEGER) >= %1;").arg(rows));
    return 0;
}

int run(int argc, char** argv, const QString& folder, long long t0) {
    orv::setProgramFolder(folder);
    const QString db = folder + "/Portico/database/Orvdb.mdb";
    const qint64 before = QFileInfo(db).size();
    QApplication app(argc, argv);
    int kills = 0;
    TForm1::defaultKiller = [&kills](const QString&) {
        ++kills;
        return true;
    };
    TForm1 form;
    form.show();
    while (form.firstActivation)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    form.DBGrid1->viewport()->repaint();
    const double ms = double(realtimeNs() - t0) / 1e6;
    const int rows = form.ADOQuery1->rowCount();
    QString backup;
    for (const QString& name : QDir(folder + "/Portico/database").entryList({"Orvdb.*"}))
        if (name != "Orvdb.mdb") backup = name;
    std::printf("%8d rows in the grid  %-20s  start-up %8.1f ms  database %9lld -> %9lld bytes%s\n", rows,
                backup.isEmpty() ? "without compaction" : "with compaction", ms, (long long)before,
                (long long)QFileInfo(db).size(),
                backup.isEmpty() ? "" : qPrintable("  (" + backup + " kept)"));
    orv::database().close();
    return 0;
}

// The compaction step alone, on the same folder.
int compactOnly(const QString& folder) {
    const QString db = folder + "/Portico/database/Orvdb.mdb";
    QElapsedTimer timer;
    timer.start();
    const orv::CompactionResult result =
        orv::compactWorklistDatabase(folder + "/Portico/database/", QDateTime::currentDateTime());
    std::printf("%8s compaction step alone %8.1f ms  %s\n", "", double(timer.nsecsElapsed()) / 1e6,
                result.compacted ? "" : qPrintable(result.skipped));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "prepare") == 0)
        return prepare(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "compact") == 0)
        return compactOnly(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "run") == 0)
        return run(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]));
    std::fprintf(stderr, "usage: orv_bench_startup prepare FOLDER ROWS | run FOLDER T0_NS\n");
    return 2;
}
