/*
 * Shows the output of the verbose SCP in a window while it runs. enterDebugMode asks first, then
 * opens the window and starts a reader thread, whose chunks arrive in addChunk through queued
 * signals. Closing the window ends the verbose SCP and calls the function that starts the SCP
 * again.
 */
#include "scp/gui/realtimelog.h"

#include "scp/debugcapture.h"
#include "scp/servicecontrol.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TFRealTimeLogForm::TFRealTimeLogForm(Kill kill, StartScp startScp, QWidget* parent)
    : QWidget(parent, Qt::Window), kill_(std::move(kill)), startScp_(std::move(startScp)) {
    setObjectName(QStringLiteral("FRealTimeLogForm"));
    // Closing deletes the window, so a pointer to it is valid only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Realtime Log"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    move(0, 0); // the frame's top left corner
    resize(600, 400);
}

void TFRealTimeLogForm::GetPageAndSave() {
    auto* reader = new orv::TMyThread(kill_, orv::verboseScpCommandLine(), orv::scpWorkingDirectory());
    // Queued to this window's thread; a window that is gone takes its connections along.
    connect(reader, &orv::TMyThread::chunk, this, &TFRealTimeLogForm::addChunk, Qt::QueuedConnection);
    // A failed start appears as a line of the log.
    connect(reader, &orv::TMyThread::failed, this, &TFRealTimeLogForm::addChunk, Qt::QueuedConnection);
    reader->start();
}

void TFRealTimeLogForm::addChunk(const QString& text) {
    if (closing_) return;
    // The chunk's own line end is the end of its memo line.
    QString line = text;
    if (line.endsWith(QLatin1Char('\n'))) line.chop(line.endsWith(QLatin1String("\r\n")) ? 2 : 1);
    Memo1->appendPlainText(line);
    // The limit counts chunks, not lines, and the chunk that passes it is cleared with the rest.
    if (++chunkCount_ > kChunkLimit) {
        Memo1->clear();
        chunkCount_ = 0;
    }
}

void TFRealTimeLogForm::closeEvent(QCloseEvent* e) {
    // Set before the kill, so that chunks still queued are dropped.
    closing_ = true;
    orv::guarded([this] {
        // The kill goes by image name, so it has to come before the start or it could end the new
        // SCP too.
        kill_(orv::kScpImageName); // the verbose SCP ends, and its reader with it
        startScp_();
    });
    e->accept();
}

TFRealTimeLogForm* enterDebugMode(QWidget* parent, TFRealTimeLogForm::Kill kill,
                                  TFRealTimeLogForm::StartScp startScp) {
    if (!orv::MessageBox::askYesNo(QStringLiteral("Switch to Debug Mode?"), QStringLiteral("Warning"),
                                   orv::MsgIcon::Warning, parent))
        return nullptr;
    auto* window = new TFRealTimeLogForm(std::move(kill), std::move(startScp), parent);
    window->show();
    window->GetPageAndSave();
    return window;
}
