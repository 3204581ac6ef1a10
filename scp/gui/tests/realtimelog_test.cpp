// The Realtime Log window: chunks become lines, the memo starts over after 5000, and closing it
// stops the verbose SCP, starts the normal one and takes no more chunks.
#include "scp/gui/realtimelog.h"
#include "widgets/messagebox.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <gtest/gtest.h>

using orv::MessageBox;
using orv::MsgAnswer;

namespace {

class RealTimeLogTest : public ::testing::Test {
protected:
    void SetUp() override { MessageBox::resetForTest(); }
    void TearDown() override { MessageBox::resetForTest(); }
    TFRealTimeLogForm* makeWindow() {
        return new TFRealTimeLogForm(
            [this](const QString& name) {
                events << "kill " + name;
                return true;
            },
            [this] { events << "start"; });
    }
    QStringList lines(const TFRealTimeLogForm* w) const { return w->Memo1->toPlainText().split('\n'); }
    QStringList events;
};

TEST_F(RealTimeLogTest, each_chunk_is_a_line_and_after_5000_the_memo_starts_empty) {
    QPointer<TFRealTimeLogForm> w = makeWindow();
    EXPECT_EQ(w->windowTitle(), "Realtime Log");
    EXPECT_EQ(w->pos(), QPoint(0, 0));
    EXPECT_EQ(w->size(), QSize(600, 400));
    w->addChunk("I: Association Received\n");
    w->addChunk("part of a li");
    EXPECT_EQ(lines(w), QStringList({"I: Association Received", "part of a li"}));
    for (int i = 3; i <= 5000; ++i)
        w->addChunk(QString::number(i));
    EXPECT_EQ(w->Memo1->blockCount(), 5000);
    w->addChunk("5001");
    EXPECT_TRUE(w->Memo1->toPlainText().isEmpty());
    EXPECT_EQ(w->chunkCount(), 0);
    w->addChunk("5002");
    EXPECT_EQ(lines(w), QStringList({"5002"}));
    delete w;
}

TEST_F(RealTimeLogTest, closing_stops_the_verbose_scp_starts_the_normal_one_and_drops_later_chunks) {
    QPointer<TFRealTimeLogForm> w = makeWindow();
    w->show();
    w->addChunk("before");
    w->setAttribute(Qt::WA_DeleteOnClose, false); // kept, to look at it after the close
    ASSERT_TRUE(w->close());
    EXPECT_EQ(events, QStringList({"kill orvfind", "start"}));
    w->addChunk("after");
    EXPECT_EQ(lines(w), QStringList({"before"}));
    delete w;
}

TEST_F(RealTimeLogTest, debug_mode_asks_first_and_no_opens_nothing) {
    MessageBox::setNextAnswer(MsgAnswer::No);
    EXPECT_EQ(enterDebugMode(
                  nullptr, [](const QString&) { return true; }, [] {}),
              nullptr);
    ASSERT_EQ(MessageBox::shown().size(), 1);
    EXPECT_EQ(MessageBox::shown()[0].text, "Switch to Debug Mode?");
    EXPECT_EQ(MessageBox::shown()[0].caption, "Warning");
    EXPECT_EQ(MessageBox::shown()[0].buttons, orv::MsgButtons::YesNo);
}

} // namespace
