// The main grid: the grid query, its filter panel, Refresh, Add, Edit, Delete, Save Grid and the
// export of the rows. A refresh keeps the operator's place: the entry marked, the scroll position,
// the columns' widths, order and the sort.
#include "shell/mainwindow.h"

#include "widgets/application.h"
#include "widgets/folderdialog.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/gridexport.h"
#include "worklistdb/gridquery.h"
#include "worklistdb/gui/frecord.h"
#include "worklistdb/worklistgridmodel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>

using orv::MessageBox;

namespace {

// The state column's colours: read at a glance, and dark text stays readable on each.
QColor stepStateColour(orv::StepState state) {
    switch (state) {
    case orv::StepState::InProgress:
        return QColor(0xff, 0xd5, 0x4f); // amber: the modality is at work
    case orv::StepState::Completed:
        return QColor(0xa5, 0xd6, 0xa7); // green: done
    case orv::StepState::Discontinued:
        return QColor(0xef, 0x9a, 0x9a); // red: broken off
    case orv::StepState::WrongEntry:     // scheduled again: the examination was not done on this entry
    case orv::StepState::Scheduled:
        break;
    }
    return {};
}

// Paints the state column's cells in the colour of their state, and shows a text the cell cuts
// off whole in a tooltip.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        QStyleOptionViewItem look = option;
        initStyleOption(&look, index);
        // The room the style leaves the text: the cell less its margins on both sides.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &look, view) + 1;
        const int room = view->visualRect(index).width() - 2 * margin;
        if (!text.isEmpty() && look.fontMetrics.horizontalAdvance(text) > room)
            QToolTip::showText(event->globalPos(), text, view->viewport(), view->visualRect(index));
        else
            QToolTip::hideText();
        return true;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant state = index.data(orv::WorklistGridModel::StepStateRole);
        if (!state.isValid()) return;
        const QColor colour = stepStateColour(orv::StepState(state.toInt()));
        if (colour.isValid()) {
            option->backgroundBrush = colour;
            option->palette.setColor(QPalette::Text, Qt::black);
        }
    }
};

} // namespace

void TForm1::buildGrid(QWidget* central) {
    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(76);
    auto* filterLayout = new QHBoxLayout(Panel1);
    filterLayout->setContentsMargins(12, 8, 12, 8);
    Label1 = new QLabel(QStringLiteral("Filter on Patient Name, ID or Accession number "), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    edit1 = new QLineEdit(Panel1);
    edit1->setObjectName(QStringLiteral("edit1"));
    edit1->setMinimumWidth(260);
    edit1->setClearButtonEnabled(true);
    Filter = new QPushButton(QStringLiteral("Filter"), Panel1);
    Filter->setObjectName(QStringLiteral("Filter"));
    Filter->setDefault(true);
    filterLayout->addWidget(Label1);
    filterLayout->addWidget(edit1);
    filterLayout->addWidget(Filter);
    filterLayout->addStretch();
    Panel1->hide();
    connect(Filter, &QPushButton::clicked, this, &TForm1::FilterClick);
    connect(edit1, &QLineEdit::returnPressed, this, &TForm1::FilterClick);

    ADOQuery1 = new orv::WorklistGridModel(orv::database(), this);
    DBGrid1 = new QTableView(central);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(ADOQuery1);
    DBGrid1->setItemDelegate(new GridDelegate(DBGrid1));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setAlternatingRowColors(true);
    DBGrid1->setWordWrap(false);
    // Tab goes on to the next control, as in every other part of the window.
    DBGrid1->setTabKeyNavigation(false);
    DBGrid1->verticalHeader()->setDefaultSectionSize(22);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = DBGrid1->horizontalHeader();
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    connect(header, &QHeaderView::sectionClicked, this, &TForm1::GridHeaderClick);
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu2 = new QMenu(DBGrid1);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    SaveGrid1 = PopupMenu2->addAction(QStringLiteral("Save Grid"));
    SaveGrid1->setObjectName(QStringLiteral("SaveGrid1"));
    ExportRows1 = PopupMenu2->addAction(QStringLiteral("Export rows…"));
    ExportRows1->setObjectName(QStringLiteral("ExportRows1"));
    connect(SaveGrid1, &QAction::triggered, this, &TForm1::SaveGrid1Click);
    connect(ExportRows1, &QAction::triggered, this, &TForm1::ExportRows1Click);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(DBGrid1->viewport()->mapToGlobal(at)); });

    // Enter and a double click edit the entry, Delete asks to delete it.
    connect(DBGrid1, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) ToolButton7Click();
    });
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* edit = new QShortcut(key, DBGrid1, nullptr, nullptr, Qt::WidgetShortcut);
        connect(edit, &QShortcut::activated, this, &TForm1::ToolButton7Click);
    }
    auto* remove = new QShortcut(QKeySequence::Delete, DBGrid1, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &TForm1::ToolButton2Click);

    // What the operator looks at is taken down before the rows change and given back after.
    connect(ADOQuery1, &QAbstractItemModel::modelAboutToBeReset, this, &TForm1::rememberGridPlace);
    connect(ADOQuery1, &QAbstractItemModel::modelReset, this, &TForm1::restoreGridPlace);
    connect(ADOQuery1, &orv::WorklistGridModel::refreshFailed, this,
            [](const QString& message) { orv::showErrorReport(message); });

    central->layout()->addWidget(Panel1);
    central->layout()->addWidget(DBGrid1);
}

void TForm1::loadGridLayout() {
    // The layout Save Grid wrote; one that cannot be read leaves the grid's own.
    try {
        gridLayout_ = orv::readGridLayout(orv::gridLayoutPath());
    } catch (const orv::GridFileError&) {
        gridLayout_.clear();
    }
}

void TForm1::RefreshQuery() {
    // The rows come in the background; rememberGridPlace and restoreGridPlace keep the place.
    ADOQuery1->startRefresh(!Panel1->isHidden(), edit1->text());
}

QList<orv::GridColumnState> TForm1::gridColumns() const {
    QList<orv::GridColumnState> columns;
    const QHeaderView* header = DBGrid1->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        const bool hidden = header->isSectionHidden(column);
        // A hidden column keeps the width it is given when shown.
        int width = header->sectionSize(column);
        if (hidden) {
            width = ADOQuery1->columnLook(column).width;
            for (const orv::GridColumnState& known : gridLayout_)
                if (known.fieldName.compare(ADOQuery1->fieldName(column), Qt::CaseInsensitive) == 0)
                    width = known.width;
        }
        columns.append({ADOQuery1->fieldName(column), ADOQuery1->headerData(column, Qt::Horizontal).toString(),
                        width, !hidden});
    }
    return columns;
}

void TForm1::rememberGridPlace() {
    if (ADOQuery1->columnCount() > 0) gridLayout_ = gridColumns();
    GridPlace place;
    const QModelIndex current = DBGrid1->currentIndex();
    place.row = current.isValid() ? current.row() : -1;
    place.column = current.isValid() ? ADOQuery1->fieldName(current.column()) : QString();
    place.top = DBGrid1->verticalScrollBar()->value();
    place.left = DBGrid1->horizontalScrollBar()->value();
    if (!selectAfterRefresh_.isNull()) {
        place.wlid = std::exchange(selectAfterRefresh_, QString());
        place.made = true;
    } else if (place.row >= 0 && ADOQuery1->fieldIndex(QStringLiteral("WLID")) >= 0) {
        place.wlid = ADOQuery1->wlid(place.row);
    }
    gridPlace_ = place;
}

void TForm1::restoreGridPlace() {
    GridNames();
    const GridPlace place = std::exchange(gridPlace_, GridPlace{});
    const int rows = ADOQuery1->rowCount();
    if (rows == 0) return;
    // The scroll bars' ranges follow the new rows only after the view has laid them out.
    DBGrid1->doItemsLayout();
    int row = place.wlid.isEmpty() ? -1 : ADOQuery1->rowOfWlid(place.wlid);
    const bool found = row >= 0;
    // An entry that is gone (deleted) leaves the mark on the row that took its place.
    if (!found) row = place.made ? -1 : std::min(place.row, rows - 1);
    if (row < 0) row = 0;
    int column = place.column.isEmpty() ? -1 : ADOQuery1->fieldIndex(place.column);
    if (place.column == QLatin1String(orv::WorklistGridModel::kStepStateField))
        column = ADOQuery1->stepStateColumn();
    QHeaderView* header = DBGrid1->horizontalHeader();
    if (column < 0 || header->isSectionHidden(column)) {
        column = 0;
        for (int visual = 0; visual < header->count(); ++visual)
            if (!header->isSectionHidden(header->logicalIndex(visual))) {
                column = header->logicalIndex(visual);
                break;
            }
    }
    const QModelIndex index = ADOQuery1->index(row, column);
    DBGrid1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    DBGrid1->horizontalScrollBar()->setValue(place.left);
    if (place.made) {
        // An entry just made or changed is brought into view, where it stood when it could be.
        DBGrid1->scrollTo(index, QAbstractItemView::PositionAtCenter);
        if (found && place.row >= 0) {
            const int top = row - (place.row - place.top);
            if (top >= 0 && top <= row && row - top < DBGrid1->viewport()->height() / 22)
                DBGrid1->verticalScrollBar()->setValue(top);
        }
    } else if (found && place.row >= 0) {
        // The marked entry stays where the operator saw it on the screen.
        DBGrid1->verticalScrollBar()->setValue(row - (place.row - place.top));
    } else {
        DBGrid1->verticalScrollBar()->setValue(place.top);
    }
}

void TForm1::GridNames() {
    QHeaderView* header = DBGrid1->horizontalHeader();
    const int count = ADOQuery1->columnCount();
    // The layout the operator left (or Save Grid kept), by field name; the caption table for the
    // rest. The state column comes first, where the operator sees it without scrolling, unless the
    // operator moved it.
    QHash<QString, int> known;
    for (int i = 0; i < gridLayout_.size(); ++i)
        known.insert(gridLayout_[i].fieldName.toLower(), i);
    QList<std::pair<int, int>> order; // (place, column)
    const int state = ADOQuery1->stepStateColumn();
    for (int column = 0; column < count; ++column) {
        const orv::GridColumnLook look = ADOQuery1->columnLook(column);
        const auto it = known.constFind(ADOQuery1->fieldName(column).toLower());
        const bool isKnown = it != known.constEnd();
        DBGrid1->setColumnHidden(column, isKnown ? !gridLayout_[*it].visible : !look.visible);
        DBGrid1->setColumnWidth(column, isKnown ? gridLayout_[*it].width : look.width);
        int place = isKnown ? *it : int(gridLayout_.size()) + column;
        if (!isKnown && column == state) place = -1;
        order.append({place, column});
    }
    std::stable_sort(order.begin(), order.end());
    for (int visual = 0; visual < order.size(); ++visual) {
        const int from = header->visualIndex(order[visual].second);
        if (from != visual) header->moveSection(from, visual);
    }
    const int sorted = ADOQuery1->sortField().isEmpty() ? -1 : ADOQuery1->fieldIndex(ADOQuery1->sortField());
    header->setSortIndicatorShown(sorted >= 0);
    if (sorted >= 0) header->setSortIndicator(sorted, ADOQuery1->sortOrder());
}

void TForm1::GridHeaderClick(int column) {
    orv::guarded([this, column] {
        const QString field = ADOQuery1->fieldName(column);
        // The state column is made by the grid, not by the query: it has no order of its own.
        if (field.isEmpty() || column == ADOQuery1->stepStateColumn()) return;
        // A second click on the same column reverses its order.
        const bool same = ADOQuery1->sortField().compare(field, Qt::CaseInsensitive) == 0;
        ADOQuery1->setSort(field, same && ADOQuery1->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                       : Qt::AscendingOrder);
        RefreshQuery();
    });
}

void TForm1::ToolButton6Click() {
    orv::guarded([this] { RefreshQuery(); });
    focusGrid();
}

void TForm1::focusGrid() {
    // The keys act on the marked entry at once: Enter edits it, Delete asks about it, the arrows
    // move from it. The refresh under way marks the entry written when its rows arrive.
    DBGrid1->setFocus(Qt::OtherFocusReason);
}

void TForm1::ToolButton9Click() {
    orv::guarded([this] {
        Panel1->setHidden(!Panel1->isHidden());
        ToolButton9->setChecked(!Panel1->isHidden());
        // The operator opens the panel to type a filter.
        if (!Panel1->isHidden()) {
            edit1->setFocus(Qt::ShortcutFocusReason);
            edit1->selectAll();
        }
        RefreshQuery();
    });
}

void TForm1::FilterClick() {
    orv::guarded([this] { RefreshQuery(); });
}

QString TForm1::describeEntry(int row) const {
    const auto field = [&](const char* name) {
        const int column = ADOQuery1->fieldIndex(QLatin1String(name));
        return column < 0 ? QString() : ADOQuery1->data(ADOQuery1->index(row, column)).toString().trimmed();
    };
    QStringList lines;
    QString patient = field("PatientNam");
    if (!field("PatientID").isEmpty()) patient += QStringLiteral(" (ID %1)").arg(field("PatientID"));
    if (!patient.trimmed().isEmpty()) lines << QStringLiteral("Patient: ") + patient.trimmed();
    QStringList procedure;
    for (const char* name : {"ReqProcDes", "SchedPSDes", "Modality"})
        if (!field(name).isEmpty() && !procedure.contains(field(name))) procedure << field(name);
    if (!field("AccessionN").isEmpty()) procedure << QStringLiteral("accession %1").arg(field("AccessionN"));
    const QString when = (field("StartDate") + QLatin1Char(' ') + field("StartTime")).trimmed();
    if (!when.isEmpty()) procedure << when;
    if (!procedure.isEmpty()) lines << QStringLiteral("Procedure: ") + procedure.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

void TForm1::ToolButton2Click() {
    orv::guarded([this] {
        if (ADOQuery1->rowCount() == 0) {
            MessageBox::show(QStringLiteral("No record to delete!"), QStringLiteral("Warning"),
                             orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
            return;
        }
        // The question names the entry, and the entry asked about is the one deleted, whatever a
        // refresh does to the rows meanwhile.
        const int row = std::max(0, DBGrid1->currentIndex().row());
        const QString wlid = ADOQuery1->wlid(row);
        const QString entry = describeEntry(row);
        const QString text = entry.isEmpty() ? QStringLiteral("Delete this record?")
                                             : QStringLiteral("Delete this record?\n\n") + entry;
        if (!MessageBox::askYesNo(text, QStringLiteral("wARNING"), orv::MsgIcon::Warning, this)) return;
        ADOQuery1->deleteRowWlid(wlid);
        RefreshQuery();
    });
}

void TForm1::ToolButton3Click() {
    orv::guarded([this] {
        Frecord->setAddMode();
        const int result = Frecord->exec();
        focusGrid();
        if (result != QDialog::Accepted) return;
        selectAfterRefresh_ = Frecord->savedWlid();
        RefreshQuery();
    });
}

void TForm1::ToolButton7Click() {
    orv::guarded([this] {
        if (ADOQuery1->rowCount() == 0) {
            MessageBox::show(QStringLiteral("No record to edit!"), QStringLiteral("Warning"),
                             orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
            return;
        }
        const int row = std::max(0, DBGrid1->currentIndex().row());
        Frecord->setEditMode(ADOQuery1->wlid(row));
        const int result = Frecord->exec();
        focusGrid();
        // Saved, or not saved for an entry changed or removed meanwhile: the grid shows it as it is.
        if (result != QDialog::Accepted) {
            RefreshQuery();
            return;
        }
        selectAfterRefresh_ = Frecord->savedWlid();
        RefreshQuery();
    });
}

void TForm1::SaveGrid1Click() {
    orv::guarded([this] { orv::saveGridLayout(orv::gridLayoutPath(), gridColumns()); });
}

void TForm1::ExportRows1Click() {
    orv::guarded([this] {
        const QString path = orv::FolderDialog::getSaveFileName(
            this, QStringLiteral("Export rows"), QDir::home().filePath(QStringLiteral("worklist.csv")),
            QStringLiteral("CSV files (*.csv);;All files (*)"));
        if (path.isEmpty()) return;
        // The rows as the grid shows them: its visible columns in their order, its texts, its filter
        // and its sort.
        const QHeaderView* header = DBGrid1->horizontalHeader();
        QList<int> columns;
        QStringList titles;
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            if (header->isSectionHidden(column)) continue;
            columns << column;
            titles << ADOQuery1->headerData(column, Qt::Horizontal).toString();
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            orv::writeCsvFile(path, titles, ADOQuery1->rowCount(), [&](int row) {
                QStringList cells;
                for (const int column : columns)
                    cells << ADOQuery1->data(ADOQuery1->index(row, column)).toString();
                return cells;
            });
        } catch (...) {
            QApplication::restoreOverrideCursor();
            throw;
        }
        QApplication::restoreOverrideCursor();
        setStatusText(2, QStringLiteral("%1 rows exported to %2").arg(ADOQuery1->rowCount()).arg(QDir::toNativeSeparators(path)));
    });
}
