// orvshowhl7 FILE...: prints the HL7 text of message files (HL7/, HL7archive/, fail/), one
// segment a line, so an administrator can read what a sender sent. With several files each is
// headed by its path.
#include "hl7/messagefile.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvshowhl7 FILE...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        try {
            QString text = orv::readMessageFile(path);
            // The frame's start and end bytes are no part of the message.
            text.remove(QChar(0x0B)).remove(QChar(0x1C));
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                .replace(QLatin1Char('\r'), QLatin1Char('\n'));
            if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
            if (argc > 2) std::printf("== %s\n", argv[i]);
            std::fputs(text.toUtf8().constData(), stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvshowhl7: %s\n", e.what());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
