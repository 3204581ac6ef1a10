/*
 * Checks the prepared answers and records of the two dialog classes, the error report made by
 * guarded, and the placement of stored window frames. The dialog tests rely on the offscreen
 * platform: once the queue is empty, a call returns its safe answer instead of blocking on a real
 * dialog.
 */
#include "widgets/application.h"
#include "widgets/folderdialog.h"
#include "widgets/messagebox.h"
#include "widgets/windowplacement.h"

#include <gtest/gtest.h>
#include <stdexcept>

using orv::FolderDialog;
using orv::MessageBox;
using orv::MsgAnswer;
using orv::MsgButtons;
using orv::MsgIcon;

// Queues and records are static and outlive a test, so they are cleared on both sides of it:
// before, to start from nothing and have recording on, and after, to leave no unused answer for a
// later test.
class SeamTest : public testing::Test {
protected:
    void SetUp() override {
        MessageBox::resetForTest();
        FolderDialog::resetForTest();
    }
    void TearDown() override {
        MessageBox::resetForTest();
        FolderDialog::resetForTest();
    }
};

TEST_F(SeamTest, prepared_answers_are_given_in_order_and_every_box_is_recorded) {
    MessageBox::setNextAnswer(MsgAnswer::Yes);
    MessageBox::setNextAnswer(MsgAnswer::No);
    EXPECT_TRUE(MessageBox::askYesNo("Delete this record?", "wARNING"));
    EXPECT_FALSE(MessageBox::askYesNo("Stop the Worklist service?", "Warning"));
    ASSERT_EQ(MessageBox::shown().size(), 2);
    EXPECT_EQ(MessageBox::shown()[0].text, "Delete this record?");
    // The caption is recorded exactly as passed, capitals included.
    EXPECT_EQ(MessageBox::shown()[0].caption, "wARNING");
    EXPECT_EQ(MessageBox::shown()[1].buttons, MsgButtons::YesNo);
    // askYesNo was called without an icon, so this checks its default.
    EXPECT_EQ(MessageBox::shown()[1].icon, MsgIcon::Warning);
}

TEST_F(SeamTest, without_a_display_and_an_answer_a_question_takes_the_safe_answer) {
    EXPECT_EQ(MessageBox::show("Clear Database ?", "Question", MsgButtons::YesNo, MsgIcon::Question),
              MsgAnswer::No);
    EXPECT_EQ(MessageBox::show("Done", "Orvane 2.1", MsgButtons::Ok, MsgIcon::None), MsgAnswer::Ok);
}

TEST_F(SeamTest, an_exception_leaving_a_guarded_body_becomes_the_error_report_titled_with_the_application) {
    EXPECT_FALSE(orv::guarded([] { throw std::runtime_error("disk full"); }));
    // A body that succeeds shows no box, which is why one message is expected below although
    // guarded ran twice.
    EXPECT_TRUE(orv::guarded([] {}));
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "disk full");
    EXPECT_EQ(MessageBox::shown()[0].caption, "Orvane 2.1");
}

TEST_F(SeamTest, the_folder_dialog_gives_prepared_folders_and_cancels_without_a_display) {
    FolderDialog::setNextAnswer("/srv/orders");
    EXPECT_EQ(FolderDialog::getExistingDirectory(nullptr, "Select a directory", "/tmp"), "/srv/orders");
    // The single prepared folder is used up by now, so this call takes the offscreen path and
    // returns an empty text. It is recorded all the same, hence two entries.
    EXPECT_EQ(FolderDialog::getExistingDirectory(nullptr, "Select a directory", "/tmp"), "");
    ASSERT_EQ(FolderDialog::asked().size(), 2);
    EXPECT_EQ(FolderDialog::asked()[0].title, "Select a directory");
    EXPECT_EQ(FolderDialog::asked()[0].startFolder, "/tmp");
}

namespace {

TEST(KeepOnScreen, AStoredFrameKeepsItsPlaceWhileItsTitleBarIsInReachElseItComesOnScreenWhole) {
    const QList<QRect> one = {QRect(0, 0, 1280, 800)};
    const QList<QRect> laptop = {QRect(0, 0, 1366, 768)};
    // A second screen to the right of the primary one, lower and smaller.
    const QList<QRect> two = {QRect(0, 0, 1280, 800), QRect(1280, 100, 1024, 700)};
    // The name is printed when a row fails, since the rows share one EXPECT_EQ.
    struct Case {
        const char* name;
        QRect stored;
        QList<QRect> screens;
        QRect placed;
    };
    // Moved frames end flush with a screen edge. On the 1280 by 800 screen a frame of 800 by 500
    // can start at x = 1280 - 800 = 480 and y = 800 - 500 = 300 at most, and the laptop row gives
    // 1366 - 1024 = 342. For the second screen the offset counts too: 1280 + 1024 - 400 = 1904 and
    // 100 + 700 - 300 = 500. Rows in pairs show what is still in reach: 280 visible pixels on the
    // right keep their place, 30 do not; on the left 200 do and 10 do not.
    const Case cases[] = {
        {"inside", QRect(150, 80, 900, 520), one, QRect(150, 80, 900, 520)},
        {"default", QRect(0, 0, 1024, 600), one, QRect(0, 0, 1024, 600)},
        {"title bar above the screen", QRect(100, -30, 800, 500), one, QRect(100, 0, 800, 500)},
        {"partly off the right edge", QRect(1000, 100, 800, 500), one, QRect(1000, 100, 800, 500)},
        {"only a sliver on the right", QRect(1250, 100, 800, 500), one, QRect(480, 100, 800, 500)},
        {"partly off the left edge", QRect(-600, 100, 800, 500), one, QRect(-600, 100, 800, 500)},
        {"only a sliver on the left", QRect(-790, 100, 800, 500), one, QRect(0, 100, 800, 500)},
        {"below the screen", QRect(100, 790, 800, 500), one, QRect(100, 300, 800, 500)},
        {"far away", QRect(5000, 4000, 800, 500), one, QRect(480, 300, 800, 500)},
        {"saved on a wider screen", QRect(1500, 100, 1024, 600), laptop, QRect(342, 100, 1024, 600)},
        {"off every screen, nearest the second", QRect(2500, 900, 400, 300), two, QRect(1904, 500, 400, 300)},
        {"larger than the screen", QRect(0, 0, 2000, 1500), one, QRect(0, 0, 1280, 800)},
        {"on the second screen", QRect(1400, 200, 800, 500), two, QRect(1400, 200, 800, 500)},
        {"above the second screen", QRect(1400, 20, 800, 500), two, QRect(1400, 100, 800, 500)},
        {"no screens", QRect(-5000, -5000, 10, 10), {}, QRect(-5000, -5000, 10, 10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orv::keepOnScreen(c.stored, c.screens), c.placed) << c.name;
}

} // namespace
