#pragma once
// How the grid shows a stored value: DICOM dates, times and person names as people read them,
// and the worklist SCP's fetch columns as a count and local times. Display only: the stored
// value is what the filter, Save Grid, the record editor and the SCP see.
#include <QLocale>
#include <QString>

namespace orv {

enum class GridValueKind {
    Text,       // as stored
    Date,       // DICOM DA "yyyymmdd"
    Time,       // DICOM TM "hhmm", "hhmmss", "hhmmss.ffffff"
    PersonName, // DICOM PN "Family^Given^Middle^Prefix^Suffix"
    FetchCount, // how often a modality fetched the row; 0 (never) shows empty
    FetchTime,  // local time as the number yyyymmddhhmmss; 0 (never) shows empty
};

// The text the grid shows for a stored value. Values that do not have the kind's form are shown
// as stored, so nothing the operator entered is hidden.
QString gridDisplayText(GridValueKind kind, const QString& stored, const QLocale& locale = QLocale());

// "19951224" as the locale's short date.
QString displayDate(const QString& stored, const QLocale& locale);
// "093000" as "09:30".
QString displayTime(const QString& stored);
// "NOVAK^PETR^J^MUDr.^Jr." as "NOVAK, PETR J MUDr. Jr.": the family name, a comma, then the other
// components in their order; empty components are left out. Alternative representations
// (after "=") follow as their own names, separated by " = ".
QString displayPersonName(const QString& stored);
// 20261215045834 as the locale's short date and the time "04:58:34".
QString displayFetchTime(const QString& stored, const QLocale& locale);

} // namespace orv
