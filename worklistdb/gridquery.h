#pragma once
// The main grid's query and column looks: what the window's RefreshQuery, GridNames and
// Save Grid work with, without widgets.
#include "worklistdb/griddisplay.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace orv {

class Database;

// A grid query file or grid layout file that cannot be read or written.
class GridFileError : public std::runtime_error {
public:
    explicit GridFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// How a grid column looks by its field name: the caption table, matched exactly (with case).
struct GridColumnLook {
    QString title;
    bool visible = true;
    int width = 140;
    GridValueKind kind = GridValueKind::Text; // how its values are shown
    bool operator==(const GridColumnLook&) const = default;
};
GridColumnLook gridNames(const QString& fieldName);

// The lines of the grid query file (program folder + "Portico\WorklistQuery.sql").
QString gridQueryPath();
QStringList readGridQueryFile(const QString& path);

// The operator's chosen order: a column of the grid query's result, ascending or descending.
struct GridSort {
    QString column; // empty: the grid's own order
    bool descending = false;
};

// The grid statement: the query lines, with the filter panel visible one WHERE line that looks for
// the filter text (the one parameter ?1) in AccessionN, PatientNam and PatientID as
// filterContains and filterNameContains do, and the order: by start date and time, after the
// sort column when one is chosen.
QString buildGridStatement(const QStringList& queryLines, bool filterVisible, const GridSort& sort = {});
// Why the grid could not show these query lines, or empty when it can: the grid statement built
// from them (with the filter as given) must be exactly one statement that the engine accepts and
// that only reads rows (the grid query runs on the connection the order loop writes through).
QString gridQueryProblem(Database& db, const QStringList& queryLines, bool filterVisible);
// Saves new query lines: the file as it was goes to "<path>.bak" (replacing an older backup)
// first, then the new text replaces the file in one step, so the file holds either text whole.
// Throws GridFileError.
void saveGridQueryFile(const QString& path, const QStringList& queryLines);

// Deletes every worklist row with this WLID; returns how many went.
int deleteWorklistRow(Database& db, const QString& wlid);

// One grid column as the window shows it, for the grid layout file.
struct GridColumnState {
    QString fieldName;
    QString title;
    int width = 140;
    bool visible = true;
};
// Program folder + "Portico\DBgrid.txt".
QString gridLayoutPath();
// Writes a header line "FieldName\tTitle\tWidth\tVisible" and one tab-separated line per column
// in display order (Visible "1" or "0"), UTF-8, replacing the file. Throws GridFileError.
void saveGridLayout(const QString& path, const QList<GridColumnState>& columns);
// The columns of a grid layout file in its order; lines that are no column (the header line, a
// line without a field name or with a width that is no number) are left out, and a width is kept
// between 20 and 2000 pixels. A missing file gives none; a file that cannot be read throws
// GridFileError.
QList<GridColumnState> readGridLayout(const QString& path);

} // namespace orv
