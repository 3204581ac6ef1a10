// The message box seam under a real X server: the title the window manager shows is exactly the
// caption handed to the seam, with nothing appended.
#include "widgets/messagebox.h"
#include "widgets/testing/xserver.h"

#include <QAbstractButton>
#include <QMessageBox>

using orv::MessageBox;
using orv::MsgAnswer;
using orv::MsgButtons;
using orv::MsgIcon;

namespace {

// One run of the seam: what is passed to show() and, through `buttons`, which button gets clicked
// and which answer is expected.
struct CaptionCase {
    const char* text;
    const char* caption;
    MsgButtons buttons;
    MsgIcon icon;
};

class MessageBoxOnScreen : public testing::TestWithParam<CaptionCase> {
protected:
    void SetUp() override {
        ORV_REQUIRE_XSERVER();
        // The seam is reset before and after each case, so state left by one test does not reach
        // the next.
        MessageBox::resetForTest();
    }
    void TearDown() override { MessageBox::resetForTest(); }
};

TEST_P(MessageBoxOnScreen, the_title_bar_shows_exactly_the_caption_and_the_operator_answers) {
    const CaptionCase c = GetParam();
    QString title, qtTitle;
    // The handler has to be registered before show(), which returns only an answer: the click that
    // produces it happens in here.
    orv::testing::whenModalShown([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Two titles are read because Qt's property can hold the plain caption while the window
        // manager is given something else. Both are read before the click, while the box is still
        // up.
        qtTitle = box->windowTitle();
        title = orv::testing::xWindowTitle(box);
        orv::testing::saveScreenshot(QStringLiteral("messagebox_%1").arg(QLatin1String(c.caption)));
        box->button(c.buttons == MsgButtons::YesNo ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    const MsgAnswer answer = MessageBox::show(c.text, c.caption, c.buttons, c.icon);
    EXPECT_EQ(answer, c.buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok);
    EXPECT_EQ(qtTitle, QString::fromUtf8(c.caption));
    EXPECT_EQ(title, QString::fromUtf8(c.caption));
}

// Three captions differ only in letter case ("wARNING", "Warning", "warning"), so a seam that
// tidied the case would fail.
INSTANTIATE_TEST_SUITE_P(
    Captions, MessageBoxOnScreen,
    testing::Values(CaptionCase{"Delete this record?", "wARNING", MsgButtons::YesNo, MsgIcon::Warning},
                    CaptionCase{"Are you really sure to close?", "Warning", MsgButtons::YesNo,
                                MsgIcon::Warning},
                    CaptionCase{"Clear Database ?", "Question", MsgButtons::YesNo, MsgIcon::Question},
                    CaptionCase{"Settings saved.", "warning", MsgButtons::Ok, MsgIcon::Warning},
                    CaptionCase{"HL7 Port 2575 Already in use. Check your settings please.", "Orvane 2.1",
                                MsgButtons::Ok, MsgIcon::None}));

} // namespace
