// Frame pacing and the exit handler.
#include "app/app.h"

#include "core/config.h"
#include "support/fake_opener.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(App, FrameLimiterDelay) {
    struct Case {
        float start;
        double now;
        int vsync;
        double expected;
    };
    const Case cases[] = {
        {10.0f, 10.001, 0, 0.0},               // free running
        {10.0f, 10.001, 1, 0.0},               // the swap interval paces it
        {10.0f, 10.005, 60, 1.0 / 60 - 0.005}, // sleeps out the rest of 1/60 s
        {10.0f, 10.02, 60, 0.0},               // a long frame never sleeps
        {10.0f, 10.0, 240, 1.0 / 240},
        {10.0f, 10.001, -5, 0.0},
    };
    for(const Case& c : cases)
        EXPECT_NEAR(frame_limiter_delay(c.start, c.now, c.vsync), c.expected, 1e-9)
            << c.vsync << " at " << c.now;
}

TEST(App, ExitOpensNewsPageOnlyWhenAskedAndSet) {
    struct Case {
        int show_news;
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {1, "http://127.0.0.1:1/news/", true},
        {0, "http://127.0.0.1:1/news/", false},
        {1, "", false},
    };
    for(const Case& c : cases) {
        FakeOpener opener;
        ChildResult r = run_in_fresh_process([&] {
            setenv("TORVANE_NEWS_URL", c.address, 1);
            settings_set_defaults();
            settings.show_news = c.show_news;
            on_exit();
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // The child does not wait for the opener: give it time to finish (a wrongly started
        // opener has as long to show up).
        if(!c.opens)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string opened = opener.opened(-1);
        for(int k = 0; k < 300 && opened.empty() && c.opens; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            opened = opener.opened(-1);
        }
        EXPECT_EQ(opened, c.opens ? std::string(c.address) + "\n" : "") << c.show_news;
    }
}

} // namespace
