#pragma once
// The ODBC configuration in the service folder. unixODBC reads odbcinst.ini (our driver entry)
// and odbc.ini (the system data sources) from the folder in ODBCSYSINI; keeping both in the
// service folder lets an ordinary user register the data source and keeps a test's data sources
// out of /etc.
#include <QString>

namespace orv {

// Brings the service folder's odbcinst.ini to the current installation: the driver entry's
// "Driver=" names the SQLite3 ODBC driver and "Setup=" our setup library in this folder (the
// program folder can move). Other entries and keys are kept; the file is written only when a
// value changes. Creates an empty odbc.ini when it is missing. False when a file could not be
// written.
bool prepareOdbcConfig(const QString& serviceFolder);

// Sets ODBCSYSINI to the service folder for this process and its children, unless the
// environment already names a folder. Returns the folder unixODBC will use.
QString useServiceOdbcConfig(const QString& serviceFolder);

} // namespace orv
