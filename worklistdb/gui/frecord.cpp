#include "worklistdb/gui/frecord.h"

#include "common/paths.h"
#include "widgets/application.h"
#include "worklistdb/database.h"
#include "worklistdb/recordeditor.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The value editor does not take more characters than the field's length in dicom.sql.
class ValueDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QList<int> maxLengths;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line && index.row() < maxLengths.size() && maxLengths[index.row()] > 0)
            line->setMaxLength(maxLengths[index.row()]);
        return editor;
    }
};
} // namespace

TFrecord::TFrecord(orv::Database& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName(QStringLiteral("Frecord"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lijst = new QTableWidget(0, 2, this);
    lijst->setObjectName(QStringLiteral("lijst"));
    lijst->setHorizontalHeaderLabels({QStringLiteral("  "), QStringLiteral("Value")});
    lijst->verticalHeader()->hide();
    lijst->setColumnWidth(0, 150);
    lijst->setColumnWidth(1, 541);
    lijst->horizontalHeader()->setStretchLastSection(true);
    lijst->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lijst->setEditTriggers(QAbstractItemView::AllEditTriggers);
    lijst->setItemDelegateForColumn(1, new ValueDelegate(lijst));
    layout->addWidget(lijst);
    auto* strip = new QHBoxLayout;
    strip->addStretch();
    Button2 = new QPushButton(QStringLiteral("Save"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    strip->addWidget(Button2);
    strip->addWidget(Button1);
    layout->addLayout(strip);
    setFixedSize(720, 560);
    connect(Button2, &QPushButton::clicked, this, &TFrecord::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TFrecord::Button1Click);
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
    lijst->setRowCount(0);
    fields_.clear();
    studyRow_ = -1;
    storedStudyUid_.clear();
    orv::guarded([this] {
        const QString definition = orv::programPath(QStringLiteral("Portico\\dicom.sql"));
        fields_ = orv::readRecordFields(definition);
        QStringList stored(fields_.size());
        QList<orv::RecordField> shown = fields_;
        if (editMode()) {
            stored = orv::loadRecordValues(db_, wlid_, int(fields_.size()));
            // The edited entry keeps its Study Instance UID; the operator sees it and may correct it.
            storedStudyUid_ = orv::loadRecordStudyUid(db_, wlid_);
            const QString name = orv::studyUidFieldName(definition);
            if (!name.isEmpty()) {
                studyRow_ = 0;
                shown.prepend({name, 64});
                stored.prepend(storedStudyUid_);
            }
        }
        auto* delegate = static_cast<ValueDelegate*>(lijst->itemDelegateForColumn(1));
        delegate->maxLengths.clear();
        lijst->setRowCount(int(shown.size()));
        for (int row = 0; row < shown.size(); ++row) {
            lijst->setItem(row, 0, new QTableWidgetItem(shown[row].name));
            lijst->setItem(row, 1, new QTableWidgetItem(stored.value(row)));
            delegate->maxLengths.append(shown[row].maxLength);
        }
    });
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

void TFrecord::Button2Click() {
    // A rejected save keeps the dialog open with the typed values, and the row as it was.
    if (orv::guarded([this] {
            if (editMode())
                orv::updateRecord(db_, wlid_, studyUid(), values());
            else
                orv::addRecord(db_, values());
        }))
        accept();
}

void TFrecord::Button1Click() {
    reject();
}
