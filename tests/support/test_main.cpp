#include <gtest/gtest.h>

#include <csignal>

#include "sanitizer_symbolizer.hpp"

int main(int argc, char** argv) {
    // A test that writes to a closed pipe must see EPIPE, not die.
    std::signal(SIGPIPE, SIG_IGN);
    drivlet::testing::startSanitizerSymbolizer();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
