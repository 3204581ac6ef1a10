#pragma once
// Acting in a modal dialog offscreen: `act` runs once the dialog is shown, while the code under
// test waits in it; a dialog still open afterwards is rejected, and one that never shows is not
// waited for longer than the bound, so a test never hangs.
#include <QDeadlineTimer>
#include <QDialog>
#include <QTimer>
#include <functional>

inline void whenShown(QDialog* dialog, std::function<void()> act, int timeoutMs = 8000) {
    auto* poll = new QTimer(dialog);
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    QObject::connect(poll, &QTimer::timeout, dialog, [=] {
        if (!dialog->isVisible()) {
            if (!deadline->hasExpired()) return;
            poll->deleteLater();
            return;
        }
        poll->stop();
        poll->deleteLater();
        act();
        if (dialog->isVisible()) dialog->reject();
    });
    poll->start(10);
}
