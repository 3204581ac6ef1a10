// Prints time to the first grid rows and process memory for a worklist of N rows, half of them with
// a performed procedure step (the state column).
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>

namespace {

long statusKb(const char* key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

double waitForPaint(QWidget* viewport, PaintWatch& watch, QElapsedTimer& timer) {
    watch.painted = false;
    viewport->update();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

void fill(orv::Database& db, int rows) {
    orv::WriteTransaction t(db);
    for (int i = 0; i < rows; ++i) {
        const QString n = QString::number(i);
        db.exec(
            QStringLiteral(
                "INSERT INTO DICOMWorkList (WLID, StudyInsta, AccessionN, ReferringP, PatientNam, PatientID,"
                " PatientBir, PatientSex, ReqProcDes, Modality, ScheduledA, StartDate, StartTime,"
                " SchedPSDes, SchedPSID, SchedStati, ReqProcID, ReqProcPri)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);"),
            {QStringLiteral("20240515%1").arg(i, 9, 10, QLatin1Char('0')),
             QStringLiteral("1.2.256.2024.5.15.") + n, QStringLiteral("ACC") + n,
             QStringLiteral("Referrer^Dr"), QStringLiteral("Patient%1^Name").arg(i),
             QStringLiteral("PID") + n, QStringLiteral("19700101"), QStringLiteral("F"),
             QStringLiteral("CT Thorax with contrast"), QStringLiteral("CT"), QStringLiteral("CT01"),
             QStringLiteral("2024%1%2")
                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                 .arg(1 + (i * 7) % 28, 2, 10, QLatin1Char('0')),
             QStringLiteral("%1").arg((i * 7919) % 240000, 6, 10, QLatin1Char('0')), QStringLiteral("Thorax"),
             QStringLiteral("SPS") + n, QStringLiteral("STATION1"), QStringLiteral("RP") + n,
             QStringLiteral("ROUTINE")});
    }
    // Half of the entries have a performed procedure step, as a day's worklist after the morning:
    // the grid's state column reads them with each refresh.
    for (int i = 0; i < rows; i += 2)
        db.exec(QStringLiteral("INSERT INTO PERFORMEDSTEPS (SOPInstanceUID, Item, Status, State, StudyUID) "
                               "VALUES (?, 0, ?, ?, ?);"),
                {QStringLiteral("1.2.256.99.") + QString::number(i),
                 i % 10 == 0 ? QStringLiteral("IN PROGRESS") : QStringLiteral("COMPLETED"), i % 10 == 0 ? 1 : 2,
                 QStringLiteral("1.2.256.2024.5.15.") + QString::number(i)});
    t.commit();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Orvdb.mdb"));
    const QString queryFile = dir.filePath(QStringLiteral("WorklistQuery.sql"));
    orv::testing::createWorklistDatabase(path);
    {
        QFile query(queryFile);
        if (!query.open(QIODevice::WriteOnly)) return 1;
        query.write("SELECT *\nFROM DICOMWorkList\n");
    }
    {
        orv::Database filler(path);
        fill(filler, rows);
    }
    const long rssBefore = statusKb("VmRSS:");

    orv::Database db(path);
    orv::WorklistGridModel model(db);
    model.setQueryFile(queryFile);
    QElapsedTimer timer;
    timer.start();
    model.refresh(false, QString());
    const double refreshMs = double(timer.nsecsElapsed()) / 1e6;
    for (int r = 0; r < qMin(40, model.rowCount()); ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            (void)model.data(model.index(r, c));
    const double firstRowsMs = double(timer.nsecsElapsed()) / 1e6;

    QTableView view;
    view.setModel(&model);
    for (int c = 0; c < model.columnCount(); ++c) {
        const orv::GridColumnLook look = model.columnLook(c);
        view.setColumnHidden(c, !look.visible);
        view.setColumnWidth(c, look.width);
    }
    view.resize(1280, 800);
    PaintWatch watch;
    view.viewport()->installEventFilter(&watch);
    view.show();
    const double firstPaintMs = waitForPaint(view.viewport(), watch, timer);

    QElapsedTimer scroll;
    scroll.start();
    view.scrollToBottom();
    const double bottomMs = waitForPaint(view.viewport(), watch, scroll);

    QElapsedTimer again;
    again.start();
    model.refresh(false, QString());
    const double refreshAgainMs = waitForPaint(view.viewport(), watch, again);

    std::printf("rows %7d: refresh %7.1f ms, first rows ready %7.1f ms, first paint %7.1f ms, "
                "scroll to end %6.1f ms, refresh+paint again %7.1f ms, RSS %6ld kB (before grid %ld kB), "
                "peak RSS %6ld kB\n",
                model.rowCount(), refreshMs, firstRowsMs, firstPaintMs, bottomMs, refreshAgainMs,
                statusKb("VmRSS:"), rssBefore, statusKb("VmHWM:"));
    return model.rowCount() == rows ? 0 : 1;
}
