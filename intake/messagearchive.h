#pragma once
// The archive of applied HL7 message files: once every order of a message is applied, its file
// moves from HL7/converted/ into a folder of its receive day beside HL7/ ("HL7archive/yyyymmdd/"),
// so an administrator can see what a sender sent and when. Days older than the old-row removal
// keeps rows (`RemoveDays`) are removed with the rows.
#include <QDate>
#include <QString>

namespace orv {

// The program folder's archive, "HL7archive/" beside "HL7/", with a trailing "/".
QString messageArchiveFolder();

// Moves `messageFile` into the archive's folder of its day: the day its name begins with
// ("yyyymmdd_hhmmss_zzz.hl7", as the listener names messages), else `today`. A name taken there
// gets a free one. Returns the destination, or empty when the file could not be moved (it is then
// removed, as an applied message file has always been).
QString archiveMessage(const QString& messageFile, const QString& archiveFolder, const QDate& today);

// Removes the day folders ("yyyymmdd") of `archiveFolder` older than the old-row removal's
// cut-off for `removeDays` (retentionCutoff); other entries stay. Returns how many went.
int removeOldMessageArchives(const QString& archiveFolder, const QDate& today, int removeDays);

} // namespace orv
