#pragma once
// The real peers of the end-to-end tests: an HL7 sender (mllp_send) and a modality (findscu -W).
// Loopback only, every wait bounded.
#include "common/testing/installedprogram.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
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

// findscu -W with the given keys (findscu's "-k" texts) against the SCP on `port`, calling AE title
// CT1, its responses written into `out` (emptied first); the response files in order. `answered`
// tells whether findscu ended without error, so that no answer can be told from a query that failed.
inline QStringList findscuResponses(const QString& out, const QString& port, const QStringList& keys,
                                    bool* answered) {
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
    QStringList files;
    for (const QString& name : QDir(out).entryList({"rsp*.dcm"}, QDir::Files, QDir::Name))
        files << out + "/" + name;
    return files;
}

// findscu -W with the given keys against the SCP on `port`; per answer the values of `read` (tags
// as "gggg,eeee", at any depth), joined with '|', one line per answer.
inline QStringList worklistAnswers(const QString& folder, const QString& port, const QStringList& keys,
                                   const QStringList& read, bool* answered = nullptr) {
    QStringList answers;
    for (const QString& file : findscuResponses(folder + "answers", port, keys, answered)) {
        QStringList values;
        for (const QString& tag : read) {
            QProcess dump;
            dump.start("dcmdump", {"-q", "-s", "+P", tag, file});
            dump.waitForFinished(10000);
            const QString line = QString::fromLatin1(dump.readAllStandardOutput());
            const qsizetype open = line.indexOf('['), close = line.indexOf(']');
            values << (open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString());
        }
        answers << values.join('|');
    }
    return answers;
}

// Every attribute of a response as "path" -> value, read from dcmdump's text in UTF-8: the path
// names the sequences it stands in, "0040,0100.0040,0008.0008,0100" (first items only); a sequence
// gives "items=N".
inline QMap<QString, QString> responseAttributes(const QString& file) {
    QProcess dump;
    dump.start("dcmdump", {"-q", "+U8", file});
    dump.waitForFinished(10000);
    static const QRegularExpression kLine(
        R"(^( *)\(([0-9a-f]{4},[0-9a-f]{4})\) (\w\w) (?:\[(.*)\]|(\(.*?\)))\s+#)");
    QMap<QString, QString> out;
    QStringList sequenceAt; // the sequence open at each even depth
    for (const QString& line : QString::fromUtf8(dump.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = kLine.match(line);
        if (!m.hasMatch() || m.captured(2).startsWith("fffe")) continue;
        const int level = int(m.captured(1).size()) / 4; // an item indents its sequence's attributes twice
        sequenceAt.resize(level);
        const QString path = (sequenceAt + QStringList{m.captured(2)}).join('.');
        if (m.captured(3) == "SQ") {
            const QRegularExpressionMatch items = QRegularExpression(R"(#=(\d+))").match(m.captured(5));
            out.insert(path, "items=" + items.captured(1));
            sequenceAt.append(m.captured(2));
        } else if (!out.contains(path)) {
            out.insert(path, m.captured(4));
        }
    }
    return out;
}

// findscu -W with the given keys against the SCP on `port`; each answer's attributes
// (responseAttributes).
inline QList<QMap<QString, QString>> worklistResponses(const QString& folder, const QString& port,
                                                      const QStringList& keys, bool* answered = nullptr) {
    QList<QMap<QString, QString>> answers;
    for (const QString& file : findscuResponses(folder + "responses", port, keys, answered))
        answers << responseAttributes(file);
    return answers;
}

} // namespace orv::testing
