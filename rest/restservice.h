#pragma once
// The main program's control of the REST server orvrest: started with its port and this run's
// activity log, stopped by its image name, and watched while RestActive is on, so a server that
// ends without being asked to is reported and started again.
#include "common/childwatch.h"

#include <QObject>
#include <QString>
#include <functional>

namespace orv {

class TsfAppExec;

class RestService : public QObject {
    Q_OBJECT
public:
    using Kill = std::function<bool(const QString&)>;
    RestService(TsfAppExec* launcher, Kill kill, QObject* parent = nullptr);

    // The image name orvrest is stopped by.
    static QString imageName();

    // Starts program folder + orvrest with "PORT "<activity log>"", not waited for, and watches it.
    // False when it could not be started (it is still watched and tried again).
    bool start(int port, const QString& activityLog);
    // Stops watching, then every orvrest of the program folder.
    void stop();
    bool isActive() const { return watch_.isWatching(); }
    ChildWatch& watch() { return watch_; }

signals:
    // The server ended without being asked to: one line for the activity log.
    void serverEnded(const QString& message);

private:
    qint64 launch();

    TsfAppExec* launcher_;
    Kill kill_;
    ChildWatch watch_;
    int port_ = 0;
    QString activityLog_;
};

} // namespace orv
