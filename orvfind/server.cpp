#include "orvfind/server.h"

#include "dicom/performedstep.h"
#include "orvfind/acceptor.h"
#include "orvfind/association.h"
#include "orvfind/conversion.h"
#include "orvfind/matching.h"
#include "orvfind/odbc.h"
#include "orvfind/servercontext.h"
#include "orvfind/worklistsource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <csignal>
#include <cstdlib>

namespace orv {

namespace {

struct Arguments {
    bool verbose = false;
    QString logPath;
};

Arguments parseArguments(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-v"))
            a.verbose = true;
        else if (arg.startsWith(QLatin1String("-^"))) {
            QString path = arg.mid(2);
            path.remove(QLatin1Char('"')); // the quotes stay when no shell took them off
            a.logPath = path;
        }
    }
    return a;
}

// The tables of an older version brought up to date, and indexes for the statistics update and the
// common query shapes. On a large table the first start after an update spends many seconds on the
// indexes (about half a minute at 1,000,000 rows), so they are made beside the serving: modalities
// are served meanwhile, only slower. A database that is busy or missing now gets them at the next
// start.
void prepareDatabase(ServerContext& context) {
    QElapsedTimer clock;
    clock.start();
    try {
        auto source = openWorklistSource(context.database, context.settings.busyTimeoutMs);
        const SchemaUpgrade upgrade = source->upgradeSchema();
        if (upgrade.upgraded())
            context.log.line(QStringLiteral("Database tables upgraded from version %1 to %2")
                                 .arg(upgrade.from)
                                 .arg(upgrade.to));
        for (const QString& sql : worklistIndexStatements(context.definition))
            source->execute(sql);
        context.log.line(QStringLiteral("Database indexes ready (%1 ms)").arg(clock.elapsed()));
    } catch (const std::exception& e) {
        context.log.line(QStringLiteral("Database not prepared: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

int runServer(int argc, char** argv) {
    // DCMTK sends a message in several small writes; without this every exchange waits for the
    // kernel's Nagle delay (about 40 ms). Read by DCMTK when it takes a connection.
    setenv("TCP_NODELAY", "1", 1);
    // A reader of the progress output that went away (debug mode's window closed) must not end the
    // SCP with its next line.
    std::signal(SIGPIPE, SIG_IGN);

    ServerContext context;
    const Arguments args = parseArguments(argc, argv);
    context.log.setVerbose(args.verbose);
    if (!args.logPath.isEmpty()) context.log.openFile(args.logPath);
    prepareAssociations(args.verbose);

    const QString folder = QDir::currentPath() + QLatin1Char('/');
    // The main program points its children at the ODBC configuration of the service folder; a run
    // started by hand in that folder finds it the same way.
    if (qEnvironmentVariableIsEmpty("ODBCSYSINI") && QFile::exists(folder + QStringLiteral("odbc.ini")))
        qputenv("ODBCSYSINI", QDir::currentPath().toLocal8Bit());
    context.settings = readScpSettings(folder + QStringLiteral("dicom.ini"));
    for (const QString& bad : context.settings.badConverters)
        context.log.line(QStringLiteral("Query converter not understood, ignored: %1").arg(bad));
    for (const QString& bad : context.settings.badLimits)
        context.log.line(QStringLiteral("Setting out of range, default used: %1").arg(bad));
    try {
        context.definition = readDefinitionFile(folder + QStringLiteral("dicom.sql"));
    } catch (const std::exception& e) {
        context.log.line(QStringLiteral("Cannot read dicom.sql: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    teachDictionary(context.definition);
    context.database.connectionString = QStringLiteral("DSN=ORVANDB");
    // The data source's driver is asked once what it reaches: an SQLite file is read through
    // SQLite's own API from then on. The connection also loads the driver, which then stays loaded
    // for every association's process that still needs ODBC. It is closed at once: no database
    // handle may be shared across a fork.
    try {
        context.database.sqliteFile = sqliteFileOf(context.database.connectionString);
    } catch (const SourceError&) {
        // A database that is missing now is reported by the first association that needs it, which
        // asks again.
    }
    context.log.line(context.database.sqliteFile.isEmpty()
                         ? QStringLiteral("Worklist database: data source ORVANDB through ODBC")
                         : QStringLiteral("Worklist database: %1 (data source ORVANDB, SQLite)")
                               .arg(context.database.sqliteFile));
    // A database of a newer Orvane is not served: what this SCP writes (fetch statistics, performed
    // steps) may not be what that version's tables mean. NoCreat: a missing file is not made here.
    try {
        OdbcConnection check(context.database.connectionString + QStringLiteral(";NoCreat=1"));
        OdbcSchemaConnection schema(check);
        refuseNewerSchema(schema);
    } catch (const OdbcError&) {
        // missing or busy now: the first association that needs it reports it
    } catch (const NewerSchemaError& e) {
        context.log.line(QStringLiteral("Worklist SCP stopped: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }

    // Who may connect. Host names in the lists are looked up once, now: a modality that moves to
    // another address is let in from there after the next start.
    const ScpAccessSettings& access = context.settings.access;
    context.peers = {PeerList::parse(access.allowedPeers), PeerList::parse(access.mppsPeers)};
    for (const QString& problem : context.peers.problems())
        context.log.line(QStringLiteral("Allowed peers: %1").arg(problem));
    std::optional<NetAddress> bind;
    if (!parseBindAddress(access.bindAddress, bind)) {
        // Listening on every address instead would open the SCP where the site meant to close it.
        context.log.line(QStringLiteral("Worklist SCP stopped: BindAddress \"%1\" is not a numeric address")
                             .arg(access.bindAddress));
        return 1;
    }

    AcceptorLimits limits;
    limits.maxAssociations = context.settings.maxAssociations;
    limits.maxPerCallingAe = context.settings.maxAssociationsPerPeer;
    limits.requestTimeoutSeconds = context.settings.requestTimeout;
    Acceptor acceptor(context.log, limits);
    QString error;
    if (!acceptor.listen(quint16(context.settings.port), bind, error)) {
        context.log.line(QStringLiteral("Worklist SCP stopped: %1").arg(error));
        return 1;
    }
    // The TLS port is an addition: when it cannot be opened, the plain port serves alone.
    if (access.tls.enabled()) {
        QString why = access.tls.problem(context.settings.port);
        if (why.isEmpty()) context.tls = makeTlsLayer(access.tls, why);
        if (why.isEmpty() && !acceptor.listenSecure(quint16(access.tls.port), bind, why)) context.tls.reset();
        if (!why.isEmpty()) context.log.line(QStringLiteral("TLS port %1 not opened: %2").arg(access.tls.port).arg(why));
    }
    // The listening process stays single-threaded, as every association's process starts as a
    // copy of it: the database is prepared in a process of its own too.
    acceptor.startHelper(QStringLiteral("Database preparation"), [&context] { prepareDatabase(context); });
    context.log.line(QStringLiteral("Worklist SCP %1 listening on port %2 (up to %3 associations, %4 of one "
                                    "calling AE title)")
                         .arg(context.settings.aeTitle.isEmpty() ? QStringLiteral("(any AE title)")
                                                                 : context.settings.aeTitle,
                              QString::number(context.settings.port),
                              QString::number(context.settings.maxAssociations),
                              QString::number(context.settings.maxAssociationsPerPeer)));
    context.log.line(QStringLiteral("Listening on %1%2; allowed peers: %3; MPPS from: %4")
                         .arg(describeBindAddress(access.bindAddress),
                              context.tls
                                  ? QStringLiteral(", TLS on port %1 (%2)")
                                        .arg(access.tls.port)
                                        .arg(access.tls.requireClientCertificate
                                                 ? QStringLiteral("client certificates required")
                                             : access.tls.caCertificatesFile.isEmpty()
                                                 ? QStringLiteral("no client certificate asked")
                                                 : QStringLiteral("a client certificate shown is checked"))
                                  : QString(),
                              context.peers.peers.describe(),
                              context.peers.mpps.isOpen() ? QStringLiteral("every allowed peer")
                                                          : context.peers.mpps.describe()));
    error = acceptor.run([&context](int socket, const Peer& peer) { serveAssociation(socket, peer, context); });
    context.log.line(QStringLiteral("Worklist SCP stopped: %1").arg(error));
    return 1;
}

} // namespace orv
