// The main grid driven through the real main window.
#include "common/clock.h"
#include "common/testing/qtprint.h"
#include "common/testing/stagingdir.h"
#include "shell/mainwindow.h"
#include "widgets/folderdialog.h"
#include "widgets/messagebox.h"
#include "worklistdb/gui/frecord.h"
#include "windowtest.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

// Each test starts with a real main window over its own database of four rows. The tests work it
// through its buttons, keys and header, then read the result from the model, the view, the message
// boxes, the files or the database. Loading runs in the background, so whatever starts a load is
// followed by gridSettled() before the rows are read.
class GridWindowTest : public WindowTest {
protected:
    // A fatal failure in here, such as a first load that never settles, makes googletest skip the
    // test body, so the tests may rely on a loaded grid.
    void SetUp() override {
        WindowTest::SetUp();
        // The start-up removes rows of earlier days: it is the day of the oldest row.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 14), QTime(7, 0)));
        // The path is set before the first add(), so the rows go into the database that the window
        // reads through the same orv::database().
        orv::database().setDatabasePath(dir.path() + "/Portico/database/Orvdb.mdb");
        // The rows go in out of date order, so that WLID order and grid order differ: by date and
        // time they show as 3, 2, 1, 4. A test that mixes up row number and WLID fails.
        add("1", "20240515", "0900", "DOE^JOHN", "P100", "ACC-1");
        add("2", "20240515", "0800", "ROE^JANE", "P200", "ACC-2");
        // The double quote in the name lets the filter test check that such a character is taken
        // as plain text.
        add("3", "20240514", "1000", "O\"HARA^KIM", "P300", "X123");
        // Name, ID and accession number are all NULL here, so no filter text finds this row, not
        // even an empty one.
        add("4", "20240516", "0700", QVariant(), QVariant(), QVariant());
        // The window is made only after the rows exist, because its first load is started by
        // FormActivate().
        form = makeForm();
        form->FormActivate();
        ASSERT_TRUE(gridSettled(*form));
    }
    void TearDown() override {
        // The window is destroyed before the base class clears up, so it does not outlive what it
        // was built on.
        form.reset();
        WindowTest::TearDown();
    }
    void add(const QString& wlid, const QString& date, const QString& time, const QVariant& name,
             const QVariant& id, const QVariant& accession) {
        // The study UID is derived from the WLID, "1" giving "1.2.1"; the exam state test links
        // its performed steps to the rows through these values.
        orv::testing::insertWorklistRow(orv::database(), {{"WLID", wlid},
                                                          {"StudyInsta", "1.2." + wlid},
                                                          {"StartDate", date},
                                                          {"StartTime", time},
                                                          {"PatientNam", name},
                                                          {"PatientID", id},
                                                          {"AccessionN", accession}});
    }
    // WLIDs of the grid's rows, top to bottom.
    QStringList shownWlids() const {
        // Read from the model, not from the view: the result is the loaded order of the rows,
        // whatever is hidden or scrolled away.
        QStringList ids;
        for (int r = 0; r < form->ADOQuery1->rowCount(); ++r)
            ids << form->ADOQuery1->wlid(r);
        return ids;
    }
    // Sets the filter the way an operator does and waits for the rows. A failed wait ends only
    // this helper; the calling test runs on with the failure recorded.
    void filterOn(const QString& text) {
        // The button toggles the panel, so it is clicked only while the panel is hidden. A click
        // on an open panel would close it and drop the filter.
        if (form->Panel1->isHidden()) form->ToolButton9->click();
        form->edit1->setText(text);
        form->Filter->click();
        ASSERT_TRUE(gridSettled(*form));
    }
    // Reloads by a direct call, so it works whether or not the Refresh button is enabled.
    void refresh() {
        form->RefreshQuery();
        ASSERT_TRUE(gridSettled(*form));
    }
    // This is the model's column number. It does not change when the operator moves a column; for
    // the place on the screen, ask the header's visualIndex().
    int columnOf(const QString& field) const { return form->ADOQuery1->fieldIndex(field); }

    std::unique_ptr<TForm1> form;
};

TEST_F(GridWindowTest, the_grid_shows_the_caption_titles_sorted_by_start_date_and_time) {
    // 14 May 10:00 comes before 15 May 08:00, 15 May 09:00 and 16 May 07:00. The time decides only
    // between rows 2 and 1, which share a day.
    EXPECT_EQ(shownWlids(), QStringList({"3", "2", "1", "4"}));
    const QTableView* grid = form->DBGrid1;
    const auto title = [&](const char* field) {
        return form->ADOQuery1->headerData(columnOf(field), Qt::Horizontal).toString();
    };
    EXPECT_EQ(title("AccessionN"), "Accession Number");
    EXPECT_EQ(title("PatientNam"), "Patient Name");
    EXPECT_EQ(title("ScheduledA"), "Scheduled AE");
    EXPECT_EQ(title("ReqProcPri"), "Req Proc Priority");
    EXPECT_EQ(title("FetchCount"), "Fetched");
    EXPECT_EQ(title("LastFetchAE"), "Fetched by");
    // These two are hidden in the view only. The model still carries them, which is how the other
    // tests can identify a row by its WLID.
    EXPECT_TRUE(grid->isColumnHidden(columnOf("WLID")));
    EXPECT_TRUE(grid->isColumnHidden(columnOf("StudyInsta")));
    EXPECT_FALSE(grid->isColumnHidden(columnOf("PatientNam")));
    // Hidden columns are left out because Qt reports a width of 0 for them.
    for (int c = 0; c < form->ADOQuery1->columnCount(); ++c)
        if (!grid->isColumnHidden(c)) {
            EXPECT_EQ(grid->columnWidth(c), 140) << c;
        }
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(GridWindowTest, each_entry_shows_its_exam_state_first_in_its_colour) {
    // The steps belong to WLID 1 (study 1.2.1, in progress) and WLID 2 (study 1.2.2, completed).
    // WLID 3 has no step and has to show as Scheduled.
    orv::database().exec("INSERT INTO PERFORMEDSTEPS (SOPInstanceUID, Item, Status, State, StudyUID) VALUES "
                         "('s1', 0, 'IN PROGRESS', 1, '1.2.1'), ('s2', 0, 'COMPLETED', 2, '1.2.2');");
    // The grid was loaded in SetUp(), before these steps existed, so it needs a reload to show
    // them.
    refresh();
    ASSERT_EQ(shownWlids(), QStringList({"3", "2", "1", "4"}));
    QTableView* grid = form->DBGrid1;
    const int state = form->ADOQuery1->stepStateColumn();
    ASSERT_GE(state, 0);
    // The state column need not be the model's first column; what counts is that the header places
    // it first.
    EXPECT_EQ(grid->horizontalHeader()->visualIndex(state), 0);
    EXPECT_FALSE(grid->isColumnHidden(state));
    EXPECT_EQ(form->ADOQuery1->headerData(state, Qt::Horizontal).toString(), "Exam Status");
    // A refresh keeps it first.
    refresh();
    EXPECT_EQ(grid->horizontalHeader()->visualIndex(state), 0);

    // The colours are read from a picture of the viewport, so the compared cells must lie inside
    // it. At 140 pixels a column, a width of 900 leaves room for about six.
    grid->resize(900, 300);
    // The first load marks row 0, which is compared below; moving the mark to row 3 frees rows 0
    // to 2 from the selection colour.
    grid->selectRow(3); // the marked row shows the selection colour, not its state's
    const QImage shot = grid->viewport()->grab().toImage();
    struct Expected {
        int row;
        const char* text;
        QColor colour; // invalid: the grid's own background
    };
    // Grid rows 0, 1 and 2 are WLIDs 3, 2 and 1, so the completed step shows above the one in
    // progress.
    const Expected rows[] = {{0, "Scheduled", QColor()},
                             {1, "Completed", QColor(0xa5, 0xd6, 0xa7)},
                             {2, "In progress", QColor(0xff, 0xd5, 0x4f)}};
    for (const Expected& e : rows) {
        SCOPED_TRACE(e.text);
        const QModelIndex index = form->ADOQuery1->index(e.row, state);
        EXPECT_EQ(index.data().toString(), e.text);
        const QRect cell = grid->visualRect(index);
        // Right of the text, inside the cell.
        const QColor painted = shot.pixelColor(cell.right() - 4, cell.center().y());
        // A row without a colour of its own is compared with its patient name cell at the same
        // height, not with a fixed colour, so the check holds under any palette.
        if (e.colour.isValid())
            EXPECT_EQ(painted.name(), e.colour.name());
        else
            EXPECT_EQ(
                painted.name(),
                shot.pixelColor(
                        grid->visualRect(form->ADOQuery1->index(e.row, columnOf("PatientNam"))).right() - 4,
                        cell.center().y())
                    .name());
    }
}

TEST_F(GridWindowTest, the_filter_looks_in_name_id_and_accession_number) {
    EXPECT_TRUE(form->Panel1->isHidden());
    // The name as the grid shows it, as it is stored, in any letter case.
    for (const char* text : {"DOE, JOHN", "DOE^JOHN", "doe, john", "Doe John"}) {
        // All four spellings have to find the stored DOE^JOHN: comma and space, caret, or a space
        // alone between the names, with letter case ignored.
        filterOn(text);
        EXPECT_EQ(shownWlids(), QStringList({"1"})) << text;
    }
    filterOn("JOHN");
    EXPECT_TRUE(form->ToolButton9->isChecked());
    EXPECT_EQ(shownWlids(), QStringList({"1"}));
    filterOn("P200");
    EXPECT_EQ(shownWlids(), QStringList({"2"}));
    // Matches the end of accession number X123, so the text may stand anywhere in the column, not
    // just at its start.
    filterOn("123");
    EXPECT_EQ(shownWlids(), QStringList({"3"}));
    filterOn("O\"HARA");
    EXPECT_EQ(shownWlids(), QStringList({"3"}));
    // No message has appeared so far, so the double quote did not make the query fail either.
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    // An empty filter keeps every row but the one whose three columns are all NULL.
    filterOn("");
    EXPECT_EQ(shownWlids(), QStringList({"3", "2", "1"}));
    // Hiding the panel removes the filter; its text stays.
    form->edit1->setText("JOHN");
    // JOHN was typed but Filter was not clicked, and closing the panel does not apply it. All four
    // rows return, including the one with NULLs that an empty filter leaves out.
    form->ToolButton9->click();
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_TRUE(form->Panel1->isHidden());
    EXPECT_FALSE(form->ToolButton9->isChecked());
    EXPECT_EQ(shownWlids().size(), 4);
    EXPECT_EQ(form->edit1->text(), "JOHN");
}

TEST_F(GridWindowTest, delete_names_the_entry_removes_exactly_the_row_under_the_cursor_and_no_keeps_it) {
    // Row 1 holds WLID 2, ROE^JANE, which is the entry the question must name.
    form->DBGrid1->setCurrentIndex(form->ADOQuery1->index(1, columnOf("PatientNam")));
    MessageBox::setNextAnswer(MsgAnswer::No);
    // Qt ignores click() on a disabled button, so the button is enabled first to make sure the
    // click arrives.
    form->ToolButton2->setEnabled(true);
    form->ToolButton2->click();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    const QString question = MessageBox::shown()[0].text;
    EXPECT_TRUE(question.startsWith("Delete this record?\n\n")) << question.toStdString();
    EXPECT_TRUE(question.contains("Patient: ROE, JANE (ID P200)")) << question.toStdString();
    EXPECT_TRUE(question.contains("accession ACC-2")) << question.toStdString();
    EXPECT_EQ(MessageBox::shown()[0].caption, "wARNING");
    EXPECT_EQ(shownWlids().size(), 4);

    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton2->click();
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_EQ(shownWlids(), QStringList({"3", "1", "4"}));
    // Asks the table itself, since a row missing from the grid could also just be filtered out.
    EXPECT_EQ(orv::database().query("select WLID from DICOMWorkList where WLID = '2'").size(), 0);
    // The mark goes to the entry that took the deleted one's place.
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 1);
    // The rows were 3, 2, 1, 4; with 2 gone, row 1 is now WLID 1.
    EXPECT_EQ(form->ADOQuery1->wlid(form->DBGrid1->currentIndex().row()), "1");
}

TEST_F(GridWindowTest, after_the_first_load_the_cursor_marks_the_first_row_and_delete_takes_that_one) {
    // No test code has placed the cursor here: the mark comes from the load in SetUp(). Row 0 is
    // WLID 3, so that is the one missing after the delete.
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 0);
    EXPECT_TRUE(form->DBGrid1->selectionModel()->isRowSelected(0, {}));
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton2->setEnabled(true);
    form->ToolButton2->click();
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_EQ(shownWlids(), QStringList({"2", "1", "4"}));
}

TEST_F(GridWindowTest, delete_on_an_empty_grid_says_there_is_nothing) {
    // The filter empties the grid while the table keeps its four rows, so the count at the end
    // shows that nothing was deleted behind the filter.
    filterOn("nobody-has-this");
    ASSERT_TRUE(shownWlids().isEmpty());
    form->ToolButton2->setEnabled(true);
    form->ToolButton2->click();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "No record to delete!");
    EXPECT_EQ(MessageBox::shown()[0].caption, "Warning");
    EXPECT_EQ(orv::database().query("select WLID from DICOMWorkList").size(), 4);
}

TEST_F(GridWindowTest, a_rejected_grid_query_is_reported_and_leaves_an_empty_grid) {
    // The grid takes its statement from this file on a refresh. The file is closed before the
    // click so that the buffered text is on disk when it is read.
    QFile query(dir.path() + "/Portico/WorklistQuery.sql");
    ASSERT_TRUE(query.open(QIODevice::WriteOnly));
    query.write("SELECT * FROM NoSuchTable\n");
    query.close();
    form->ToolButton6->setEnabled(true);
    form->ToolButton6->click();
    ASSERT_TRUE(gridSettled(*form));
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].caption, "Orvane 2.1");
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("NoSuchTable"));
    EXPECT_EQ(form->ADOQuery1->rowCount(), 0);

    QFile::remove(dir.path() + "/Portico/WorklistQuery.sql");
    // No wait follows this click: the second message and the still empty grid are expected as soon
    // as it returns.
    form->ToolButton6->click();
    EXPECT_EQ(MessageBox::shown().size(), 2);
    EXPECT_EQ(form->ADOQuery1->rowCount(), 0);
}

TEST_F(GridWindowTest, save_grid_writes_the_columns_in_display_order) {
    form->SaveGrid1->trigger();
    QFile layout(dir.path() + "/Portico/DBgrid.txt");
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    // Splitting at the line feed leaves a possible carriage return at the end of each line, which
    // is why the checks trim the line or accept both forms.
    const QStringList lines = QString::fromUtf8(layout.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 3);
    EXPECT_EQ(lines[0].trimmed(), "FieldName\tTitle\tWidth\tVisible");
    // The state column stands first, then the statement's columns in their order.
    EXPECT_EQ(lines[1].trimmed(), QString("StepState\tExam Status\t140\t1"));
    // Hidden columns are saved too, with 0 under Visible. Their width is written as 140, not as
    // the 0 that Qt reports while a column is hidden.
    EXPECT_EQ(lines[2].trimmed(), QString("WLID\tWLID\t140\t0"));
    EXPECT_TRUE(lines.contains("PatientNam\tPatient Name\t140\t1") ||
                lines.contains("PatientNam\tPatient Name\t140\t1\r"));
}

TEST_F(GridWindowTest, a_refresh_keeps_the_marked_entry_where_it_stood_and_the_scroll_position) {
    {
        // One transaction covers the 300 inserts, and it is committed before the grid reads them.
        orv::WriteTransaction t(orv::database());
        // Zero padding makes the times sort like the numbers, 0100 to 0399. With their later date,
        // these rows follow the four of SetUp(), which makes 304.
        for (int i = 100; i < 400; ++i)
            add(QString::number(i), "20240520", QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')),
                QStringLiteral("PATIENT%1^X").arg(i), "P" + QString::number(i), "A" + QString::number(i));
        t.commit();
    }
    form->resize(1024, 768);
    form->show();
    refresh();
    QTableView* grid = form->DBGrid1;
    // The cursor is placed before the scroll bars are set, because making a cell current may
    // itself scroll the view.
    grid->setCurrentIndex(form->ADOQuery1->index(150, columnOf("PatientID")));
    // With row 140 at the top, the marked row 150 stands ten lines below it; after the refresh,
    // 152 against 142 gives the same ten.
    grid->verticalScrollBar()->setValue(140);
    grid->horizontalScrollBar()->setValue(3);
    // The entry is remembered by its WLID, since its row number is about to change.
    const QString marked = form->ADOQuery1->wlid(150);
    // Two orders of an earlier day arrive: the marked entry moves two rows down.
    add("e1", "20240513", "0800", "EARLY^ONE", "P1", "E1");
    // These rows are older than the frozen day, yet they stay: old rows are removed at start-up,
    // not by a refresh.
    add("e2", "20240513", "0900", "EARLY^TWO", "P2", "E2");
    form->ToolButton6->setEnabled(true);
    form->ToolButton6->click();
    ASSERT_TRUE(gridSettled(*form));
    // 4 rows from SetUp(), 300 from the loop and the 2 early ones.
    ASSERT_EQ(form->ADOQuery1->rowCount(), 306);
    EXPECT_EQ(form->ADOQuery1->wlid(grid->currentIndex().row()), marked);
    EXPECT_EQ(grid->currentIndex().row(), 152);
    EXPECT_EQ(grid->currentIndex().column(), columnOf("PatientID"));
    EXPECT_EQ(grid->verticalScrollBar()->value(), 142); // the entry stays on its line of the screen
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 3);
}

TEST_F(GridWindowTest, column_widths_order_and_sort_outlast_a_refresh_and_save_grid_brings_them_back) {
    form->resize(1024, 768);
    form->show();
    QTableView* grid = form->DBGrid1;
    QHeaderView* header = grid->horizontalHeader();
    header->resizeSection(columnOf("PatientNam"), 260);
    // moveSection() takes places on the screen, whereas resizeSection() takes the model's column.
    // Place 1 is the first one after the state column.
    header->moveSection(header->visualIndex(columnOf("StartDate")), 1);
    // A click on a column's title sorts by it; a second click the other way round.
    const auto clickTitle = [&](const char* field) {
        const int column = columnOf(field);
        // The click goes 20 pixels into the title, clear of its left edge, where a press would
        // take hold of the border to resize a column.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 20, header->height() / 2));
        ASSERT_TRUE(gridSettled(*form));
    };
    clickTitle("PatientNam");
    EXPECT_EQ(shownWlids(), QStringList({"4", "1", "3", "2"})); // no name first, then DOE, O"HARA, ROE
    // The exact reverse of the first order, so the row without a name now comes last.
    clickTitle("PatientNam");
    EXPECT_EQ(shownWlids(), QStringList({"2", "3", "1", "4"}));
    refresh();
    EXPECT_EQ(shownWlids(), QStringList({"2", "3", "1", "4"}));
    EXPECT_EQ(header->sectionSize(columnOf("PatientNam")), 260);
    EXPECT_EQ(header->visualIndex(columnOf("StartDate")), 1);
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), columnOf("PatientNam"));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // Save Grid keeps the layout for the next start.
    form->SaveGrid1->trigger();
    // The old window is gone before the new one is made, so the layout can only come back through
    // the saved file.
    form.reset();
    form = makeForm();
    form->FormActivate();
    ASSERT_TRUE(gridSettled(*form));
    // The header and the grid died with the old window. The header pointer is fetched anew, and
    // the grid is reached through form from here on.
    header = form->DBGrid1->horizontalHeader();
    EXPECT_EQ(header->sectionSize(columnOf("PatientNam")), 260);
    EXPECT_EQ(header->visualIndex(columnOf("StartDate")), 1);
    EXPECT_EQ(header->visualIndex(form->ADOQuery1->stepStateColumn()), 0);
    EXPECT_TRUE(form->DBGrid1->isColumnHidden(columnOf("WLID")));
}

TEST_F(GridWindowTest, a_text_the_cell_cuts_off_shows_whole_in_a_tooltip) {
    form->resize(1024, 768);
    form->show();
    QTableView* grid = form->DBGrid1;
    const QModelIndex cell = form->ADOQuery1->index(2, columnOf("PatientNam")); // DOE^JOHN
    // Sends the help event that Qt would send for a resting mouse and returns the tip's text, or
    // an empty string if none shows. The cell's position is worked out on each call because the
    // column width changes in between.
    const auto tooltipAt = [&] {
        QToolTip::hideText();
        const QPoint at = grid->visualRect(cell).center();
        QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    grid->setColumnWidth(cell.column(), 300);
    EXPECT_EQ(tooltipAt(), "");
    // At 30 pixels the name no longer fits. The tip gives it as the grid displays it, not in the
    // stored form DOE^JOHN.
    grid->setColumnWidth(cell.column(), 30);
    EXPECT_EQ(tooltipAt(), "DOE, JOHN");
}

TEST_F(GridWindowTest, the_keys_of_the_front_desk_refresh_filter_add_edit_and_delete) {
    QFile::copy(orv::test::staged("/Portico/dicom.sql"), root() + "Portico/dicom.sql");
    form->show();
    // Shortcuts and keyboard focus work only in the active window, so the form is made active
    // before keys are sent.
    QApplication::setActiveWindow(form.get());
    QTableView* grid = form->DBGrid1;
    QStringList dialogs; // the record editor's title each time it opened
    const auto editorOpens = [&](const std::function<void()>& key) {
        // Offscreen, a closed dialog leaves no window active: the operator's window is again.
        QApplication::setActiveWindow(form.get());
        grid->setFocus();
        // The timer is set before the key is pressed, because the editor runs its own event loop
        // and key() returns only once it is closed. The timer fires inside that loop, notes the
        // title and cancels the editor.
        QTimer::singleShot(0, [&] {
            dialogs << form->Frecord->windowTitle();
            form->Frecord->reject();
        });
        key();
    };
    // Enter edits the marked entry and Ctrl+N adds one (a double click and the mnemonics: the window
    // test under X uses them as the operator does).
    grid->setFocus();
    // Row 1 is ROE^JANE. The mark has to survive both editor visits, since the Delete key further
    // down must name the same entry.
    grid->setCurrentIndex(form->ADOQuery1->index(1, columnOf("PatientNam")));
    editorOpens([&] { QTest::keyClick(grid, Qt::Key_Return); });
    editorOpens([&] { QTest::keyClick(form.get(), Qt::Key_N, Qt::ControlModifier); });
    EXPECT_EQ(dialogs, QStringList({"Edit Worklist Record", "Add Worklist Record"}));
    EXPECT_EQ(form->Frecord->editedWlid(), QString()); // the last was Add

    // Delete asks, naming the entry.
    QApplication::setActiveWindow(form.get());
    grid->setFocus();
    MessageBox::setNextAnswer(MsgAnswer::No);
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("ROE, JANE"));

    // Tab leaves the grid.
    grid->setFocus();
    // A Qt table view by default uses Tab to step from cell to cell, which would hold keyboard
    // users inside the grid.
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), grid);

    // F5 refreshes while Refresh is on, and only then.
    add("5", "20240517", "0700", "NEW^ONE", "P5", "ACC-5");
    form->ToolButton6->setEnabled(false);
    QTest::keyClick(form.get(), Qt::Key_F5);
    ASSERT_TRUE(gridSettled(*form));
    // The table already has five rows; the grid still shows four because F5 did nothing while the
    // button was disabled.
    EXPECT_EQ(shownWlids().size(), 4);
    form->ToolButton6->setEnabled(true);
    QTest::keyClick(form.get(), Qt::Key_F5);
    ASSERT_TRUE(gridSettled(*form));
    EXPECT_EQ(shownWlids().size(), 5);

    // Ctrl+F opens the filter with the cursor in its field.
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(form->Panel1->isHidden());
    EXPECT_TRUE(form->edit1->hasFocus());
    // Opening the panel can start a load, so the test lets it finish before the window is
    // destroyed.
    ASSERT_TRUE(gridSettled(*form));
}

TEST_F(GridWindowTest, export_rows_writes_the_rows_as_shown_with_the_filter_to_csv_in_utf8) {
    add("5", "20240517", "0700", QString::fromUtf8("NOVÁKOVÁ^JANA"), "P5", "=cmd|' /C calc'!A0");
    // The lower-case text must find the upper-case name, accented letter included.
    filterOn(QString::fromUtf8("novák"));
    ASSERT_EQ(shownWlids(), QStringList({"5"}));
    const QString path = root() + "rows.csv";
    orv::FolderDialog::resetForTest();
    // The answer is queued before the action, and it is used as the full path of the file, not as
    // a folder.
    orv::FolderDialog::setNextAnswer(path);
    form->ExportRows1->trigger();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file opens with the three-byte UTF-8 mark, which tells spreadsheet programs the
    // encoding; it is cut off before the lines are compared.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n", Qt::SkipEmptyParts);
    // One title line and one row: the four rows outside the filter are not exported.
    ASSERT_EQ(lines.size(), 2);
    // The visible columns in the grid's order, under their titles.
    EXPECT_TRUE(lines[0].startsWith("Exam Status,Accession Number,")) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains("WLID"));
    // The values as the grid shows them; a formula from outside stays text.
    EXPECT_TRUE(lines[1].startsWith(QString::fromUtf8("Scheduled,'=cmd|' /C calc'!A0,"))) << lines[1].toStdString();
    // The displayed name contains a comma, so it must be quoted to remain a single CSV field.
    EXPECT_TRUE(lines[1].contains(QString::fromUtf8("\"NOVÁKOVÁ, JANA\""))) << lines[1].toStdString();
    EXPECT_TRUE(form->statusText(2).contains("1 rows exported to"));
}

} // namespace
