// The main grid: the grid query, its filter panel, Refresh, Add, Edit, Delete and Save Grid.
#include "shell/mainwindow.h"

#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "worklistdb/database.h"
#include "worklistdb/gridquery.h"
#include "worklistdb/gui/frecord.h"
#include "worklistdb/worklistgridmodel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>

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

// Paints the state column's cells in the colour of their state; every other cell as before.
class StepStateDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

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
    DBGrid1->setItemDelegate(new StepStateDelegate(DBGrid1));
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setAlternatingRowColors(true);
    DBGrid1->setWordWrap(false);
    DBGrid1->verticalHeader()->setDefaultSectionSize(22);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->horizontalHeader()->setSectionsMovable(true);
    DBGrid1->horizontalHeader()->setHighlightSections(false);
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu2 = new QMenu(DBGrid1);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    SaveGrid1 = PopupMenu2->addAction(QStringLiteral("Save Grid"));
    SaveGrid1->setObjectName(QStringLiteral("SaveGrid1"));
    connect(SaveGrid1, &QAction::triggered, this, &TForm1::SaveGrid1Click);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(DBGrid1->viewport()->mapToGlobal(at)); });

    central->layout()->addWidget(Panel1);
    central->layout()->addWidget(DBGrid1);
}

void TForm1::RefreshQuery() {
    try {
        ADOQuery1->refresh(!Panel1->isHidden(), edit1->text());
    } catch (...) {
        ADOQuery1->clear(); // the grid stays empty until a later reload succeeds
        GridNames();
        throw;
    }
    GridNames();
}

void TForm1::GridNames() {
    // The cursor stands on the first row, so Delete removes the row the operator sees marked.
    if (ADOQuery1->rowCount() > 0 && !DBGrid1->currentIndex().isValid()) DBGrid1->selectRow(0);
    for (int column = 0; column < ADOQuery1->columnCount(); ++column) {
        const orv::GridColumnLook look = ADOQuery1->columnLook(column);
        DBGrid1->setColumnHidden(column, !look.visible);
        DBGrid1->setColumnWidth(column, look.width);
    }
    // The state column comes first, where the operator sees it without scrolling.
    const int state = ADOQuery1->stepStateColumn();
    QHeaderView* header = DBGrid1->horizontalHeader();
    if (state >= 0 && header->visualIndex(state) != 0) header->moveSection(header->visualIndex(state), 0);
}

void TForm1::ToolButton6Click() {
    orv::guarded([this] { RefreshQuery(); });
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

void TForm1::ToolButton2Click() {
    orv::guarded([this] {
        if (ADOQuery1->rowCount() == 0) {
            MessageBox::show(QStringLiteral("No record to delete!"), QStringLiteral("Warning"),
                             orv::MsgButtons::Ok, orv::MsgIcon::Warning, this);
            return;
        }
        if (!MessageBox::askYesNo(QStringLiteral("Delete this record?"), QStringLiteral("wARNING"),
                                  orv::MsgIcon::Warning, this))
            return;
        if (ADOQuery1->rowCount() > 0) {
            const int row = std::max(0, DBGrid1->currentIndex().row());
            ADOQuery1->deleteRowWlid(ADOQuery1->wlid(row));
        }
        RefreshQuery();
    });
}

void TForm1::ToolButton3Click() {
    orv::guarded([this] {
        Frecord->setAddMode();
        if (Frecord->exec() == QDialog::Accepted) RefreshQuery();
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
        if (Frecord->exec() == QDialog::Accepted) RefreshQuery();
    });
}

void TForm1::SaveGrid1Click() {
    orv::guarded([this] {
        QList<orv::GridColumnState> columns;
        const QHeaderView* header = DBGrid1->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            const bool hidden = header->isSectionHidden(column);
            // A hidden column keeps the width it is given when shown.
            columns.append(
                {ADOQuery1->fieldName(column), ADOQuery1->headerData(column, Qt::Horizontal).toString(),
                 hidden ? ADOQuery1->columnLook(column).width : header->sectionSize(column), !hidden});
        }
        orv::saveGridLayout(orv::gridLayoutPath(), columns);
    });
}
