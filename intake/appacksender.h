#pragma once
// Sends the application acknowledgements the order loop leaves in its outgoing folder to the
// sender's system (HL7AppAckHost, HL7AppAckPort of config.ini), one at a time, oldest first, each
// in an MLLP frame on a connection of its own. A file goes once the receiver has acknowledged it
// (MSA-1 AA or CA); one it refuses (AR, CR) goes to the fail folder; one that finds the receiver
// away, silent or in error (AE, CE) is sent again later, and the acknowledgements after it wait,
// so the receiver learns the outcomes in the order of its orders. Runs on the main window's
// thread, driven by its own timer; nothing waits on the network.
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace orv {

class AppAckSender : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        quint16 port = 0;
        int pollMs = 500;             // how often the folder is looked into while nothing is sent
        int retryMs = 10'000;         // the pause after a failed attempt
        int answerTimeoutMs = 30'000; // how long the receiver has to connect and answer
    };
    // One line for the activity log.
    using Log = std::function<void(const QString&)>;

    AppAckSender(QString outgoingFolder, QString failFolder, Settings settings, Log log,
                 QObject* parent = nullptr);
    ~AppAckSender() override;

    // Starts looking into the folder.
    void start();
    // Nothing is being sent now.
    bool idle() const { return current_.isEmpty(); }

private slots:
    void poll();
    void connected();
    void readable();
    void failed(const QString& why);

private:
    void finishAttempt();
    // The connection is closed and the next attempt comes after the retry pause.
    void retryLater(const QString& why);

    QString folder_;
    QString failFolder_;
    Settings settings_;
    Log log_;
    QTimer poll_;
    QTimer answerTime_;
    QTcpSocket* socket_ = nullptr;
    QString current_;  // the file being sent; empty: none
    QByteArray frame_; // its bytes
    QByteArray received_;
    QElapsedTimer sinceFailure_; // valid while attempts fail: the next one waits for the pause
    QElapsedTimer sinceFailureLogged_;
};

} // namespace orv
