#include "shell/program.h"

#include "common/appexec.h"
#include "common/filemodes.h"
#include "shell/mainwindow.h"
#include "widgets/application.h"
#include "widgets/messagebox.h"

#include <QLocalServer>
#include <QLocalSocket>

int runOrvane(int argc, char** argv) {
    orv::restrictNewFileModes();
    orv::chooseHeadlessPlatform();
    orv::OrvApplication app(argc, argv);

    // One instance per machine: an abstract-namespace socket is system-wide and freed by the
    // kernel even after a crash. If it cannot be made for another reason, run unprotected.
    QLocalServer instance;
    instance.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!instance.listen(QStringLiteral("Orvane")) &&
        instance.serverError() == QAbstractSocket::AddressInUseError) {
        // The running one brings its window forward, from the tray too.
        QLocalSocket running;
        running.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        running.connectToServer(QStringLiteral("Orvane"));
        if (running.waitForConnected(2000)) {
            running.write("show\n");
            running.waitForBytesWritten(2000);
            running.disconnectFromServer();
        }
        orv::MessageBox::show(QStringLiteral("Orvane is already running. Check in the SysTray!"),
                              QStringLiteral("Warning"), orv::MsgButtons::Ok, orv::MsgIcon::Error);
        return 0;
    }

    orv::applyTurquoiseGray(app);
    orv::TsfAppExec::setOwnerNotifier([](const QString& text, const QString& caption) {
        orv::MessageBox::show(text, caption, orv::MsgButtons::Ok, orv::MsgIcon::Error);
    });

    QStringList arguments = app.arguments();
    arguments.removeFirst();
    TForm1 form1(arguments);
    // A connection to the instance's name is a second start of the program: it asks for the window.
    QObject::connect(&instance, &QLocalServer::newConnection, &form1, [&instance, &form1] {
        while (QLocalSocket* other = instance.nextPendingConnection()) {
            QObject::connect(other, &QLocalSocket::disconnected, other, &QObject::deleteLater);
            form1.bringToFront();
        }
    });
    form1.show();
    return app.exec();
}
