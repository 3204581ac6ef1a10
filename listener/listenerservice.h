#pragma once
// The main program's control of the HL7 listener orvlisten: started with the HL7 port and the
// message folder, stopped by its image name, and watched while HL7 is active, so a listener that
// ends without being asked to is reported and started again.
#include "common/childwatch.h"

#include <QObject>
#include <QString>
#include <functional>

namespace orv {

class TsfAppExec;

class Hl7ListenerService : public QObject {
    Q_OBJECT
public:
    using Kill = std::function<bool(const QString&)>;
    Hl7ListenerService(TsfAppExec* launcher, Kill kill, QObject* parent = nullptr);

    // Starts program folder + orvlisten with "PORT "<program folder>hl7/"", not waited for, and
    // watches it. Gives the launcher's result: false when the program could not be started (it is
    // still watched and tried again).
    bool start(int port);
    // How a start that is confirmed ended: the listener listens on its port; it could not be
    // started at all (the launcher's failure, watched and tried again like any start); or it
    // started but did not listen within the time (it ends at once when the port is taken), and
    // is stopped again.
    enum class Confirmed { Listening, NotStarted, NotListening };
    // Stops every listener by its image name, starts it on `port` and waits (bounded) until it
    // listens there.
    Confirmed restartConfirmed(int port, int timeoutMs = 3000);
    // Stops watching, then every listener by its image name.
    void stop();
    bool isActive() const { return watch_.isWatching(); }
    // The port of the last start.
    int port() const { return port_; }
    // "HL7 server on port N is active.", followed by what the watch last did.
    QString statusText() const;
    ChildWatch& watch() { return watch_; }

signals:
    // The listener ended without being asked to: one line for the activity log.
    void listenerEnded(const QString& message);
    void statusChanged();

private:
    qint64 launch();

    TsfAppExec* launcher_;
    Kill kill_;
    ChildWatch watch_;
    int port_ = 0;
    QString watchNote_;
};

} // namespace orv
