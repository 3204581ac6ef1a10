/*
 * The log goes first because rmdir removes only an empty folder; if the log or another file
 * remains, that shows as a folder that stays, while a folder already missing counts as success.
 */
#include "common/printerfiles.h"

#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace orv {

void removePrinterFiles(bool raise) {
    const QString file = programPath(QStringLiteral("printer_files\\accesstest.log"));
    const QString folder = programPath(QStringLiteral("printer_files"));
    if (QFile::exists(file)) QFile::remove(file);
    if (QDir(folder).exists() && !QDir().rmdir(folder) && raise)
        throw std::runtime_error(
            QStringLiteral("I/O error: cannot remove the folder %1").arg(folder).toStdString());
}

} // namespace orv
