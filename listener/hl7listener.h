#pragma once
// The HL7 listener: accepts connections on a TCP port, cuts each connection's bytes into MLLP
// frames and each frame into its messages, checks every message, stores what may become a worklist
// entry as a message file and only then acknowledges it, one acknowledgement per message in the
// order of arrival, for as long as the peer keeps the connection. Any number of connections up to
// a limit are served at once on one thread; nothing waits except on the disk.
#include "hl7/hl7mapping.h"
#include "listener/listenersettings.h"
#include "listener/messagestore.h"
#include "listener/refusallog.h"
#include "net/peeraccess.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <functional>

namespace orv {

// A server that lets a connection in only when `admit` says so: one from elsewhere is closed as it
// is accepted, before anything is read or sent (on the TLS port, before the handshake).
template <typename Server>
class ScreenedServer : public Server {
public:
    std::function<bool(qintptr socket)> admit;

protected:
    void incomingConnection(qintptr socket) override {
        if (admit && !admit(socket)) return;
        Server::incomingConnection(socket);
    }
};

class Hl7Listener : public QObject {
    Q_OBJECT
public:
    // `outputPrefix`: the output folder, file names appended directly.
    explicit Hl7Listener(const QString& outputPrefix, ListenerLimits limits = {}, QObject* parent = nullptr);

    // Starts listening on `bind`, by default every local address; false when the port cannot be
    // opened.
    bool listen(quint16 port, const QHostAddress& bind = QHostAddress::Any);
    quint16 port() const { return ServerSocket1.serverPort(); }
    // Opens the TLS port beside the plain one: MLLP inside TLS with `config`.
    bool listenSecure(quint16 port, const QSslConfiguration& config, const QHostAddress& bind = QHostAddress::Any);
    quint16 securePort() const { return ServerSocket2.serverPort(); }
    // Only these hosts may connect (HL7AllowedHosts); a connection from elsewhere is closed at once
    // without an acknowledgement, and logged.
    void setAllowedHosts(HostList hosts) { allowed_ = std::move(hosts); }
    // Where refusals are logged; none until set.
    void setRefusalLog(const RefusalLog& log) { refusals_ = log; }
    // Training and debugging messages are stored like any other (off: acknowledged, never stored).
    void setTrainingEntries(bool on) { trainingEntries_ = on; }
    // The HL7 mapping by which a message whose identifier does not fit is refused before it is
    // acknowledged; none: not checked.
    void setMapping(const Hl7Mapping& mapping) { mapping_ = mapping; }
    // Which identifier of PID-3 is the Patient ID, for a message whose mapping takes one from it.
    void setPatientIdRule(const PatientIdRule& rule) { patientIds_ = rule; }
    // Bytes of unfinished frames held across all connections now (HL7MaxHeldMB counts them).
    qsizetype heldBytes() const { return held_; }

private slots:
    void ServerSocket1Accept();
    void ServerSocket2Accept();

private:
    friend class Hl7Connection;
    bool admit(qintptr socket);
    void serve(QTcpServer& server);
    ScreenedServer<QTcpServer> ServerSocket1;
    ScreenedServer<QSslServer> ServerSocket2; // the TLS port
    HostList allowed_;
    MessageStore store_;
    ListenerLimits limits_;
    RefusalLog refusals_;
    bool trainingEntries_ = false;
    Hl7Mapping mapping_;
    PatientIdRule patientIds_;
    int connections_ = 0;
    qsizetype held_ = 0; // bytes of unfinished frames across all connections
};

} // namespace orv
