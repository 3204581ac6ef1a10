#pragma once
// The program settings file Portico/config.ini as the start-up sequence reads it (its keys:
// common/settingskeys.h), and the job folder rule of the start-up sequence.
#include "common/settingskeys.h"

#include <QString>

namespace orv {

class IniFile;

struct WindowGeometry {
    int top = setting::kTop.def;
    int left = setting::kLeft.def;
    int width = setting::kWidth.def;
    int height = setting::kHeight.def;
    // Maximized when the program ended: top to height are then the place it returns to from
    // maximized ("maximized" in config.ini).
    bool maximized = setting::kMaximized.def;
};

// The size limit of order files and message files ("MaxIntakeFileKB"). Orders and HL7 order
// messages are a few kilobytes; a file of megabytes is no order. Past the upper end of the range,
// reading and converting one file would hold up the window; a setting outside it gives the default.
inline constexpr qint64 kDefaultIntakeFileLimit = qint64(setting::kMaxIntakeFileKB.def) * 1024;
inline constexpr qint64 kMinIntakeFileLimit = 1024;
inline constexpr qint64 kMaxIntakeFileLimit = 64 * 1024 * 1024;

struct ProgramSettings {
    QString jobFolder; // with trailing separator; used as a prefix
    bool autostart = setting::kAutostart.def;
    bool shutdownWindows = setting::kShutdownWindows.def;
    bool closeTarnell = setting::kCloseTarnell.def;
    int removeDays = setting::kRemoveDays.def;
    QString shutdownTime; // "H:M" without leading zeros
    QString closeTime;
    WindowGeometry geometry;
    int hl7Port = setting::kHl7Port.def;
    bool hl7Active = setting::kHl7Active.def;
    bool minimize = setting::kMinimize.def;
    // "MaxIntakeFileKB" in bytes: larger order files and message files go to the fail folder unread.
    qint64 intakeFileLimit = kDefaultIntakeFileLimit;
};

QString configPath(); // program folder + Portico/config.ini
IniFile configFile();

WindowGeometry readGeometry(const IniFile& ini);
void writeGeometry(IniFile& ini, const WindowGeometry& g);

// The job folder: JobFolder with the default program folder + job/; a present empty value is
// replaced by the default and written back; the folder is created (one level) when missing, and
// a failure to create it throws an input/output error.
QString resolveJobFolder(IniFile& ini);

// Every read of the start-up sequence, the job folder included.
ProgramSettings readProgramSettings(IniFile& ini);

// The SCP's port "TCPPort" of Portico/dicom.ini: 1024 when missing or not a number. The SCP
// listens on it and the main program shows it.
int readScpPort(const IniFile& dicomIni);

} // namespace orv

namespace orv {

// A port as the operator types it into a settings field: an integer (the IniFile integer rules)
// in 1..65535, an integer outside that range, or no integer at all. A port outside the range is
// one no program can listen on.
enum class PortText { Valid, OutOfRange, NotANumber };
PortText classifyPort(const QString& text, int& port);
// "The port must be a number from 1 to 65535."
QString portRangeMessage();

} // namespace orv
