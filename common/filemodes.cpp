/*
 * Narrows file access through the process umask, a folder's mode and a copied file's permissions.
 */
#include "common/filemodes.h"

#include <QFile>
#include <sys/stat.h>

namespace orv {

void restrictNewFileModes() {
    // The mask can only be read by setting one, so it is 0 for a moment; no other thread may
    // create files meanwhile.
    const mode_t given = ::umask(0);
    ::umask(given | S_IWGRP | S_IRWXO);
}

bool closeToOthers(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st{};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    if ((st.st_mode & S_IRWXO) == 0) return true;
    // 07770 also keeps the setuid, setgid and sticky bits.
    return ::chmod(path.constData(), st.st_mode & 07770) == 0;
}

void restrictCopiedFile(const QString& path) {
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

} // namespace orv
