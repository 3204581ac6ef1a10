#pragma once
// The Preferences dialog: one tab each for the worklist SCP, the HL7 listener, the database and
// the scheduled shutdown, each with its own Save. Every opening loads the controls from the
// settings files again (GetDicomServer); what a Save changes in the running program goes through
// the worklist service, the listener service and the signals the main window follows.
#include "worklistdb/gui/form7.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace orv {
class WorklistService;
class Hl7ListenerService;
} // namespace orv

class TForm4 : public QDialog {
    Q_OBJECT
public:
    // The services may be null (then their part of a Save does nothing).
    TForm4(orv::WorklistService* service, orv::Hl7ListenerService* listener, QWidget* parent = nullptr);

    QTabWidget* PageControl1 = nullptr; // "DICOM Worklist", "HL7", "Database", "Shutdown"

    // Tab "DICOM Worklist"
    QGroupBox* GroupBox1 = nullptr; // "Dicom SCP"
    QLabel* Label1 = nullptr;       // the computer's name
    QLabel* Label4 = nullptr;       // its IPv4 address
    QLineEdit* Edit1 = nullptr;     // AE title
    QLineEdit* Edit2 = nullptr;     // port
    QCheckBox* CheckBox3 = nullptr; // ISO_IR_100
    QCheckBox* CheckBox4 = nullptr; // Use ScheduledAET
    QPushButton* Button7 = nullptr; // "Debug": the debug mode of the worklist SCP
    QGroupBox* GroupBox2 = nullptr; // "Remove"
    QSpinBox* SpinEdit2 = nullptr;  // RemoveDays, 0 to 7
    QPushButton* Button6 = nullptr; // "Clear": the clear database operation
    QPushButton* Button2 = nullptr; // "Save"
    // "Access", read-only: what dicom.ini says of who may connect and of TLS
    QGroupBox* ScpAccessGroup = nullptr;
    QLabel* ScpBindLabel = nullptr;     // BindAddress
    QLabel* AllowedPeersLabel = nullptr; // AllowedPeers
    QLabel* MppsPeersLabel = nullptr;    // MppsPeers
    QLabel* ScpTlsLabel = nullptr;       // TLSPort and the TLS keys

    // Tab "HL7"
    QGroupBox* GroupBox3 = nullptr; // "HL7 Server"
    QLabel* Label10 = nullptr;      // the computer's name
    QLabel* Label13 = nullptr;      // its IPv4 address
    QLineEdit* Edit4 = nullptr;     // HL7Port, as typed
    QCheckBox* CheckBox5 = nullptr; // HL7Active
    QPushButton* Button8 = nullptr; // "Save"
    // "Access", read-only: what config.ini says of who may connect and of TLS
    QGroupBox* Hl7AccessGroup = nullptr;
    QLabel* Hl7BindLabel = nullptr;      // HL7BindAddress
    QLabel* AllowedHostsLabel = nullptr; // HL7AllowedHosts
    QLabel* Hl7TlsLabel = nullptr;       // HL7TLSPort and the HL7TLS keys

    // Tab "Database"
    QGroupBox* GroupBox4 = nullptr; // "Select Job folder"
    QLabel* Label8 = nullptr;       // JobFolder
    QPushButton* Button4 = nullptr; // "...": choose a folder
    QPushButton* Button5 = nullptr; // "Save"
    QGroupBox* GroupBox5 = nullptr; // "Database"
    QPushButton* Button1 = nullptr; // "Add or remove Dicom Worklist Fields"
    QPushButton* Button3 = nullptr; // "Build Query for main grid"

    // Tab "Shutdown"
    QGroupBox* GroupBox6 = nullptr;  // "Shutdown Timer"
    QCheckBox* CheckBox1 = nullptr;  // ShutdownWindows
    QSpinBox* SpinEdit4 = nullptr;   // ShutdownWindowsHour
    QSpinBox* SpinEdit5 = nullptr;   // ShutdownWindowsMin
    QCheckBox* CheckBox2 = nullptr;  // CloseTarnell
    QSpinBox* SpinEdit6 = nullptr;   // CloseTarnellHour
    QSpinBox* SpinEdit7 = nullptr;   // CloseTarnellMin
    QPushButton* Button13 = nullptr; // "Save"

    TForm7* Form7 = nullptr; // the grid query editor

    // Where the folder chooser starts: the job folder in use since the program started.
    QString jobFolderInUse;
    // Refuses a grid query the grid could not show (by default: as the grid runs it unfiltered on
    // the main connection).
    TForm7::Check gridQueryCheck;

public slots:
    // Loads every control from both settings files, and the computer's name and address.
    void GetDicomServer();
    void Button2Click();  // Save "DICOM Worklist"
    void Button8Click();  // Save "HL7"
    void Button4Click();  // choose the job folder
    void Button5Click();  // Save "Database"
    void Button13Click(); // Save "Shutdown"
    void Button3Click();  // the grid query editor

signals:
    // The Save of "DICOM Worklist" restarted the worklist SCP: the service is on.
    void scpRestarted();
    // A status bar panel of the main window gets this text.
    void statusTextChanged(int panel, const QString& text);
    // The Save of "HL7" changed the listener: it listens on `port` now, or is off (HL7 "Active"
    // cleared); `warning` is what the panel keeps saying (a port in use), empty when all is well.
    void hl7StateChanged(int port, const QString& warning);
    // Buttons whose work the main window does.
    void clearDatabaseRequested();        // "Clear"
    void debugModeRequested();            // "Debug"
    void changeWorklistFieldsRequested(); // "Add or remove Dicom Worklist Fields"
    // The grid query file was saved: the grid is to be reloaded.
    void gridQuerySaved();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void buildDicomTab(QWidget* page);
    void buildHl7Tab(QWidget* page);
    void buildDatabaseTab(QWidget* page);
    void buildShutdownTab(QWidget* page);
    void showAddress(const QString& name);
    void showAccess();
    void warn(const QString& text);
    // Enter saves the tab on show: its Save is the dialog's one default button.
    void defaultToSave(int tab);

    orv::WorklistService* service_;
    orv::Hl7ListenerService* listener_;
    int lookupId_ = -1;
};
