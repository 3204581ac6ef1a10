#pragma once
// What the operator sees and saves of the worklist SCP's settings file Portico/dicom.ini: the AE
// title, the port, and the two switches. Every other line of the file belongs to the SCP and is
// left as it is.
#include "dicom/aetitle.h"

#include <QString>

namespace orv {

class IniFile;

// Program folder + Portico/dicom.ini.
IniFile scpSettingsFile();

struct ScpDialogSettings {
    QString aeTitle;             // MyACRNema, default empty
    QString port;                // TCPPort as text, default empty
    bool isoIr100 = true;        // WorkListReturnsISO_IR_100
    bool useScheduledAet = true; // UseScheduledAET
};

ScpDialogSettings readScpDialogSettings(const IniFile& dicomIni);

// Writes MyACRNema and PACSName (the AE title), TCPPort, UseScheduledAET with the query converter
// that sets the Scheduled Station AE Title (0040,0001) to the calling AE title (deleted when off),
// and WorkListReturnsISO_IR_100; each value after one blank. Throws IniWriteError.
void writeScpDialogSettings(IniFile& dicomIni, const ScpDialogSettings& s);

} // namespace orv
