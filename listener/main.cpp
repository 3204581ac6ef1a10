// orvlisten PORT OUTPUT-FOLDER [LOG-FOLDER]: receives HL7 messages over TCP (MLLP), stores each order
// as a message file in the output folder and acknowledges it. Started hidden by the main program,
// often on a server without a display, so it needs none. Ends without a word on bad arguments or a
// port that cannot be opened: the main program is not told either way. Its limits come from the
// program folder's Portico/config.ini, and so does who may connect: HL7BindAddress, HL7AllowedHosts
// and the TLS port (net/accesssettings.h); the HL7 mapping Portico/HL7.ini, read at start, tells
// which identifiers of a message must fit their DICOM attributes. What it refuses (AR, AE, a
// connection) or leaves unanswered is logged in LOG-FOLDER, by default the folder "log" beside the
// output folder, and so are settings it cannot use.
#include "common/filemodes.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/settings.h"
#include "listener/hl7listener.h"
#include "net/servertls.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[]) {
    orv::restrictNewFileModes();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args[1].isEmpty() || args[2].isEmpty()) return 1;
    bool ok = false;
    const int port = args[1].toInt(&ok);
    if (!ok || port < 1 || port > 65535) return 1;
    const orv::IniFile config = orv::configFile();
    const orv::ListenerSettings settings = orv::readListenerSettings(config);
    orv::Hl7Listener listener(args[2], settings.limits);
    listener.setTrainingEntries(settings.trainingEntries);
    listener.setPatientIdRule(settings.patientIds);
    listener.setMapping(orv::readHl7Mapping(orv::programPath(QStringLiteral("Portico\\HL7.ini"))));
    const orv::RefusalLog log(args.size() > 3 && !args[3].isEmpty() ? args[3] : orv::RefusalLog::folderBeside(args[2]));
    listener.setRefusalLog(log);
    const auto note = [&log](const char* key, const QString& why) {
        log.write("Setting", QString::fromLatin1(key), std::nullopt, why.toUtf8());
    };

    const orv::ListenerAccessSettings access = orv::readListenerAccess(config);
    // Host names are looked up once, now.
    orv::HostList allowed = orv::HostList::parse(access.allowedHosts);
    for (const QString& problem : allowed.problems())
        note("HL7AllowedHosts", problem);
    listener.setAllowedHosts(std::move(allowed));
    std::optional<orv::NetAddress> bindAddress;
    if (!orv::parseBindAddress(access.bindAddress, bindAddress)) {
        // Listening on every address instead would open the listener where the site meant to close it.
        note("HL7BindAddress", QStringLiteral("\"%1\" is not a numeric address; not listening").arg(access.bindAddress));
        return 1;
    }
    const QHostAddress bind = bindAddress ? QHostAddress(bindAddress->toString()) : QHostAddress(QHostAddress::Any);
    if (!listener.listen(quint16(port), bind)) return 1;
    // The TLS port is an addition: when it cannot be opened, the plain port serves alone.
    if (access.tls.enabled()) {
        QString why = access.tls.problem(port);
        std::optional<QSslConfiguration> tls;
        if (why.isEmpty()) tls = orv::makeServerTls(access.tls, why);
        if (tls && !listener.listenSecure(quint16(access.tls.port), *tls, bind))
            why = QStringLiteral("the port cannot be opened");
        if (!why.isEmpty()) note("HL7TLSPort", QStringLiteral("TLS port %1 not opened: %2").arg(access.tls.port).arg(why));
    }
    return app.exec();
}
