// The main grid driven through the real main window.
#include "common/clock.h"
#include "shell/mainwindow.h"
#include "widgets/messagebox.h"
#include "windowtest.h"
#include "worklistdb/database.h"
#include "worklistdb/testing/worklistfixture.h"
#include "worklistdb/worklistgridmodel.h"

#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

class GridWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The start-up removes rows of earlier days: it is the day of the oldest row.
        orv::Clock::freeze(QDateTime(QDate(2024, 5, 14), QTime(7, 0)));
        orv::database().setDatabasePath(dir.path() + "/Portico/database/Orvdb.mdb");
        add("1", "20240515", "0900", "DOE^JOHN", "P100", "ACC-1");
        add("2", "20240515", "0800", "ROE^JANE", "P200", "ACC-2");
        add("3", "20240514", "1000", "O\"HARA^KIM", "P300", "X123");
        add("4", "20240516", "0700", QVariant(), QVariant(), QVariant());
        form = makeForm();
        form->FormActivate();
    }
    void TearDown() override {
        form.reset();
        WindowTest::TearDown();
    }
    void add(const QString& wlid, const QString& date, const QString& time, const QVariant& name,
             const QVariant& id, const QVariant& accession) {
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
        QStringList ids;
        for (int r = 0; r < form->ADOQuery1->rowCount(); ++r)
            ids << form->ADOQuery1->wlid(r);
        return ids;
    }
    void filterOn(const QString& text) {
        if (form->Panel1->isHidden()) form->ToolButton9->click();
        form->edit1->setText(text);
        form->Filter->click();
    }
    int columnOf(const QString& field) const { return form->ADOQuery1->fieldIndex(field); }

    std::unique_ptr<TForm1> form;
};

TEST_F(GridWindowTest, the_grid_shows_the_caption_titles_sorted_by_start_date_and_time) {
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
    EXPECT_TRUE(grid->isColumnHidden(columnOf("WLID")));
    EXPECT_TRUE(grid->isColumnHidden(columnOf("StudyInsta")));
    EXPECT_FALSE(grid->isColumnHidden(columnOf("PatientNam")));
    for (int c = 0; c < form->ADOQuery1->columnCount(); ++c)
        if (!grid->isColumnHidden(c)) {
            EXPECT_EQ(grid->columnWidth(c), 140) << c;
        }
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(GridWindowTest, each_entry_shows_its_exam_state_first_in_its_colour) {
    orv::database().exec("INSERT INTO PERFORMEDSTEPS (SOPInstanceUID, Item, Status, State, StudyUID) VALUES "
                         "('s1', 0, 'IN PROGRESS', 1, '1.2.1'), ('s2', 0, 'COMPLETED', 2, '1.2.2');");
    form->RefreshQuery();
    ASSERT_EQ(shownWlids(), QStringList({"3", "2", "1", "4"}));
    QTableView* grid = form->DBGrid1;
    const int state = form->ADOQuery1->stepStateColumn();
    ASSERT_GE(state, 0);
    EXPECT_EQ(grid->horizontalHeader()->visualIndex(state), 0);
    EXPECT_FALSE(grid->isColumnHidden(state));
    EXPECT_EQ(form->ADOQuery1->headerData(state, Qt::Horizontal).toString(), "Exam Status");
    // A refresh keeps it first.
    form->RefreshQuery();
    EXPECT_EQ(grid->horizontalHeader()->visualIndex(state), 0);

    grid->resize(900, 300);
    grid->selectRow(3); // the marked row shows the selection colour, not its state's
    const QImage shot = grid->viewport()->grab().toImage();
    struct Expected {
        int row;
        const char* text;
        QColor colour; // invalid: the grid's own background
    };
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
    filterOn("JOHN");
    EXPECT_TRUE(form->ToolButton9->isChecked());
    EXPECT_EQ(shownWlids(), QStringList({"1"}));
    filterOn("P200");
    EXPECT_EQ(shownWlids(), QStringList({"2"}));
    filterOn("123");
    EXPECT_EQ(shownWlids(), QStringList({"3"}));
    filterOn("O\"HARA");
    EXPECT_EQ(shownWlids(), QStringList({"3"}));
    EXPECT_TRUE(MessageBox::shown().isEmpty());
    // An empty filter keeps every row but the one whose three columns are all NULL.
    filterOn("");
    EXPECT_EQ(shownWlids(), QStringList({"3", "2", "1"}));
    // Hiding the panel removes the filter; its text stays.
    form->edit1->setText("JOHN");
    form->ToolButton9->click();
    EXPECT_TRUE(form->Panel1->isHidden());
    EXPECT_FALSE(form->ToolButton9->isChecked());
    EXPECT_EQ(shownWlids().size(), 4);
    EXPECT_EQ(form->edit1->text(), "JOHN");
}

TEST_F(GridWindowTest, delete_removes_exactly_the_row_under_the_cursor_and_no_keeps_it) {
    form->DBGrid1->setCurrentIndex(form->ADOQuery1->index(1, columnOf("PatientNam")));
    MessageBox::setNextAnswer(MsgAnswer::No);
    form->ToolButton2->setEnabled(true);
    form->ToolButton2->click();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "Delete this record?");
    EXPECT_EQ(MessageBox::shown()[0].caption, "wARNING");
    EXPECT_EQ(shownWlids().size(), 4);

    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton2->click();
    EXPECT_EQ(shownWlids(), QStringList({"3", "1", "4"}));
    EXPECT_EQ(orv::database().query("select WLID from DICOMWorkList where WLID = '2'").size(), 0);
}

TEST_F(GridWindowTest, after_a_refresh_the_cursor_marks_the_first_row_and_delete_takes_that_one) {
    form->ToolButton6->setEnabled(true);
    form->ToolButton6->click();
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), 0);
    EXPECT_TRUE(form->DBGrid1->selectionModel()->isRowSelected(0, {}));
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    form->ToolButton2->setEnabled(true);
    form->ToolButton2->click();
    EXPECT_EQ(shownWlids(), QStringList({"2", "1", "4"}));
}

TEST_F(GridWindowTest, delete_on_an_empty_grid_says_there_is_nothing) {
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
    QFile query(dir.path() + "/Portico/WorklistQuery.sql");
    ASSERT_TRUE(query.open(QIODevice::WriteOnly));
    query.write("SELECT * FROM NoSuchTable\n");
    query.close();
    form->ToolButton6->setEnabled(true);
    form->ToolButton6->click();
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].caption, "Orvane 2.1");
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("NoSuchTable"));
    EXPECT_EQ(form->ADOQuery1->rowCount(), 0);

    QFile::remove(dir.path() + "/Portico/WorklistQuery.sql");
    form->ToolButton6->click();
    EXPECT_EQ(MessageBox::shown().size(), 2);
    EXPECT_EQ(form->ADOQuery1->rowCount(), 0);
}

TEST_F(GridWindowTest, save_grid_writes_the_columns_in_display_order) {
    form->SaveGrid1->trigger();
    QFile layout(dir.path() + "/Portico/DBgrid.txt");
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(layout.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 3);
    EXPECT_EQ(lines[0].trimmed(), "FieldName\tTitle\tWidth\tVisible");
    // The state column stands first, then the statement's columns in their order.
    EXPECT_EQ(lines[1].trimmed(), QString("StepState\tExam Status\t140\t1"));
    EXPECT_EQ(lines[2].trimmed(), QString("WLID\tWLID\t140\t0"));
    EXPECT_TRUE(lines.contains("PatientNam\tPatient Name\t140\t1") ||
                lines.contains("PatientNam\tPatient Name\t140\t1\r"));
}

} // namespace
