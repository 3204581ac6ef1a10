#pragma once
#include <QApplication>
#include <functional>

namespace orv {

// The window program's application: title "Orvane 2.1", theme "Turquoise Gray", and the default
// error report for any exception that still leaves an event handler.
class OrvApplication : public QApplication {
public:
    OrvApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The Fusion style with a turquoise and gray palette.
void applyTurquoiseGray(QApplication& app);

// Runs a handler body; an exception that leaves it is shown by the default error report and the
// program goes on. Returns false when the body failed.
bool guarded(const std::function<void()>& body);

// Without a display the program falls back to the offscreen platform, so the order pipeline
// also runs on a headless server. Call before the application object exists.
void chooseHeadlessPlatform();

} // namespace orv
