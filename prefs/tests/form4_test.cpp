// The Preferences dialog offscreen: what each tab loads from the two settings files, the keys each
// Save writes (and every other line it leaves alone), the values it refuses, and what it asks.
// The worklist and listener services are the real ones; stopping children by name is recorded.
#include "common/appexec.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/testing/qtprint.h"
#include "listener/listenerservice.h"
#include "prefs/form4.h"
#include "prefs/hostaddress.h"
#include "scp/worklistservice.h"
#include "widgets/folderdialog.h"
#include "widgets/messagebox.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// Lines of the settings files that no Save of the dialog may touch.
const QByteArray kConfig =
    "; written by hand\r\n[main]\r\ntop=10\r\nJobFolder=/srv/orders/\r\nRemoveDays=3\r\n"
    "HL7Port=2575\r\nHL7Active=0\r\nShutdownWindows=0\r\nShutdownWindowsHour=22\r\n"
    "ShutdownWindowsMin=30\r\nCloseTarnell=1\r\nCloseTarnellHour=23\r\nCloseTarnellMin=5\r\n"
    "autostart=0\r\nlegacy = keep me\r\n\r\n[Other]\r\nRemoveDays=99\r\nHL7Port=1\r\n";
// The keys stand with spaces around "=" on purpose of the comparison: a Save writes "TCPPort=
// 11112" where this text has "TCPPort = 11112", so a rewritten key shows up as changed even when
// its value stays the same.
const QByteArray kDicom =
    "[sscscp]\r\nMyACRNema = ORVANE\r\nPACSName = ORVANE\r\nMAGDevice0 = /opt/Portico/\r\n"
    "TCPPort = 11112\r\nUseScheduledAET = 1\r\nWorkListQueryConverter0 = set 0040,0001 to "
    "\"%U\"\r\nWorkListReturnsISO_IR_100 = 1\r\nFileNameSyntax = 3 ; the SCP's own\r\n";

// A file that cannot be opened reads as empty, so a missing settings file shows in changedLines as
// the loss of its lines, not as an error of its own.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of `after` that are not in `before` (with "-" in front: lines that went).
QStringList changedLines(const QByteArray& before, const QByteArray& after) {
    // Lines are compared by membership, not by position. A line that only moves is not reported;
    // "HL7Port=2575" turned into "HL7Port=6661" gives two entries, the new line and
    // "-HL7Port=2575".
    const QStringList b = QString::fromUtf8(before).split("\r\n"), a = QString::fromUtf8(after).split("\r\n");
    QStringList changes;
    for (const QString& line : a)
        if (!b.contains(line)) changes << line;
    for (const QString& line : b)
        if (!a.contains(line)) changes << "-" + line;
    return changes;
}

// Gives each test its own temporary program folder, real services whose stop-by-name call is
// replaced by a recorder, and a fresh form. No settings files exist until a test calls writeFiles,
// and the dialog is not shown until it calls open.
class Form4Test : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("Portico");
        // The program folder has to point at the temporary folder before the services and the form
        // are built, so that none of them can pick up another folder's settings on the way.
        orv::setProgramFolder(dir.path());
        // Shown messages, asked folders and prepared answers are reached through static functions
        // and so outlive a single form. They are reset here and again in TearDown to keep one
        // test's answers out of the next.
        MessageBox::resetForTest();
        orv::FolderDialog::resetForTest();
        // Takes the place of stopping programs by name: it notes the name in `killed` and returns
        // true. Tests then check the list, in the order of the calls.
        auto record = [this](const QString& name) {
            killed << name;
            return true;
        };
        service = std::make_unique<orv::WorklistService>(&launcher, record);
        listener = std::make_unique<orv::Hl7ListenerService>(&launcher, record);
        form = std::make_unique<TForm4>(service.get(), listener.get());
        QObject::connect(form.get(), &TForm4::statusTextChanged,
                         [this](int panel, const QString& text) { status[panel] = text; });
    }
    void TearDown() override {
        // The form was given plain pointers to both services, so it has to go while they still
        // exist.
        form.reset();
        service->watch().release();
        listener->watch().release();
        MessageBox::resetForTest();
        orv::FolderDialog::resetForTest();
    }
    QString configPath() const { return dir.path() + "/Portico/config.ini"; }
    QString dicomPath() const { return dir.path() + "/Portico/dicom.ini"; }
    // An ASSERT in a helper ends the helper alone. If a file cannot be opened the failure is
    // recorded, but the calling test carries on with whatever files there are.
    void writeFiles(const QByteArray& config = kConfig, const QByteArray& dicom = kDicom) {
        for (const auto& [path, text] : {std::pair{configPath(), config}, std::pair{dicomPath(), dicom}}) {
            // The file object ends with each turn of the loop, which closes the file and flushes
            // the text before the dialog reads it.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        }
    }
    // Opens the dialog as the main window does (modal, shown), without waiting in it.
    void open() {
        form->open();
        QCoreApplication::processEvents();
    }
    // Joins caption and text as "Warning: Restart Dicom Server?", the form in which
    // EnterCase::asked is written.
    QStringList texts() const {
        QStringList t;
        for (const orv::ShownMessage& m : MessageBox::shown())
            t << m.caption + ": " + m.text;
        return t;
    }

    // Members are destroyed in reverse order, so the folder outlasts the services and the form,
    // and the launcher outlasts the two services that hold its address.
    QTemporaryDir dir;
    orv::TsfAppExec launcher{nullptr};
    QStringList killed;
    std::unique_ptr<orv::WorklistService> service;
    std::unique_ptr<orv::Hl7ListenerService> listener;
    std::unique_ptr<TForm4> form;
    QMap<int, QString> status;
};

TEST_F(Form4Test, every_tab_loads_from_both_settings_files_with_out_of_range_values_at_the_nearest_end) {
    writeFiles(kConfig + "", kDicom);
    orv::IniFile config(configPath());
    // Three values are put outside their ranges and must load at the nearest end: RemoveDays 10 as
    // 7, ShutdownWindowsHour 30 as 23, CloseTarnellMin -5 as 0. The RemoveDays=99 under [Other]
    // must not be picked up.
    config.writeInteger("main", "RemoveDays", 10);
    config.writeInteger("main", "ShutdownWindowsHour", 30);
    config.writeInteger("main", "CloseTarnellMin", -5);
    open();
    EXPECT_EQ(form->PageControl1->currentIndex(), 0);
    EXPECT_EQ(form->Edit1->text(), "ORVANE");
    EXPECT_EQ(form->Edit2->text(), "11112");
    EXPECT_TRUE(form->CheckBox3->isChecked());
    EXPECT_TRUE(form->CheckBox4->isChecked());
    EXPECT_EQ(form->SpinEdit2->value(), 7);
    EXPECT_EQ(form->Edit4->text(), "2575");
    EXPECT_FALSE(form->CheckBox5->isChecked());
    EXPECT_EQ(form->Label8->text(), "/srv/orders/");
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->SpinEdit4->value(), 23);
    EXPECT_EQ(form->SpinEdit5->value(), 30);
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_EQ(form->SpinEdit6->value(), 23);
    EXPECT_EQ(form->SpinEdit7->value(), 0);
    const QString host = QHostInfo::localHostName();
    EXPECT_EQ(form->Label1->text(), host);
    EXPECT_EQ(form->Label10->text(), host);
    // The addresses other machines reach this one on; what the name resolves to only without any.
    const QStringList reachable = orv::machineAddresses();
    const QString address = reachable.isEmpty() ? orv::firstIPv4(QHostInfo::fromName(host).addresses())
                                                : reachable.join(", ");
    // The address may reach the label after the dialog has opened, so the test keeps the event
    // loop running for up to ten seconds. Label13 is checked without a wait of its own once Label4
    // has its text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Label4->text() == address; }, 10000));
    EXPECT_EQ(form->Label13->text(), address);

    // Unsaved edits are dropped at the next opening; the tab last shown stays.
    form->Edit1->setText("EDITED");
    form->PageControl1->setCurrentIndex(3);
    // Rejecting closes the dialog without a Save. The second opening must then read the files
    // again, which brings back "ORVANE" over "EDITED", but must leave the current tab at 3.
    form->reject();
    open();
    EXPECT_EQ(form->Edit1->text(), "ORVANE");
    EXPECT_EQ(form->PageControl1->currentIndex(), 3);
}

// writeFiles is not called, so the folder exists but neither file does. Defaults differ from field
// to field: the DICOM port stays empty while the HL7 port shows 8901, and CheckBox3 and CheckBox4
// are on while the other check boxes are off.
TEST_F(Form4Test, missing_settings_files_show_the_defaults) {
    open();
    EXPECT_EQ(form->Edit1->text(), "");
    EXPECT_EQ(form->Edit2->text(), "");
    EXPECT_TRUE(form->CheckBox3->isChecked());
    EXPECT_TRUE(form->CheckBox4->isChecked());
    EXPECT_EQ(form->AllowedPeersLabel->text(), "anyone");
    EXPECT_EQ(form->MppsPeersLabel->text(), "every allowed peer");
    EXPECT_EQ(form->ScpTlsLabel->text(), "off");
    EXPECT_EQ(form->AllowedHostsLabel->text(), "any host");
    EXPECT_EQ(form->Hl7TlsLabel->text(), "off");
    EXPECT_EQ(form->SpinEdit2->value(), 1);
    EXPECT_EQ(form->Edit4->text(), "8901");
    EXPECT_FALSE(form->CheckBox5->isChecked());
    EXPECT_EQ(form->Label8->text(), "");
    for (QSpinBox* s : {form->SpinEdit4, form->SpinEdit5, form->SpinEdit6, form->SpinEdit7})
        EXPECT_EQ(s->value(), 0);
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());
}

// The two change lists are compared as ordered lists with the result of changedLines: first the
// new lines in the order of the saved file, then the "-" lines in the order of the original. A
// case with its lines in another order fails.
struct SaveCase {
    const char* name;
    std::function<void(TForm4&)> edit; // what the operator changes, then the Save clicked
    QStringList configChanges;
    QStringList dicomChanges;
    bool closes;
    QStringList killed = {}; // programs stopped by name
};

class Form4Saves : public Form4Test, public testing::WithParamInterface<SaveCase> {};

TEST_P(Form4Saves, a_save_writes_exactly_its_keys_and_leaves_every_other_line) {
    const SaveCase c = GetParam();
    writeFiles();
    open();
    // The answer is prepared before the edit runs, because the edit itself clicks Save and the
    // question comes up inside that click.
    MessageBox::setNextAnswer(MsgAnswer::No); // no restart of the SCP
    c.edit(*form);
    EXPECT_EQ(changedLines(kConfig, readAll(configPath())), c.configChanges);
    EXPECT_EQ(changedLines(kDicom, readAll(dicomPath())), c.dicomChanges);
    EXPECT_EQ(form->isVisible(), !c.closes);
    // The whole list is compared, so a Save that stops a program it should not touch fails here,
    // as does a DICOM Save that restarts the SCP although the answer was No.
    EXPECT_EQ(killed, c.killed);
}

INSTANTIATE_TEST_SUITE_P(
    Tabs, Form4Saves,
    testing::Values(
        SaveCase{"dicom",
                 [](TForm4& f) {
                     // One title goes to two keys, MyACRNema and PACSName. The days of SpinEdit2
                     // sit on the same tab but are written to config.ini. With both boxes cleared
                     // the WorkListQueryConverter0 line must disappear, while the unchanged case
                     // below keeps it.
                     f.Edit1->setText("CT_ROOM_2");
                     f.Edit2->setText("4006");
                     f.CheckBox3->setChecked(false);
                     f.CheckBox4->setChecked(false);
                     f.SpinEdit2->setValue(5);
                     f.Button2->click();
                 },
                 {"RemoveDays=5", "-RemoveDays=3"},
                 {"MyACRNema= CT_ROOM_2", "PACSName= CT_ROOM_2", "TCPPort= 4006", "UseScheduledAET= 0",
                  "WorkListReturnsISO_IR_100= 0", "-MyACRNema = ORVANE", "-PACSName = ORVANE",
                  "-TCPPort = 11112", "-UseScheduledAET = 1",
                  "-WorkListQueryConverter0 = set 0040,0001 to \"%U\"", "-WorkListReturnsISO_IR_100 = 1"},
                 true},
        SaveCase{"dicom_unchanged",
                 [](TForm4& f) { f.Button2->click(); },
                 {}, // RemoveDays rewritten in place with its value
                 // the same values, written as the save writes them, in their places
                 {"MyACRNema= ORVANE", "PACSName= ORVANE", "TCPPort= 11112", "UseScheduledAET= 1",
                  "WorkListReturnsISO_IR_100= 1", "-MyACRNema = ORVANE", "-PACSName = ORVANE",
                  "-TCPPort = 11112", "-UseScheduledAET = 1", "-WorkListReturnsISO_IR_100 = 1"},
                 true},
        SaveCase{"hl7",
                 [](TForm4& f) {
                     // Only the port line changes. HL7Active was 0 and stays 0, so it does not
                     // show up among the changes, yet the Save still stops the listener.
                     f.Edit4->setText("6661");
                     f.Button8->click();
                 },
                 {"HL7Port=6661", "-HL7Port=2575"},
                 {},
                 false,
                 {"orvlisten"}}, // "Active" is off: a listener that runs stops
        SaveCase{"database",
                 [](TForm4& f) {
                     // Button4 takes the folder from the prepared answer and Button5 saves it. The
                     // answer has no slash at its end; the line in the file must have one.
                     orv::FolderDialog::setNextAnswer("/var/spool/orders");
                     f.Button4->click();
                     f.Button5->click();
                 },
                 {"JobFolder=/var/spool/orders/", "-JobFolder=/srv/orders/"},
                 {},
                 true},
        SaveCase{"shutdown",
                 [](TForm4& f) {
                     // All six values differ from those in kConfig, so each key has to appear as a
                     // changed line. Hours and minutes are written without padding: 6 and 7, not
                     // 06 and 07.
                     f.CheckBox1->setChecked(true);
                     f.SpinEdit4->setValue(6);
                     f.SpinEdit5->setValue(59);
                     f.CheckBox2->setChecked(false);
                     f.SpinEdit6->setValue(0);
                     f.SpinEdit7->setValue(7);
                     f.Button13->click();
                 },
                 {"ShutdownWindows=1", "ShutdownWindowsHour=6", "ShutdownWindowsMin=59", "CloseTarnell=0",
                  "CloseTarnellHour=0", "CloseTarnellMin=7", "-ShutdownWindows=0", "-ShutdownWindowsHour=22",
                  "-ShutdownWindowsMin=30", "-CloseTarnell=1", "-CloseTarnellHour=23", "-CloseTarnellMin=5"},
                 {},
                 true}),
    [](const testing::TestParamInfo<SaveCase>& p) { return std::string(p.param.name); });

TEST_F(Form4Test, the_restart_answered_yes_restarts_the_scp_and_the_service_is_on) {
    writeFiles();
    open();
    form->Edit2->setText("4104");
    bool restarted = false;
    // The signal must be connected before the click, since the Save, the question and the restart
    // all run within it.
    QObject::connect(form.get(), &TForm4::scpRestarted, [&] { restarted = true; });
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->Button2->click();
    EXPECT_TRUE(restarted);
    EXPECT_EQ(killed, QStringList({"orvfind"}));
    EXPECT_TRUE(service->isRunning());
    // The first 30 characters are exactly this sentence with a four-digit port; the rest of the
    // status text is left out of the comparison. Port 4104 was typed just before, so finding it
    // here shows that the restart used the saved value and not the old 11112.
    EXPECT_EQ(service->statusText().left(30), "Orvane on port 4104 is active.");
    // kConfig has autostart=0, so the "1" must come from the restart.
    EXPECT_EQ(orv::IniFile(configPath()).readString("main", "autostart", ""), "1");
}

// The field and the button are pointers to members, because the cases are built before any form
// exists. The test applies them to the form of its own fixture. `message` is a fragment looked for
// in the warning, not its full text.
struct RefusalCase {
    const char* name;
    QLineEdit* TForm4::*field;
    const char* text;
    QPushButton* TForm4::*save;
    const char* message;
};

class Form4Refuses : public Form4Test, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Form4Refuses, a_value_no_peer_could_use_is_refused_with_a_message_and_nothing_is_written) {
    const RefusalCase c = GetParam();
    writeFiles();
    open();
    (form.get()->*c.field)->setText(QString::fromUtf8(c.text));
    (form.get()->*c.save)->click();
    // ASSERT ends the test here when no message was shown, which keeps the [0] below from reading
    // an empty list.
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].caption, "Warning");
    EXPECT_TRUE(MessageBox::shown()[0].text.contains(QLatin1String(c.message)))
        << MessageBox::shown()[0].text.toStdString();
    // Whole files are compared, byte for byte. Even a DICOM Save with unchanged values alters the
    // spacing of its keys, so equality with kDicom proves that no key was written before the
    // refusal.
    EXPECT_EQ(readAll(configPath()), kConfig);
    EXPECT_EQ(readAll(dicomPath()), kDicom);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ((form.get()->*c.field)->text(), QString::fromUtf8(c.text)); // kept, to be mended
    EXPECT_TRUE(killed.isEmpty());
}

// The cases sit at or past the limits: a title of 17 letters against 16, ports 0 and -1 below the
// range, 65536 and 70000 above it. The umlaut is given as its two UTF-8 bytes, which the test
// decodes with fromUtf8; the second escape ends at "N" because that is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Values, Form4Refuses,
    testing::Values(
        RefusalCase{"ae_title_of_17", &TForm4::Edit1, "ABCDEFGHIJKLMNOPQ", &TForm4::Button2, "at most 16"},
        RefusalCase{"ae_title_with_backslash", &TForm4::Edit1, "CT\\1", &TForm4::Button2, "backslash"},
        RefusalCase{"ae_title_with_umlaut", &TForm4::Edit1, "R\xC3\x96NTGEN", &TForm4::Button2, "ASCII"},
        RefusalCase{"scp_port_0", &TForm4::Edit2, "0", &TForm4::Button2, "from 1 to 65535"},
        RefusalCase{"scp_port_70000", &TForm4::Edit2, "70000", &TForm4::Button2, "from 1 to 65535"},
        RefusalCase{"scp_port_of_letters", &TForm4::Edit2, "abc", &TForm4::Button2, "from 1 to 65535"},
        RefusalCase{"hl7_port_negative", &TForm4::Edit4, "-1", &TForm4::Button8, "from 1 to 65535"},
        RefusalCase{"hl7_port_65536", &TForm4::Edit4, "65536", &TForm4::Button8, "from 1 to 65535"}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST_F(Form4Test, the_hl7_save_with_active_off_stops_the_listener_and_says_so) {
    writeFiles();
    open();
    // Collects each announcement with its port and warning, so the comparison below also fails
    // when the signal comes twice.
    QList<std::pair<int, QString>> states;
    QObject::connect(form.get(), &TForm4::hl7StateChanged,
                     [&](int port, const QString& warning) { states.append({port, warning}); });
    // Text that is no number is treated differently from a number out of range: with "Active" off
    // it is stored as typed, while -1 and 65536 are refused in Form4Refuses. The state announced
    // afterwards carries port 8901, the value also shown when no file exists.
    form->Edit4->setText("not a port");
    form->Button8->click();
    EXPECT_EQ(orv::IniFile(configPath()).readString("main", "HL7Port", ""), "not a port"); // as typed
    // The fallback is true, so a key missing from the file would fail the check instead of passing
    // as "off".
    EXPECT_FALSE(orv::IniFile(configPath()).readBool("main", "HL7Active", true));
    EXPECT_EQ(killed, QStringList({"orvlisten"})); // off means no more acknowledgements
    EXPECT_EQ(states, (QList<std::pair<int, QString>>{{8901, QString()}}));
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    EXPECT_TRUE(form->isVisible()); // this Save leaves the dialog open
}

TEST_F(Form4Test, the_addresses_shown_are_those_other_machines_reach_and_never_loopback) {
    const QList<QHostAddress> addresses{QHostAddress("127.0.0.1"), QHostAddress("::1"), QHostAddress("192.168.10.7"),
                                        QHostAddress("fe80::1"), QHostAddress("::ffff:10.1.2.3"),
                                        QHostAddress("192.168.10.7")};
    EXPECT_EQ(orv::reachableIPv4(addresses), QStringList({"192.168.10.7", "10.1.2.3"}));
    writeFiles();
    open();
    // A label that is still empty passes too; the check is only that loopback is not shown.
    for (const QString& shown : {form->Label4->text(), form->Label13->text()})
        EXPECT_FALSE(shown.startsWith("127.")) << shown.toStdString();
}

// `field` is a function because the form does not exist when the cases are built; a lambda without
// captures converts to this pointer type. An empty `asked` means that the Save must show no
// message.
struct EnterCase {
    const char* name;
    int tab;
    QWidget* (*field)(TForm4&); // where the cursor is when Enter is pressed
    const char* asked;          // what the tab's Save asks or says (a question answered No), or ""
    bool closes;
};

class Form4Enter : public Form4Test, public testing::WithParamInterface<EnterCase> {};

TEST_P(Form4Enter, enter_saves_the_tab_on_show_and_never_presses_debug) {
    const EnterCase c = GetParam();
    writeFiles();
    open();
    // In a QDialog, Enter presses the default button, and push buttons there can take that role by
    // themselves. The counter shows whether Debug was pressed in place of the tab's Save.
    int debug = 0;
    QObject::connect(form.get(), &TForm4::debugModeRequested, [&] { ++debug; });
    form->PageControl1->setCurrentIndex(c.tab);
    // Tests the first character: only a case that expects a message prepares an answer.
    if (*c.asked) MessageBox::setNextAnswer(MsgAnswer::No);
    // The key goes to the input field, not to a button, so it is the dialog that has to find the
    // Save of the current tab.
    QTest::keyClick(c.field(*form), Qt::Key_Return);
    EXPECT_EQ(debug, 0);
    EXPECT_EQ(texts(), *c.asked ? QStringList{c.asked} : QStringList());
    EXPECT_EQ(form->isVisible(), !c.closes);
    if (c.tab == 1) {
        EXPECT_EQ(killed, QStringList({"orvlisten"})); // saved with "Active" off
    }
}

// The shutdown case changes nothing, yet the message appears because kConfig has CloseTarnell=1
// and one schedule switched on is enough. The HL7 case shows no message and leaves the dialog
// open.
INSTANTIATE_TEST_SUITE_P(
    Tabs, Form4Enter,
    testing::Values(
        EnterCase{"dicom_worklist_from_the_ae_title", 0, [](TForm4& f) -> QWidget* { return f.Edit1; },
                  "Warning: Restart Dicom Server?", true},
        EnterCase{"hl7_from_the_port", 1, [](TForm4& f) -> QWidget* { return f.Edit4; }, "", false},
        EnterCase{"shutdown_from_the_hour", 3, [](TForm4& f) -> QWidget* { return f.SpinEdit4; },
                  "Information: You have to restart the application to activate this settings.", true}),
    [](const testing::TestParamInfo<EnterCase>& p) { return std::string(p.param.name); });

TEST_F(Form4Test, the_job_folder_is_chosen_from_the_folder_in_use_and_written_only_by_its_save) {
    writeFiles();
    form->jobFolderInUse = "/srv/orders/";
    open();
    orv::FolderDialog::setNextAnswer("/data/jobs");
    form->Button4->click();
    ASSERT_EQ(orv::FolderDialog::asked().size(), 1);
    EXPECT_EQ(orv::FolderDialog::asked()[0].title, "Select a directory");
    EXPECT_EQ(orv::FolderDialog::asked()[0].startFolder, "/srv/orders/");
    // The chosen folder came without a slash at its end; the label already shows it with one,
    // before any Save.
    EXPECT_EQ(form->Label8->text(), "/data/jobs/");
    orv::FolderDialog::setNextAnswer(""); // cancelled: the label stays
    form->Button4->click();
    EXPECT_EQ(form->Label8->text(), "/data/jobs/");
    // Closing without Button5 must leave the file as it was, which shows that choosing a folder
    // writes nothing by itself.
    form->reject();
    EXPECT_EQ(readAll(configPath()), kConfig);
}

TEST_F(Form4Test, an_empty_job_folder_is_saved_empty_so_the_start_uses_the_default_not_the_root) {
    // replace() changes the array it is called on, so it works on a copy of the constant.
    writeFiles(QByteArray(kConfig).replace("JobFolder=/srv/orders/", "JobFolder="));
    open();
    EXPECT_EQ(form->Label8->text(), "");
    form->Button5->click();
    // The fallback "missing" tells an absent key from an empty one. The value must be empty and
    // not "/", although a folder that is not empty gets a slash at its end.
    EXPECT_EQ(orv::IniFile(configPath()).readString("main", "JobFolder", "missing"), "");
}

// `message` is true when at least one of the two schedules is on; the four cases below cover each
// combination.
struct ShutdownCase {
    bool shutdownWindows;
    bool closeTarnell;
    bool message;
};

class Form4Shutdown : public Form4Test, public testing::WithParamInterface<ShutdownCase> {};

TEST_P(Form4Shutdown, the_shutdown_save_says_a_restart_is_needed_when_a_schedule_is_on) {
    const ShutdownCase c = GetParam();
    writeFiles();
    open();
    form->CheckBox1->setChecked(c.shutdownWindows);
    form->CheckBox2->setChecked(c.closeTarnell);
    form->Button13->click();
    if (c.message) {
        ASSERT_EQ(MessageBox::shown().size(), 1);
        const orv::ShownMessage& m = MessageBox::shown()[0];
        EXPECT_EQ(m.text, "You have to restart the application to activate this settings.");
        EXPECT_EQ(m.caption, "Information");
        EXPECT_EQ(m.buttons, orv::MsgButtons::Ok);
        EXPECT_EQ(m.icon, orv::MsgIcon::Information);
    } else {
        EXPECT_TRUE(MessageBox::shown().isEmpty());
    }
    const orv::IniFile config(configPath());
    // The fallback is the opposite of the expected value, so a key that was never written fails
    // the check whichever way the case is set.
    EXPECT_EQ(config.readBool("main", "ShutdownWindows", !c.shutdownWindows), c.shutdownWindows);
    EXPECT_EQ(config.readBool("main", "CloseTarnell", !c.closeTarnell), c.closeTarnell);
    EXPECT_FALSE(form->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Schedules, Form4Shutdown,
                         testing::Values(ShutdownCase{false, false, false}, ShutdownCase{true, false, true},
                                         ShutdownCase{false, true, true}, ShutdownCase{true, true, true}));

TEST_F(Form4Test, a_settings_file_that_cannot_be_written_stops_the_save_and_the_dialog_stays_open) {
    writeFiles();
    // The dialog loads from the good file first; only after that is the file replaced, so the
    // failure can come from the writing alone.
    open();
    // A folder where the program settings file should be: no one can write it as a file.
    QFile::remove(configPath());
    ASSERT_TRUE(QDir().mkpath(configPath()));
    form->Button13->click();
    // Just one message may appear. CloseTarnell was loaded as on, so the notice about restarting
    // would be a second one if the Save went on after the failed write.
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "Unable to write to " + configPath());
    EXPECT_TRUE(form->isVisible());
}

// Who may connect and whether TLS is on are shown on the tab they belong to, read-only, and no Save
// writes them.
TEST_F(Form4Test, the_access_groups_show_the_allowed_peers_and_the_tls_state_read_only) {
    // Opening for writing creates the empty file, and the temporary object closes it at the end of
    // the statement. With both files in place, the reason shown for the DICOM TLS port is the lack
    // of CA certificates and not a missing certificate or key.
    QFile(dir.path() + "/Portico/orvane.pem").open(QIODevice::WriteOnly);
    QFile(dir.path() + "/Portico/orvane.key").open(QIODevice::WriteOnly);
    // kDicom ends inside [sscscp], its one section, so keys appended to it belong there.
    const QByteArray dicom = kDicom + "AllowedPeers = CT1@10.0.0.5, MR2\r\nMppsPeers = CT1\r\nTLSPort = 2762\r\n"
                                      "TLSCertificate = orvane.pem\r\nTLSPrivateKey = orvane.key\r\n"
                                      "TLSRequireClientCertificate = 1\r\n";
    writeFiles(kConfig, dicom);
    orv::IniFile config(configPath());
    config.writeString("main", "HL7BindAddress", "127.0.0.2");
    config.writeString("main", "HL7AllowedHosts", "10.1.0.0/16, ris.site");
    config.writeInteger("main", "HL7TLSPort", 8902);
    open();
    EXPECT_EQ(form->ScpAccessGroup->parentWidget(), form->PageControl1->widget(0));
    EXPECT_EQ(form->ScpBindLabel->text(), "every address");
    EXPECT_EQ(form->AllowedPeersLabel->text(), "CT1 from 10.0.0.5, MR2");
    EXPECT_EQ(form->MppsPeersLabel->text(), "CT1");
    EXPECT_EQ(form->ScpTlsLabel->text(), "port 2762, client certificates required -- not opened: client "
                                         "certificates are required, but no CA certificates file says who signs them");
    EXPECT_EQ(form->Hl7AccessGroup->parentWidget(), form->PageControl1->widget(1));
    EXPECT_EQ(form->Hl7BindLabel->text(), "127.0.0.2");
    EXPECT_EQ(form->AllowedHostsLabel->text(), "10.1.0.0/16, ris.site");
    // HL7TLSPort is set but no certificate is named, so the label has to give both the wanted port
    // and the reason it is not opened.
    EXPECT_EQ(form->Hl7TlsLabel->text(), "port 8902 -- not opened: no certificate file is set");
    // A widget that takes Tab focus would suggest it can be edited, and would also enter the tab
    // order checked in the next test.
    for (QWidget* w : form->ScpAccessGroup->findChildren<QWidget*>())
        EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString();

    MessageBox::setNextAnswer(MsgAnswer::No);
    form->Button2->click();
    // changedLines reports removed lines as well as new ones, so a changed, added or deleted
    // access key would be seen. The DICOM Save does rewrite other lines, hence the search by name
    // instead of a comparison of whole files.
    for (const QString& line : changedLines(dicom, readAll(dicomPath())))
        EXPECT_FALSE(line.contains("Peers") || line.contains("TLS")) << line.toStdString();
}

TEST_F(Form4Test, the_tabs_groups_and_buttons_read_as_the_operator_knows_them) {
    QStringList tabs;
    for (int i = 0; i < form->PageControl1->count(); ++i)
        tabs << form->PageControl1->tabText(i);
    EXPECT_EQ(tabs, QStringList({"DICOM Worklist", "HL7", "Database", "Shutdown"}));
    EXPECT_EQ(form->windowTitle(), "Preferences");
    EXPECT_EQ(form->Button7->text(), "Debug");
    EXPECT_TRUE(form->Button7->isEnabled());
    // Tab order of the first tab, from the AE title to Save.
    form->PageControl1->setCurrentIndex(0);
    QWidget* w = form->Edit1;
    QStringList order{w->objectName()};
    for (int i = 0; i < 7; ++i) {
        w = w->nextInFocusChain();
        // The focus chain also holds labels, containers and Qt's inner widgets, whose names start
        // with "qt_"; these are passed over. The chain is a ring, so the comparison with Edit1
        // ends the search when no further widget qualifies.
        while ((!(w->focusPolicy() & Qt::TabFocus) || w->objectName().startsWith("qt_")) && w != form->Edit1)
            w = w->nextInFocusChain();
        order << w->objectName();
    }
    EXPECT_EQ(order, QStringList({"Edit1", "Edit2", "CheckBox3", "CheckBox4", "Button7", "SpinEdit2",
                                  "Button6", "Button2"}));
}

TEST(FirstIPv4, takes_the_first_ipv4_address_of_a_resolution) {
    using A = QHostAddress;
    EXPECT_EQ(orv::firstIPv4({A("fe80::1"), A("192.168.10.7"), A("10.0.0.1")}), "192.168.10.7");
    EXPECT_EQ(orv::firstIPv4({A("::ffff:172.16.0.9")}), "172.16.0.9");
    EXPECT_EQ(orv::firstIPv4({A("::1")}), "");
    EXPECT_EQ(orv::firstIPv4({}), "");
}

} // namespace
