#pragma once
// The real peers of the end-to-end tests: an HL7 sender (mllp_send) and a modality (findscu -W).
// Loopback only, every wait bounded.
#include "common/testing/installedprogram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <functional>

namespace orv::testing {

// mllp_send of the framed `bytes`, written to `file`, to the listener on `port`, sent again until
// `delivered` holds for the sender's output (a listener just started may not listen yet); that
// output.
inline QString sendFileOverMllp(const QString& file, const QByteArray& bytes, int port,
                                const std::function<bool(int exitCode, const QString& out)>& delivered) {
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    QString out;
    waitFor([&] {
        QProcess sender;
        sender.start("mllp_send", {"--file", file, "--port", QString::number(port), "127.0.0.1"});
        sender.waitForFinished(10000);
        out = QString::fromLatin1(sender.readAllStandardOutput() + sender.readAllStandardError());
        return delivered(sender.exitCode(), out);
    });
    return out;
}

// mllp_send of `message` (framed, as mllp_send reads its files) to the listener on `port`, retried
// until an acknowledgement comes back; the sender's output.
inline QString sendOverMllp(const QString& folder, int port, const QString& message) {
    return sendFileOverMllp(
        folder + "order.hl7", message.toLatin1(), port,
        [](int exitCode, const QString& out) { return exitCode == 0 && out.contains("MSA|"); });
}

// mllp_send of several framed messages over one connection, as an interface engine sends a burst;
// the sender's output (one acknowledgement a line). Sent again only while nothing got through
// (the listener may not listen yet), so no message is sent twice; the caller checks the
// acknowledgements.
inline QString sendOverMllp(const QString& folder, int port, const QStringList& messages) {
    return sendFileOverMllp(folder + "burst.hl7", messages.join(QString()).toLatin1(), port,
                            [](int, const QString& out) { return out.contains("MSA|"); });
}

// findscu -W with the given keys (findscu's "-k" texts) against the SCP on `port`; per answer the
// values of `read` (tags as "gggg,eeee", at any depth), joined with '|', one line per answer.
// `answered` tells whether findscu ended without error, so that no answer can be told from a
// query that failed.
inline QStringList worklistAnswers(const QString& folder, const QString& port, const QStringList& keys,
                                   const QStringList& read, bool* answered = nullptr) {
    const QString out = folder + "answers";
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QStringList arguments{"-W", "-X", "-od", out, "-aet", "CT1", "-aec", "ORVANE"};
    for (const QString& key : keys)
        arguments << "-k" << key;
    arguments << "127.0.0.1" << port.trimmed();
    QProcess findscu;
    findscu.start("findscu", arguments);
    const bool finished = findscu.waitForFinished(15000);
    if (answered)
        *answered = finished && findscu.exitStatus() == QProcess::NormalExit && findscu.exitCode() == 0;
    QStringList answers;
    for (const QString& name : QDir(out).entryList({"rsp*.dcm"}, QDir::Files, QDir::Name)) {
        QStringList values;
        for (const QString& tag : read) {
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
