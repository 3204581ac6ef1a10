#pragma once
// The HL7 listener: accepts connections on a TCP port, cuts each connection's bytes into MLLP
// frames and each frame into its messages, checks every message, stores what may become a worklist
// entry as a message file and only then acknowledges it, one acknowledgement per message in the
// order of arrival, for as long as the peer keeps the connection. Any number of connections up to
// a limit are served at once on one thread; nothing waits except on the disk.
#include "listener/listenersettings.h"
#include "listener/messagestore.h"
#include "listener/refusallog.h"

#include <QObject>
#include <QTcpServer>

namespace orv {

class Hl7Listener : public QObject {
    Q_OBJECT
public:
    // `outputPrefix`: the output folder, file names appended directly.
    explicit Hl7Listener(const QString& outputPrefix, ListenerLimits limits = {}, QObject* parent = nullptr);

    // Starts listening on all local addresses; false when the port cannot be opened.
    bool listen(quint16 port);
    quint16 port() const { return ServerSocket1.serverPort(); }
    // Where refusals are logged; none until set.
    void setRefusalLog(const RefusalLog& log) { refusals_ = log; }
    // Training and debugging messages are stored like any other (off: acknowledged, never stored).
    void setTrainingEntries(bool on) { trainingEntries_ = on; }

private slots:
    void ServerSocket1Accept();

private:
    friend class Hl7Connection;
    QTcpServer ServerSocket1;
    MessageStore store_;
    ListenerLimits limits_;
    RefusalLog refusals_;
    bool trainingEntries_ = false;
    int connections_ = 0;
    qsizetype held_ = 0; // bytes of unfinished frames across all connections
};

} // namespace orv
