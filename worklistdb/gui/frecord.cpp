#include "worklistdb/gui/frecord.h"

#include "common/paths.h"
#include "intake/recordentry.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/recordeditor.h"
#include "worklistdb/recordvalues.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The value column: each empty value shows, in grey, the form its field takes.
class ValueDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QStringList hints;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // No length limit here: a value typed longer than its field is refused by Save with the
        // field named, never cut without a word.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setPlaceholderText(hints.value(index.row()));
        return editor;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!option->text.isEmpty() || hints.value(index.row()).isEmpty()) return;
        option->text = hints.value(index.row());
        option->font.setItalic(true);
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::Disabled, QPalette::Text));
    }
};

// The field list: the names are labels, and the cursor goes from value to value only (Tab, Enter,
// the arrow keys), so nothing typed ever lands in a name or in the wrong field.
class ValueList : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        const QModelIndex current = currentIndex();
        if (action == MoveNext || action == MovePrevious) {
            const int row = (current.isValid() ? current.row() : -1) + (action == MoveNext ? 1 : -1);
            if (current.isValid() && current.column() == 0 && action == MoveNext) return model()->index(current.row(), 1);
            return row >= 0 && row < rowCount() ? model()->index(row, 1) : QModelIndex();
        }
        const QModelIndex moved = QTableWidget::moveCursor(action, modifiers);
        return moved.isValid() ? model()->index(moved.row(), 1) : moved;
    }

    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
        // Enter takes the value and goes on to the next one, as Tab does.
        if (hint == QAbstractItemDelegate::SubmitModelCache) hint = QAbstractItemDelegate::EditNextItem;
        const int row = currentIndex().row();
        const bool pastLast = hint == QAbstractItemDelegate::EditNextItem && row == rowCount() - 1;
        const bool beforeFirst = hint == QAbstractItemDelegate::EditPreviousItem && row == 0;
        if (!pastLast && !beforeFirst) {
            QTableWidget::closeEditor(editor, hint);
            return;
        }
        // Tab after the last value goes on to Save, Shift+Tab before the first back to Cancel.
        QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
        if (pastLast)
            focusNextChild();
        else
            focusPreviousChild();
    }
};

} // namespace

TFrecord::TFrecord(orv::Database& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName(QStringLiteral("Frecord"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lijst = new ValueList(0, 2, this);
    lijst->setObjectName(QStringLiteral("lijst"));
    lijst->setHorizontalHeaderLabels({QStringLiteral("  "), QStringLiteral("Value")});
    lijst->verticalHeader()->hide();
    // The names as wide as the longest, the values take the rest: the list never scrolls sideways,
    // so a name is never cut at its start when the cursor moves to its value.
    lijst->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    lijst->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    lijst->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lijst->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    lijst->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The editor opens where the cursor is put (editValue, Tab, Enter) or where the operator types
    // or clicks; not on every move of the cursor, which would leave one open behind a moved cursor.
    lijst->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    lijst->setSelectionMode(QAbstractItemView::SingleSelection);
    lijst->setItemDelegateForColumn(1, new ValueDelegate(lijst));
    layout->addWidget(lijst);
    auto* strip = new QHBoxLayout;
    strip->addStretch();
    Button2 = new QPushButton(QStringLiteral("&Save"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Enter goes from value to value; saving is the operator's decision, never a stray Enter.
    for (QPushButton* b : {Button2, Button1})
        b->setAutoDefault(false);
    strip->addWidget(Button2);
    strip->addWidget(Button1);
    layout->addLayout(strip);
    setFixedSize(720, 560);
    connect(Button2, &QPushButton::clicked, this, &TFrecord::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TFrecord::Button1Click);
    connect(lijst, &QTableWidget::cellChanged, this, &TFrecord::valueChanged);
    // A click on a name puts the cursor in its value.
    connect(lijst, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        if (row >= 0 && column == 0) lijst->setCurrentCell(row, 1);
    });
    setAddMode();
}

void TFrecord::setAddMode() {
    wlid_ = QString();
    setWindowTitle(QStringLiteral("Add Worklist Record"));
}

void TFrecord::setEditMode(const QString& wlid) {
    wlid_ = wlid.isNull() ? QString(QLatin1String("")) : wlid;
    setWindowTitle(QStringLiteral("Edit Worklist Record"));
}

void TFrecord::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormActivate();
}

void TFrecord::FormActivate() {
    converting_ = true;
    lijst->setRowCount(0);
    fields_.clear();
    shown_.clear();
    savedWlid_.clear();
    studyRow_ = -1;
    storedStudyUid_.clear();
    orv::guarded([this] {
        const QString definition = orv::programPath(QStringLiteral("Portico\\dicom.sql"));
        fields_ = orv::readRecordFields(definition);
        QStringList stored(fields_.size());
        QList<orv::RecordField> shown = fields_;
        if (editMode()) {
            const QString name = orv::studyUidFieldName(definition);
            const orv::StoredRecord record = orv::loadRecord(db_, wlid_, fields_, name);
            if (!record.found) {
                // Removed since the grid was read: nothing is there to edit, and an entry that is
                // gone (a cancelled examination) is never brought back by Save.
                QTimer::singleShot(0, this, [this] {
                    orv::MessageBox::show(QStringLiteral("This entry was removed: there is nothing to edit."),
                                          QStringLiteral("Warning"), orv::MsgButtons::Ok,
                                          orv::MsgIcon::Warning, this);
                    reject();
                });
                return;
            }
            stored = record.values;
            version_ = record.version;
            // The edited entry keeps its Study Instance UID; the operator sees it and may correct it.
            storedStudyUid_ = record.studyUid;
            if (!name.isEmpty()) {
                studyRow_ = 0;
                shown.prepend({name, 64, QStringLiteral("0020000D"), QStringLiteral("DT_UI")});
                stored.prepend(storedStudyUid_);
            }
        }
        auto* delegate = static_cast<ValueDelegate*>(lijst->itemDelegateForColumn(1));
        delegate->hints.clear();
        shown_ = shown;
        lijst->setRowCount(int(shown.size()));
        const QBrush label = palette().brush(QPalette::Window);
        for (int row = 0; row < shown.size(); ++row) {
            auto* name = new QTableWidgetItem(shown[row].name);
            name->setFlags(Qt::ItemIsEnabled); // a label: never edited, never selected
            name->setBackground(label);
            lijst->setItem(row, 0, name);
            auto* value = new QTableWidgetItem(stored.value(row));
            const QString hint = orv::valueHint(shown[row]);
            if (!hint.isEmpty()) value->setToolTip(hint);
            lijst->setItem(row, 1, value);
            delegate->hints.append(hint);
        }
    });
    converting_ = false;
    // The cursor stands in the first field's value, so the operator types at once (in edit mode
    // below the Study Instance UID, which is seldom what is changed).
    const int first = studyRow_ + 1;
    if (lijst->rowCount() > first) {
        lijst->setCurrentCell(first, 1);
        QTimer::singleShot(0, this, [this, first] { editValue(first); });
    }
}

void TFrecord::editValue(int row) {
    if (!isVisible() || row < 0 || row >= lijst->rowCount()) return;
    lijst->setFocus(Qt::OtherFocusReason);
    lijst->setCurrentCell(row, 1);
    // Moving the cursor may have opened the value's editor already; it then takes the keys.
    if (QWidget* editor = lijst->indexWidget(lijst->model()->index(row, 1))) {
        editor->setFocus(Qt::OtherFocusReason);
        return;
    }
    lijst->editItem(lijst->item(row, 1));
}

void TFrecord::valueChanged(int row, int column) {
    if (converting_ || column != 1 || row < 0 || row >= shown_.size()) return;
    QTableWidgetItem* item = lijst->item(row, 1);
    if (!item) return;
    // A value typed in another form of its type shows at once as it will be stored.
    const orv::CheckedValue checked = orv::checkRecordValue(shown_[row], item->text());
    if (checked.problem.isEmpty() && checked.value != item->text()) {
        converting_ = true;
        item->setText(checked.value);
        converting_ = false;
    }
}

QStringList TFrecord::values() const {
    QStringList out;
    for (int row = 0; row < lijst->rowCount(); ++row) {
        if (row == studyRow_) continue;
        const QTableWidgetItem* item = lijst->item(row, 1);
        out.append(item ? item->text() : QString());
    }
    return out;
}

QString TFrecord::studyUid() const {
    const QTableWidgetItem* item = studyRow_ >= 0 ? lijst->item(studyRow_, 1) : nullptr;
    return item ? item->text() : storedStudyUid_;
}

bool TFrecord::checkValues() {
    QStringList problems;
    int first = -1;
    for (int row = 0; row < lijst->rowCount() && row < shown_.size(); ++row) {
        QTableWidgetItem* item = lijst->item(row, 1);
        if (!item) continue;
        const orv::CheckedValue checked = orv::checkRecordValue(shown_[row], item->text());
        if (!checked.problem.isEmpty()) {
            problems << checked.problem;
            if (first < 0) first = row;
        } else if (checked.value != item->text()) {
            converting_ = true;
            item->setText(checked.value);
            converting_ = false;
        }
    }
    if (problems.isEmpty()) return true;
    orv::MessageBox::show(QStringLiteral("The record was not saved:\n\n") + problems.join(QLatin1Char('\n')),
                          QStringLiteral("Warning"), orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
    editValue(first);
    return false;
}

void TFrecord::Button2Click() {
    // A value still being typed counts: its editor hands it over before anything is checked.
    if (QWidget* focused = QApplication::focusWidget(); focused && lijst->isAncestorOf(focused)) Button2->setFocus();
    if (!checkValues()) return;
    // A rejected save keeps the dialog open with the typed values, and the row as it was.
    const auto log = [this](const QString& line) {
        if (log_) log_(line);
    };
    orv::RecordSave save;
    if (!orv::guarded([&] {
            save = editMode() ? orv::saveRecordEntry(db_, wlid_, version_, studyUid(), fields_, values(), log)
                              : orv::addRecordEntry(db_, fields_, values(), log);
        }))
        return;
    if (saved(save)) accept();
}

bool TFrecord::saved(const orv::RecordSave& save) {
    using Outcome = orv::RecordSave::Outcome;
    switch (save.outcome) {
    case Outcome::Saved:
        savedWlid_ = save.wlid;
        return true;
    case Outcome::Refused:
        orv::MessageBox::show(QStringLiteral("The record was not saved:\n\n") + save.reason,
                              QStringLiteral("Warning"), orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
        return false;
    case Outcome::Changed:
        // What was changed meanwhile (a new time from the RIS, a modality's start) is not overwritten
        // with the older values the editor holds: the operator reads it again and types anew.
        if (orv::MessageBox::askYesNo(
                QStringLiteral("This entry was changed since you opened it.\n\nReload it? "
                               "What you typed is then lost."),
                QStringLiteral("Warning"), orv::MsgIcon::Warning, this))
            FormActivate();
        return false;
    case Outcome::Removed:
        orv::MessageBox::show(QStringLiteral("This entry was removed since you opened it: it was not saved."),
                              QStringLiteral("Warning"), orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
        reject();
        return false;
    }
    return false;
}

void TFrecord::Button1Click() {
    reject();
}
