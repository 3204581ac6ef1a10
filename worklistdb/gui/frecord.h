#pragma once
// The record editor: one worklist row typed by hand ("Add Worklist Record") or changed ("Edit
// Worklist Record"). The field list is read from dicom.sql each time the dialog opens. The field
// names are labels; the cursor starts in the first value, and Tab and Enter go from value to
// value. Save checks every value against its field's DICOM type first and says which field is
// wrong, so nothing is stored cut short or in a form the worklist SCP and the clean-up misread.
#include "dicom/definition.h"

#include <QDialog>

#include <functional>

class QPushButton;
class QTableWidget;

namespace orv {
class Database;
struct RecordSave;
} // namespace orv

class TFrecord : public QDialog {
    Q_OBJECT
public:
    TFrecord(orv::Database& db, QWidget* parent = nullptr);

    // Add mode, or edit mode for the row `wlid`; the caption follows the mode.
    void setAddMode();
    void setEditMode(const QString& wlid);
    bool editMode() const { return !wlid_.isNull(); }
    QString editedWlid() const { return wlid_; }
    // The WLID of the row the last Save wrote.
    QString savedWlid() const { return savedWlid_; }
    // Where the lines of each write go (the activity log); none: nowhere.
    void setLog(std::function<void(const QString&)> log) { log_ = std::move(log); }

    QTableWidget* lijst = nullptr;  // key: the field's description; value: its text
    QPushButton* Button2 = nullptr; // "Save"
    QPushButton* Button1 = nullptr; // "Cancel"

    // The field values as the operator sees them, for the tests and the save (without the Study
    // Instance UID, which edit mode shows in the first row).
    QStringList values() const;
    // Edit mode: the Study Instance UID as the first row shows it.
    QString studyUid() const;

public slots:
    // Rebuilds the field list from the definition file (and the edited row's values).
    void FormActivate();
    void Button2Click();
    void Button1Click();

protected:
    void showEvent(QShowEvent* e) override;

private:
    // Checks every value; shows the problems and puts the cursor on the first one. Converted
    // values (a date typed as the locale writes it) replace what was typed.
    bool checkValues();
    // What the Save of the editor's rows did; false when the dialog stays open.
    bool saved(const orv::RecordSave& save);
    void valueChanged(int row, int column);
    void editValue(int row);

    orv::Database& db_;
    QString wlid_; // null in add mode
    QString savedWlid_;
    QList<orv::RecordField> fields_;
    // The rows as shown: the fields, after the Study Instance UID in edit mode.
    QList<orv::RecordField> shown_;
    bool converting_ = false;
    int studyRow_ = -1;      // the row of the Study Instance UID in edit mode
    QString storedStudyUid_; // the edited row's, as stored
    qint64 version_ = 0;     // the edited row's version when it was read
    std::function<void(const QString&)> log_;
};
