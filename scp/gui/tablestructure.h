#pragma once
// The table structure editor "Table Structure" and its record dialog "Add Table Structure Record".
// Every change is stored in Structure at once; Save only closes the editor with the saved result,
// which tells the caller to regenerate dicom.sql.
#include "dicom/definition.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QToolButton;

namespace orv {
class Database;
}

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QLineEdit* Edit1 = nullptr;     // "Dicom Tag : "
    QLineEdit* Edit2 = nullptr;     // "Description : "
    QSpinBox* SpinEdit1 = nullptr;  // "Length : ", 0 to 256
    QComboBox* ComboBox1 = nullptr; // "FieldType : "
    QComboBox* ComboBox2 = nullptr; // "DicomType : "
    QLineEdit* Edit3 = nullptr;     // "HL7 : "
    QPushButton* Button1 = nullptr; // "Save"

    void setRow(const orv::StructureRow& row);
    // The row as typed; an empty HL7 field gives "---".
    orv::StructureRow row() const;
    // Other rows of the table structure, against which the typed row is checked on Save.
    void setOthers(const QList<orv::StructureRow>& others) { others_ = others; }

public slots:
    // Refuses a row that would spoil dicom.sql, with a message naming the field; else closes
    // with the saved result.
    void Button1Click();

private:
    QList<orv::StructureRow> others_;
};

class TForm5 : public QDialog {
    Q_OBJECT
public:
    TForm5(orv::Database& db, QWidget* parent = nullptr);

    QToolButton* ToolButton3 = nullptr; // "Add Records"
    QToolButton* ToolButton7 = nullptr; // "Edit Record"
    QToolButton* ToolButton2 = nullptr; // "    Delete Record    "
    QToolButton* ToolButton5 = nullptr; // "Move Record Up  "
    QToolButton* ToolButton8 = nullptr; // "Move Record Down"
    QToolButton* ToolButton4 = nullptr; // "Save"
    QLabel* Label1 = nullptr;
    QTableWidget* DBGrid1 = nullptr;
    TForm3* Form3 = nullptr;

    int currentRow() const;
    void setCurrentRow(int row);
    // Reads Structure afresh into the grid.
    void reload();

public slots:
    void ToolButton3Click();
    void ToolButton7Click();
    void ToolButton2Click();
    void ToolButton5Click();
    void ToolButton8Click();
    void ToolButton4Click();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void move(int offset);
    QList<orv::StructureRow> othersThan(int row) const;

    orv::Database& db_;
    QList<qint64> rowids_;
    QList<orv::StructureRow> rows_;
};
