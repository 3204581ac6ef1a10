/*
 * Builds the four pages of a modal settings dialog, fills their controls from two ini files and
 * writes each page back on its own. The constructor creates every widget once; each show then runs
 * GetDicomServer, so what the controls hold comes from the files and not from an earlier opening.
 * Controls carry the unsaved state between loading and a Save click, and even the job folder lives
 * only in a label's text until it is stored. The SCP and HL7 handlers check their input before
 * they write, then pass the change to the running service, if there is one, and report it by
 * signal. The HL7 Save leaves the dialog open, while the other three close it once they succeed.
 */
#include "prefs/form4.h"

#include "common/inifile.h"
#include "common/settings.h"
#include "listener/listenerservice.h"
#include "net/accesssettings.h"
#include "prefs/hostaddress.h"
#include "scp/dicomini.h"
#include "scp/worklistservice.h"
#include "widgets/application.h"
#include "widgets/folderdialog.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/gridquery.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

using orv::MessageBox;

namespace {

// Returns the widget with its own type, so a `new` expression can be named and assigned to its
// member in one statement.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The lower end is 0 for every field, so `max` alone sets the range: 23 gives the hours 0 to 23,
// 59 the minutes 0 to 59. QSpinBox moves a value set from outside the range to the nearest end.
QSpinBox* spin(const char* name, int max, QWidget* parent) {
    auto* box = named(new QSpinBox(parent), name);
    box->setRange(0, max);
    box->setAlignment(Qt::AlignRight);
    box->setMinimumWidth(56);
    return box;
}

// The tab's Save button at the bottom right, below its groups.
QHBoxLayout* saveRow(QPushButton* save) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(save);
    return row;
}

// Links neighbours pair by pair: {A, B, C} makes Tab go from A to B and then from B to C. Qt needs
// both widgets of a pair in the same window, which holds here because each page already has the
// dialog as an ancestor when its chain is set.
void tabOrder(std::initializer_list<QWidget*> chain) {
    const QWidget* previous = nullptr;
    for (QWidget* w : chain) {
        if (previous) QWidget::setTabOrder(const_cast<QWidget*>(previous), w);
        previous = w;
    }
}

// A read-only group "Access": one caption and value per row, and where the values are set.
struct AccessRow {
    const char* caption;
    const char* name;
    // Address of the dialog member that receives the new label. accessGroup writes through it, and
    // showAccess later sets the text through that same member.
    QLabel** value;
};
// Creates one value label per row and stores it in the caller's member, so the group has to be
// built before showAccess runs. The texts stay empty until then.
QGroupBox* accessGroup(const char* name, const char* where, QWidget* page, std::initializer_list<AccessRow> rows) {
    auto* group = named(new QGroupBox(QStringLiteral("Access"), page), name);
    auto* grid = new QGridLayout(group);
    int row = 0;
    for (const AccessRow& r : rows) {
        *r.value = named(new QLabel(group), r.name);
        (*r.value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        (*r.value)->setWordWrap(true);
        grid->addWidget(caption(QLatin1String(r.caption), group), row, 0);
        grid->addWidget(*r.value, row++, 1);
    }
    auto* note = new QLabel(QStringLiteral("Set in %1; they take effect at the next start.").arg(QLatin1String(where)),
                            group);
    // A disabled label is drawn greyed, which sets the note apart from the values above it.
    note->setEnabled(false);
    // `row` has moved past the last value by now, so with four rows the note lands in grid row 4
    // and spans the caption and value columns.
    grid->addWidget(note, row, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    return group;
}

// Applying this twice changes nothing more: "D:/jobs" becomes "D:/jobs/", and "D:/jobs/" comes
// back as it is. Button4Click and Button5Click can therefore both call it on the same folder.
QString withSeparator(QString folder) {
    // An empty job folder stays empty: the start reads it as the default folder. With a
    // separator added it would name the root folder.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

} // namespace

// The order of the steps matters: the pages must exist before the buttons are searched for and
// before defaultToSave uses the four Save pointers. The services are only kept as pointers here
// and may be null, so handlers test them before use.
TForm4::TForm4(orv::WorklistService* service, orv::Hl7ListenerService* listener, QWidget* parent)
    : QDialog(parent), service_(service), listener_(listener) {
    setObjectName(QStringLiteral("TForm4"));
    setWindowTitle(QStringLiteral("Preferences"));
    // A fixed frame with the system menu and the close button only: nothing to minimize or
    // maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // Ties the window to the layout's size hint, so the user cannot resize it and it grows or
    // shrinks with its contents, such as a longer address or access text.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    PageControl1 = named(new QTabWidget(this), "PageControl1");
    layout->addWidget(PageControl1);
    // The position in this table becomes the tab index. defaultToSave lists the Save buttons in
    // the same order, so a tab that is added or moved here needs the same change there.
    const struct {
        const char* name;
        const char* title;
        void (TForm4::*build)(QWidget*);
    } tabs[] = {{"TabSheet1", "DICOM Worklist", &TForm4::buildDicomTab},
                {"TabSheet2", "HL7", &TForm4::buildHl7Tab},
                {"TabSheet3", "Database", &TForm4::buildDatabaseTab},
                {"TabSheet4", "Shutdown", &TForm4::buildShutdownTab}};
    for (const auto& tab : tabs) {
        auto* page = named(new QWidget(PageControl1), tab.name);
        (this->*tab.build)(page);
        PageControl1->addTab(page, QLatin1String(tab.title));
    }
    PageControl1->setCurrentIndex(0);
    // Enter saves the tab on show, whichever control has the cursor; it never presses "Debug",
    // "Clear" or another button that does more than save.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm4::defaultToSave);
    // Called by hand because the first page became current before the signal was connected, and
    // setting index 0 again changes nothing and emits nothing. Without this call no Save would be
    // the default until the user switches tabs.
    defaultToSave(0);

    // Created after the loop above because findChildren searches all descendants: an editor made
    // earlier would have its own push buttons lose their auto-default as well. As a child of this
    // dialog it is deleted with it.
    Form7 = new TForm7(this);
    // Back from the editor without a save, the dialog shows the files as they are.
    connect(Form7, &QDialog::finished, this, &TForm4::GetDicomServer);
}

// Creates the SCP, removal and access groups and wires their buttons. Only the Save has a handler
// here; "Clear" and "Debug" are passed on as signals, so clicking them stores nothing typed on
// this page.
void TForm4::buildDicomTab(QWidget* page) {
    auto* tab = new QVBoxLayout(page);
    GroupBox1 = named(new QGroupBox(QStringLiteral("Dicom SCP"), page), "GroupBox1");
    auto* scp = new QGridLayout(GroupBox1);
    scp->setColumnMinimumWidth(1, 200);
    Label1 = named(new QLabel(GroupBox1), "Label1");
    Label4 = named(new QLabel(GroupBox1), "Label4");
    for (QLabel* value : {Label1, Label4})
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Edit1 = named(new QLineEdit(GroupBox1), "Edit1");
    Edit2 = named(new QLineEdit(GroupBox1), "Edit2");
    for (QLineEdit* edit : {Edit1, Edit2})
        edit->setMaximumWidth(200);
    CheckBox3 = named(new QCheckBox(GroupBox1), "CheckBox3");
    CheckBox4 = named(new QCheckBox(GroupBox1), "CheckBox4");
    Button7 = named(new QPushButton(QStringLiteral("Debug"), GroupBox1), "Button7");
    const std::pair<const char*, QWidget*> rows[] = {
        {"   Hostname : ", Label1}, {" IP-Address : ", Label4},   {"AE Title : ", Edit1},
        {"Port : ", Edit2},         {"ISO_IR_100 : ", CheckBox3}, {"Use ScheduledAET : ", CheckBox4}};
    int row = 0;
    for (const auto& [text, control] : rows) {
        scp->addWidget(caption(QLatin1String(text), GroupBox1), row, 0);
        scp->addWidget(control, row++, 1);
    }
    // After six rows `row` is 6, so row - 1 is grid row 5: the button stands beside the last check
    // box, in the third column.
    scp->addWidget(Button7, row - 1, 2, Qt::AlignRight);
    scp->setColumnStretch(1, 1);
    tab->addWidget(GroupBox1);

    GroupBox2 = named(new QGroupBox(QStringLiteral("Remove"), page), "GroupBox2");
    auto* remove = new QGridLayout(GroupBox2);
    SpinEdit2 = spin("SpinEdit2", 7, GroupBox2);
    Button6 = named(new QPushButton(QStringLiteral("Clear"), GroupBox2), "Button6");
    remove->addWidget(new QLabel(QStringLiteral("Remove worklist older then"), GroupBox2), 0, 0);
    remove->addWidget(SpinEdit2, 0, 1);
    remove->addWidget(new QLabel(QStringLiteral("day's (when start Orvane)"), GroupBox2), 0, 2);
    remove->addWidget(new QLabel(QStringLiteral("Clear database"), GroupBox2), 1, 0);
    remove->addWidget(Button6, 1, 1);
    remove->setColumnStretch(3, 1);
    tab->addWidget(GroupBox2);

    ScpAccessGroup = accessGroup("ScpAccessGroup", "Portico/dicom.ini, section [sscscp]", page,
                                 {{"Listens on : ", "ScpBindLabel", &ScpBindLabel},
                                  {"Allowed peers : ", "AllowedPeersLabel", &AllowedPeersLabel},
                                  {"MPPS from : ", "MppsPeersLabel", &MppsPeersLabel},
                                  {"TLS : ", "ScpTlsLabel", &ScpTlsLabel}});
    tab->addWidget(ScpAccessGroup);

    Button2 = named(new QPushButton(QStringLiteral("&Save"), page), "Button2");
    tab->addStretch();
    tab->addLayout(saveRow(Button2));
    tabOrder({Edit1, Edit2, CheckBox3, CheckBox4, Button7, SpinEdit2, Button6, Button2});

    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    // A signal connected to a signal: the click is re-emitted as the dialog's own request, and the
    // dialog neither asks nor waits for a result.
    connect(Button6, &QPushButton::clicked, this, &TForm4::clearDatabaseRequested);
    connect(Button7, &QPushButton::clicked, this, &TForm4::debugModeRequested);
}

void TForm4::buildHl7Tab(QWidget* page) {
    auto* tab = new QVBoxLayout(page);
    GroupBox3 = named(new QGroupBox(QStringLiteral("HL7 Server"), page), "GroupBox3");
    auto* grid = new QGridLayout(GroupBox3);
    Label10 = named(new QLabel(GroupBox3), "Label10");
    Label13 = named(new QLabel(GroupBox3), "Label13");
    for (QLabel* value : {Label10, Label13})
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Edit4 = named(new QLineEdit(GroupBox3), "Edit4");
    Edit4->setMinimumWidth(200);
    // Minimum and maximum are equal, which fixes the field at 200 pixels whatever the layout has
    // to spare.
    Edit4->setMaximumWidth(200);
    CheckBox5 = named(new QCheckBox(GroupBox3), "CheckBox5");
    const std::pair<const char*, QWidget*> rows[] = {{"   Hostname : ", Label10},
                                                     {" IP-Address : ", Label13},
                                                     {"Port : ", Edit4},
                                                     {"Active : ", CheckBox5}};
    int row = 0;
    for (const auto& [text, control] : rows) {
        grid->addWidget(caption(QLatin1String(text), GroupBox3), row, 0);
        grid->addWidget(control, row++, 1);
    }
    grid->setColumnStretch(2, 1);
    tab->addWidget(GroupBox3);
    Hl7AccessGroup = accessGroup("Hl7AccessGroup", "Portico/config.ini, section [main]", page,
                                 {{"Listens on : ", "Hl7BindLabel", &Hl7BindLabel},
                                  {"Allowed hosts : ", "AllowedHostsLabel", &AllowedHostsLabel},
                                  {"TLS : ", "Hl7TlsLabel", &Hl7TlsLabel}});
    tab->addWidget(Hl7AccessGroup);
    Button8 = named(new QPushButton(QStringLiteral("&Save"), page), "Button8");
    tab->addStretch();
    tab->addLayout(saveRow(Button8));
    tabOrder({Edit4, CheckBox5, Button8});
    connect(Button8, &QPushButton::clicked, this, &TForm4::Button8Click);
}

void TForm4::buildDatabaseTab(QWidget* page) {
    auto* tab = new QVBoxLayout(page);
    GroupBox4 = named(new QGroupBox(QStringLiteral("Select Job folder"), page), "GroupBox4");
    auto* folder = new QHBoxLayout(GroupBox4);
    // Holds the chosen folder as well as showing it: Button4Click puts a new choice here and
    // Button5Click stores this text. Changing the text for display purposes would change what is
    // saved.
    Label8 = named(new QLabel(GroupBox4), "Label8");
    Label8->setFrameShape(QFrame::StyledPanel);
    Label8->setMinimumWidth(300);
    Label8->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Button4 = named(new QPushButton(QStringLiteral("..."), GroupBox4), "Button4");
    Button4->setFixedWidth(Button4->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    folder->addWidget(Label8, 1);
    folder->addWidget(Button4);
    tab->addWidget(GroupBox4);
    Button5 = named(new QPushButton(QStringLiteral("&Save"), page), "Button5");
    // The Save sits directly under the folder group and above the next one because it stores the
    // folder alone. The two buttons below it act by themselves and do not depend on it.
    tab->addLayout(saveRow(Button5));

    GroupBox5 = named(new QGroupBox(QStringLiteral("Database"), page), "GroupBox5");
    auto* database = new QVBoxLayout(GroupBox5);
    Button1 =
        named(new QPushButton(QStringLiteral("Add or remove Dicom Worklist Fields"), GroupBox5), "Button1");
    Button3 = named(new QPushButton(QStringLiteral("Build Query for main grid"), GroupBox5), "Button3");
    database->addWidget(Button1);
    database->addWidget(Button3);
    tab->addWidget(GroupBox5);
    tab->addStretch();
    tabOrder({Button4, Button5, Button1, Button3});

    connect(Button4, &QPushButton::clicked, this, &TForm4::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm4::Button5Click);
    connect(Button1, &QPushButton::clicked, this, &TForm4::changeWorklistFieldsRequested);
    connect(Button3, &QPushButton::clicked, this, &TForm4::Button3Click);
}

void TForm4::buildShutdownTab(QWidget* page) {
    auto* tab = new QVBoxLayout(page);
    GroupBox6 = named(new QGroupBox(QStringLiteral("Shutdown Timer"), page), "GroupBox6");
    auto* grid = new QGridLayout(GroupBox6);
    CheckBox1 = named(new QCheckBox(QStringLiteral("Shutdown Windows"), GroupBox6), "CheckBox1");
    SpinEdit4 = spin("SpinEdit4", 23, GroupBox6);
    SpinEdit5 = spin("SpinEdit5", 59, GroupBox6);
    CheckBox2 = named(new QCheckBox(QStringLiteral("Close Orvane"), GroupBox6), "CheckBox2");
    SpinEdit6 = spin("SpinEdit6", 23, GroupBox6);
    SpinEdit7 = spin("SpinEdit7", 59, GroupBox6);
    // One entry per grid row keeps a check box together with its own hour and minute fields.
    // Button13Click and GetDicomServer use the same pairing, so SpinEdit4 and SpinEdit5 belong to
    // CheckBox1, SpinEdit6 and SpinEdit7 to CheckBox2.
    const struct {
        QCheckBox* check;
        QSpinBox* hour;
        QSpinBox* min;
    } rows[] = {{CheckBox1, SpinEdit4, SpinEdit5}, {CheckBox2, SpinEdit6, SpinEdit7}};
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(r.check, row, 0);
        grid->addWidget(r.hour, row, 1);
        grid->addWidget(new QLabel(QStringLiteral("hour"), GroupBox6), row, 2);
        grid->addWidget(r.min, row, 3);
        grid->addWidget(new QLabel(QStringLiteral("min"), GroupBox6), row, 4);
        ++row;
    }
    grid->setColumnMinimumWidth(0, 160);
    grid->setColumnStretch(5, 1);
    tab->addWidget(GroupBox6);
    Button13 = named(new QPushButton(QStringLiteral("&Save"), page), "Button13");
    tab->addStretch();
    tab->addLayout(saveRow(Button13));
    tabOrder({CheckBox1, SpinEdit4, SpinEdit5, CheckBox2, SpinEdit6, SpinEdit7, Button13});
    connect(Button13, &QPushButton::clicked, this, &TForm4::Button13Click);
}

// Sets all four buttons on each call, so the Save of the tab just left loses the default. The
// array follows the tab order: index 2, the database tab, selects Button5.
void TForm4::defaultToSave(int tab) {
    QPushButton* const saves[] = {Button2, Button8, Button5, Button13};
    for (int i = 0; i < 4; ++i)
        saves[i]->setDefault(i == tab);
}

// Reloading at each show drops edits left over from an opening that was closed without a Save,
// since the dialog object and its controls live on between openings.
void TForm4::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    GetDicomServer();
}

// Overwrites every editable control, so unsaved input on all tabs is lost when it runs. Besides
// each show, it also runs whenever the grid query editor finishes, whatever the result.
void TForm4::GetDicomServer() {
    orv::guarded([this] {
        const orv::ScpDialogSettings scp = orv::readScpDialogSettings(orv::scpSettingsFile());
        Edit1->setText(scp.aeTitle);
        Edit2->setText(scp.port);
        CheckBox3->setChecked(scp.isoIr100);
        CheckBox4->setChecked(scp.useScheduledAet);

        const orv::IniFile config = orv::configFile();
        // A spin field shows a stored value outside its range at the nearest end.
        using namespace orv::setting;
        SpinEdit2->setValue(orv::readSetting(config, kRemoveDays));
        CheckBox1->setChecked(orv::readSetting(config, kShutdownWindows));
        CheckBox2->setChecked(orv::readSetting(config, kCloseTarnell));
        SpinEdit4->setValue(orv::readSetting(config, kShutdownWindowsHour));
        SpinEdit5->setValue(orv::readSetting(config, kShutdownWindowsMin));
        SpinEdit6->setValue(orv::readSetting(config, kCloseTarnellHour));
        SpinEdit7->setValue(orv::readSetting(config, kCloseTarnellMin));
        Label8->setText(orv::readStoredText(config, kJobFolder.key));
        // The port is loaded as text because the field takes free text and Button8Click stores it
        // as text too.
        Edit4->setText(orv::readSettingText(config, kHl7Port));
        CheckBox5->setChecked(orv::readSetting(config, kHl7Active));

        showAccess();

        const QString name = orv::hostName();
        Label1->setText(name);
        Label10->setText(name);
        showAddress(name);
    });
}

// Fills the address labels of both tabs, either at once from the machine's own addresses or later
// from a name lookup.
void TForm4::showAddress(const QString& name) {
    // Emptied first, so that no address from an earlier opening stays on show while a lookup is
    // pending or when there is no name to look up.
    Label4->clear();
    Label13->clear();
    // The addresses other machines reach this one on; only without any, what the name resolves to.
    const QStringList addresses = orv::machineAddresses();
    if (!addresses.isEmpty()) {
        Label4->setText(addresses.join(QStringLiteral(", ")));
        Label13->setText(Label4->text());
        return;
    }
    if (name.isEmpty()) return;
    // Resolved in the background: a name server that does not answer must not freeze the dialog.
    lookupId_ = QHostInfo::lookupHost(name, this, [this](const QHostInfo& info) {
        // Every lookup gets its own id. If one opening started lookup 5 and the next one lookup 6,
        // lookupId_ holds 6 and a late answer to 5 is dropped.
        if (info.lookupId() != lookupId_) return; // an older opening's answer
        const QString address = orv::firstIPv4(info.addresses());
        Label4->setText(address);
        Label13->setText(address);
    });
}

// Reads both files afresh and summarizes the stored ports, not the text in Edit2 or Edit4. A port
// that was typed but not saved therefore does not show up in the access groups.
void TForm4::showAccess() {
    const orv::IniFile dicomIni = orv::scpSettingsFile();
    const orv::AccessSummary scp = orv::summarize(orv::readScpAccess(dicomIni), orv::readScpPort(dicomIni));
    ScpBindLabel->setText(scp.bindAddress);
    AllowedPeersLabel->setText(scp.peers);
    MppsPeersLabel->setText(scp.mppsPeers);
    ScpTlsLabel->setText(scp.tls);
    const orv::IniFile config = orv::configFile();
    const orv::AccessSummary hl7 =
        orv::summarize(orv::readListenerAccess(config), orv::readSetting(config, orv::setting::kHl7Port));
    Hl7BindLabel->setText(hl7.bindAddress);
    AllowedHostsLabel->setText(hl7.peers);
    Hl7TlsLabel->setText(hl7.tls);
}

void TForm4::warn(const QString& text) {
    MessageBox::show(text, QStringLiteral("Warning"), orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
}

// Each refusal returns before the first write and leaves the dialog open with the cursor in the
// field at fault. Once both checks pass, the files are written first and the running service is
// told afterwards.
void TForm4::Button2Click() {
    orv::guarded([this] {
        // Modalities could never reach an SCP under an AE title or on a port DICOM cannot carry:
        // such values are refused before anything is written.
        if (const QString problem = orv::aeTitleProblem(Edit1->text()); !problem.isEmpty()) {
            warn(problem);
            Edit1->setFocus();
            return;
        }
        // classifyPort fills this in; past the switch it holds a valid port, because the other two
        // results have returned.
        int port = 0;
        switch (orv::classifyPort(Edit2->text(), port)) {
        case orv::PortText::OutOfRange:
        case orv::PortText::NotANumber:
            // A port that is no number would be stored and the SCP started on 1024, where no
            // modality calls it.
            warn(orv::portRangeMessage());
            Edit2->setFocus();
            return;
        case orv::PortText::Valid:
            break;
        }
        orv::IniFile dicomIni = orv::scpSettingsFile();
        // This page is spread over two files: the four SCP values go to the SCP's own ini file,
        // the removal days to the general configuration below.
        orv::writeScpDialogSettings(
            dicomIni, {Edit1->text(), Edit2->text(), CheckBox3->isChecked(), CheckBox4->isChecked()});
        orv::IniFile config = orv::configFile();
        orv::writeSetting(config, orv::setting::kRemoveDays, SpinEdit2->value());
        if (service_) {
            service_->setPort(port);
            service_->setAeTitle(Edit1->text());
            emit statusTextChanged(0, service_->statusText());
        }
        // The question stands first in the condition, so it is asked even when there is no
        // service; the restart then needs both a Yes and a service. After a No the files keep the
        // new values, and the dialog closes either way.
        if (MessageBox::askYesNo(QStringLiteral("Restart Dicom Server?"), QStringLiteral("Warning"),
                                 orv::MsgIcon::Warning, this) &&
            service_) {
            service_->restartOnRequest(port);
            emit scpRestarted();
        }
        accept();
    });
}

// Saves the HL7 settings and brings the listener in line with them. An activation that cannot get
// its port leaves the previous settings in place and, if the listener was running, restarts it on
// its old port. The dialog stays open on every path, so the outcome can be read and the port
// corrected.
void TForm4::Button8Click() {
    orv::guarded([this] {
        int port = 0;
        const orv::PortText kind = orv::classifyPort(Edit4->text(), port);
        // Checked before the "Active" box is looked at, so an out-of-range port is refused even
        // when the listener is being switched off.
        if (kind == orv::PortText::OutOfRange) {
            warn(orv::portRangeMessage());
            Edit4->setFocus();
            return;
        }
        // Text that is no number does not stop the Save: the listener and the signals use the
        // default port, while the typed text itself is what gets stored.
        if (kind == orv::PortText::NotANumber) port = orv::setting::kHl7Port.def;
        // Stores the port text and the active flag together. It takes both as arguments because it
        // also serves the way back, where the earlier values are written instead of those in the
        // controls.
        const auto save = [](const QString& portText, bool active) {
            orv::IniFile config = orv::configFile();
            orv::writeSettingText(config, orv::setting::kHl7Port.key, portText);
            orv::writeSetting(config, orv::setting::kHl7Active, active);
        };
        if (!CheckBox5->isChecked()) {
            // Off means off: the listener stops acknowledging at once.
            save(Edit4->text(), false);
            // Stopped only after the settings are stored. Without a listener the stored flag and
            // the signal are all that happens.
            if (listener_) listener_->stop();
            emit hl7StateChanged(port, QString());
            return;
        }
        if (!listener_) {
            save(Edit4->text(), true);
            return;
        }
        // A port another program holds: the listener that works goes on, and the settings stay
        // as they were, so the next start does not try that port either.
        const bool running = listener_->isActive();
        // Taken before any restart attempt, since this is the port to return to if the new one
        // fails.
        const int runningPort = listener_->port();
        const QString inUse = QStringLiteral("HL7 Port %1 Already in use. Check your settings please.").arg(port);
        // Shared by both failures, the early look and the failed start. With the listener on port
        // 5000 and 5001 requested but taken, the signal carries 5000 as the port still served,
        // while the warning names 5001.
        const auto refuse = [&] {
            const QString what = running ? QStringLiteral("The HL7 server goes on listening on port %1; the "
                                                          "settings were not changed.")
                                               .arg(runningPort)
                                         : QStringLiteral("The settings were not changed.");
            emit hl7StateChanged(running ? runningPort : port, inUse);
            MessageBox::show(inUse + QStringLiteral("\n\n") + what, orv::applicationTitle(), orv::MsgButtons::Ok,
                             orv::MsgIcon::None, this);
        };
        // The free-port test is skipped when the listener already runs on the requested port: it
        // holds that port itself, so the test would find it taken and refuse a Save that changes
        // nothing. For any other port, or a stopped listener, the test decides.
        if (!(running && port == runningPort) && !orv::tcpPortFree(port)) {
            refuse();
            return;
        }
        // Read before save() overwrites the file, because these two values are what a failed start
        // puts back. The port is kept as text, so the earlier entry returns in the form it was
        // read.
        const orv::IniFile before = orv::configFile();
        const QString portBefore = orv::readSettingText(before, orv::setting::kHl7Port);
        const bool activeBefore = orv::readSetting(before, orv::setting::kHl7Active);
        save(Edit4->text(), true);
        using C = orv::Hl7ListenerService::Confirmed;
        if (listener_->restartConfirmed(port) == C::NotListening) {
            // Taken in the moment between the look and the start: back to what worked.
            save(portBefore, activeBefore);
            // Only a listener that was running is brought back; one that was stopped before the
            // click stays without a restart on the old port.
            if (running) listener_->restartConfirmed(runningPort);
            refuse();
            return;
        }
        // A listener that could not be started at all is watched and tried again; the status
        // text says so at its next attempt.
        emit hl7StateChanged(port, QString());
    });
}

// Changes the label only; nothing is stored until that tab's Save. An empty result counts as no
// choice and leaves the folder on show as it was.
void TForm4::Button4Click() {
    const QString folder =
        orv::FolderDialog::getExistingDirectory(this, QStringLiteral("Select a directory"), jobFolderInUse);
    if (!folder.isEmpty()) Label8->setText(withSeparator(folder));
}

void TForm4::Button5Click() {
    orv::guarded([this] {
        orv::IniFile config = orv::configFile();
        // The separator is applied again here because the label may still hold the text loaded
        // from the file, which never went through Button4Click.
        orv::writeSettingText(config, orv::setting::kJobFolder.key, withSeparator(Label8->text()));
        accept();
    });
}

// Stores all six values whatever the check boxes say, so a time that is set but switched off is
// still there at the next opening. The restart notice appears only if at least one of the two
// boxes is ticked.
void TForm4::Button13Click() {
    orv::guarded([this] {
        orv::IniFile config = orv::configFile();
        using namespace orv::setting;
        orv::writeSetting(config, kShutdownWindows, CheckBox1->isChecked());
        orv::writeSetting(config, kCloseTarnell, CheckBox2->isChecked());
        orv::writeSetting(config, kShutdownWindowsHour, SpinEdit4->value());
        orv::writeSetting(config, kShutdownWindowsMin, SpinEdit5->value());
        orv::writeSetting(config, kCloseTarnellHour, SpinEdit6->value());
        orv::writeSetting(config, kCloseTarnellMin, SpinEdit7->value());
        if (CheckBox1->isChecked() || CheckBox2->isChecked())
            MessageBox::show(QStringLiteral("You have to restart the application to activate this settings."),
                             QStringLiteral("Information"), orv::MsgButtons::Ok, orv::MsgIcon::Information,
                             this);
        accept();
    });
}

void TForm4::Button3Click() {
    orv::guarded([this] {
        // A check set from outside takes precedence. The fallback tests the edited lines against
        // the open database and returns the problem as text.
        const TForm7::Check check = gridQueryCheck ? gridQueryCheck : [](const QStringList& lines) {
            return orv::gridQueryProblem(orv::database(), lines, false);
        };
        // Without a saved query no reload is requested and this dialog stays open; after a save
        // the grid is told first and then the dialog closes.
        if (!orv::editGridQuery(*Form7, check, this)) return;
        emit gridQuerySaved();
        accept();
    });
}
