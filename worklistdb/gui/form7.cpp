#include "worklistdb/gui/form7.h"

#include "widgets/messagebox.h"
#include "worklistdb/gridquery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using orv::MessageBox;

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm7"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("Panel1"));
    strip->setAutoFillBackground(true);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(10, 8, 10, 8);
    Label1 = new QLabel(QStringLiteral("Be careful when you change this file !"), strip);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    stripLayout->addWidget(Label1);
    layout->addWidget(strip);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    Memo1->setFont(mono);
    layout->addWidget(Memo1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 0);
    buttons->addStretch();
    Button1 = new QPushButton(QStringLiteral("&Save"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    buttons->addWidget(Button1);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TForm7::Button1Click);
    resize(560, 380);
}

void TForm7::setLines(const QStringList& lines) {
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

QStringList TForm7::lines() const {
    QString text = Memo1->toPlainText();
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void TForm7::Button1Click() {
    if (check_) {
        const QString problem = check_(lines());
        if (!problem.isEmpty()) {
            // The text stays in the editor, to be mended.
            MessageBox::show(QStringLiteral("The query cannot be saved:\n\n") + problem,
                             QStringLiteral("WARNING"), orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
            return;
        }
    }
    if (MessageBox::askYesNo(QStringLiteral("WARNING: You are sure to change this settings ?"),
                             QStringLiteral("WARNING"), orv::MsgIcon::Warning, this))
        accept();
}

namespace orv {

bool editGridQuery(TForm7& editor, const TForm7::Check& check, QWidget* parent) {
    if (!MessageBox::askYesNo(QStringLiteral("Changing the Worklist Query could lead to an error !\r\n\r\n"
                                             "Proceed?"),
                              QStringLiteral("WARNING"), MsgIcon::Warning, parent))
        return false;
    const QString path = gridQueryPath();
    editor.setWindowTitle(QStringLiteral("Build Query for main grid"));
    editor.setLines(readGridQueryFile(path)); // a file that cannot be read: no editor
    editor.setCheck(check);
    if (editor.exec() != QDialog::Accepted) return false;
    saveGridQueryFile(path, editor.lines());
    return true;
}

} // namespace orv
