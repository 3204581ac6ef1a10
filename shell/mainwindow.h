#pragma once
// The main window: toolbar, status panels, tray icon, the start-up sequence on first activation,
// hide to tray, and the close sequence that stops the children and saves the state.
#include "common/settings.h"
#include "worklistdb/gridquery.h"

#include <QDateTime>
#include <QIcon>
#include <QMargins>
#include <QMainWindow>
#include <QStyle>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;
class QMenu;
class QAction;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QToolBar;

class TForm8;
class TFrecord;
class TForm5;
class TForm4;
namespace orv {
class TsfAppExec;
class WorklistService;
class Hl7ListenerService;
class RestService;
class OrderLoop;
struct OrderLoopFiles;
class AppAckSender;
class WaitingMessages;
class WorklistGridModel;
} // namespace orv

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Window creation (FormCreate).
    explicit TForm1(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, with their Qt object names the same as the members' (tests find them by name).
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButton1 = nullptr; // "Stop Worklist" / "Start Worklist"
    QToolButton* ToolButton6 = nullptr; // "Refresh"
    QToolButton* ToolButton3 = nullptr; // "Add"
    QToolButton* ToolButton7 = nullptr; // "Edit"
    QToolButton* ToolButton2 = nullptr; // "Delete"
    QToolButton* ToolButton9 = nullptr; // "Filter"
    QToolButton* ToolButton5 = nullptr; // "  Preferences  "
    QToolButton* ToolButton8 = nullptr; // "About"
    QToolButton* ToolButton4 = nullptr; // "Close"
    QLabel* StatusPanel[3] = {};
    QWidget* Panel1 = nullptr; // the filter panel
    QLabel* Label1 = nullptr;
    QLineEdit* edit1 = nullptr;
    QPushButton* Filter = nullptr;
    QTableView* DBGrid1 = nullptr;
    orv::WorklistGridModel* ADOQuery1 = nullptr; // the grid's rows
    QMenu* PopupMenu2 = nullptr;
    QAction* SaveGrid1 = nullptr;
    QAction* ExportRows1 = nullptr; // "Export rows…": the rows as shown, to a CSV file
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* SystrayMenu = nullptr;
    QAction* Show1 = nullptr;
    QAction* StartWorklist = nullptr;
    QAction* StopWorklist = nullptr;
    QAction* Exit_Program = nullptr;
    static constexpr int kTimer1IntervalMs = 200;
    QTimer* Timer1 = nullptr;        // 200 ms, order loop; at once again while a backlog drains
    QTimer* Timer2 = nullptr;        // 60 s, daily restart of the worklist SCP
    QTimer* MinimizeTimer = nullptr; // 50 ms one shot: hide to tray after start
    QTimer* Timer3 = nullptr;        // 1 ms one shot: layout nudge after start
    QTimer* HL7WaitTimer = nullptr;  // 5 s: messages waiting while the worklist is stopped
    QTimer* ShutDownTimer = nullptr; // 30 s: the scheduled shutdown and close
    TForm8* AboutForm = nullptr;
    TFrecord* Frecord = nullptr;     // the record editor of Add and Edit
    TForm5* Form5 = nullptr;         // the table structure editor
    TForm4* Form4 = nullptr;         // the Preferences dialog
    orv::TsfAppExec* app = nullptr;  // children not waited for, and the data source tool
    orv::TsfAppExec* app2 = nullptr; // one-shot worklist SCP commands

    // Process-wide state of the main program.
    bool firstActivation = true;
    bool exitRequest = false;
    bool restartRequest = false;
    QString jobFolder;
    QString jobMask = QStringLiteral("*.txt");
    QString activityLogPath;
    orv::ProgramSettings settings;
    // Whether the worklist SCP and the order loop are switched on; the window follows it.
    orv::WorklistService* service = nullptr;
    // The HL7 listener, watched while HL7 is active.
    orv::Hl7ListenerService* listener = nullptr;
    // The REST server, watched while RestActive is on.
    orv::RestService* rest = nullptr;

    // Seam for stopping children by image name: windows made from now on use `defaultKiller`
    // (tests record instead of killing, before the window's creation already stops listeners).
    using Killer = std::function<bool(const QString&)>;
    static Killer defaultKiller;
    Killer killProcessByName;

    // Seam for ending the program at once, without the close sequence (after the clear
    // database operation); tests record instead.
    using ProgramEnd = std::function<void()>;
    static ProgramEnd defaultProgramEnd;
    ProgramEnd endProgram;
    // Seam for the restart of the machine at the end of a scheduled shutdown: runs a system
    // command (program, arguments) without waiting; gives the reason when it cannot, else empty.
    // Tests record instead.
    using SystemCommand = std::function<QString(const QString&, const QStringList&)>;
    static SystemCommand defaultSystemCommand;
    SystemCommand systemCommand;
    // How long the database reset waits for "orvfind -r" before it stops the SCP.
    int scpRebuildWaitMs = 60000;

    QString statusText(int panel) const;
    // What the tray icon shows: the worklist served, stopped, or something that needs the operator.
    enum class TrayState { Running, Stopped, Attention };
    TrayState trayState() const { return trayState_; }
    static QIcon trayIcon(TrayState state);
    void setStatusText(int panel, const QString& text);

public slots:
    void FormActivate();
    void ToolButton4Click();  // toolbar Close
    void Exit_ProgramClick(); // tray Exit
    void ToolButton8Click();  // About
    void ToolButton5Click();  // Preferences
    void TrayIcon1Click();    // tray click and "Show"
    // Shows the window in front, from the tray too (a second start of the program asks for it).
    void bringToFront();
    void MinimizeTimerTimer();
    void Timer3Timer();
    void hideToTray();
    void showBalloonWhenPlaced();
    // An unexpected end of a child: one line in the activity log, the status bar tells.
    void logChildEnded(const QString& message);
    void ToolButton1Click();   // start or stop the worklist service
    void StartWorklistClick(); // tray "Start Worklist"
    void StopWorklistClick();  // tray "Stop Worklist"
    void Timer2Timer();        // daily restart of the worklist SCP
    void RefreshQuery();       // reload the grid
    void GridNames();          // column titles, hidden columns, widths
    void ToolButton6Click();   // Refresh
    void ToolButton9Click();   // show or hide the filter panel
    void FilterClick();        // the filter panel's button
    void ToolButton2Click();   // Delete
    void ToolButton3Click();   // Add
    void ToolButton7Click();   // Edit
    void SaveGrid1Click();     // save the grid's column layout
    void ExportRows1Click();   // the rows as shown, to CSV
    void GridHeaderClick(int column); // sort by a column; again: the other way round
    void Timer1Timer();        // one tick of the order loop
    // The clear database operation: asks, resets the database and ends the program at once.
    void ClearDatabase();
    // The database reset (also after a change of the worklist fields): backup, "orvfind -r",
    // the template rebuilt. Throws on failure, leaving the previous template.
    void DatabaseReset(const QDateTime& at = {}); // the backup's time stamp; now when not given
    // Changing the worklist fields: the table structure editor, dicom.sql written anew, the
    // database reset, the HL7 mapping, and the program's end.
    void ChangeWorklistFields();
    // Every 30 s: at the shutdown time an exit that restarts the machine, at the close time an
    // exit; each asks the operator first.
    void ShutDownTimerTimer();
    // Debug mode: asks, then shows the verbose SCP's output in a new Realtime Log window beside
    // `parent`; closing that window starts the worklist service again.
    void EnterDebugMode(QWidget* parent = nullptr);
    void HL7WaitTimerTimer(); // says so while messages wait and the worklist is stopped
    // Puts dropped files where the order loop takes them: order files into the job folder, HL7
    // messages into the HL7 folder; an order already there is asked about first. The status bar and
    // the activity log name each file.
    void AcceptFiles(const QStringList& paths);

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override; // close requests and the close sequence
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void buildControls();
    QIcon toolbarIcon(QStyle::StandardPixmap which) const;
    void buildGrid(QWidget* central);
    // The grid layout file, read back at start.
    void loadGridLayout();
    // The grid's columns as shown: display order, widths, visibility.
    QList<orv::GridColumnState> gridColumns() const;
    // Before the grid's rows change: the marked entry, the scroll position, the columns; after:
    // the same again, or the entry Add or Edit wrote.
    void rememberGridPlace();
    void restoreGridPlace();
    // "Patient: …" and "Procedure: …" lines of a grid row, for the questions.
    QString describeEntry(int row) const;
    void buildPreferences();
    // The stored geometry is the outer frame. It is placed once the window manager has framed
    // the window (only then are the frame's sizes known); until then it waits in pendingGeometry_.
    void applyGeometry(const orv::WindowGeometry& g);
    void placePendingGeometry();
    bool isFramed() const;
    orv::WindowGeometry currentGeometry() const;
    bool FormCloseQuery();
    void FormClose();
    void startService();   // the toggle's start: the SCP, the order loop, "autostart"
    void requestExit();    // an exit as the Close command makes it: the confirmation, then the end
    void restartMachine(); // "shutdown -r +5", or one line in the activity log why not
    void runStartupSequence();
    void showServiceState(bool running);
    // Status panel 1: the HL7 listener's state (or the waiting messages' hint) and its warning.
    void showHl7State();
    // The tray icon and its tooltip follow the state of the SCP and the listener.
    void showTrayState();
    void startHl7Listener();
    void startRestServer();
    // Starts sending the application acknowledgements that `files` names a folder for.
    void startAppAckSender(const orv::OrderLoopFiles& files);
    void compactDatabase();
    // The keyboard focus on the grid, on its marked entry.
    void focusGrid();
    // The tables brought up to this program's version; a database of a newer one ends the start-up.
    void upgradeDatabase();
    // The old-row removal with its lines in the activity log.
    void removeOldRows();
    void runScpRebuild();
    std::unique_ptr<orv::OrderLoop> orderLoop_; // made by the first tick, after the start-up sequence
    // Sends the application acknowledgements the order loop leaves; made with the loop when
    // HL7AppAckHost and HL7AppAckPort are set.
    std::unique_ptr<orv::AppAckSender> appAckSender_;
    std::unique_ptr<orv::WaitingMessages> waitingMessages_;
    TrayState trayState_ = TrayState::Running;
    QString waitingHint_; // the hint status panel 1 shows instead of the listener's state, or empty
    int hl7Port_ = 8901;  // the HL7 listener's port, as the status bar names it
    QString hl7Warning_;  // what the status bar keeps saying about the listener (a port in use)

    QStringList arguments_;
    QList<orv::GridColumnState> gridLayout_; // the columns as the operator left them, by field name
    struct GridPlace {
        QString wlid;   // the entry to mark
        bool made = false; // written by Add or Edit: brought into view
        int row = -1;   // its row, and the top row shown, before the refresh
        int top = 0;
        int left = 0;   // the horizontal scroll position
        QString column; // the field of the cursor's column
    };
    GridPlace gridPlace_;
    QString selectAfterRefresh_; // the entry Add or Edit wrote, marked after the next refresh
    std::optional<orv::WindowGeometry> pendingGeometry_;
    // The frame's sizes on the normal (not maximized) window, for the normal place kept while the
    // window is maximized.
    std::optional<QMargins> normalFrameMargins_;
    void rememberNormalFrame();
    QTimer* frameWatch_ = nullptr; // polls for the frame after the window is shown
    int frameWatchTicks_ = 0;
    QTimer* balloonWait_ = nullptr; // the tray balloon waits until the panel has placed the icon
    int balloonWaitTicks_ = 0;
};
