#pragma once
// Tests of what only a real X server with a window manager shows: window frames, the position
// the window manager gives a window, the titles it draws. The test executable's main starts a
// private Xvfb with openbox before the application object exists (xserver_main.cpp); when either
// program is missing the tests skip with the reason.
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

class QWidget;

namespace orv::testing {

// Empty when the X server and its window manager run; otherwise why not.
QString xServerUnavailable();

// Starts Xvfb on a free display and openbox on it, and points DISPLAY and QT_QPA_PLATFORM at
// it. Called by main before the application object is made.
void startXServer();
// Waits until openbox frames windows: it names itself the window manager before its start-up is
// over, and a window mapped in between may never be framed. A probe window is shown (again, if
// its first map went unanswered) until it is framed, and gone from the window manager's list
// before any test maps its own. Called by main once the application object exists.
void awaitWindowManager();
void stopXServer();

// Runs an X client tool against the test's display and gives its standard output ("" when it
// fails).
QString runXTool(const QString& program, const QStringList& arguments);

// The title the X server holds for a top-level window (_NET_WM_NAME), as the window manager
// draws it.
QString xWindowTitle(const QWidget* window);

// The window's outer frame as the X server has it: the client's absolute position and size
// widened by the window manager's _NET_FRAME_EXTENTS. Null when it cannot be read.
QRect xFrameGeometry(const QWidget* window);

// Waits (bounded) until the window manager has framed the window: mapped, with frame extents.
bool waitUntilFramed(QWidget* window, int timeoutMs = 5000);

// Handles events until the window's frame as Qt has it is the one the X server has, and stays so
// for a few rounds: the window manager's last configure event has reached the window, and the
// window placed nothing more in between. False when they still differ after timeoutMs.
bool waitUntilSettled(QWidget* window, int timeoutMs = 30000);

// Once a modal window is on the screen (mapped by the window manager), calls act with it; act
// must close it. A modal window still open after timeoutMs is rejected, so a test never hangs.
// Call before the code that opens the modal window. With `which`, only a modal window it accepts
// counts (another one may be open around it).
void whenModalShown(std::function<void(QWidget*)> act, int timeoutMs = 8000,
                    std::function<bool(QWidget*)> which = {});

// Handles events for `ms` milliseconds: lets the window manager and the windows exchange their
// configure events, and typed keys arrive.
void settle(int ms = 400);

// Saves a screenshot of the whole screen when ORV_SCREENSHOTS names a folder; for looking at,
// never compared.
void saveScreenshot(const QString& name);

} // namespace orv::testing

#define ORV_REQUIRE_XSERVER()                                                                                \
    do {                                                                                                     \
        const QString why = orv::testing::xServerUnavailable();                                              \
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();                                               \
    } while (false)
