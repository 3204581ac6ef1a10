#pragma once
// Names of what orvfind keeps in the worklist database besides the field columns.
// (plain ASCII; use QLatin1String(name) where a QString is wanted)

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

// One row per C-FIND: QueryTime (text yyyymmddhhmmss), CallingAE, Keys (a short summary of the
// query keys), Matches (number of answers).
inline constexpr char kSubmissions[] = "SUBMISSIONS";
// Reserved: OldUID, NewUID, ModTime.
inline constexpr char kUidMods[] = "UIDMODS";

} // namespace orv::tables
