#include "scp/gui/tablestructure.h"

#include "scp/structurerow.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"
#include "worklistdb/structuretable.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using orv::MessageBox;

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Add Table Structure Record"));
    setModal(true);
    auto* form = new QFormLayout(this);
    Edit1 = new QLineEdit(this);
    Edit1->setMaxLength(8);
    Edit2 = new QLineEdit(this);
    Edit2->setMaxLength(32);
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setRange(0, 256);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setEditable(true);
    ComboBox1->addItems({QStringLiteral("SQL_C_CHAR"), QStringLiteral("SQL_C_DATA")});
    ComboBox2 = new QComboBox(this);
    ComboBox2->setEditable(true);
    ComboBox2->addItems({QStringLiteral("DT_UI"), QStringLiteral("DT_STR"), QStringLiteral("DT_DATE"),
                         QStringLiteral("DT_TIME"), QStringLiteral("DT_STARTSEQUENCE"),
                         QStringLiteral("DT_ENDSEQUENCE")});
    for (QComboBox* box : {ComboBox1, ComboBox2})
        box->lineEdit()->setMaxLength(16);
    Edit3 = new QLineEdit(this);
    // A list of references ("OBR.7.TIME;ORC.7.4;TQ1.7;OBR.27.4") is longer than one reference: a
    // shorter limit would cut the delivered lists when a row is opened and saved.
    Edit3->setMaxLength(128);
    Button1 = new QPushButton(QStringLiteral("&Save"), this);
    const std::pair<const char*, QObject*> names[] = {
        {"Edit1", Edit1},         {"Edit2", Edit2}, {"SpinEdit1", SpinEdit1}, {"ComboBox1", ComboBox1},
        {"ComboBox2", ComboBox2}, {"Edit3", Edit3}, {"Button1", Button1}};
    for (const auto& [name, object] : names)
        object->setObjectName(QLatin1String(name));
    form->addRow(QStringLiteral("Dicom Tag : "), Edit1);
    form->addRow(QStringLiteral("Description : "), Edit2);
    form->addRow(QStringLiteral("Length : "), SpinEdit1);
    form->addRow(QStringLiteral("FieldType : "), ComboBox1);
    form->addRow(QStringLiteral("DicomType : "), ComboBox2);
    form->addRow(QStringLiteral("HL7 : "), Edit3);
    form->addRow(QString(), Button1);
    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, SpinEdit1);
    setTabOrder(SpinEdit1, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, Edit3);
    setTabOrder(Edit3, Button1);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    // Wide enough that the window manager shows the whole title: its text in the bold title font,
    // beside the window's icon and its title buttons.
    QFont titleFont = font();
    titleFont.setBold(true);
    setMinimumWidth(std::max(sizeHint().width(), QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 140));
}

void TForm3::setRow(const orv::StructureRow& r) {
    Edit1->setText(r.DicomTag);
    Edit2->setText(r.Description);
    Edit3->setText(r.HL7);
    SpinEdit1->setValue(r.length);
    ComboBox1->setEditText(r.FieldType);
    ComboBox2->setEditText(r.DicomType);
    Edit1->setFocus();
}

orv::StructureRow TForm3::row() const {
    const QString hl7 = Edit3->text();
    return {Edit1->text(),
            Edit2->text(),
            SpinEdit1->value(),
            ComboBox1->currentText(),
            ComboBox2->currentText(),
            hl7.isEmpty() ? QStringLiteral("---") : hl7};
}

void TForm3::Button1Click() {
    const QString problem = orv::structureRowProblem(row(), others_);
    if (!problem.isEmpty()) {
        MessageBox::show(problem, QStringLiteral("Warning"), orv::MsgButtons::Ok, orv::MsgIcon::Warning,
                         this);
        return;
    }
    accept();
}

TForm5::TForm5(orv::Database& db, QWidget* parent) : QDialog(parent), db_(db) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Table Structure"));
    setModal(true);
    resize(760, 520);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    auto button = [this, bar](const char* name, const QString& caption) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bar->addWidget(b);
        return b;
    };
    ToolButton3 = button("ToolButton3", QStringLiteral("Add Records"));
    ToolButton7 = button("ToolButton7", QStringLiteral("Edit Record"));
    ToolButton2 = button("ToolButton2", QStringLiteral("    Delete Record    "));
    ToolButton5 = button("ToolButton5", QStringLiteral("Move Record Up  "));
    ToolButton8 = button("ToolButton8", QStringLiteral("Move Record Down"));
    ToolButton4 = button("ToolButton4", QStringLiteral("Save"));
    layout->addWidget(bar);
    Label1 = new QLabel(QStringLiteral("Be careful when edit this Structure Table !!!"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    layout->addWidget(Label1);
    DBGrid1 = new QTableWidget(0, 6, this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setHorizontalHeaderLabels({QStringLiteral("DicomTag"), QStringLiteral("Description"),
                                        QStringLiteral("length"), QStringLiteral("FieldType"),
                                        QStringLiteral("DicomType"), QStringLiteral("HL7")});
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(DBGrid1);
    Form3 = new TForm3(this);
    connect(ToolButton3, &QToolButton::clicked, this, &TForm5::ToolButton3Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TForm5::ToolButton7Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TForm5::ToolButton2Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TForm5::ToolButton5Click);
    connect(ToolButton8, &QToolButton::clicked, this, &TForm5::ToolButton8Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TForm5::ToolButton4Click);
}

void TForm5::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    orv::guarded([this] { reload(); });
}

void TForm5::reload() {
    const int keep = currentRow();
    rowids_.clear();
    rows_.clear();
    for (const orv::StoredStructureRow& stored : orv::readStructureRows(db_)) {
        rowids_.append(stored.rowid);
        rows_.append(stored.row);
    }
    DBGrid1->setRowCount(int(rows_.size()));
    for (int r = 0; r < rows_.size(); ++r) {
        const orv::StructureRow& row = rows_[r];
        const QString cells[] = {row.DicomTag,  row.Description, QString::number(row.length),
                                 row.FieldType, row.DicomType,   row.HL7};
        for (int c = 0; c < 6; ++c)
            DBGrid1->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    setCurrentRow(rows_.isEmpty() ? -1 : std::clamp(keep, 0, int(rows_.size()) - 1));
}

int TForm5::currentRow() const {
    return DBGrid1->currentRow();
}

void TForm5::setCurrentRow(int row) {
    if (row < 0) {
        DBGrid1->setCurrentItem(nullptr);
        return;
    }
    DBGrid1->selectRow(row);
    DBGrid1->setCurrentCell(row, 0);
}

QList<orv::StructureRow> TForm5::othersThan(int row) const {
    QList<orv::StructureRow> others = rows_;
    if (row >= 0 && row < others.size()) others.removeAt(row);
    return others;
}

void TForm5::ToolButton3Click() {
    orv::guarded([this] {
        Form3->setRow(
            {QString(), QString(), 16, QStringLiteral("SQL_C_CHAR"), QStringLiteral("DT_STR"), QString()});
        Form3->setOthers(rows_);
        if (Form3->exec() != QDialog::Accepted) return;
        orv::insertStructureRow(db_, Form3->row());
        reload();
        setCurrentRow(int(rows_.size()) - 1);
    });
}

void TForm5::ToolButton7Click() {
    orv::guarded([this] {
        const int row = currentRow();
        const bool none = row < 0 || row >= rows_.size();
        orv::StructureRow current = none ? orv::StructureRow{} : rows_[row];
        if (none) current.HL7.clear();
        Form3->setRow(current);
        Form3->setOthers(othersThan(none ? -1 : row));
        if (Form3->exec() != QDialog::Accepted) return;
        // With no row to edit, Save adds the row as Add Records does.
        if (none)
            orv::insertStructureRow(db_, Form3->row());
        else
            orv::updateStructureRow(db_, rowids_[row], Form3->row());
        reload();
    });
}

void TForm5::ToolButton2Click() {
    orv::guarded([this] {
        const int row = currentRow();
        if (row < 0 || row >= rows_.size()) return;
        if (!MessageBox::askYesNo(QStringLiteral("Delete this record?"), QStringLiteral("warning"),
                                  orv::MsgIcon::Warning, this))
            return;
        orv::deleteStructureRow(db_, rowids_[row]);
        reload();
    });
}

void TForm5::move(int offset) {
    orv::guarded([this, offset] {
        const int row = currentRow();
        const int other = row + offset;
        if (row < 0 || other < 0 || other >= rows_.size()) return;
        orv::swapStructureRows(db_, rowids_[row], rowids_[other]);
        reload();
        setCurrentRow(other); // the moved values stay selected
    });
}

void TForm5::ToolButton5Click() {
    move(-1);
}

void TForm5::ToolButton8Click() {
    move(+1);
}

void TForm5::ToolButton4Click() {
    accept();
}
