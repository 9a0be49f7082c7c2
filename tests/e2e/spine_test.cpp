// The real torvane binary under Xvfb: command line, window, F5 screenshot, ending by signal,
// and the log file it leaves.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string game_binary() {
    return run_dir() + "/torvane";
}

TEST(Spine, CommandLine) {
    TempDir dir(true); // the game needs its fonts, models and images
    struct Case {
        const char* argument;
        int exit_code;
        std::vector<std::string> shown;
        const char* not_shown;
    };
    const std::string usage1 = "Usage: client                     [server browser]";
    const std::string usage2 = "       client -vex://<ip>:<port>  [custom address]";
    const std::string failed = "Error: Connection failed (use --help for instructions)";
    const Case cases[] = {
        {"--help", 0, {usage1, usage2}, "Error"},
        {"--helpx", 1, {failed, "connect to -helpx"}, "Usage"},
        {"-help", 1, {failed, "connect to help"}, "Usage"},
        // Without the dash the address loses its first real character.
        {"vex://127.0.0.1:32887", 1, {failed, "connect to ex://127.0.0.1:32887"}, "Usage"},
    };
    for(const Case& c : cases) {
        ChildResult r = run_program({game_binary(), c.argument}, dir.path(), 30.0);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.argument << "\n" << r.output;
        for(const std::string& text : c.shown)
            EXPECT_NE(r.output.find(text), std::string::npos) << c.argument << "\n" << r.output;
        EXPECT_EQ(r.output.find(c.not_shown), std::string::npos) << c.argument << "\n" << r.output;
    }

    // The usage needs no window: it is printed without a display too.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    ChildResult r = run_program({game_binary(), "--help"}, dir.path(), 30.0);
    if(!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(usage1), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("GLFW3 init failed"), std::string::npos) << r.output;
}

TEST(Spine, WindowScreenshotAndCleanExit) {
    TempDir dir(true); // the game needs its fonts, models and images
    GameProcess game(dir.path(), {});
    std::string window = game.find_window();
    ASSERT_FALSE(window.empty()) << game.console();

    ChildResult geometry = run_program({"/usr/bin/xdotool", "getwindowgeometry", window}, "");
    EXPECT_NE(geometry.output.find("Geometry: 800x600"), std::string::npos) << geometry.output;

    ChildResult key = run_program({"/usr/bin/xdotool", "key", "--window", window, "F5"}, "");
    EXPECT_EQ(key.exit_code, 0) << key.output;
    ASSERT_TRUE(wait_for([&] {
        return game.console().find("Saved screenshot as screenshots/") != std::string::npos;
    })) << game.console();

    // The fresh folder got its output folders; the screenshot is the server list.
    EXPECT_TRUE(fs::is_directory(dir.path() + "/cache"));
    std::vector<std::string> shots = files_in(dir.path() + "/screenshots");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(std::regex_match(shots[0], std::regex("[0-9]+\\.png"))) << shots[0];
    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    std::string shot = dir.path() + "/screenshots/" + shots[0];
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, shot.c_str()), 0u);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 600u);
    // The server list: its title and counters are the only yellow on it.
    int yellow = 0;
    for(unsigned k = 0; k < w * h; k++)
        yellow += image[k * 4] > 200 && image[k * 4 + 1] > 200 && image[k * 4 + 2] < 80;
    free(image);
    EXPECT_GT(yellow, 500);

    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    std::string console = game.console();
    size_t saved = console.find("Saved screenshot as");
    size_t exiting = console.find("on_exit: shutting down");
    EXPECT_NE(exiting, std::string::npos) << console;
    EXPECT_LT(saved, exiting) << console;

    // The dated log file in the file format: date, time, level, file and line.
    std::vector<std::string> logs = files_in(dir.path() + "/logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0], std::regex("[0-9]{2}-[0-9]{2}-[0-9]{4}\\.log")))
        << logs[0];
    std::ifstream in(dir.path() + "/logs/" + logs[0]);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    const char* stamp = "(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO  "
                        "src/app/app\\.cpp:[0-9]+: ";
    for(const char* line :
        {"Game started!\n", "Vendor: [^\n]+\n", "Renderer: [^\n]+\n", "Version: [^\n]+\n"}) {
        EXPECT_TRUE(std::regex_search(log, std::regex(std::string(stamp) + line))) << line << "\n"
                                                                                   << log;
    }
}

TEST(Spine, InterruptEndsCleanly) {
    TempDir dir(true); // the game needs its fonts, models and images
    GameProcess game(dir.path(), {});
    ASSERT_FALSE(game.find_window().empty()) << game.console();
    EXPECT_EQ(game.end_with(SIGINT), 0) << game.console();
    EXPECT_NE(game.console().find("on_exit: shutting down"), std::string::npos) << game.console();
    // The sound device is closed on the way out (OpenAL complains of one left open).
    EXPECT_EQ(game.console().find("device not closed"), std::string::npos) << game.console();
}

} // namespace
