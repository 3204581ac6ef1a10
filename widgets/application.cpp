/*
 * Builds the application object, its look and its handling of stray exceptions.
 * chooseHeadlessPlatform has to run before OrvApplication is constructed, because Qt picks its
 * platform plugin in that constructor, while applyTurquoiseGray needs the finished object.
 * Exceptions caught in notify and in guarded end alike in showErrorReport, which opens a box or,
 * on the offscreen platform, writes to standard error.
 */
#include "widgets/application.h"

#include "widgets/messagebox.h"

#include <QPalette>
#include <QStyleFactory>
#include <exception>

namespace orv {

OrvApplication::OrvApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Orvane"));
    setApplicationDisplayName(applicationTitle());
    setQuitOnLastWindowClosed(false); // the window lives on in the tray
}

// The false result tells Qt that the event was not handled. An error box runs its own event loop,
// so notify can be entered again before this call returns.
bool OrvApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorReport(QStringLiteral("Unknown error"));
    }
    return false;
}

// An empty body counts as a failure too: calling it throws std::bad_function_call, which is
// reported like other exceptions.
bool guarded(const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        showErrorReport(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorReport(QStringLiteral("Unknown error"));
    }
    return false;
}

void applyTurquoiseGray(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    else
        return; // the default look stays
    const QColor turquoise(0x1f, 0x9e, 0x9a);
    const QColor gray(0xe4, 0xe7, 0xe8);
    const QColor darkGray(0x4a, 0x55, 0x5a);
    QPalette p;
    p.setColor(QPalette::Window, gray);
    p.setColor(QPalette::WindowText, QColor(0x20, 0x28, 0x2c));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xee, 0xf6, 0xf5));
    p.setColor(QPalette::ToolTipBase, QColor(0xfb, 0xfd, 0xfd));
    p.setColor(QPalette::ToolTipText, darkGray);
    p.setColor(QPalette::Text, QColor(0x20, 0x28, 0x2c));
    p.setColor(QPalette::Button, QColor(0xd5, 0xdb, 0xdc));
    p.setColor(QPalette::ButtonText, QColor(0x20, 0x28, 0x2c));
    p.setColor(QPalette::Highlight, turquoise);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, turquoise.darker(120));
    // Must follow the calls above: setColor without a group writes the disabled colors as well and
    // would overwrite these.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0xa3, 0xa6));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0xa3, 0xa6));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0xa3, 0xa6));
    app.setPalette(p);
    // The pressed and checked rule stands after the hover rule because the later of two equally
    // specific rules wins; a button held down under the mouse thus turns darker, not lighter.
    app.setStyleSheet(QStringLiteral(
        "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2bb3ae, stop:1 #1a8a86);"
        " border: none; spacing: 2px; padding: 2px; }"
        "QToolBar QToolButton { color: white; padding: 3px 8px; border-radius: 3px; }"
        "QToolBar QToolButton:hover { background: rgba(255,255,255,40); }"
        "QToolBar QToolButton:checked, QToolBar QToolButton:pressed { background: rgba(0,0,0,45); }"
        "QToolBar QToolButton:disabled { color: rgba(255,255,255,110); }"
        "QStatusBar { background: #d5dbdc; }"
        "QStatusBar QLabel { padding: 0 6px; }"
        "QHeaderView::section { background: #c9d3d4; padding: 3px; border: none;"
        " border-right: 1px solid #b5c0c1; border-bottom: 1px solid #b5c0c1; font-weight: bold; }"));
}

void chooseHeadlessPlatform() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace orv
