#pragma once
// The listener's refusals (AR, AE): one line each in a daily log, with the peer's address and the
// reason, so a site can see why a sender keeps resending or gave up. Writing the log never keeps
// an acknowledgement from going out: a line that cannot be written is dropped.
#include "listener/received.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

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

    // "YYYYMMDD HH:MM:SS ZZZ - AR to 127.0.0.1:40001 (control ID "X"): reason", CR LF. The folder
    // is made when missing (one level: a folder whose parent is gone stays gone).
    void write(AckCode code, const QString& peer, const QByteArray& controlId,
               const QByteArray& reason) const;

private:
    QString folder_;
};

} // namespace orv
