#include "dsntool/dsnconfig.h"

#include "common/inifile.h"
#include "dsntool/odbcnames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orv {
namespace {

// unixODBC opens both files by these exact names, so no case-insensitive lookup here.
QString configFile(const QString& serviceFolder, const char* name) {
    return QDir(serviceFolder).filePath(QString::fromLatin1(name));
}

void setIfChanged(IniFile& ini, const QString& section, const QString& key, const QString& value) {
    if (!ini.valueExists(section, key) || ini.readString(section, key, QString()) != value)
        ini.writeString(section, key, value);
}

} // namespace

bool prepareOdbcConfig(const QString& serviceFolder) {
    const QString driverName = QString::fromUtf8(kOdbcDriverName);
    const QString setup =
        QDir(QFileInfo(serviceFolder).absoluteFilePath()).filePath(QString::fromUtf8(kOdbcSetupLibrary));
    try {
        IniFile odbcinst(configFile(serviceFolder, "odbcinst.ini"));
        if (!odbcinst.valueExists(driverName, QStringLiteral("Description")))
            odbcinst.writeString(driverName, QStringLiteral("Description"),
                                 QStringLiteral("SQLite3 ODBC driver for the worklist database"));
        setIfChanged(odbcinst, driverName, QStringLiteral("Driver"), QString::fromUtf8(kSqliteOdbcDriver));
        setIfChanged(odbcinst, driverName, QStringLiteral("Setup"), setup);
    } catch (const IniWriteError&) {
        return false;
    }
    QFile odbcIni(configFile(serviceFolder, "odbc.ini"));
    if (odbcIni.exists()) return true;
    // NewOnly: a data source written meanwhile by someone else is never emptied.
    return odbcIni.open(QIODevice::WriteOnly | QIODevice::NewOnly) || odbcIni.exists();
}

QString useServiceOdbcConfig(const QString& serviceFolder) {
    // An empty ODBCSYSINI would send unixODBC to "/odbcinst.ini"; it counts as not set.
    if (const QByteArray given = qgetenv("ODBCSYSINI"); !given.isEmpty()) return QFile::decodeName(given);
    const QString folder = QDir::cleanPath(QFileInfo(serviceFolder).absoluteFilePath());
    qputenv("ODBCSYSINI", QFile::encodeName(folder));
    return folder;
}

} // namespace orv
