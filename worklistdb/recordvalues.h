#pragma once
// What the record editor lets into a worklist field: each value checked against its field's DICOM
// value representation before it is saved, and the forms people type (a date as the locale writes
// it, a time with a colon, a name as the grid shows it) turned into the stored form. A wrong date
// is no small matter here: the start-up clean-up reads the start date as a number, and a date it
// misreads removes the entry.
#include "dicom/definition.h"

#include <QLocale>
#include <QString>

namespace orv {

// The value representation of a worklist field ("DA", "TM", "PN", "LO", "SH", "CS", "AE", "UI",
// "LT", "AS", "DS", "IS"): by its tag as the DICOM standard defines it (PS3.6), else by its
// DicomType (DT_DATE a date, DT_TIME a time, DT_UI a UID), else "LO".
QString valueRepresentation(const RecordField& field);

// The form to type a value of this field in, as the editor shows it ("YYYYMMDD", "HHMM or HHMMSS",
// "Family^Given", "CT, MR, US…"); empty when there is nothing to say.
QString valueHint(const RecordField& field);

struct CheckedValue {
    QString value;   // as it is to be stored (converted from the form typed when it was one)
    QString problem; // why it cannot be stored, naming the field; empty when it can
};

// Checks one value typed for `field`; `locale` is how the operator writes dates. An empty value is
// always accepted (the field stays empty).
// - DA: YYYYMMDD, or a date as the locale writes it with a four-digit year, or YYYY-MM-DD, or
//   DD.MM.YYYY; a date that does not exist is refused.
// - TM: HH, HHMM, HHMMSS with an optional fraction, or H:MM[:SS].
// - PN: up to five components ("^") in up to three groups ("="), 64 characters a group; a name
//   typed as the grid shows it, "Family, Given", becomes "Family^Given".
// - CS: capitals, digits, blanks and "_" (small letters are made capitals), 16 characters;
//   Patient's Sex only F, M or O (DICOM's terms; no value for unknown).
// - AE 16, SH 16, LO 64, UI 64 (digits and dots), LT 10240, AS "nnnD" (D, W, M or Y), DS and IS
//   numbers; no backslash (it would split the value in two) and no control characters.
// - and never longer than the field's length in dicom.sql, so nothing is cut when it is stored.
CheckedValue checkRecordValue(const RecordField& field, const QString& typed, const QLocale& locale = QLocale());

} // namespace orv
