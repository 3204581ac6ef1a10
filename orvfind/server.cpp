#include "orvfind/server.h"

#include <cstdio>

namespace orv {

// Placeholder until the serving modes are built.
int runServer(int, char**) {
    std::fputs("serving not built yet\n", stderr);
    return 2;
}

} // namespace orv
