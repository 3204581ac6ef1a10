#pragma once
// Messages that wait while the worklist is stopped. The listener acknowledges and stores every
// message whether or not the worklist runs, so a site that never started it (a headless server
// without autostart) sees nothing arrive and no error anywhere: this says so, in the status bar
// and once in the activity log.
#include "intake/activitylog.h"

#include <QString>

namespace orv {

class WaitingMessages {
public:
    WaitingMessages(QString hl7Folder, const QString& activityLog);

    // The number of message files waiting in the HL7 folder while the worklist is stopped; 0 while
    // it runs (the loop takes them). The first look that finds messages waiting after the worklist
    // was stopped (or after none waited) writes one line to the activity log.
    int check(bool worklistRunning);

    // The status bar's text for `count` waiting messages.
    static QString statusText(int count);

private:
    QString hl7Folder_;
    ActivityLog log_;
    bool logged_ = false;
};

} // namespace orv
