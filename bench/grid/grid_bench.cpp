// Prints time to the first grid rows and process memory for a worklist of N rows, half of them with
// a performed procedure step (the state column), and the longest time the main window does not
// answer while its grid is refreshed, filtered and sorted.
#include "common/paths.h"
#include "shell/mainwindow.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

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

// The longest gap between two turns of the window's event loop while `act` starts work and the
// grid finishes it, and how long until the rows are shown. A timer asks for a turn every
// millisecond; any gap longer than that is time the window could not answer the operator.
struct Blocking {
    double longestMs = 0;
    double doneMs = 0;
};

Blocking measureBlocking(TForm1& form, const std::function<void()>& act) {
    QElapsedTimer clock;
    QElapsedTimer sinceTurn;
    Blocking b;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        b.longestMs = std::max(b.longestMs, double(sinceTurn.nsecsElapsed()) / 1e6);
        sinceTurn.restart();
    });
    clock.start();
    sinceTurn.start();
    beat.start();
    act();
    while (form.ADOQuery1->isRefreshing())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    b.doneMs = double(clock.nsecsElapsed()) / 1e6;
    // The rows just shown are painted within the measured time too.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    beat.stop();
    b.longestMs = std::max(b.longestMs, double(sinceTurn.nsecsElapsed()) / 1e6);
    return b;
}

void windowFigures(const QString& folder, int rows) {
    orv::setProgramFolder(folder);
    TForm1::defaultKiller = [](const QString&) { return true; }; // no program of this machine is stopped
    orv::database().setDatabasePath(QDir(folder).filePath(QStringLiteral("Portico/database/Orvdb.mdb")));
    TForm1 form;
    // Only the grid is measured: no start-up sequence (its clean-up would remove the rows of past days).
    form.firstActivation = false;
    form.resize(1024, 768);
    form.show();
    measureBlocking(form, [&] { form.RefreshQuery(); }); // the first load
    form.DBGrid1->setCurrentIndex(form.ADOQuery1->index(rows / 2, 4));
    form.DBGrid1->scrollTo(form.DBGrid1->currentIndex());
    const Blocking refresh = measureBlocking(form, [&] { form.ToolButton6Click(); });
    const Blocking filter = measureBlocking(form, [&] {
        form.Panel1->show();
        form.edit1->setText(QStringLiteral("patient4"));
        form.FilterClick();
    });
    const int filtered = form.ADOQuery1->rowCount();
    form.Panel1->hide();
    const Blocking sort = measureBlocking(form, [&] { form.GridHeaderClick(form.ADOQuery1->fieldIndex(QStringLiteral("PatientNam"))); });
    // What the machine itself costs: the longest gap while the window has nothing to do.
    QElapsedTimer idleFor;
    idleFor.start();
    const Blocking idle = measureBlocking(form, [&] {
        while (idleFor.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    });
    std::printf("rows %7d: window Refresh: rows shown after %7.1f ms, window blocked at most %6.1f ms; "
                "filter (%d rows) %7.1f ms, blocked at most %6.1f ms; sort by name %7.1f ms, blocked at most %6.1f ms "
                "(idle window on this machine: longest gap %5.1f ms)\n",
                rows, refresh.doneMs, refresh.longestMs, filtered, filter.doneMs, filter.longestMs, sort.doneMs,
                sort.longestMs, idle.longestMs);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Portico/database"));
    const QString path = dir.filePath(QStringLiteral("Portico/database/Orvdb.mdb"));
    const QString queryFile = dir.filePath(QStringLiteral("Portico/WorklistQuery.sql"));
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
    if (model.rowCount() != rows) return 1;
    windowFigures(dir.path(), rows);
    return 0;
}
