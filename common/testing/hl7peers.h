#pragma once
// The real peers of end-to-end tests: an HL7 sender (mllp_send of python3-hl7) and a modality
// (DCMTK's findscu, its answers read back with dcmdump). Loopback only, every wait bounded.
#include "common/testing/installedprogram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace orv::testing {

// Sends the framed messages (each 0x0B … 0x1C 0x0D) with one mllp_send over one connection, as
// an interface engine sends a burst, and returns what it printed (one acknowledgement a line).
// The listener is started by Orvane's start-up sequence: the send is tried again until it
// listens. The caller checks the acknowledgements.
inline QString mllpSend(const QString& scratchFolder, int port, const QStringList& messages) {
    const QString file = scratchFolder + "mllp_send.hl7";
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(messages.join(QString()).toLatin1());
    f.close();
    QString out;
    waitFor([&] {
        QProcess sender;
        sender.start("mllp_send", {"--file", file, "--port", QString::number(port), "127.0.0.1"});
        sender.waitForFinished(10000);
        out = QString::fromLatin1(sender.readAllStandardOutput() + sender.readAllStandardError());
        // Sent again only while nothing got through, so no message is sent twice.
        return out.contains("MSA|");
    });
    return out;
}

// findscu -W with the given matching and return keys ("-k" values), calling AE title CT1 and called
// ORVANE, and for each answer the values of `returned` (tags as "gggg,eeee", found at any depth),
// joined by "|". A query that keeps failing is a test failure, never an empty worklist.
inline QStringList modalityQuery(const QString& scratchFolder, const QString& port, const QStringList& keys,
                                 const QStringList& returned) {
    const QString out = scratchFolder + "answers";
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QStringList args{"-W", "-X", "-od", out, "-aet", "CT1", "-aec", "ORVANE"};
    for (const QString& key : keys)
        args << "-k" << key;
    args << "127.0.0.1" << port;
    // The worklist SCP may still be starting: a refused association is tried again for a while.
    QString error;
    const bool answered = waitFor([&] {
        QProcess findscu;
        findscu.start("findscu", args);
        const bool finished = findscu.waitForFinished(15000);
        error = QString::fromLocal8Bit(findscu.readAllStandardError());
        return finished && findscu.exitStatus() == QProcess::NormalExit && findscu.exitCode() == 0;
    });
    EXPECT_TRUE(answered) << error.toStdString();
    QStringList answers;
    for (const QString& name : QDir(out).entryList({"rsp*.dcm"}, QDir::Files, QDir::Name)) {
        QStringList values;
        for (const QString& tag : returned) {
            QProcess dump;
            dump.start("dcmdump", {"-q", "-s", "+P", tag, out + "/" + name});
            dump.waitForFinished(10000);
            const QString line = QString::fromLatin1(dump.readAllStandardOutput());
            const qsizetype open = line.indexOf('['), close = line.indexOf(']');
            values << (open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString());
        }
        answers << values.join('|');
    }
    return answers;
}

} // namespace orv::testing
