/*
 * Files each message by renaming it into a day folder, and later deletes whole day folders by name
 * alone, so both functions must keep the same yyyyMMdd form.
 */
#include "intake/messagearchive.h"

#include "common/paths.h"
#include "intake/jobfiles.h"
#include "worklistdb/maintenance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace orv {

QString messageArchiveFolder() {
    return programPath(QStringLiteral("HL7archive\\"));
}

QString archiveMessage(const QString& messageFile, const QString& archiveFolder, const QDate& today) {
    const QString name = QFileInfo(messageFile).fileName();
    static const QRegularExpression dayName(QStringLiteral("^(\\d{8})_"));
    const QRegularExpressionMatch m = dayName.match(name);
    // Eight digits that are no real date, such as 20251340_, give an invalid QDate, and the file
    // then goes under `today`.
    const QDate named = m.hasMatch() ? QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd")) : QDate();
    const QString day = (named.isValid() ? named : today).toString(QStringLiteral("yyyyMMdd"));
    // Joined as plain text, so `archiveFolder` must end with a separator.
    const QString folder = archiveFolder + day + QLatin1Char('/');
    if (QDir().mkpath(folder)) {
        const QString target = freeDestination(folder, name);
        if (QFile::rename(messageFile, target)) return target;
    }
    QFile::remove(messageFile);
    return {};
}

int removeOldMessageArchives(const QString& archiveFolder, const QDate& today, int removeDays) {
    const QString cutoff = retentionCutoff(today, removeDays);
    static const QRegularExpression dayName(QStringLiteral("^\\d{8}$"));
    int removed = 0;
    for (const QString& day :
         QDir(archiveFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        // Fixed-width digits sort as text in date order: with cut-off 20250110, 20250109 goes and
        // 20250110 stays.
        if (!dayName.match(day).hasMatch() || day >= cutoff) continue;
        // A folder not removed completely is not counted, and the next call tries it again.
        if (QDir(archiveFolder + day).removeRecursively()) ++removed;
    }
    return removed;
}

} // namespace orv
