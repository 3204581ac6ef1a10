#pragma once
// What the listener holds and how long, and whether training messages make entries: keys of
// section [main] of Portico/config.ini, read once at start. A missing key, or a value that is not a
// positive number, gives the default.
#include "common/settingskeys.h"
#include "hl7/patientidentity.h"

#include <QtGlobal>

namespace orv {

class IniFile;

struct ListenerLimits {
    // A connection that is silent this long before its first message or in the middle of one is
    // closed; a sender may keep an idle connection open between whole messages.
    int idleTimeoutMs = 60'000;
    // A frame larger than this (start and end blocks included) is refused, not kept in memory.
    qsizetype maxFrameBytes = 8 * 1024 * 1024;
    // "HL7FrameSeconds": a frame must be complete this long after its start block, however
    // steadily its bytes trickle in; else its connection is closed.
    int frameTimeoutMs = setting::kHl7FrameSeconds.def * 1000;
    // "HL7MaxConnections": connections served at once; a further one is closed at once.
    int maxConnections = setting::kHl7MaxConnections.def;
    // "HL7MaxHeldMB": unfinished frames held across all connections, in MiB; a frame that finds
    // no room is read to its end without being kept and answered AE (try again later).
    qsizetype maxHeldBytes = qsizetype(setting::kHl7MaxHeldMB.def) << 20;
};

struct ListenerSettings {
    ListenerLimits limits;
    // "HL7TrainingEntries": training and debugging messages (MSH-11 T or D) are stored like any
    // other and become live entries. Off: they are acknowledged and logged, never stored.
    bool trainingEntries = setting::kHl7TrainingEntries.def;
    // "HL7PatientIDAuthority", "HL7PatientIDType": which identifier of PID-3 is the Patient ID; a
    // message whose patient has none is refused, as the order loop would refuse it.
    PatientIdRule patientIds;
};

ListenerSettings readListenerSettings(const IniFile& config);

} // namespace orv
