#pragma once
// Every key of the two settings files, named once: the file that holds it, its name as written and
// its default on read. Every reader and writer of Portico/config.ini and Portico/dicom.ini goes
// through these (readSetting, writeSetting), so no key text or default is typed twice.
//
// config.ini has one section, written "main"; names match without regard to case, so a file whose
// section reads "[Main]" (as earlier versions wrote it) is the same section. dicom.ini keeps the
// worklist SCP's keys in section "sscscp".
#include <QString>
#include <QStringList>

namespace orv {

class IniFile;

enum class SettingsFile {
    Config, // Portico/config.ini, the main program's and the HL7 listener's
    Dicom,  // Portico/dicom.ini, the worklist SCP's
};

// The section of a file's keys.
QString sectionOf(SettingsFile file);
// "config.ini" or "dicom.ini".
QString fileNameOf(SettingsFile file);

// A key of one file, as the file names it.
struct SettingKey {
    SettingsFile file;
    const char* name;
    // The key is a family of numbered keys: name + "0", name + "1", … (read until one is missing).
    bool numbered = false;
    // Written "name = value", as the SCP's own tools write it; others "name=value".
    bool spaced = false;
};

struct IntSetting {
    SettingKey key;
    int def;
};
struct BoolSetting {
    SettingKey key;
    bool def;
};
struct TextSetting {
    SettingKey key;
    const char* def;
};

namespace setting {
using enum SettingsFile;

// ---- config.ini: the main window
inline constexpr IntSetting kTop{{Config, "top"}, 0};
inline constexpr IntSetting kLeft{{Config, "left"}, 0};
inline constexpr IntSetting kWidth{{Config, "width"}, 1024};
inline constexpr IntSetting kHeight{{Config, "height"}, 600};
inline constexpr BoolSetting kMinimize{{Config, "minimize"}, false};
// Maximized when the program ended: top to height are then the place it returns to from maximized.
inline constexpr BoolSetting kMaximized{{Config, "maximized"}, false};
// The worklist SCP runs (the state the window was left in).
inline constexpr BoolSetting kAutostart{{Config, "autostart"}, false};
// Days the old-row removal keeps rows.
inline constexpr IntSetting kRemoveDays{{Config, "RemoveDays"}, 1};
// The day ("yyyymmdd") the old-row removal last named the entries it keeps for want of a start date.
inline constexpr TextSetting kUndatedEntriesLogged{{Config, "UndatedEntriesLogged"}, ""};
inline constexpr BoolSetting kShutdownWindows{{Config, "ShutdownWindows"}, false};
inline constexpr IntSetting kShutdownWindowsHour{{Config, "ShutdownWindowsHour"}, 0};
inline constexpr IntSetting kShutdownWindowsMin{{Config, "ShutdownWindowsMin"}, 0};
inline constexpr BoolSetting kCloseTarnell{{Config, "CloseTarnell"}, false};
inline constexpr IntSetting kCloseTarnellHour{{Config, "CloseTarnellHour"}, 0};
inline constexpr IntSetting kCloseTarnellMin{{Config, "CloseTarnellMin"}, 0};
// The order files' folder, with its separator. Empty: the start-up takes the program folder's job/
// (resolveJobFolder).
inline constexpr TextSetting kJobFolder{{Config, "JobFolder"}, ""};
// Order files and message files larger than this many KiB go to the fail folder unread.
inline constexpr IntSetting kMaxIntakeFileKB{{Config, "MaxIntakeFileKB"}, 4096};

// ---- config.ini: the HL7 listener
inline constexpr IntSetting kHl7Port{{Config, "HL7Port"}, 8901};
inline constexpr BoolSetting kHl7Active{{Config, "HL7Active"}, false};
inline constexpr IntSetting kHl7FrameSeconds{{Config, "HL7FrameSeconds"}, 120};
inline constexpr IntSetting kHl7MaxConnections{{Config, "HL7MaxConnections"}, 64};
inline constexpr IntSetting kHl7MaxHeldMB{{Config, "HL7MaxHeldMB"}, 64};
inline constexpr BoolSetting kHl7TrainingEntries{{Config, "HL7TrainingEntries"}, false};
inline constexpr TextSetting kHl7BindAddress{{Config, "HL7BindAddress"}, ""};
inline constexpr TextSetting kHl7AllowedHosts{{Config, "HL7AllowedHosts"}, ""};
inline constexpr IntSetting kHl7TlsPort{{Config, "HL7TLSPort"}, 0};
inline constexpr TextSetting kHl7TlsCertificate{{Config, "HL7TLSCertificate"}, ""};
inline constexpr TextSetting kHl7TlsPrivateKey{{Config, "HL7TLSPrivateKey"}, ""};
inline constexpr TextSetting kHl7TlsCaCertificates{{Config, "HL7TLSCACertificates"}, ""};
inline constexpr BoolSetting kHl7TlsRequireClientCertificate{{Config, "HL7TLSRequireClientCertificate"},
                                                             false};
// Which repetition of PID-3 gives the Patient ID: its assigning authority (CX-4, namespace or
// universal ID; empty: any) and its identifier types (CX-5, comma-separated in the order they are
// preferred; empty: any), then the first repetition without type.
inline constexpr TextSetting kHl7PatientIdAuthority{{Config, "HL7PatientIDAuthority"}, ""};
inline constexpr TextSetting kHl7PatientIdType{{Config, "HL7PatientIDType"}, "MR"};
// Where application acknowledgements (ORR^O02, ORI^O24) go when a message's MSH-16 asks for one;
// no host or port 0: none is sent.
inline constexpr TextSetting kHl7AppAckHost{{Config, "HL7AppAckHost"}, ""};
inline constexpr IntSetting kHl7AppAckPort{{Config, "HL7AppAckPort"}, 0};

// ---- config.ini: the REST API (orvrest)
inline constexpr BoolSetting kRestActive{{Config, "RestActive"}, false};
inline constexpr IntSetting kRestPort{{Config, "RestPort"}, 8902};
// The bearer token clients must send; made at the first start when empty.
inline constexpr TextSetting kRestToken{{Config, "RestToken"}, ""};
inline constexpr TextSetting kRestBindAddress{{Config, "RestBindAddress"}, ""};
inline constexpr TextSetting kRestAllowedHosts{{Config, "RestAllowedHosts"}, ""};
// Seconds a connection may stay silent before a request, and a request may take from its first
// byte to its last.
inline constexpr IntSetting kRestRequestSeconds{{Config, "RestRequestSeconds"}, 30};
inline constexpr IntSetting kRestMaxConnections{{Config, "RestMaxConnections"}, 64};
// What the requests being received may hold together, in MB.
inline constexpr IntSetting kRestMaxHeldMB{{Config, "RestMaxHeldMB"}, 16};
// HTTPS on RestPort when a certificate or a key is named: as HL7TLS…, without a port of its own.
inline constexpr TextSetting kRestTlsCertificate{{Config, "RestTLSCertificate"}, ""};
inline constexpr TextSetting kRestTlsPrivateKey{{Config, "RestTLSPrivateKey"}, ""};
inline constexpr TextSetting kRestTlsCaCertificates{{Config, "RestTLSCACertificates"}, ""};
inline constexpr BoolSetting kRestTlsRequireClientCertificate{{Config, "RestTLSRequireClientCertificate"},
                                                              false};

// ---- dicom.ini: the worklist SCP
inline constexpr TextSetting kAeTitle{{Dicom, "MyACRNema"}, ""};
// Written beside MyACRNema for the SCP's own tools; read by none of ours.
inline constexpr TextSetting kPacsName{{Dicom, "PACSName"}, ""};
// The SCP's port; the delivered file says 11112.
inline constexpr IntSetting kTcpPort{{Dicom, "TCPPort"}, 1024};
// The service folder, written at each start for the SCP's own tools.
inline constexpr TextSetting kMagDevice0{{Dicom, "MAGDevice0", false, true}, ""};
inline constexpr BoolSetting kUseScheduledAet{{Dicom, "UseScheduledAET"}, true};
// "set gggg,eeee to "value"" rules; %U is the calling AE title.
inline constexpr TextSetting kQueryConverter{{Dicom, "WorkListQueryConverter", true, true}, ""};
inline constexpr BoolSetting kReturnsIsoIr100{{Dicom, "WorkListReturnsISO_IR_100"}, true};
inline constexpr BoolSetting kHideFinishedSteps{{Dicom, "HideFinishedSteps"}, true};
inline constexpr BoolSetting kOfferStepsWithoutStation{{Dicom, "OfferStepsWithoutStation"}, true};
inline constexpr IntSetting kMaxAssociations{{Dicom, "MaxAssociations"}, 40};
// Associations of one calling AE title at once; 0 (missing): a quarter of MaxAssociations, at
// least 2.
inline constexpr IntSetting kMaxAssociationsPerPeer{{Dicom, "MaxAssociationsPerPeer"}, 0};
inline constexpr IntSetting kRequestTimeout{{Dicom, "RequestTimeout"}, 10};
inline constexpr IntSetting kIdleTimeout{{Dicom, "IdleTimeout"}, 60};
// Milliseconds a statement of the SCP waits for the main program's write lock before the query
// fails "database is locked".
inline constexpr IntSetting kDatabaseBusyTimeout{{Dicom, "DatabaseBusyTimeout"}, 5000};
inline constexpr TextSetting kBindAddress{{Dicom, "BindAddress"}, ""};
inline constexpr TextSetting kAllowedPeers{{Dicom, "AllowedPeers"}, ""};
inline constexpr TextSetting kMppsPeers{{Dicom, "MppsPeers"}, ""};
inline constexpr IntSetting kTlsPort{{Dicom, "TLSPort"}, 0};
inline constexpr TextSetting kTlsCertificate{{Dicom, "TLSCertificate"}, ""};
inline constexpr TextSetting kTlsPrivateKey{{Dicom, "TLSPrivateKey"}, ""};
inline constexpr TextSetting kTlsCaCertificates{{Dicom, "TLSCACertificates"}, ""};
inline constexpr BoolSetting kTlsRequireClientCertificate{{Dicom, "TLSRequireClientCertificate"}, false};

// Every key above, for the checks of settings files.
// clang-format off
inline constexpr SettingKey kAll[] = {
    kTop.key, kLeft.key, kWidth.key, kHeight.key, kMinimize.key, kMaximized.key, kAutostart.key, kRemoveDays.key,
    kUndatedEntriesLogged.key, kShutdownWindows.key, kShutdownWindowsHour.key, kShutdownWindowsMin.key,
    kCloseTarnell.key, kCloseTarnellHour.key, kCloseTarnellMin.key, kJobFolder.key, kMaxIntakeFileKB.key, kHl7Port.key,
    kHl7Active.key, kHl7FrameSeconds.key, kHl7MaxConnections.key, kHl7MaxHeldMB.key, kHl7TrainingEntries.key,
    kHl7BindAddress.key, kHl7AllowedHosts.key, kHl7TlsPort.key, kHl7TlsCertificate.key, kHl7TlsPrivateKey.key,
    kHl7TlsCaCertificates.key, kHl7TlsRequireClientCertificate.key, kHl7PatientIdAuthority.key,
    kHl7PatientIdType.key, kHl7AppAckHost.key, kHl7AppAckPort.key, kRestActive.key, kRestPort.key,
    kRestToken.key, kRestBindAddress.key, kRestAllowedHosts.key, kRestRequestSeconds.key,
    kRestMaxConnections.key, kRestMaxHeldMB.key, kRestTlsCertificate.key, kRestTlsPrivateKey.key,
    kRestTlsCaCertificates.key, kRestTlsRequireClientCertificate.key, kAeTitle.key, kPacsName.key, kTcpPort.key,
    kMagDevice0.key, kUseScheduledAet.key, kQueryConverter.key, kReturnsIsoIr100.key, kHideFinishedSteps.key,
    kOfferStepsWithoutStation.key, kMaxAssociations.key, kMaxAssociationsPerPeer.key, kRequestTimeout.key, kIdleTimeout.key, kDatabaseBusyTimeout.key,
    kBindAddress.key, kAllowedPeers.key, kMppsPeers.key, kTlsPort.key, kTlsCertificate.key,
    kTlsPrivateKey.key, kTlsCaCertificates.key, kTlsRequireClientCertificate.key};
// clang-format on
} // namespace setting

// The key's name; of a numbered family the n-th ("WorkListQueryConverter0").
QString nameOf(const SettingKey& key, int n = -1);
// Whether `name` (as found in a file, any case) is a key of `file`.
bool isKnownSetting(SettingsFile file, const QString& name);

// Reads with the table's default (IniFile's rules: a missing key, or an integer that is none,
// gives the default).
int readSetting(const IniFile& ini, const IntSetting& s);
bool readSetting(const IniFile& ini, const BoolSetting& s);
QString readSetting(const IniFile& ini, const TextSetting& s);
// A limit: the default when the key is missing or not a positive number, at most `most`.
int readPositiveSetting(const IniFile& ini, const IntSetting& s, int most);
// A number's text as stored (as a dialog shows it for editing); the default when missing.
QString readSettingText(const IniFile& ini, const IntSetting& s);
// A key's text as stored, empty when missing: what a dialog shows for editing. `n`: the member of a
// numbered family.
QString readStoredText(const IniFile& ini, const SettingKey& key, int n = -1);
bool settingExists(const IniFile& ini, const SettingKey& key, int n = -1);

void writeSetting(IniFile& ini, const IntSetting& s, int value);
void writeSetting(IniFile& ini, const BoolSetting& s, bool value);
// Text as given, also for a number a dialog stores as typed.
void writeSettingText(IniFile& ini, const SettingKey& key, const QString& value, int n = -1);
void deleteSetting(IniFile& ini, const SettingKey& key, int n = -1);

} // namespace orv
