// Add and Edit through the real main window and record editor, and the table structure editor.
#include "common/testing/stagingdir.h"
#include "scp/gui/tablestructure.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "windowtest.h"
#include "worklistdb/gui/frecord.h"
#include "worklistdb/structuretable.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QComboBox>
#include <QLocale>
#include <QTableView>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// Runs `act` inside the next modal dialog's event loop.
void whenShown(std::function<void()> act) {
    // A zero timer fires on the first pass of whichever event loop runs next. Queue it directly
    // before the click that opens the dialog: that click blocks until the dialog closes, so the
    // dialog's own loop runs `act`. Event processing in between would run it too early, with no
    // dialog to drive.
    QTimer::singleShot(0, std::move(act));
}

// Drives the editor the way an operator does. row() and type() find a line of the record editor by
// its description, while shown() reads the grid by database column, so the same value has two
// names here: "PatientName" in the editor, "PatientNam" in the grid.
class EditorWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        QFile::copy(orv::test::staged("/Portico/dicom.sql"), root() + "Portico/dicom.sql");
        form = makeForm();
        form->FormActivate();
        // A fatal failure in SetUp makes gtest skip the test body, so no test works on a grid that
        // has not settled. TearDown still runs.
        ASSERT_TRUE(gridSettled(*form));
    }
    void TearDown() override {
        // The window goes first, while what the base fixture set up for it still stands.
        form.reset();
        WindowTest::TearDown();
    }
    // Matches column 0 exactly and returns the first hit, or -1. The tests also use -1 to prove
    // that a field is not offered in the dialog.
    int row(const QString& description) const {
        for (int r = 0; r < form->Frecord->lijst->rowCount(); ++r)
            if (form->Frecord->lijst->item(r, 0)->text() == description) return r;
        return -1;
    }
    void type(const QString& description, const QString& value) {
        const int r = row(description);
        // ASSERT_GE returns from type() alone. The callback that called it carries on to its
        // button click, so a wrong description fails the test but still lets the dialog close.
        ASSERT_GE(r, 0) << description.toStdString();
        form->Frecord->lijst->item(r, 1)->setText(value);
    }
    QString shown(int gridRow, const QString& field) const {
        // The stored value: the grid shows names and dates the way people read them.
        return form->ADOQuery1
            ->data(form->ADOQuery1->index(gridRow, form->ADOQuery1->fieldIndex(field)), Qt::EditRole)
            .toString();
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(EditorWindowTest, add_types_a_row_that_the_grid_then_shows) {
    ASSERT_TRUE(form->ToolButton3->isEnabled());
    whenShown([this] {
        EXPECT_EQ(form->Frecord->windowTitle(), "Add Worklist Record");
        // Neither the study's UID nor the sequence marker line is offered when adding. The UID is
        // filled in on save instead, which the prefix check at the end of this test confirms.
        EXPECT_EQ(row("StudyInstanceUID"), -1);
        EXPECT_EQ(row("--------SchedProcStepSeq"), -1);
        type("PatientName", "TYPED^TINA");
        // The semicolon and the double quotes would upset careless SQL or text splitting, so this
        // value has to come back from the grid character for character.
        type("AccessionNumber", "A;\"1\"");
        form->Frecord->Button2->click();
    });
    form->ToolButton3->click();
    ASSERT_TRUE(gridSettled(*form));
    ASSERT_EQ(form->ADOQuery1->rowCount(), 1);
    EXPECT_EQ(shown(0, "PatientNam"), "TYPED^TINA");
    EXPECT_EQ(shown(0, "AccessionN"), "A;\"1\"");
    EXPECT_TRUE(shown(0, "StudyInsta").startsWith("1.2.256."));
}

TEST_F(EditorWindowTest, edit_changes_the_row_under_the_cursor_and_cancel_changes_nothing) {
    // The worklist is still empty, so the edit button has no row to work on and answers with a
    // message instead of opening the editor.
    whenShown([this] { MessageBox::setNextAnswer(MsgAnswer::Ok); });
    form->ToolButton7->click();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "No record to edit!");

    orv::testing::insertWorklistRow(orv::database(), {{"WLID", "w1"}, {"PatientNam", "OLD^NAME"}});
    // The row went straight into the database, behind the grid's back, so the grid has to query
    // again before the edit button can find it.
    form->RefreshQuery();
    ASSERT_TRUE(gridSettled(*form));
    whenShown([this] {
        EXPECT_EQ(form->Frecord->windowTitle(), "Edit Worklist Record");
        EXPECT_EQ(form->Frecord->lijst->item(row("PatientName"), 1)->text(), "OLD^NAME");
        type("PatientName", "NEW^NAME");
        // Button1 leaves the dialog and drops what was typed; Button2, used in the second round,
        // saves it. Both rounds type the same name, so the button is the sole difference between
        // them.
        form->Frecord->Button1->click();
    });
    form->ToolButton7->click();
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_EQ(shown(0, "PatientNam"), "OLD^NAME");

    whenShown([this] {
        type("PatientName", "NEW^NAME");
        form->Frecord->Button2->click();
    });
    form->ToolButton7->click();
    ASSERT_TRUE(gridSettled(*form));
    ASSERT_EQ(form->ADOQuery1->rowCount(), 1);
    EXPECT_EQ(shown(0, "PatientNam"), "NEW^NAME");
    // One row with the old WLID shows that saving changed the entry in place rather than adding a
    // second one under a new key.
    EXPECT_EQ(form->ADOQuery1->wlid(0), "w1");
}

TEST_F(EditorWindowTest, edit_keeps_the_identifiers_the_state_and_the_fetch_statistics) {
    orv::Database& db = orv::database();
    orv::testing::insertWorklistRow(db, {{"WLID", "w1"},
                                         {"StudyInsta", "1.2.840.9.1"},
                                         {"AccessionN", "A1"},
                                         {"SchedPSID", "SPS-A"},
                                         {"PatientNam", "OLD^NAME"}});
    db.exec(
        "UPDATE DICOMWorkList SET FetchCount = 2, FirstFetch = 20260301080000, LastFetch = 20260301081500, "
        "LastFetchAE = 'CT1';");
    // The modality has reported the examination done.
    db.exec("INSERT INTO PERFORMEDSTEPS (SOPInstanceUID, Item, Status, State, StudyUID, SchedPSID) VALUES "
            "('2.25.1', 0, 'COMPLETED', 2, '1.2.840.9.1', 'SPS-A');");
    // Joining the columns lets one comparison cover all six. In SQL, `||` with a NULL operand
    // gives NULL, so a column that a save had emptied to NULL would spoil the whole string and
    // fail the check too.
    const char* identity =
        "SELECT WLID || '|' || StudyInsta || '|' || FetchCount || '|' || FirstFetch || '|' || "
        "LastFetch || '|' || LastFetchAE FROM DICOMWorkList;";
    const QString kept = "w1|1.2.840.9.1|2|20260301080000|20260301081500|CT1";
    form->RefreshQuery();
    ASSERT_TRUE(gridSettled(*form));
    const int state = form->ADOQuery1->stepStateColumn();
    ASSERT_GE(state, 0);
    // Asks the model afresh on each call, so the same lambda serves before and after the grid has
    // been refilled. It uses the display role because the test wants the word the operator sees.
    auto stateShown = [&] {
        return form->ADOQuery1->data(form->ADOQuery1->index(0, state), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(stateShown(), "Completed");

    // The first pass types the name that is already there, the second a new one. A save without
    // any real change must preserve the identifiers and statistics just as well as one that
    // changes the entry.
    for (const char* name : {"OLD^NAME", "NEW^NAME"}) {
        SCOPED_TRACE(name);
        whenShown([this, name] {
            // The Study Instance UID shows first, as stored.
            ASSERT_EQ(row("StudyInstanceUID"), 0);
            EXPECT_EQ(form->Frecord->lijst->item(0, 1)->text(), "1.2.840.9.1");
            type("PatientName", name);
            form->Frecord->Button2->click();
        });
        form->ToolButton7->click();
        ASSERT_TRUE(gridSettled(*form));
        // Compared in the database itself, since the grid could still show values that the save
        // had overwritten.
        EXPECT_EQ(db.query(identity).value(0, 0), kept);
        ASSERT_EQ(form->ADOQuery1->rowCount(), 1);
        EXPECT_EQ(shown(0, "PatientNam"), name);
        EXPECT_EQ(shown(0, "SchedPSID"), "SPS-A");
        EXPECT_EQ(stateShown(), "Completed"); // still done: not offered to modalities again
    }

    // A Study Instance UID that is none is refused, and the dialog stays open with the row unchanged.
    whenShown([this] {
        type("StudyInstanceUID", "not a uid");
        MessageBox::setNextAnswer(MsgAnswer::Ok);
        form->Frecord->Button2->click();
        EXPECT_TRUE(form->Frecord->isVisible());
        // The refused save leaves the dialog open, so it has to be cancelled here. Otherwise the
        // click on the edit button below would not return.
        form->Frecord->Button1->click();
    });
    form->ToolButton7->click();
    ASSERT_FALSE(MessageBox::shown().isEmpty());
    EXPECT_TRUE(MessageBox::shown().last().text.contains("StudyInstanceUID: \"not a uid\" is not a UID"))
        << MessageBox::shown().last().text.toStdString();
    EXPECT_EQ(db.query(identity).value(0, 0), kept);
}

// Another writer changed the entry while the editor was open (the RIS moved the examination): Save
// writes nothing over it, says so, and reads it again only when the operator says Yes.
TEST_F(EditorWindowTest, an_entry_changed_meanwhile_is_not_saved_over_and_is_read_again_on_yes) {
    orv::Database& db = orv::database();
    orv::testing::insertWorklistRow(db,
                                    {{"WLID", "w1"}, {"PatientNam", "OLD^NAME"}, {"StartDate", "20240601"}});
    form->RefreshQuery();
    ASSERT_TRUE(gridSettled(*form));
    const auto value = [this](const char* description) {
        return form->Frecord->lijst->item(row(description), 1)->text();
    };
    // Capturing locals by reference is sound because the click that opens the dialog returns after
    // the dialog has closed, while they are all still alive.
    whenShown([&] {
        type("PatientName", "NEW^NAME");
        // Plays the other writer: the date and EntryVersion change in one statement. It needs no
        // WHERE clause because the table holds a single row.
        db.exec("UPDATE DICOMWorkList SET StartDate = '20240605', EntryVersion = EntryVersion + 1;");
        MessageBox::setNextAnswer(MsgAnswer::No);
        form->Frecord->Button2->click();
        EXPECT_TRUE(form->Frecord->isVisible());
        EXPECT_EQ(value("PatientName"), "NEW^NAME"); // what was typed stays, unsaved
        // The old name beside the new date proves that the save wrote neither the typed name nor
        // the date the editor had loaded.
        EXPECT_EQ(db.query("SELECT PatientNam || StartDate FROM DICOMWorkList;").value(0, 0),
                  "OLD^NAME20240605");

        MessageBox::setNextAnswer(MsgAnswer::Yes);
        // The answer No left the editor with its outdated copy, so a second save raises the same
        // question. Yes loads the entry again and still saves nothing: the dialog stays open and
        // the typed name is gone.
        form->Frecord->Button2->click();
        EXPECT_TRUE(form->Frecord->isVisible());
        EXPECT_EQ(value("PatientName"), "OLD^NAME");
        EXPECT_EQ(value("StartDate"), "20240605");
        // Read again, it is the operator's to change.
        type("PatientName", "NEW^NAME");
        // The third save starts from the entry as reloaded, so it goes through and closes the
        // dialog. The row ends as NEW^NAME20240605, the operator's name with the other writer's
        // date.
        form->Frecord->Button2->click();
    });
    form->ToolButton7->click();
    ASSERT_GE(MessageBox::shown().size(), 2);
    EXPECT_EQ(MessageBox::shown()[0].text,
              "This entry was changed since you opened it.\n\nReload it? What you typed is then lost.");
    EXPECT_EQ(MessageBox::shown()[0].buttons, orv::MsgButtons::YesNo);
    EXPECT_EQ(db.query("SELECT PatientNam || StartDate FROM DICOMWorkList;").value(0, 0), "NEW^NAME20240605");
    EXPECT_FALSE(form->Frecord->isVisible());
}

TEST_F(EditorWindowTest, add_and_edit_mark_the_entry_they_wrote) {
    // Sixty entries on one day, w00 to w59, starting at 1000 to 1059. The date alone then decides
    // whether another entry sorts before or after the whole block.
    for (int i = 0; i < 60; ++i)
        orv::testing::insertWorklistRow(orv::database(), {{"WLID", QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'))},
                                                          {"StartDate", "20240601"},
                                                          {"StartTime", QStringLiteral("%1").arg(i + 1000)},
                                                          {"PatientNam", QStringLiteral("P%1").arg(i)}});
    // The form is shown at a fixed size so that the viewport has a real geometry to test against.
    // At 600 pixels high, 61 rows would have to be under 10 pixels each to fit, so the last one
    // needs scrolling.
    form->resize(1024, 600);
    form->show();
    form->RefreshQuery();
    ASSERT_TRUE(gridSettled(*form));
    // Added far down the list (the latest start), the new entry is marked and in view.
    whenShown([this] {
        type("PatientName", "ADDED^ANNA");
        type("StartDate", "20240701");
        form->Frecord->Button2->click();
    });
    form->ToolButton3->click();
    ASSERT_TRUE(gridSettled(*form));
    QTableView* grid = form->DBGrid1;
    const int added = grid->currentIndex().row();
    // The sixty entries of 20240601 take rows 0 to 59, so the one dated 20240701 lands on row 60.
    ASSERT_EQ(added, 60);
    EXPECT_EQ(form->ADOQuery1->wlid(added), form->Frecord->savedWlid());
    EXPECT_EQ(shown(added, "PatientNam"), "ADDED^ANNA");
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex()).center()));

    // Edited so that it moves to the top: still the marked one.
    grid->setCurrentIndex(form->ADOQuery1->index(added, 3));
    whenShown([this] {
        type("StartDate", "20240501");
        form->Frecord->Button2->click();
    });
    form->ToolButton7->click();
    ASSERT_TRUE(gridSettled(*form));
    // 20240501 sorts before the block, so the entry jumps from row 60 to row 0. The mark has to
    // follow the entry, not stay at its old row number.
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(shown(0, "PatientNam"), "ADDED^ANNA");
    EXPECT_EQ(form->ADOQuery1->wlid(0), form->Frecord->savedWlid());
}

// Typing into the first value and Tab from value to value as the operator does it: the window test
// under X (real focus). Here: where the cursor stands and where the keys move it.
TEST_F(EditorWindowTest, the_names_are_labels_and_the_cursor_goes_from_value_to_value) {
    QStringList visited;
    // Starts as true, the failing value, so the test cannot pass if the callback never runs.
    bool nameEditable = true;
    whenShown([&] {
        QTableWidget* list = form->Frecord->lijst;
        // Lets events still pending from the opening of the dialog run first, so that the cursor
        // is read where it finally comes to rest.
        QCoreApplication::processEvents();
        const auto at = [&] { return QStringLiteral("%1:%2").arg(list->currentRow()).arg(list->currentColumn()); };
        visited << at(); // the first value
        nameEditable = list->item(2, 0)->flags() & (Qt::ItemIsEditable | Qt::ItemIsSelectable);
        // Positions are noted as row:column. From 0:1, Tab twice gives 1:1 and 2:1, Backtab
        // returns to 1:1 and Down leads to 2:1. Left stays at 2:1, because the cursor may not
        // enter the names in column 0.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Down, Qt::Key_Left}) {
            QTest::keyClick(list, key);
            visited << at();
        }
        // A click on a name puts the cursor in its value.
        list->setCurrentCell(5, 0);
        visited << at();
        form->Frecord->Button1->click();
    });
    form->ToolButton3->click();
    EXPECT_FALSE(nameEditable);
    EXPECT_EQ(visited, QStringList({"0:1", "1:1", "2:1", "1:1", "2:1", "2:1", "5:1"}));
}

struct ValueCase {
    // Becomes the suffix of the gtest name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* name;
    const char* field;  // as the editor names it
    const char* column; // where it is stored
    const char* typed;
    const char* stored; // nullptr: refused, and the message names the field
};

class EditorChecksValues : public EditorWindowTest, public testing::WithParamInterface<ValueCase> {
protected:
    void TearDown() override {
        // The default locale belongs to the whole process, so the German one set by the test body
        // would otherwise leak into tests that run later.
        QLocale::setDefault(localeBefore);
        EditorWindowTest::TearDown();
    }
    // A default-constructed QLocale takes on the current default. As a member it is built before
    // the test body runs, and so holds the locale from before the change.
    const QLocale localeBefore;
};

TEST_P(EditorChecksValues, each_value_is_checked_against_its_field_before_save) {
    const ValueCase c = GetParam();
    // The desk writes dates as 15.03.1970.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    bool stillOpen = false;
    whenShown([&] {
        type("PatientName", "DOE^JANE");
        type(c.field, QString::fromUtf8(c.typed));
        if (!c.stored) MessageBox::setNextAnswer(MsgAnswer::Ok);
        form->Frecord->Button2->click();
        // Noted inside the callback because the dialog is closed in both outcomes once the outer
        // click returns. A refused value leaves it open, and Button1 must then close it or that
        // click would never return.
        stillOpen = form->Frecord->isVisible();
        if (stillOpen) form->Frecord->Button1->click();
    });
    form->ToolButton3->click();
    ASSERT_TRUE(gridSettled(*form));
    if (c.stored) {
        EXPECT_FALSE(stillOpen);
        ASSERT_EQ(form->ADOQuery1->rowCount(), 1);
        EXPECT_EQ(shown(0, c.column), QString::fromUtf8(c.stored));
        // An accepted value must pass silently, even when it is rewritten on the way, as "9:30" is
        // to "0930".
        EXPECT_TRUE(MessageBox::shown().isEmpty());
    } else {
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(form->ADOQuery1->rowCount(), 0);
        ASSERT_EQ(MessageBox::shown().size(), 1);
        EXPECT_TRUE(MessageBox::shown()[0].text.contains(QString(c.field) + ": "))
            << MessageBox::shown()[0].text.toStdString();
    }
}

// Accepted spellings are stored in DICOM form. The refusals include 20240230, as February 2024
// ends on the 29th, an accession number of 17 characters where DICOM allows 16, and a backslash,
// which DICOM uses to separate values.
INSTANTIATE_TEST_SUITE_P(
    Values, EditorChecksValues,
    testing::Values(
        ValueCase{"dicom_date", "PatientBirthDate", "PatientBir", "19700315", "19700315"},
        ValueCase{"date_as_the_locale_writes_it", "PatientBirthDate", "PatientBir", "15.03.1970", "19700315"},
        ValueCase{"iso_date", "StartDate", "StartDate", "2024-05-16", "20240516"},
        ValueCase{"two_digit_year", "PatientBirthDate", "PatientBir", "15.03.70", nullptr},
        ValueCase{"no_such_day", "StartDate", "StartDate", "20240230", nullptr},
        ValueCase{"not_a_date", "StartDate", "StartDate", "tomorrow", nullptr},
        ValueCase{"time_with_colon", "StartTime", "StartTime", "9:30", "0930"},
        ValueCase{"time_with_seconds", "StartTime", "StartTime", "093015", "093015"},
        ValueCase{"time_too_long_for_the_field", "StartTime", "StartTime", "093015.123", nullptr},
        ValueCase{"hour_25", "StartTime", "StartTime", "2500", nullptr},
        ValueCase{"modality_in_small_letters", "Modality", "Modality", "ct", "CT"},
        ValueCase{"modality_with_a_dot", "Modality", "Modality", "C.T", nullptr},
        ValueCase{"name_as_the_grid_shows_it", "ReferringPhysician", "ReferringP", "HOUSE, GREGORY",
                  "HOUSE^GREGORY"},
        ValueCase{"name_too_long", "ReferringPhysician", "ReferringP",
                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA^B", nullptr},
        ValueCase{"accession_longer_than_its_field", "AccessionNumber", "AccessionN", "12345678901234567", nullptr},
        ValueCase{"backslash", "ReferringPhysician", "ReferringP", "A\\B", nullptr}),
    [](const testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

class StructureEditorTest : public EditorWindowTest {
protected:
    void SetUp() override {
        EditorWindowTest::SetUp();
        editor = std::make_unique<TForm5>(orv::database());
        editor->reload();
    }
    // Reads the rows back from the database in stored order, so the tests check what the editor
    // saved and not what its widgets show.
    QStringList descriptions() const {
        QStringList out;
        for (const orv::StoredStructureRow& r : orv::readStructureRows(orv::database()))
            out << r.row.Description;
        return out;
    }
    // Sets three inputs and leaves the length and type at the dialog's defaults. An empty `hl7`
    // clears that input.
    void fill(const char* tag, const char* description, const char* hl7) {
        editor->Form3->Edit1->setText(tag);
        editor->Form3->Edit2->setText(description);
        editor->Form3->Edit3->setText(hl7);
    }
    std::unique_ptr<TForm5> editor;
};

TEST_F(StructureEditorTest, a_field_is_added_refused_while_it_would_spoil_the_file_and_moved_up) {
    EXPECT_EQ(editor->windowTitle(), "Table Structure");
    EXPECT_EQ(editor->ToolButton2->text(), "    Delete Record    ");
    const int before = int(descriptions().size());
    whenShown([this] {
        EXPECT_EQ(editor->Form3->windowTitle(), "Add Table Structure Record");
        EXPECT_EQ(editor->Form3->SpinEdit1->value(), 16);
        EXPECT_EQ(editor->Form3->ComboBox2->currentText(), "DT_STR");
        // Columns take the first ten characters of the description, so "PatientName2" becomes
        // PatientNam, just like "PatientName". "PreMedication" gives PreMedicat, which is free,
        // and is accepted in the same dialog.
        fill("00400012", "PatientName2", "OBR.13"); // column PatientNam is taken
        MessageBox::setNextAnswer(MsgAnswer::Ok);
        editor->Form3->Button1->click();
        EXPECT_TRUE(editor->Form3->isVisible());
        fill("00400012", "PreMedication", "");
        editor->Form3->Button1->click();
    });
    editor->ToolButton3->click();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("PatientNam"));
    ASSERT_EQ(descriptions().size(), before + 1);
    EXPECT_EQ(descriptions().last(), "PreMedication");
    // An HL7 field left empty is stored as three dashes, not as an empty string.
    EXPECT_EQ(orv::readStructureRows(orv::database()).last().row.HL7, "---"); // cleared HL7

    // With `before` fields at the start, the new one sits at index `before`. Up takes it to before
    // - 1, the first click down brings it back, and the second finds no row below.
    editor->ToolButton5->click(); // up: the new field's values move one row up and stay selected
    EXPECT_EQ(descriptions().at(before - 1), "PreMedication");
    EXPECT_EQ(editor->currentRow(), before - 1);
    editor->ToolButton8->click();
    editor->ToolButton8->click(); // already last: nothing changes
    EXPECT_EQ(descriptions().last(), "PreMedication");

    // Deleting asks first, so the answer has to be in place before the click. The row removed is
    // the selected one, still the new field after the moves.
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    editor->ToolButton2->click();
    EXPECT_EQ(MessageBox::shown().last().caption, "warning");
    EXPECT_EQ(descriptions().size(), before);
}

TEST_F(StructureEditorTest, moving_the_first_row_up_changes_nothing) {
    const QStringList before = descriptions();
    // Row 0 has no row above it to change places with, so the stored order must come out as it
    // was.
    editor->setCurrentRow(0);
    editor->ToolButton5->click();
    EXPECT_EQ(descriptions(), before);
}

} // namespace
