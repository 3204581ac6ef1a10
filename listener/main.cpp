// orvlisten PORT OUTPUT-FOLDER [LOG-FOLDER]: receives HL7 messages over TCP (MLLP), stores each order
// as a message file in the output folder and acknowledges it. Started hidden by the main program,
// often on a server without a display, so it needs none. Ends without a word on bad arguments or a
// port that cannot be opened: the main program is not told either way. Its limits come from the
// program folder's Portico/config.ini. What it refuses (AR, AE) or leaves unanswered is logged in
// LOG-FOLDER, by default the folder "log" beside the output folder.
#include "common/settings.h"
#include "common/inifile.h"
#include "listener/hl7listener.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args[1].isEmpty() || args[2].isEmpty()) return 1;
    bool ok = false;
    const int port = args[1].toInt(&ok);
    if (!ok || port < 1 || port > 65535) return 1;
    const orv::ListenerSettings settings = orv::readListenerSettings(orv::configFile());
    orv::Hl7Listener listener(args[2], settings.limits);
    listener.setTrainingEntries(settings.trainingEntries);
    listener.setRefusalLog(orv::RefusalLog(
        args.size() > 3 && !args[3].isEmpty() ? args[3] : orv::RefusalLog::folderBeside(args[2])));
    if (!listener.listen(quint16(port))) return 1;
    return app.exec();
}
