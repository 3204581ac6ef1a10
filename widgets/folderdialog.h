#pragma once
// The folder selection dialog and the dialog that names a file to save go through here, so tests
// can choose the answer ("the operator picks /tmp/x", "the operator cancels") and see what was
// asked.
#include <QString>
#include <QStringList>

class QWidget;

namespace orv {

struct AskedFolder {
    QString title;
    QString startFolder;
};

class FolderDialog {
public:
    // Lets the operator pick an existing folder; empty when the dialog was cancelled. Without a
    // display and without a prepared answer, nothing is picked.
    static QString getExistingDirectory(QWidget* parent, const QString& title, const QString& startFolder);
    // Lets the operator name a file to write (a file that exists is confirmed by the dialog);
    // empty when cancelled. The same answers and record as for folders.
    static QString getSaveFileName(QWidget* parent, const QString& title, const QString& startPath,
                                   const QString& filter);

    // Test seam: answers for the next dialogs, in order (an empty text cancels); from the first
    // resetForTest() on, every dialog asked for is recorded.
    static void setNextAnswer(const QString& folder);
    static QList<AskedFolder>& asked();
    static void resetForTest();
};

} // namespace orv
