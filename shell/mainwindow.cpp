#include "shell/mainwindow.h"

#include "common/clock.h"
#include "dsntool/dsnconfig.h"
#include "intake/jobfiles.h"
#include "intake/orderloop.h"
#include "scp/servicecontrol.h"
#include "shell/about.h"
#include "shell/appexec.h"
#include "shell/application.h"
#include "shell/inifile.h"
#include "shell/killprocess.h"
#include "shell/messagebox.h"
#include "shell/paths.h"
#include "shell/printerfiles.h"
#include "worklistdb/database.h"
#include "worklistdb/gridquery.h"
#include "worklistdb/startup.h"
#include "worklistdb/worklistgridmodel.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDir>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

using orv::MessageBox;

namespace {

const QString kListenerImage = QStringLiteral("orvlisten") + QLatin1String(orv::kExeSuffix);

QIcon makeAppIcon() {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x9e, 0x9a));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 60, 60, 12, 12);
    p.setPen(QPen(Qt::white, 7));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(14, 14, 36, 36);
    return QIcon(pm);
}

} // namespace

TForm1::Killer TForm1::defaultKiller = &orv::KillProcessByName;

TForm1::TForm1(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), killProcessByName(defaultKiller), arguments_(arguments) {
    setObjectName(QStringLiteral("TForm1"));
    buildControls();
    // FormCreate
    setWindowTitle(orv::applicationTitle());
    orv::programFolder();
    exitRequest = false;
    firstActivation = true;
    applyGeometry(orv::readGeometry(orv::configFile()));
    killProcessByName(kListenerImage); // leftover HL7 listeners of an earlier run
}

TForm1::~TForm1() = default;

void TForm1::buildControls() {
    const QIcon appIcon = makeAppIcon();
    setWindowIcon(appIcon);

    ToolBar1 = addToolBar(QStringLiteral("Toolbar"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(24, 24));
    auto button = [this](const char* name, const QString& caption, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        ToolBar1->addWidget(b);
        return b;
    };
    ToolButton1 = button("ToolButton1", QStringLiteral("Stop Worklist"), QStyle::SP_MediaPlay);
    ToolBar1->addSeparator();
    ToolButton6 = button("ToolButton6", QStringLiteral("Refresh"), QStyle::SP_BrowserReload);
    ToolButton3 = button("ToolButton3", QStringLiteral("Add"), QStyle::SP_FileDialogNewFolder);
    ToolButton7 = button("ToolButton7", QStringLiteral("Edit"), QStyle::SP_FileDialogDetailedView);
    ToolButton2 = button("ToolButton2", QStringLiteral("Delete"), QStyle::SP_TrashIcon);
    ToolButton9 = button("ToolButton9", QStringLiteral("Filter"), QStyle::SP_FileDialogContentsView);
    ToolButton9->setCheckable(true);
    ToolBar1->addSeparator();
    ToolButton5 = button("ToolButton5", QStringLiteral("  Preferences  "), QStyle::SP_ComputerIcon);
    ToolButton8 = button("ToolButton8", QStringLiteral("About"), QStyle::SP_MessageBoxInformation);
    ToolButton4 = button("ToolButton4", QStringLiteral("Close"), QStyle::SP_DialogCloseButton);
    connect(ToolButton4, &QToolButton::clicked, this, &TForm1::ToolButton4Click);
    connect(ToolButton8, &QToolButton::clicked, this, &TForm1::ToolButton8Click);

    ToolButton1->setCheckable(true);
    connect(ToolButton1, &QToolButton::clicked, this, &TForm1::ToolButton1Click);

    // Commands whose parts are not in this version yet stay disabled rather than silent.
    unavailable_ = {ToolButton3, ToolButton7, ToolButton5};
    connect(ToolButton6, &QToolButton::clicked, this, &TForm1::ToolButton6Click);
    connect(ToolButton9, &QToolButton::clicked, this, &TForm1::ToolButton9Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TForm1::ToolButton2Click);
    for (QToolButton* notYet : unavailable_) {
        notYet->setEnabled(false);
        notYet->setToolTip(QStringLiteral("Not available in this version"));
    }

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    central->setLayout(new QVBoxLayout);
    central->layout()->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    buildGrid(central);

    const int widths[3] = {300, 300, 50};
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(this);
        StatusPanel[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanel[i]->setFixedWidth(widths[i]);
        statusBar()->addWidget(StatusPanel[i]);
    }
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(true);

    SystrayMenu = new QMenu(this);
    SystrayMenu->setObjectName(QStringLiteral("SystrayMenu"));
    Show1 = SystrayMenu->addAction(QStringLiteral("Show"));
    StartWorklist = SystrayMenu->addAction(QStringLiteral("Start Worklist"));
    StopWorklist = SystrayMenu->addAction(QStringLiteral("Stop Worklist"));
    SystrayMenu->addSeparator();
    Exit_Program = SystrayMenu->addAction(QStringLiteral("Exit"));
    Show1->setObjectName(QStringLiteral("Show1"));
    StartWorklist->setObjectName(QStringLiteral("StartWorklist"));
    StopWorklist->setObjectName(QStringLiteral("StopWorklist"));
    Exit_Program->setObjectName(QStringLiteral("Exit_Program"));
    StartWorklist->setEnabled(false);
    StopWorklist->setEnabled(false);
    connect(Show1, &QAction::triggered, this, &TForm1::TrayIcon1Click);
    connect(StartWorklist, &QAction::triggered, this, &TForm1::StartWorklistClick);
    connect(StopWorklist, &QAction::triggered, this, &TForm1::StopWorklistClick);
    connect(Exit_Program, &QAction::triggered, this, &TForm1::Exit_ProgramClick);

    TrayIcon1 = new QSystemTrayIcon(appIcon, this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(orv::applicationTitle());
    TrayIcon1->setContextMenu(SystrayMenu);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) TrayIcon1Click();
    });

    auto timer = [this](const char* name, int ms, bool singleShot) {
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(ms);
        t->setSingleShot(singleShot);
        return t;
    };
    Timer1 = timer("Timer1", 200, false);
    Timer2 = timer("Timer2", 60000, false);
    MinimizeTimer = timer("MinimizeTimer", 50, true);
    Timer3 = timer("Timer3", 1, true);
    connect(MinimizeTimer, &QTimer::timeout, this, &TForm1::MinimizeTimerTimer);
    connect(Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2->start();

    app = new orv::TsfAppExec(this);
    app->setShowType(orv::TsfAppExec::sstHide);
    app->setWait(false);
    app2 = new orv::TsfAppExec(this);
    app2->setShowType(orv::TsfAppExec::sstHide);
    app2->setWait(false);
    scp_ = std::make_unique<orv::ScpService>(app, [this](const QString& name) { return killProcessByName(name); });

    AboutForm = new TForm8(this);
}

void TForm1::buildGrid(QWidget* central) {
    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(76);
    auto* filterLayout = new QHBoxLayout(Panel1);
    filterLayout->setContentsMargins(12, 8, 12, 8);
    Label1 = new QLabel(QStringLiteral("Filter on Patient Name, ID or Accession number "), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    edit1 = new QLineEdit(Panel1);
    edit1->setObjectName(QStringLiteral("edit1"));
    edit1->setMinimumWidth(260);
    Filter = new QPushButton(QStringLiteral("Filter"), Panel1);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->setDefault(true);
    filterLayout->addWidget(Label1);
    filterLayout->addWidget(edit1);
    filterLayout->addWidget(Filter);
    filterLayout->addStretch();
    Panel1->hide();
    connect(Filter, &QPushButton::clicked, this, &TForm1::FilterClick);
    connect(edit1, &QLineEdit::returnPressed, this, &TForm1::FilterClick);

    ADOQuery1 = new orv::WorklistGridModel(orv::database(), this);
    DBGrid1 = new QTableView(central);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(ADOQuery1);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setAlternatingRowColors(true);
    DBGrid1->setWordWrap(false);
    DBGrid1->verticalHeader()->setDefaultSectionSize(22);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->horizontalHeader()->setSectionsMovable(true);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu2 = new QMenu(DBGrid1);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    SaveGrid1 = PopupMenu2->addAction(QStringLiteral("Save Grid"));
    SaveGrid1->setObjectName(QStringLiteral("SaveGrid1"));
    connect(SaveGrid1, &QAction::triggered, this, &TForm1::SaveGrid1Click);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(DBGrid1->viewport()->mapToGlobal(at)); });

    central->layout()->addWidget(Panel1);
    central->layout()->addWidget(DBGrid1);
}

void TForm1::RefreshQuery() {
    try {
        ADOQuery1->refresh(!Panel1->isHidden(), edit1->text());
    } catch (...) {
        ADOQuery1->clear(); // the grid stays empty until a later reload succeeds
        GridNames();
        throw;
    }
    GridNames();
}

void TForm1::GridNames() {
    for (int column = 0; column < ADOQuery1->columnCount(); ++column) {
        const orv::GridColumnLook look = ADOQuery1->columnLook(column);
        DBGrid1->setColumnHidden(column, !look.visible);
        DBGrid1->setColumnWidth(column, look.width);
    }
}

void TForm1::ToolButton6Click() {
    orv::guarded([this] { RefreshQuery(); });
}

void TForm1::ToolButton9Click() {
    orv::guarded([this] {
        Panel1->setHidden(!Panel1->isHidden());
        ToolButton9->setChecked(!Panel1->isHidden());
        RefreshQuery();
    });
}

void TForm1::FilterClick() {
    orv::guarded([this] { RefreshQuery(); });
}

void TForm1::ToolButton2Click() {
    orv::guarded([this] {
        if (ADOQuery1->rowCount() == 0) {
            MessageBox::show(QStringLiteral("No record to delete!"), QStringLiteral("Warning"), orv::MsgButtons::Ok,
                             orv::MsgIcon::Warning, this);
            return;
        }
        if (!MessageBox::askYesNo(QStringLiteral("Delete this record?"), QStringLiteral("wARNING"),
                                  orv::MsgIcon::Warning, this))
            return;
        if (ADOQuery1->rowCount() > 0) {
            const int row = std::max(0, DBGrid1->currentIndex().row());
            ADOQuery1->deleteRowWlid(ADOQuery1->wlid(row));
        }
        RefreshQuery();
    });
}

void TForm1::SaveGrid1Click() {
    orv::guarded([this] {
        QList<orv::GridColumnState> columns;
        const QHeaderView* header = DBGrid1->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            const bool hidden = header->isSectionHidden(column);
            // A hidden column keeps the width it is given when shown.
            columns.append({ADOQuery1->fieldName(column), ADOQuery1->headerData(column, Qt::Horizontal).toString(),
                            hidden ? ADOQuery1->columnLook(column).width : header->sectionSize(column), !hidden});
        }
        orv::saveGridLayout(orv::gridLayoutPath(), columns);
    });
}

QString TForm1::statusText(int panel) const { return StatusPanel[panel]->text(); }

void TForm1::setStatusText(int panel, const QString& text) { StatusPanel[panel]->setText(text); }

void TForm1::applyGeometry(const orv::WindowGeometry& g) {
    // The stored size is the outer size; a position off screen is applied unchanged.
    const int frameW = frameGeometry().width() - width();
    const int frameH = frameGeometry().height() - height();
    move(g.left, g.top);
    resize(std::max(1, g.width - frameW), std::max(1, g.height - frameH));
}

orv::WindowGeometry TForm1::currentGeometry() const {
    const QRect f = frameGeometry();
    return {f.top(), f.left(), f.width(), f.height()};
}

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) QTimer::singleShot(0, this, &TForm1::FormActivate);
    return QMainWindow::event(e);
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Platforms without window activation (offscreen) still run the start-up sequence once.
    if (firstActivation) QTimer::singleShot(0, this, &TForm1::FormActivate);
}

void TForm1::FormActivate() {
    if (!firstActivation) return;
    orv::guarded([this] { runStartupSequence(); });
}

void TForm1::runStartupSequence() {
    // 1. register the data source (and make the database file when it is missing); failures are
    // ignored, the following steps run in every case
    const QString serviceFolder = orv::programPath(QStringLiteral("Portico\\"));
    orv::useServiceOdbcConfig(serviceFolder);
    orv::prepareOdbcConfig(serviceFolder);
    app->setApplicationName(orv::programPath(QStringLiteral("portico\\orvdsn") + QLatin1String(orv::kExeSuffix)));
    app->setParameters(QLatin1Char('"') + orv::programPath(QStringLiteral("Portico\\database\\Orvdb.mdb")) +
                       QStringLiteral("\" ORVANDB"));
    app->setWait(true);
    app->Execute();
    app->setWait(false);
    // 2. layout nudge after start
    Timer3->start();
    // 3. the working folders, failures ignored
    for (const char* folder : {"log", "HL7", "job"}) QDir().mkpath(orv::programPath(QLatin1String(folder)));
    // 4. the activity log of this run
    activityLogPath = orv::programPath(QStringLiteral("log\\Jobs_") +
                                       orv::formatDateTime(QStringLiteral("yyyymmdd_hhmmss"), orv::Clock::now()) +
                                       QStringLiteral(".log"));
    // 5. from here on an error does not repeat the sequence
    firstActivation = false;
    // 6. files dropped onto the window go to the job folder
    setAcceptDrops(true);
    // 7. program settings
    orv::IniFile config = orv::configFile();
    settings = orv::readProgramSettings(config);
    jobFolder = settings.jobFolder;
    jobMask = QStringLiteral("*.txt");
    worklistRunning = settings.autostart;
    applyGeometry(settings.geometry);
    if (settings.minimize) MinimizeTimer->start();
    // 8. the SCP settings file names the service folder; its port is shown in the status bar
    scpPort = orv::prepareScpSettings();
    // 9. the log folder again, now a failure is an error
    const QString logFolder = orv::programPath(QStringLiteral("log"));
    if (!QDir().mkpath(logFolder))
        throw std::runtime_error(QStringLiteral("I/O error: cannot create the folder %1").arg(logFolder).toStdString());
    // 11./12. restore the service state the operator left
    if (worklistRunning) {
        scp_->restart();
        setStatusText(0, orv::scpActiveText(scpPort));
        setServiceState(true);
    } else {
        setStatusText(0, orv::scpInactiveText(scpPort));
        ToolButton1->setText(QStringLiteral("Start Worklist"));
        ToolButton1->setChecked(false);
        scp_->stop();
        setServiceState(false);
    }
    // 13. a clean start replaces the worklist database by the template
    orv::cleanStart(arguments_.value(0));
    // 14. the connection opens with its first statement
    orv::database().setDatabasePath(orv::worklistDatabasePath());
    // 15. stale printer files
    orv::removePrinterFiles(false);
    orv::removePrinterFiles(true);
    // 17. the order loop runs exactly while the worklist service is on
    if (worklistRunning)
        Timer1->start();
    else
        Timer1->stop();
    // 18. the grid; a grid query that fails is reported and leaves an empty grid, and the
    // remaining steps still run
    orv::guarded([this] {
        RefreshQuery();
        GridNames();
    });
    // 19. the HL7 listener, when active
    if (settings.hl7Active) startHl7Listener();
}

void TForm1::startHl7Listener() {
    const int port = settings.hl7Port;
    try {
        app->setApplicationName(orv::programPath(QStringLiteral("orvlisten") + QLatin1String(orv::kExeSuffix)));
        app->setParameters(QString::number(port) + QStringLiteral(" \"") + orv::programPath(QStringLiteral("hl7\\")) +
                           QLatin1Char('"'));
        app->setWait(false);
        app->Execute();
        setStatusText(1, QStringLiteral("HL7 server on port %1 is active.").arg(port));
    } catch (...) {
        MessageBox::show(QStringLiteral("HL7 Port %1 Already in use. Check your settings please.").arg(port),
                         orv::applicationTitle(), orv::MsgButtons::Ok, orv::MsgIcon::None, this);
    }
}

void TForm1::setCommandEnabled(QToolButton* button, bool enabled) {
    button->setEnabled(enabled && !unavailable_.contains(button));
}

void TForm1::setServiceState(bool running) {
    setCommandEnabled(ToolButton5, !running);
    setCommandEnabled(ToolButton6, running);
    StartWorklist->setEnabled(!running);
    StopWorklist->setEnabled(running);
}

void TForm1::ToolButton1Click() {
    orv::guarded([this] {
        if (worklistRunning) {
            if (MessageBox::askYesNo(QStringLiteral("Stop the Worklist service?"), QStringLiteral("Warning"),
                                     orv::MsgIcon::Warning, this)) {
                ToolButton1->setChecked(false);
                worklistRunning = false;
                ToolButton1->setText(QStringLiteral("Start Worklist"));
                scp_->stop();
                Timer1->stop();
                setStatusText(0, orv::scpInactiveText(scpPort));
                setServiceState(false);
            } else {
                ToolButton1->setChecked(true);
            }
        } else {
            ToolButton1->setChecked(true);
            worklistRunning = true;
            ToolButton1->setText(QStringLiteral("Stop Worklist"));
            setStatusText(0, orv::scpActiveText(scpPort));
            scp_->start();
            orv::removePrinterFiles(false);
            setServiceState(true);
            Timer1->start();
        }
        orv::configFile().writeBool("Main", "autostart", worklistRunning);
    });
}

void TForm1::StartWorklistClick() { ToolButton1Click(); }

void TForm1::StopWorklistClick() { ToolButton1Click(); }

void TForm1::Timer2Timer() {
    // Each day gets its own SCP log. A service the operator stopped stays stopped.
    orv::guarded([this] {
        if (worklistRunning && orv::formatDateTime(QStringLiteral("hhmm"), orv::Clock::now()) == QLatin1String("0001"))
            scp_->restart();
    });
}

void TForm1::Timer1Timer() {
    // Stopped while the tick runs, so ticks never overlap, also while an error box is open.
    Timer1->stop();
    orv::guarded([this] {
        if (jobFolder.isEmpty()) return; // the start-up sequence has not named the job folder yet
        if (!orderLoop_)
            orderLoop_ = std::make_unique<orv::OrderLoop>(
                orv::OrderLoopFiles::forProgramFolder(jobFolder, activityLogPath), orv::database());
        orderLoop_->Tick();
    });
    // A service stopped while the tick's error box was open keeps the loop off.
    if (worklistRunning) Timer1->start();
}

void TForm1::AcceptFiles(const QStringList& paths) {
    const QStringList destinations = orv::copyIntoJobFolder(paths, jobFolder);
    if (!destinations.isEmpty()) setWindowTitle(destinations.last());
}

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    AcceptFiles(paths);
    e->acceptProposedAction();
}

void TForm1::hideToTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        TrayIcon1->show();
        TrayIcon1->showMessage(QStringLiteral("Orvane - Restoring the window."),
                               QStringLiteral("Double click the system tray icon to restore the window."),
                               QSystemTrayIcon::Information);
    } else if (!isMinimized()) {
        // Without a tray the window is minimized instead, so it can never become unreachable.
        showMinimized();
    }
}

void TForm1::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &TForm1::hideToTray);
}

void TForm1::MinimizeTimerTimer() {
    MinimizeTimer->stop();
    hideToTray();
}

void TForm1::Timer3Timer() {
    Timer3->stop();
    resize(width() + 1, height());
    resize(width() - 1, height());
}

void TForm1::TrayIcon1Click() {
    if (isVisible() && !isMinimized()) {
        hideToTray();
        TrayIcon1->setVisible(QSystemTrayIcon::isSystemTrayAvailable());
        return;
    }
    showNormal();
    TrayIcon1->hide();
    raise();
    activateWindow();
}

void TForm1::ToolButton8Click() { AboutForm->exec(); }

void TForm1::ToolButton4Click() {
    orv::guarded([this] {
        orv::configFile().writeBool("Main", "minimize", false);
        exitRequest = true;
        close();
    });
}

void TForm1::Exit_ProgramClick() {
    orv::guarded([this] {
        orv::configFile().writeBool("Main", "minimize", true);
        exitRequest = true;
        close();
    });
}

bool TForm1::FormCloseQuery() {
    if (!exitRequest) {
        hideToTray();
        return false;
    }
    if (MessageBox::askYesNo(QStringLiteral("Are you really sure to close?"), QStringLiteral("Warning"),
                             orv::MsgIcon::Warning, this))
        return true;
    exitRequest = false;
    return false;
}

void TForm1::FormClose() {
    scp_->stop();
    killProcessByName(kListenerImage);
    orv::IniFile config = orv::configFile();
    config.writeBool("Main", "autostart", worklistRunning);
    orv::writeGeometry(config, currentGeometry());
    orv::removePrinterFiles(true);
    if (restartRequest) QProcess::startDetached(QStringLiteral("shutdown"), {QStringLiteral("-r"), QStringLiteral("+5")});
}

void TForm1::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (!FormCloseQuery()) return;
    if (!orv::guarded([this] { FormClose(); })) return; // the window stays open
    e->accept();
    Timer1->stop();
    QCoreApplication::quit();
}
