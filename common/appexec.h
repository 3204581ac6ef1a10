#pragma once
// The launcher component: starts one program with a parameter string and optionally waits for its
// end. Children are the system's own programs (and the worklist SCP); the launcher keeps no
// reference to a child once Execute has returned.
#include <QObject>
#include <QString>
#include <functional>

namespace orv {

class TsfAppExec : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ApplicationName READ ApplicationName WRITE setApplicationName)
    Q_PROPERTY(QString Parameters READ Parameters WRITE setParameters)
    Q_PROPERTY(TsfShowType ShowType READ ShowType WRITE setShowType)
    Q_PROPERTY(bool Wait READ Wait WRITE setWait)
    Q_PROPERTY(int ResultCode READ ResultCode)
    Q_PROPERTY(int ExitCode READ ExitCode)

public:
    // The window show commands of the same names. Kept as a property only: nothing carries a
    // show command to a child on this platform, so every member starts a child the same way, and
    // a window program started hidden (the HL7 listener) keeps its window invisible by itself.
    enum TsfShowType {
        sstHide,
        sstMinimize,
        sstRestore,
        sstShow,
        sstShowMaximized,
        sstShowMinimized,
        sstShowMinNoActive,
        sstShowNA,
        sstShowNoActivate,
        sstShowNormal
    };
    Q_ENUM(TsfShowType)

    // Reports a launcher created without a window as owner (text, caption). The window program
    // installs its message box; the default writes a warning to the log.
    using OwnerNotifier = std::function<void(const QString& text, const QString& caption)>;
    static void setOwnerNotifier(OwnerNotifier notifier);

    // The owner must be a window; any other owner (or none) is reported, and the launcher is
    // created all the same, without an owner window. A non-null owner still owns the launcher.
    explicit TsfAppExec(QObject* owner);

    QString ApplicationName() const { return applicationName_; }
    void setApplicationName(const QString& name) { applicationName_ = name; }
    QString Parameters() const { return parameters_; }
    void setParameters(const QString& parameters) { parameters_ = parameters; }
    TsfShowType ShowType() const { return showType_; }
    void setShowType(TsfShowType type) { showType_ = type; }
    bool Wait() const { return wait_; }
    void setWait(bool wait) { wait_ = wait; }
    // -1 after a successful start, else the errno of the failed start; 0 before the first.
    int ResultCode() const { return resultCode_; }
    // After a waited start: the child's exit status (128 + signal number when a signal ended it,
    // as shells report it), 0 when the wait failed. Other starts leave it unchanged.
    int ExitCode() const { return exitCode_; }
    // The window that owns the launcher, null when created without one.
    QObject* ownerWindow() const { return ownerWindow_; }

    // Starts ApplicationName (the file itself, no search path) with the arguments of Parameters
    // split as the system's programs split them, the caller's environment and current directory.
    // Raises nothing; the outcome is in ResultCode and ExitCode.
    void Execute();

signals:
    void BeforeExecute(orv::TsfAppExec* sender);
    void AfterExecute(orv::TsfAppExec* sender);

private:
    void start();

    QString applicationName_;
    QString parameters_;
    TsfShowType showType_ = sstShowNormal;
    bool wait_ = true;
    int resultCode_ = 0;
    int exitCode_ = 0;
    QObject* ownerWindow_ = nullptr;
};

using TsfShowType = TsfAppExec::TsfShowType;

} // namespace orv
