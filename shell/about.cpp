/*
 * Builds the About dialog in code: title, description and an OK button in one column, all owned by
 * the dialog. The main window makes it once and runs it again on each click.
 */
#include "shell/about.h"

#include "widgets/messagebox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TForm8::TForm8(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm8"));
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("<h2>%1</h2>").arg(orv::applicationTitle()), this);
    // qVersion() gives the Qt library loaded at run time, not the one compiled against.
    auto* text = new QLabel(
        QStringLiteral("DICOM modality worklist manager for small imaging sites.<br><br>"
                       "HL7 orders become worklist entries that modalities query over DICOM.<br><br>"
                       "Built with Qt %1.")
            .arg(QString::fromLatin1(qVersion())),
        this);
    // Wrapping goes with the fixed width below, which keeps the long lines from widening the
    // dialog.
    text->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(buttons);
    setFixedWidth(380);
}
