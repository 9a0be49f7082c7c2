// The real client under Xvfb and its config.ini: a setting changed on the settings screen
// survives a restart, and a window size that cannot work never stops the game starting.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

std::string window_geometry(const std::string& window) {
    ChildResult r = run_program({"/usr/bin/xdotool", "getwindowgeometry", window}, "");
    size_t at = r.output.find("Geometry: ");
    return at == std::string::npos ? r.output
                                   : r.output.substr(at + 10, r.output.find('\n', at) - at - 10);
}

// Moves the pointer, lets the game see it there, then clicks (the click reads the pointer).
std::vector<std::vector<std::string>> click_at(int x, int y) {
    return {{"mousemove", std::to_string(x), std::to_string(y)},
            {"sleep", "0.5"},
            {"click", "1"},
            {"sleep", "0.5"}};
}

// A hand-written config.ini without yres: Game height raised to 720 on the settings screen,
// Apply, and the next start opens an 800 × 720 window.
TEST(SettingsE2E, HeightChangedOnScreenSurvivesRestart) {
    TempDir dir(true); // the game needs its fonts, models and images
    dir.write("config.ini", "; written by hand\n[client]\nname = Tester\nxres = 800\n");
    {
        GameProcess game(dir.path(), {});
        ASSERT_FALSE(game.find_window().empty()) << game.console();
        ASSERT_TRUE(wait_for([&] { return window_geometry(game.window) == "800x600"; }));
        // Fonts are baked when the first frame draws the server list: from then on a click
        // is handled where it happens.
        ASSERT_TRUE(game.wait_shows("font texsize")) << game.console();
        // 800 × 600: the column starts at x 100. "Settings" on the server list at 350, 87;
        // Game height's right arrow at 390, 281 (row 4 of the twelve that share 450 … 90 from
        // the bottom); Apply at 274, 545 (y from the top).
        std::vector<std::vector<std::string>> steps = click_at(350, 87);
        for(auto& step : click_at(390, 281))
            steps.push_back(step);
        for(auto& step : click_at(274, 545))
            steps.push_back(step);
        ASSERT_TRUE(game.xdo(steps)) << game.console();
        EXPECT_TRUE(wait_for([&] { return window_geometry(game.window) == "800x720"; }))
            << window_geometry(game.window);
        ASSERT_TRUE(wait_for([&] {
            return dir.read("config.ini").find("yres                           = 720") !=
                   std::string::npos;
        })) << dir.read("config.ini");
        EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    }
    std::string ini = dir.read("config.ini");
    EXPECT_EQ(ini.rfind("; written by hand\r\n", 0), 0u) << ini;
    EXPECT_NE(ini.find("name                           = Tester"), std::string::npos) << ini;

    GameProcess again(dir.path(), {}, "console2.txt");
    ASSERT_FALSE(again.find_window().empty()) << again.console();
    EXPECT_TRUE(wait_for([&] { return window_geometry(again.window) == "800x720"; }))
        << window_geometry(again.window) << "\n"
        << again.console();
    EXPECT_EQ(again.end_with(SIGTERM), 0) << again.console();
}

// Sizes no window can have: the game starts anyway, at 800 × 600, and says why.
TEST(SettingsE2E, BadWindowSizeStartsAt800x600) {
    const char* sizes[][2] = {{"-5", "600"}, {"99999999", "600"}, {"abc", "600"}, {"800", "0"}};
    for(const auto& size : sizes) {
        TempDir dir(true);
        dir.write("config.ini",
                  std::string("[client]\nxres = ") + size[0] + "\nyres = " + size[1] + "\n");
        GameProcess game(dir.path(), {});
        ASSERT_FALSE(game.find_window().empty()) << size[0] << "\n" << game.console();
        EXPECT_TRUE(wait_for([&] { return window_geometry(game.window) == "800x600"; }))
            << size[0] << " gave " << window_geometry(game.window);
        EXPECT_TRUE(game.shows("WARN")) << game.console();
        EXPECT_TRUE(game.shows("using 800 x 600")) << game.console();
        EXPECT_EQ(game.end_with(SIGTERM), 0) << size[0] << "\n" << game.console();
    }
}

} // namespace
