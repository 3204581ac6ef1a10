/*
 * A path is built by walking a relative path from a base folder and matching each component
 * against the disk. programPath takes its base from one stored folder that is shared by the whole
 * program. The first request fills that folder from the application's directory unless
 * setProgramFolder has filled it earlier.
 */
#include "common/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orv {
namespace {
QString& folderStore() {
    static QString folder;
    return folder;
}

QString withSlash(QString p) {
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}
} // namespace

QString programFolder() {
    QString& f = folderStore();
    // QCoreApplication must exist by the first call, since applicationDirPath depends on it.
    if (f.isEmpty()) f = withSlash(QCoreApplication::applicationDirPath());
    return f;
}

void setProgramFolder(const QString& folder) {
    folderStore() = withSlash(QDir::cleanPath(folder));
}

QString resolvePath(const QString& base, const QString& relative) {
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool trailing = rel.endsWith(QLatin1Char('/'));
    QString current = base;
    if (current.endsWith(QLatin1Char('/')) && current.size() > 1) current.chop(1);
    // Once a component is not a directory, this turns false for good and the remaining parts are
    // appended as given, without further lookups.
    bool exists = QFileInfo(current).isDir();
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QString chosen = part;
        if (exists && part != QLatin1String(".") && part != QLatin1String("..")) {
            const QString exact = current + QLatin1Char('/') + part;
            // An exact match wins, so the folder is listed only when the given spelling is absent.
            if (!QFileInfo::exists(exact)) {
                const QStringList entries = QDir(current).entryList(QDir::AllEntries | QDir::Hidden |
                                                                    QDir::System | QDir::NoDotAndDotDot);
                for (const QString& e : entries)
                    if (e.compare(part, Qt::CaseInsensitive) == 0) {
                        chosen = e;
                        break;
                    }
            }
        }
        current += QLatin1Char('/') + chosen;
        exists = exists && QFileInfo(current).isDir();
    }
    // The split drops empty parts, so the closing separator has to be put back here.
    if (trailing) current += QLatin1Char('/');
    return current;
}

QString programPath(const QString& relative) {
    return resolvePath(programFolder(), relative);
}

} // namespace orv
