#pragma once
// Starting and restarting the worklist SCP: it runs in the service folder with the day's log
// named on its command line, and is stopped only by its image name.
#include <QString>
#include <functional>

namespace orv {

class TsfAppExec;

inline const QString kScpImageName = QStringLiteral("orvfind");

// "Orvane on port N is active." / "… is not active."
QString scpActiveText(int port);
QString scpInactiveText(int port);

// program folder + log/Orvane_yyyymmdd.log for the current date.
QString scpLogPath();

class ScpService {
public:
    using Kill = std::function<bool(const QString&)>;
    ScpService(TsfAppExec* launcher, Kill kill);

    // Launch Portico/orvfind with -^"<day's log>" from the service folder, not waited for; the
    // program folder is the current directory again afterwards. Gives the SCP's process id, 0
    // when it could not be started.
    qint64 start();
    // Stop every SCP, then start.
    qint64 restart();
    void stop();

private:
    TsfAppExec* launcher_;
    Kill kill_;
};

// Reads the SCP settings file at start-up: writes MAGDevice0 (the service folder) and returns
// TCPPort (1024 when missing or not a number).
int prepareScpSettings();

} // namespace orv
