// Test entry: quiet logging by default, death tests safe with threads.
#include <gtest/gtest.h>

#include "core/log.h"

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Local-network discovery from these tests and the games they start goes to a loopback
    // port nobody answers on, never to the broadcast address.
    setenv("TORVANE_LAN_TARGET", "127.0.0.1:9", 0);
    // Tests see warnings and errors; TORVANE_TEST_LOG raises or lowers that.
    int level = log_level_from_name(getenv("TORVANE_TEST_LOG"));
    log_set_level(level >= 0 ? level : LOG_WARN);
    return RUN_ALL_TESTS();
}
