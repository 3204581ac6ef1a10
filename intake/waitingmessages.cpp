/*
 * Counts the HL7 files left in a folder while the worklist is stopped, with a flag kept between
 * checks limiting the log to one attempt per waiting spell.
 */
#include "intake/waitingmessages.h"

#include "intake/jobfiles.h"

namespace orv {

WaitingMessages::WaitingMessages(QString hl7Folder, const QString& activityLog)
    : hl7Folder_(std::move(hl7Folder)), log_(activityLog) {}

int WaitingMessages::check(bool worklistRunning) {
    // The pattern is appended directly, so the folder must end with its separator.
    const int waiting =
        worklistRunning ? 0 : int(MatchingFileNames(hl7Folder_ + QStringLiteral("*.hl7")).size());
    if (waiting == 0) {
        // Counts of 3, 5, 0, 2 log at 3 and 2.
        logged_ = false;
        return 0;
    }
    if (!logged_) {
        // Set before writing, so a failed write is not retried at the next check.
        logged_ = true;
        try {
            log_.SetInLog(QStringLiteral("HL7 messages wait while the worklist is stopped : %1 - start the "
                                         "worklist for orders to flow")
                              .arg(waiting));
        } catch (const std::exception&) {
            // The status bar says it all the same; an error box every few seconds would not help.
        }
    }
    return waiting;
}

QString WaitingMessages::statusText(int count) {
    return QStringLiteral("%1 HL7 message(s) wait: start the worklist.").arg(count);
}

} // namespace orv
