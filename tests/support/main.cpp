// Test entry: quiet logging by default, death tests safe with threads, and every test started
// with the window clock at 0 and no GL context left current by the test before.
#include <gtest/gtest.h>

#include "core/log.h"
#include "support/harness.h"

#include <cstdlib>

namespace {

// Each test starts as in a fresh process: the window clock at 0, and no GL context current
// after the test before.
class FreshStart : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { test_clock_reset(); }
    void OnTestEnd(const testing::TestInfo&) override { test_gl_release(); }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshStart);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Local-network discovery from these tests and the games they start goes to a loopback
    // port nobody answers on, never to the broadcast address.
    setenv("TORVANE_LAN_TARGET", "127.0.0.1:9", 0);
    // Tests see warnings and errors; TORVANE_TEST_LOG raises or lowers that.
    int level = log_level_from_name(getenv("TORVANE_TEST_LOG"));
    log_set_level(level >= 0 ? level : LOG_WARN);
    return fresh_process_finish(RUN_ALL_TESTS());
}
