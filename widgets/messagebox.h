#pragma once
// Every question and notice to the operator goes through here, so tests can answer them
// ("the operator answers No") and see what was asked.
#include <QString>
#include <QStringList>

class QWidget;

namespace orv {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgAnswer { Ok, Yes, No };

struct ShownMessage {
    QString text;
    QString caption;
    MsgButtons buttons;
    MsgIcon icon;
};

class MessageBox {
public:
    // Shows a modal message box. Without a display (offscreen platform) and without a prepared
    // answer, the text goes to standard error and the safe answer (No, or Ok) is returned.
    static MsgAnswer show(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon,
                          QWidget* parent = nullptr);
    static bool askYesNo(const QString& text, const QString& caption, MsgIcon icon = MsgIcon::Warning,
                         QWidget* parent = nullptr) {
        return show(text, caption, MsgButtons::YesNo, icon, parent) == MsgAnswer::Yes;
    }

    // Test seam: answers for the next boxes, in order; from the first resetForTest() on, every box
    // shown is recorded.
    static void setNextAnswer(MsgAnswer answer);
    static QList<ShownMessage>& shown();
    static void resetForTest();
};

// The application title: caption of notices that have none of their own.
QString applicationTitle();

// The default error report: the error text in a box titled with the application title.
void showErrorReport(const QString& text);

} // namespace orv
