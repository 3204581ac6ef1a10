#include "shell/mainwindow.h"

#include "common/appexec.h"
#include "common/clock.h"
#include "common/inifile.h"
#include "common/killprocess.h"
#include "common/paths.h"
#include "common/printerfiles.h"
#include "dsntool/dsnconfig.h"
#include "intake/activitylog.h"
#include "intake/appacksender.h"
#include "intake/jobfiles.h"
#include "intake/orderloop.h"
#include "intake/waitingmessages.h"
#include "listener/listenerservice.h"
#include "rest/restservice.h"
#include "scp/gui/tablestructure.h"
#include "scp/worklistservice.h"
#include "shell/about.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "widgets/windowplacement.h"
#include "worklistdb/database.h"
#include "worklistdb/gridquery.h"
#include "worklistdb/gui/frecord.h"
#include "worklistdb/startup.h"
#include "worklistdb/worklistgridmodel.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <stdexcept>
using orv::MessageBox;

namespace {

const QString kListenerImage = QStringLiteral("orvlisten") + QLatin1String(orv::kExeSuffix);

QIcon makeAppIcon(const QColor& colour = QColor(0x1f, 0x9e, 0x9a)) {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 60, 60, 12, 12);
    p.setPen(QPen(Qt::white, 7));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(14, 14, 36, 36);
    return QIcon(pm);
}

} // namespace

QIcon TForm1::trayIcon(TrayState state) {
    switch (state) {
    case TrayState::Running:
        return makeAppIcon();
    case TrayState::Stopped:
        return makeAppIcon(QColor(0x8a, 0x94, 0x97));
    case TrayState::Attention:
        return makeAppIcon(QColor(0xe0, 0x8e, 0x0b));
    }
    return makeAppIcon();
}

QIcon TForm1::toolbarIcon(QStyle::StandardPixmap which) const {
    // The style's icons come in different sizes; a button lays its caption out below the
    // icon's actual size, so a smaller icon would put its caption higher than the others'.
    // Every toolbar icon is drawn centred on a canvas of the toolbar's icon size.
    const QSize size(24, 24);
    const QIcon source = style()->standardIcon(which);
    QIcon icon;
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
        QPixmap canvas(size);
        canvas.fill(Qt::transparent);
        const QPixmap pm = source.pixmap(size, mode);
        QPainter p(&canvas);
        p.drawPixmap((size.width() - pm.width()) / 2, (size.height() - pm.height()) / 2, pm);
        p.end();
        icon.addPixmap(canvas, mode);
    }
    return icon;
}

TForm1::Killer TForm1::defaultKiller = &orv::KillProcessByName;
TForm1::ProgramEnd TForm1::defaultProgramEnd = [] { QCoreApplication::exit(0); };

TForm1::TForm1(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), killProcessByName(defaultKiller), endProgram(defaultProgramEnd),
      systemCommand(defaultSystemCommand), arguments_(arguments) {
    setObjectName(QStringLiteral("TForm1"));
    buildControls();
    // FormCreate
    setWindowTitle(orv::applicationTitle());
    orv::programFolder();
    exitRequest = false;
    firstActivation = true;
    applyGeometry(orv::readGeometry(orv::configFile()));
    loadGridLayout();
    killProcessByName(kListenerImage); // leftover HL7 listeners of an earlier run
    killProcessByName(orv::RestService::imageName()); // and REST servers
    // Logging off or shutting down asks like a close with the exit request off: hide, refuse.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        if (exitRequest) return;
        if (manager.allowsInteraction()) manager.cancel();
        hideToTray();
    });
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
        b->setIcon(toolbarIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        ToolBar1->addWidget(b);
        return b;
    };
    ToolButton1 = button("ToolButton1", QStringLiteral("Stop &Worklist"), QStyle::SP_MediaStop);
    ToolBar1->addSeparator();
    ToolButton6 = button("ToolButton6", QStringLiteral("&Refresh"), QStyle::SP_BrowserReload);
    ToolButton3 = button("ToolButton3", QStringLiteral("&Add"), QStyle::SP_FileDialogNewFolder);
    ToolButton7 = button("ToolButton7", QStringLiteral("&Edit"), QStyle::SP_FileDialogDetailedView);
    ToolButton2 = button("ToolButton2", QStringLiteral("&Delete"), QStyle::SP_TrashIcon);
    ToolButton9 = button("ToolButton9", QStringLiteral("&Filter"), QStyle::SP_FileDialogContentsView);
    ToolButton9->setCheckable(true);
    ToolBar1->addSeparator();
    ToolButton5 = button("ToolButton5", QStringLiteral("  &Preferences  "), QStyle::SP_ComputerIcon);
    ToolButton8 = button("ToolButton8", QStringLiteral("A&bout"), QStyle::SP_MessageBoxInformation);
    ToolButton4 = button("ToolButton4", QStringLiteral("&Close"), QStyle::SP_DialogCloseButton);
    connect(ToolButton4, &QToolButton::clicked, this, &TForm1::ToolButton4Click);
    connect(ToolButton8, &QToolButton::clicked, this, &TForm1::ToolButton8Click);

    ToolButton1->setCheckable(true);
    connect(ToolButton1, &QToolButton::clicked, this, &TForm1::ToolButton1Click);

    connect(ToolButton5, &QToolButton::clicked, this, &TForm1::ToolButton5Click);
    connect(ToolButton6, &QToolButton::clicked, this, &TForm1::ToolButton6Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TForm1::ToolButton3Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TForm1::ToolButton7Click);
    connect(ToolButton9, &QToolButton::clicked, this, &TForm1::ToolButton9Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TForm1::ToolButton2Click);
    // The keys of the front desk: F5 Refresh, Ctrl+F the filter, Ctrl+N Add. Each does what its
    // button does, and nothing while its button is off.
    const auto key = [this](const QKeySequence& sequence, const std::function<void()>& act) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, act);
    };
    key(QKeySequence(Qt::Key_F5), [this] {
        if (ToolButton6->isEnabled()) ToolButton6->click();
    });
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        if (!ToolButton9->isEnabled()) return;
        if (Panel1->isHidden()) {
            ToolButton9->click();
        } else {
            edit1->setFocus(Qt::ShortcutFocusReason);
            edit1->selectAll();
        }
    });
    key(QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        if (ToolButton3->isEnabled()) ToolButton3->click();
    });

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    central->setLayout(new QVBoxLayout);
    central->layout()->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(central);
    buildGrid(central);

    // The SCP's and the listener's panels are 300 pixels wide and grow with their text, so the AE
    // title and a warning are read whole; the third takes the rest (the last dropped file).
    for (int i = 0; i < 3; ++i) {
        StatusPanel[i] = new QLabel(this);
        StatusPanel[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanel[i]->setMinimumWidth(i < 2 ? 300 : 50);
        statusBar()->addWidget(StatusPanel[i], i < 2 ? 0 : 1);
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
    Timer1 = timer("Timer1", kTimer1IntervalMs, false);
    HL7WaitTimer = timer("HL7WaitTimer", 5000, false);
    ShutDownTimer = timer("ShutDownTimer", 30000, false);
    Timer2 = timer("Timer2", 60000, false);
    MinimizeTimer = timer("MinimizeTimer", 50, true);
    Timer3 = timer("Timer3", 1, true);
    connect(MinimizeTimer, &QTimer::timeout, this, &TForm1::MinimizeTimerTimer);
    connect(Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(HL7WaitTimer, &QTimer::timeout, this, &TForm1::HL7WaitTimerTimer);
    connect(ShutDownTimer, &QTimer::timeout, this, &TForm1::ShutDownTimerTimer);
    ShutDownTimer->start();
    Timer2->start();
    frameWatch_ = new QTimer(this);
    frameWatch_->setInterval(20);
    connect(frameWatch_, &QTimer::timeout, this, [this] {
        if (isFramed() || ++frameWatchTicks_ >= 50 || !pendingGeometry_) {
            frameWatch_->stop();
            placePendingGeometry();
        }
    });
    HL7WaitTimer->start();

    app = new orv::TsfAppExec(this);
    app->setShowType(orv::TsfAppExec::sstHide);
    app->setWait(false);
    app2 = new orv::TsfAppExec(this);
    app2->setShowType(orv::TsfAppExec::sstHide);
    app2->setWait(false);
    service = new orv::WorklistService(
        app, [this](const QString& name) { return killProcessByName(name); }, this);
    connect(service, &orv::WorklistService::runningChanged, this, &TForm1::showServiceState);
    connect(service, &orv::WorklistService::statusChanged, this, [this] {
        setStatusText(0, service->statusText());
        showTrayState();
    });
    connect(service, &orv::WorklistService::scpEnded, this, &TForm1::logChildEnded);
    listener = new orv::Hl7ListenerService(
        app, [this](const QString& name) { return killProcessByName(name); }, this);
    connect(listener, &orv::Hl7ListenerService::statusChanged, this, &TForm1::showHl7State);
    connect(listener, &orv::Hl7ListenerService::listenerEnded, this, &TForm1::logChildEnded);
    rest = new orv::RestService(
        app, [this](const QString& name) { return killProcessByName(name); }, this);
    connect(rest, &orv::RestService::serverEnded, this, &TForm1::logChildEnded);
    balloonWait_ = new QTimer(this);
    balloonWait_->setInterval(100);
    connect(balloonWait_, &QTimer::timeout, this, &TForm1::showBalloonWhenPlaced);

    AboutForm = new TForm8(this);
    Frecord = new TFrecord(orv::database(), this);
    // What the editor writes is in the activity log beside what the orders wrote.
    Frecord->setLog([this](const QString& line) {
        try {
            orv::ActivityLog(activityLogPath).SetInLog(line);
        } catch (const std::exception&) {
            // the entry is written; a log that cannot be written stops nothing here
        }
    });
    Form5 = new TForm5(orv::database(), this);
    buildPreferences();
}

void TForm1::showHl7State() {
    QString state = listener->isActive() ? listener->statusText()
                                         : QStringLiteral("HL7 server on port %1 is not active.").arg(hl7Port_);
    if (!hl7Warning_.isEmpty()) state += QLatin1Char(' ') + hl7Warning_;
    setStatusText(1, waitingHint_.isEmpty() ? state : waitingHint_);
    StatusPanel[1]->setToolTip(state);
    showTrayState();
}

void TForm1::showTrayState() {
    // Turquoise: the worklist is served and nothing is wrong; grey: the worklist is stopped;
    // amber: something needs the operator (a port in use, a child that could not be started,
    // messages waiting for the worklist).
    const QString scp = service->statusText();
    const QString hl7 = StatusPanel[1]->toolTip().isEmpty() ? statusText(1) : StatusPanel[1]->toolTip();
    const bool trouble = !hl7Warning_.isEmpty() || !waitingHint_.isEmpty() ||
                         scp.contains(QLatin1String("could not")) || hl7.contains(QLatin1String("could not"));
    const TrayState state = trouble ? TrayState::Attention
                            : service->isRunning() ? TrayState::Running
                                                   : TrayState::Stopped;
    if (state != trayState_) {
        trayState_ = state;
        TrayIcon1->setIcon(trayIcon(state));
    }
    QStringList tip{orv::applicationTitle(), scp, hl7};
    if (!waitingHint_.isEmpty()) tip << waitingHint_;
    TrayIcon1->setToolTip(tip.join(QLatin1Char('\n')));
}

QString TForm1::statusText(int panel) const {
    return StatusPanel[panel]->text();
}

void TForm1::setStatusText(int panel, const QString& text) {
    StatusPanel[panel]->setText(text);
}

void TForm1::applyGeometry(const orv::WindowGeometry& g) {
    pendingGeometry_ = g;
    if (isVisible()) {
        if (isFramed()) {
            placePendingGeometry();
        } else {
            frameWatchTicks_ = 0;
            frameWatch_->start();
        }
        return;
    }
    // Not framed yet: the frame's sizes are unknown, so the outer size stands for the inner one
    // until the window manager has framed the window (showEvent places it then).
    move(g.left, g.top);
    resize(std::max(1, g.width), std::max(1, g.height));
}

bool TForm1::isFramed() const {
    // Only an X server with a window manager frames windows; other platforms draw none.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    return windowHandle() && windowHandle()->isExposed() && !windowHandle()->frameMargins().isNull();
}

void TForm1::placePendingGeometry() {
    if (!pendingGeometry_) return;
    const orv::WindowGeometry g = *pendingGeometry_;
    pendingGeometry_.reset();
    // Maximized already (the start-up reads the place a second time): its normal place is set.
    if (g.maximized && (windowState() & Qt::WindowMaximized)) return;
    // Maximized only after the normal place is set, so leaving maximized returns to it.
    const auto maximizeAfter = qScopeGuard([this, &g] {
        if (g.maximized && isVisible()) showMaximized();
    });
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) screens.append(screen->availableGeometry());
    const QRect frame = orv::keepOnScreen(QRect(g.left, g.top, g.width, g.height), screens);
    const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (isFramed() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        normalFrameMargins_ = m;
    resize(std::max(1, frame.width() - m.left() - m.right()),
           std::max(1, frame.height() - m.top() - m.bottom()));
    move(frame.topLeft()); // a top-level window's position is its frame's
}

orv::WindowGeometry TForm1::currentGeometry() const {
    if (pendingGeometry_) return *pendingGeometry_; // never framed: the stored place stands
    if (windowState() & Qt::WindowMaximized) {
        // The place it returns to from maximized, as its outer frame.
        // The window manager draws a maximized window with a frame of other sizes (no borders):
        // the normal place's frame is the one last seen on the normal window.
        const QRect n = normalGeometry();
        const QMargins m = normalFrameMargins_ ? *normalFrameMargins_
                           : windowHandle()    ? windowHandle()->frameMargins()
                                               : QMargins();
        return {n.top() - m.top(), n.left() - m.left(), n.width() + m.left() + m.right(),
                n.height() + m.top() + m.bottom(), true};
    }
    const QRect f = frameGeometry();
    return {f.top(), f.left(), f.width(), f.height(), false};
}

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) QTimer::singleShot(0, this, &TForm1::FormActivate);
    return QMainWindow::event(e);
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (pendingGeometry_) {
        if (isFramed()) {
            placePendingGeometry();
        } else {
            // The window manager frames the window a moment after it is mapped; without one the
            // geometry is placed frameless after a second.
            frameWatchTicks_ = 0;
            frameWatch_->start();
        }
    }
    // Platforms without window activation (offscreen) still run the start-up sequence once.
    if (firstActivation) QTimer::singleShot(0, this, &TForm1::FormActivate);
}

void TForm1::hideToTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        TrayIcon1->show();
        // The panel places a new icon a moment later; a balloon shown before points at the
        // screen's corner.
        balloonWaitTicks_ = 0;
        balloonWait_->start();
        showBalloonWhenPlaced();
    } else if (!isMinimized()) {
        // Without a tray the window is minimized instead, so it can never become unreachable.
        showMinimized();
    }
}

void TForm1::showBalloonWhenPlaced() {
    if (!TrayIcon1->isVisible()) {
        balloonWait_->stop();
        return;
    }
    // A panel that never reports the icon's place still gets the balloon after three seconds.
    if (TrayIcon1->geometry().isEmpty() && ++balloonWaitTicks_ < 30) return;
    balloonWait_->stop();
    TrayIcon1->showMessage(QStringLiteral("Orvane - Restoring the window."),
                           QStringLiteral("Double click the system tray icon to restore the window."),
                           QSystemTrayIcon::Information);
}

void TForm1::logChildEnded(const QString& message) {
    if (activityLogPath.isEmpty()) return;
    try {
        orv::ActivityLog(activityLogPath).SetInLog(message);
    } catch (const std::exception&) {
        // The status bar still tells; a log that cannot be written must not stop the restart.
    }
}

void TForm1::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    rememberNormalFrame();
}

void TForm1::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    rememberNormalFrame();
}

void TForm1::rememberNormalFrame() {
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && isFramed())
        normalFrameMargins_ = windowHandle()->frameMargins();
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
    bringToFront();
    TrayIcon1->hide();
}

void TForm1::bringToFront() {
    // Back as it was: maximized stays maximized.
    if (windowState() & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

void TForm1::ToolButton8Click() {
    AboutForm->exec();
}

void TForm1::ToolButton4Click() {
    orv::guarded([this] {
        orv::IniFile config = orv::configFile();
        orv::writeSetting(config, orv::setting::kMinimize, false);
        exitRequest = true;
        close();
    });
}

void TForm1::Exit_ProgramClick() {
    orv::guarded([this] {
        orv::IniFile config = orv::configFile();
        orv::writeSetting(config, orv::setting::kMinimize, true);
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
    service->shutDown();
    listener->stop();
    rest->stop();
    orv::IniFile config = orv::configFile();
    orv::writeGeometry(config, currentGeometry());
    orv::removePrinterFiles(true);
    if (restartRequest) restartMachine();
}

void TForm1::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (!FormCloseQuery()) return;
    if (!orv::guarded([this] { FormClose(); })) return; // the window stays open
    e->accept();
    Timer1->stop();
    QCoreApplication::quit();
}
