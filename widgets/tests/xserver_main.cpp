// Widget tests under a private X server with a window manager: one application object on it for
// the whole run.
#include "widgets/application.h"
#include "widgets/testing/xserver.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    // Listing the tests (CTest's discovery at build time) needs no X server.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (listing)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        orv::testing::startXServer();
    int rc = 0;
    {
        orv::OrvApplication app(argc, argv);
        orv::applyTurquoiseGray(app);
        if (!listing) orv::testing::awaitWindowManager();
        testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    orv::testing::stopXServer();
    return rc;
}
