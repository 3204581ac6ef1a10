#include "widgets/application.h"
#include "widgets/folderdialog.h"
#include "widgets/messagebox.h"

#include <gtest/gtest.h>
#include <stdexcept>

using orv::FolderDialog;
using orv::MessageBox;
using orv::MsgAnswer;
using orv::MsgButtons;
using orv::MsgIcon;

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
    EXPECT_EQ(MessageBox::shown()[0].caption, "wARNING");
    EXPECT_EQ(MessageBox::shown()[1].buttons, MsgButtons::YesNo);
    EXPECT_EQ(MessageBox::shown()[1].icon, MsgIcon::Warning);
}

TEST_F(SeamTest, without_a_display_and_an_answer_a_question_takes_the_safe_answer) {
    EXPECT_EQ(MessageBox::show("Clear Database ?", "Question", MsgButtons::YesNo, MsgIcon::Question),
              MsgAnswer::No);
    EXPECT_EQ(MessageBox::show("Done", "Orvane 2.1", MsgButtons::Ok, MsgIcon::None), MsgAnswer::Ok);
}

TEST_F(SeamTest, an_exception_leaving_a_guarded_body_becomes_the_error_report_titled_with_the_application) {
    EXPECT_FALSE(orv::guarded([] { throw std::runtime_error("disk full"); }));
    EXPECT_TRUE(orv::guarded([] {}));
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "disk full");
    EXPECT_EQ(MessageBox::shown()[0].caption, "Orvane 2.1");
}

TEST_F(SeamTest, the_folder_dialog_gives_prepared_folders_and_cancels_without_a_display) {
    FolderDialog::setNextAnswer("/srv/orders");
    EXPECT_EQ(FolderDialog::getExistingDirectory(nullptr, "Select a directory", "/tmp"), "/srv/orders");
    EXPECT_EQ(FolderDialog::getExistingDirectory(nullptr, "Select a directory", "/tmp"), "");
    ASSERT_EQ(FolderDialog::asked().size(), 2);
    EXPECT_EQ(FolderDialog::asked()[0].title, "Select a directory");
    EXPECT_EQ(FolderDialog::asked()[0].startFolder, "/tmp");
}
