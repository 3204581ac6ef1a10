#pragma once
// Debug mode: the worklist SCP runs with "-v" and everything it prints appears live in the
// "Realtime Log" window; closing the window ends debug mode and starts the SCP the normal way.
#include <QWidget>
#include <functional>

class QPlainTextEdit;

namespace orv {
class TMyThread;
}

class TFRealTimeLogForm : public QWidget {
    Q_OBJECT
public:
    using Kill = std::function<bool(const QString&)>;
    using StartScp = std::function<void()>;
    // A window of its own at the screen's top left corner, 600 by 400 (of `parent`, so that it
    // takes input beside a modal dialog), freed once closed. `kill` stops programs by image name;
    // `startScp` starts the SCP the normal way.
    TFRealTimeLogForm(Kill kill, StartScp startScp, QWidget* parent = nullptr);

    QPlainTextEdit* Memo1 = nullptr;
    static constexpr int kChunkLimit = 5000;
    int chunkCount() const { return chunkCount_; }

    // Makes the window's reader and starts it: every SCP stops, the verbose one starts.
    void GetPageAndSave();
    // One chunk of output: one new line of the memo; after 5000 the memo starts empty again.
    // Dropped once the window has begun to close.
    void addChunk(const QString& text);

protected:
    void closeEvent(QCloseEvent* e) override; // FormClose: ends debug mode

private:
    Kill kill_;
    StartScp startScp_;
    int chunkCount_ = 0;
    bool closing_ = false;
};

// The Preferences' "Debug": asks, then opens a new Realtime Log window at (0, 0), 600 by 400,
// beside `parent`, with its reader started. Gives the window, or null when the answer was No.
TFRealTimeLogForm* enterDebugMode(QWidget* parent, TFRealTimeLogForm::Kill kill,
                                  TFRealTimeLogForm::StartScp startScp);
