/*
 * Answers requests for a folder or a save path from one of three sources, tried in this order: the
 * queue of prepared answers, an empty text on the offscreen platform, and the real Qt dialog. Both
 * kinds of dialog share one queue and one record.
 */
#include "widgets/folderdialog.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QQueue>

namespace orv {
namespace {
QQueue<QString>& answers() {
    static QQueue<QString> q;
    return q;
}
bool recording = false;
} // namespace

QString FolderDialog::getExistingDirectory(QWidget* parent, const QString& title,
                                           const QString& startFolder) {
    // Recorded before the answer is chosen, so cancelled and prepared dialogs appear in the record
    // too.
    if (recording) asked().append({title, startFolder});
    if (!answers().isEmpty()) return answers().dequeue();
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return QString();
    return QFileDialog::getExistingDirectory(parent, title, startFolder);
}

QString FolderDialog::getSaveFileName(QWidget* parent, const QString& title, const QString& startPath,
                                      const QString& filter) {
    if (recording) asked().append({title, startPath});
    if (!answers().isEmpty()) return answers().dequeue();
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return QString();
    return QFileDialog::getSaveFileName(parent, title, startPath, filter);
}

void FolderDialog::setNextAnswer(const QString& folder) {
    answers().enqueue(folder);
}

QList<AskedFolder>& FolderDialog::asked() {
    static QList<AskedFolder> list;
    return list;
}

// Recording stays on afterwards; nothing here turns it off again.
void FolderDialog::resetForTest() {
    recording = true;
    answers().clear();
    asked().clear();
}

} // namespace orv
