/*
 * Decides how a notice or question is answered: a prepared answer comes first, then the safe
 * answer on the offscreen platform, and otherwise a modal box that blocks until it is closed.
 * askYesNo and showErrorReport both go through show, so they share its queue and its record.
 */
#include "widgets/messagebox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQueue>
#include <cstdio>

namespace orv {
namespace {
QQueue<MsgAnswer>& answers() {
    static QQueue<MsgAnswer> q;
    return q;
}

bool headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Only tests keep what was shown: a program that runs for months must not collect its messages.
bool recording = false;
} // namespace

QString applicationTitle() {
    return QStringLiteral("Orvane 2.1");
}

MsgAnswer MessageBox::show(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon,
                           QWidget* parent) {
    if (recording) shown().append({text, caption, buttons, icon});
    // A prepared answer is returned as queued, without a check against the buttons: Ok queued for
    // a question makes askYesNo return false.
    if (!answers().isEmpty()) return answers().dequeue();
    const MsgAnswer safe = buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    if (headless()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return safe;
    }
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case MsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case MsgIcon::None:
        break;
    }
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter must not confirm by accident, so No is the default.
        box.setDefaultButton(QMessageBox::No);
        // A result other than Yes counts as No, however the box was closed.
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MsgAnswer::Ok;
}

void MessageBox::setNextAnswer(MsgAnswer answer) {
    answers().enqueue(answer);
}

QList<ShownMessage>& MessageBox::shown() {
    static QList<ShownMessage> list;
    return list;
}

void MessageBox::resetForTest() {
    recording = true;
    answers().clear();
    shown().clear();
}

void showErrorReport(const QString& text) {
    MessageBox::show(text, applicationTitle(), MsgButtons::Ok, MsgIcon::Error);
}

} // namespace orv
