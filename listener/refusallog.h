#pragma once
// The listener's log: one line for each message it does not simply accept (AR, AE, a training
// message, an acknowledgement left unanswered) and for each connection it refuses or ends, with
// the peer's address and the reason, so a site can see why a sender keeps resending or gave up.
// Writing the log never keeps an acknowledgement from going out: a line that cannot be written is
// dropped.
#include "listener/received.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace orv {

class RefusalLog {
public:
    // `folder` with or without a trailing separator; empty: nothing is logged.
    explicit RefusalLog(QString folder = {});

    // The log folder of a program folder laid out as the main program lays it out: "log" beside
    // the message folder ("…/hl7/" gives "…/log/").
    static QString folderBeside(const QString& outputPrefix);

    // "orvlisten_yyyymmdd.log" in the folder, for the day of `when`.
    QString pathFor(const QDateTime& when) const;

    // "YYYYMMDD HH:MM:SS ZZZ - AR to 127.0.0.1:40001 (control ID "X"): reason", CR LF; "AA to …"
    // for an acceptance worth a line.
    void write(AckCode code, const QString& peer, const QByteArray& controlId, const QByteArray& reason) const;

    // "YYYYMMDD HH:MM:SS ZZZ - <event> 127.0.0.1:40001[ (control ID "X")]: reason", CR LF, for
    // what is no acknowledgement: "No answer to", "Connection refused from", "Connection closed to".
    void write(const QByteArray& event, const QString& peer, const std::optional<QByteArray>& controlId,
               const QByteArray& reason) const;

private:
    QString folder_;
};

} // namespace orv
