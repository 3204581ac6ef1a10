#pragma once
// The HL7 listener: accepts connections on a TCP port, cuts each connection's bytes into MLLP
// frames, stores every message as a message file and only then acknowledges it, in order, for as
// long as the peer keeps the connection. Any number of connections are served at once on one
// thread; nothing waits except on the disk.
#include "listener/messagestore.h"
#include "listener/refusallog.h"

#include <QObject>
#include <QTcpServer>

namespace orv {

struct ListenerLimits {
    // A connection that is silent this long before its first message or in the middle of one is
    // closed; a sender may keep an idle connection open between whole messages.
    int idleTimeoutMs = 60'000;
    // A frame larger than this (start and end blocks included) is refused, not kept in memory.
    qsizetype maxFrameBytes = 8 * 1024 * 1024;
};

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

private slots:
    void ServerSocket1Accept();

private:
    friend class Hl7Connection;
    QTcpServer ServerSocket1;
    MessageStore store_;
    ListenerLimits limits_;
    RefusalLog refusals_;
};

} // namespace orv
