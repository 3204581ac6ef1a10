#pragma once
// The worklist SCP's progress lines: into the log file of "-^<path>", onto standard output for "-v".
#include <QString>

namespace orv {

class ServerLog {
public:
    ServerLog() = default;
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // Appends to the file; a file that cannot be opened is named on standard error.
    void openFile(const QString& path);
    void setVerbose(bool on) { verbose_ = on; }

    // One stamped line. Control characters in the text are escaped, so an AE title, an address or
    // a query value that holds a line break cannot write a line of its own. The listening process
    // and every association's process write into the same file: each line goes out in one write
    // to a file opened for appending, so lines of different processes never mix.
    void line(const QString& text);

private:
    int fd_ = -1;
    bool verbose_ = false;
};

} // namespace orv
