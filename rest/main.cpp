// orvrest PORT ACTIVITY-LOG: the REST API for worklist entries on HTTP, or on HTTPS only when the
// RestTLS… keys are set. Started hidden by the main program when RestActive is on, watched and
// started again like orvlisten. Its token, bind address, allowed hosts, limits and TLS files come
// from the program folder's Portico/config.ini (rest/restsettings.h); every request is one line of
// the activity log ACTIVITY-LOG, and so are settings it cannot use. Ends on bad arguments, a port
// it cannot open or TLS files it cannot use, which the main program's watch reports.
#include "common/filemodes.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"
#include "intake/activitylog.h"
#include "net/accesssettings.h"
#include "net/servertls.h"
#include "rest/health.h"
#include "rest/restapi.h"
#include "rest/restserver.h"
#include "rest/restsettings.h"
#include "worklistdb/database.h"
#include "worklistdb/startup.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    orv::restrictNewFileModes();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args[2].isEmpty()) return 1;
    bool ok = false;
    const int port = args[1].toInt(&ok);
    if (!ok || port < 1 || port > 65535) return 1;
    const orv::ActivityLog log(args[2]);
    const auto note = [&log](const QString& line) {
        try {
            log.SetInLog(line);
        } catch (const std::exception&) {
            // nowhere else to say it
        }
    };
    const orv::RestSettings settings = orv::readRestSettings(orv::configFile());
    if (settings.token.isEmpty())
        note(QStringLiteral("REST server: RestToken is empty, every request but GET /health is refused"));
    std::optional<orv::NetAddress> bindAddress;
    if (!orv::parseBindAddress(settings.bindAddress, bindAddress)) {
        // Listening on every address instead would open the API where the site meant to close it.
        note(QStringLiteral("REST server: RestBindAddress \"%1\" is not a numeric address; not listening")
                 .arg(settings.bindAddress));
        return 1;
    }
    orv::HostList allowed = orv::HostList::parse(settings.allowedHosts);
    for (const QString& problem : allowed.problems())
        note(QStringLiteral("REST server: RestAllowedHosts: ") + problem);

    std::optional<QSslConfiguration> tls;
    if (settings.tls.enabled()) {
        QString why = settings.tls.problem(0);
        if (why.isEmpty()) tls = orv::makeServerTls(settings.tls, why);
        if (!tls) {
            // Plain HTTP instead would send the token and patients' data in the clear.
            note(QStringLiteral("REST server: HTTPS on port %1 not opened: %2; not listening").arg(port).arg(why));
            return 1;
        }
    }

    orv::Database db(orv::worklistDatabasePath());
    orv::RestApi api(db, settings.token, log, orv::programPath(QStringLiteral("Portico\\dicom.ini")),
                     &orv::healthOfProgramFolder);
    orv::RestServer server(api, std::move(allowed), note, settings.limits);
    if (tls) server.setTls(*tls);
    const QHostAddress bind =
        bindAddress ? QHostAddress(bindAddress->toString()) : QHostAddress(QHostAddress::Any);
    if (!server.listen(bind, quint16(port))) {
        note(QStringLiteral("REST server: port %1 cannot be opened").arg(port));
        return 1;
    }
    note(QStringLiteral("REST server listens on port %1 of %2 (%3)")
             .arg(port)
             .arg(orv::describeBindAddress(settings.bindAddress), tls ? QStringLiteral("HTTPS") : QStringLiteral("HTTP")));
    return app.exec();
}
