#pragma once
// The query editor: a memo with the text of a settings file and a Save button. The caller sets
// the caption and the text; the editor ends with Accepted once the operator has confirmed the
// save of a text the check lets through.
#include <QDialog>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TForm7 : public QDialog {
    Q_OBJECT
public:
    explicit TForm7(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;        // "Be careful when you change this file !"
    QPlainTextEdit* Memo1 = nullptr; // the text
    QPushButton* Button1 = nullptr;  // "Save"

    // Why the text cannot be saved, or empty when it can; run before the save is confirmed.
    using Check = std::function<QString(const QStringList& lines)>;
    void setCheck(Check check) { check_ = std::move(check); }

    void setLines(const QStringList& lines);
    // The memo's lines; a last line break ends the last line, it adds no empty line.
    QStringList lines() const;

public slots:
    void Button1Click();

private:
    Check check_;
};

namespace orv {
class Database;

// The grid query editor, from the Preferences dialog: asks, shows the grid query file in the
// editor under "Build Query for main grid", and on a confirmed save keeps the file as it was in
// WorklistQuery.sql.bak and writes the new text. `check` refuses a text the grid could not show.
// True when the file was saved. Errors (a file that cannot be read or written) throw.
bool editGridQuery(TForm7& editor, const TForm7::Check& check, QWidget* parent);
} // namespace orv
