#pragma once
// The worklist database's own tables, named once: what the worklist SCP keeps beside the field
// columns, the statements that make them, and the indexes of DICOMWorkList. The SCP's rebuild, its
// matching, the main program's database layer and the order applier all take the names from here.
// The names of the tables of performed steps (dicom/performedstep.h) and of order identities
// (hl7/orderidentity.h) are kept beside the code that reads them; every table is made and upgraded
// by dicom/schemaversion.h.
// (plain ASCII; use QLatin1String(name) where a QString is wanted)
#include "dicom/definition.h"

#include <QString>
#include <QStringList>

namespace orv::tables {

inline constexpr char kWorkList[] = "DICOMWorkList";
inline constexpr char kStructure[] = "Structure";
// The row key of DICOMWorkList: always its first column.
inline constexpr char kWlid[] = "WLID";

// The SCP's four columns after the field columns: fetch statistics of each row. FirstFetch and
// LastFetch hold the local time as the number yyyymmddhhmmss, 0 when the row was never fetched.
inline constexpr char kFetchCount[] = "FetchCount";
inline constexpr char kFirstFetch[] = "FirstFetch";
inline constexpr char kLastFetch[] = "LastFetch";
inline constexpr char kLastFetchAE[] = "LastFetchAE";

// The column of DICOMWorkList that every writer moves on by one with each change of an entry: its
// fields (the order loop, the record editor, the REST API) or the state of its examination (a
// performed step, an HL7 order status). The fetch statistics of the SCP leave it as it is. A writer
// that read an entry changes it only while its version is still the one it read. Longer than the
// ten characters of a field's column, so no field can take its name.
inline constexpr char kEntryVersion[] = "EntryVersion";

// One row per C-FIND: QueryTime (text yyyymmddhhmmss), CallingAE, Keys (a short summary of the
// query keys), Matches (number of answers).
inline constexpr char kSubmissions[] = "SUBMISSIONS";
// Reserved: OldUID, NewUID, ModTime.
inline constexpr char kUidMods[] = "UIDMODS";

// The order files applied (FileId, Applied "yyyymmddhhmmss"), so an order found again after a
// crash is never applied twice.
inline constexpr char kAppliedOrderFiles[] = "AppliedOrderFile";

// An index of DICOMWorkList on the columns of one or two attributes; left out when the table
// structure has no column for the first.
struct IndexDefinition {
    const char* name;
    quint16 group, element;
    const char* collation = "";                 // of the first column, e.g. " COLLATE NOCASE"
    quint16 secondGroup = 0, secondElement = 0; // optional second column
};

// DROP and CREATE of SUBMISSIONS and UIDMODS, as the rebuild makes them.
QStringList scpTableStatements();

// The indexes the rebuild makes with DICOMWorkList (CREATE INDEX), over the structure's columns.
QStringList rebuildIndexStatements(const QList<StructureRow>& columns);
// The indexes the SCP adds at its start when missing (CREATE INDEX IF NOT EXISTS): those its
// matching of modalities' queries needs.
QStringList servingIndexStatements(const QList<StructureRow>& columns);

} // namespace orv::tables
