#pragma once
// The serving modes of orvfind: "-^<log path>" serves until killed and logs into the named file,
// "-v" serves with progress on standard output and standard error.

namespace orv {

// Serves worklist queries as the command line asks; returns the process exit code.
int runServer(int argc, char** argv);

} // namespace orv
