// The real torvane binary on the generated demo map, played offline under Xvfb: walking,
// jumping, the spectator camera, and screenshots in first person, from the spectator camera
// and from the overview, all read back from the DEBUG log and the saved images.
#include "render/glx.h"
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Point {
    double x = 0, y = 0, z = 0;
};

Point point_of(const std::smatch& m, int first) {
    return {std::stod(m[first].str()), std::stod(m[first + 1].str()),
            std::stod(m[first + 2].str())};
}

const std::string NUM = "(-?[0-9]+\\.[0-9]+)";
const std::string AT = NUM + "," + NUM + "," + NUM;
// The sneak key's line: camera x, y, z and the two angles (the start angles: no mouse here).
const std::string SNEAK = AT + ",2\\.040000,1\\.790000";

// A saved screenshot read back as RGBA rows from the top.
struct Shot {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // Distance of a pixel's colour from the sky and fog colour.
    double fogness(unsigned x, unsigned y) const {
        const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        double d = 0;
        for(int c = 0; c < 3; c++)
            d += std::fabs(p[c] - fog_color[c] * 255.0);
        return d;
    }
    // Mean distance from the fog colour over a rectangle.
    double mean(unsigned x0, unsigned y0, unsigned x1, unsigned y1) const {
        double sum = 0;
        for(unsigned y = y0; y < y1; y++)
            for(unsigned x = x0; x < x1; x++)
                sum += fogness(x, y);
        return sum / ((x1 - x0) * (y1 - y0));
    }
    // Fog toward the horizon: in each column that shows the map, the first ten rows under
    // the sky (the farthest ground that column sees) against the bottom ten rows (the
    // nearest). Returns the two mean distances from the fog colour. Columns from x_end on
    // are left out (the minimap covers the top-right corner).
    std::pair<double, double> far_and_near(unsigned x_end = 640) const {
        double far = 0, near = 0;
        int columns = 0;
        for(unsigned x = 0; x < std::min(w, x_end); x += 4) {
            unsigned y = 0;
            while(y < h && fogness(x, y) < 10)
                y++;
            if(y + 20 >= h)
                continue;
            columns++;
            far += mean(x, y, x + 1, y + 10);
            near += mean(x, h - 10, x + 1, h);
        }
        return {far / columns, near / columns};
    }
    // Share of pixels that differ clearly from the fog colour.
    double drawn() const {
        size_t n = 0;
        for(unsigned y = 0; y < h; y++)
            for(unsigned x = 0; x < w; x++)
                n += fogness(x, y) > 60;
        return double(n) / (w * h);
    }
};

// Presses F5 and reads back the screenshot it saved; a copy goes to $TORVANE_TEST_SHOTS.
Shot screenshot(GameProcess& game, size_t* offset, const std::string& name) {
    game.xdo({{"key", "F5"}});
    std::smatch m;
    std::string text;
    Shot shot;
    EXPECT_TRUE(
        next_match(game, offset, "Saved screenshot as (screenshots/[0-9]+\\.png)", &text, &m))
        << game.console();
    if(m.empty())
        return shot;
    std::string file = game.dir + "/" + m[1].str();
    unsigned char* image = nullptr;
    EXPECT_EQ(lodepng_decode32_file(&image, &shot.w, &shot.h, file.c_str()), 0u) << file;
    if(image)
        shot.rgba.assign(image, image + size_t(shot.w) * shot.h * 4);
    free(image);
    if(const char* folder = getenv("TORVANE_TEST_SHOTS"))
        fs::copy_file(file, std::string(folder) + "/" + name + ".png",
                      fs::copy_options::overwrite_existing);
    // Screenshots are named by the second: the next one must come in a later second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    return shot;
}

// A file that is not a map image ends the start with an error; a folder is not a map file
// and is taken as a server address.
TEST(Walk, CommandLineMapFiles) {
    TempDir dir(true); // the game needs its fonts, models and images
    dir.write("notes.txt", "not a map");
    struct Case {
        const char* argument;
        const char* shown;
    };
    const Case cases[] = {
        {"-notes.txt", "Error: notes.txt is not a map"},
        {"-maps", "Error: Connection failed"},
    };
    for(const Case& c : cases) {
        ChildResult r = run_program({run_dir() + "/torvane", c.argument}, dir.path(), 30.0);
        EXPECT_EQ(r.exit_code, 1) << c.argument << "\n" << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << c.argument << "\n" << r.output;
    }
}

TEST(Walk, DemoMapOffline) {
    TempDir dir(true); // the game needs its fonts, models and images
    // The pointer starts outside where the window opens: capturing it puts it inside, which
    // must not turn the view.
    ASSERT_EQ(
        run_program({"/usr/bin/xdotool", "mousemove", "5", "1000"}, dir.path(), 10.0).exit_code, 0);
    GameProcess game(dir.path(), {"-maps/demo.vxl"});
    ASSERT_FALSE(game.find_window().empty()) << game.console();
    size_t offset = 0;
    std::string text;
    std::smatch m;

    // The player starts above the map's centre and falls onto the ground.
    ASSERT_TRUE(next_match(game, &offset, "playing maps/demo.vxl offline", &text, &m))
        << game.console();
    ASSERT_TRUE(next_match(game, &offset, "local player lands at " + AT, &text, &m))
        << game.console();
    Point landed = point_of(m, 1);
    EXPECT_NEAR(landed.x, 256, 0.01);
    EXPECT_NEAR(landed.z, 256, 0.01);
    EXPECT_LT(landed.y, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // First person: sky above, the map below it, fading into the fog toward the horizon.
    Shot fps = screenshot(game, &offset, "walk_first_person");
    ASSERT_EQ(fps.w, 800u);
    EXPECT_GT(fps.drawn(), 0.2);
    EXPECT_LT(fps.mean(0, 0, 640, 60), 10.0) << "the top rows left of the minimap are sky";
    auto [fps_far, fps_near] = fps.far_and_near();
    EXPECT_LT(fps_far, 0.85 * fps_near) << "the farthest ground is paler than the nearest";

    // W held for a second: forward along the look direction, on the ground.
    game.xdo({{"keydown", "w"}, {"sleep", "1"}, {"keyup", "w"}});
    ASSERT_TRUE(
        next_match(game, &offset, "local player keys 01 at " + AT + " airborne 0", &text, &m))
        << game.console();
    Point from = point_of(m, 1);
    ASSERT_TRUE(
        next_match(game, &offset, "local player keys 00 at " + AT + " airborne ([01])", &text, &m))
        << game.console();
    Point to = point_of(m, 1);
    EXPECT_EQ(m[4].str(), "0") << "still on the ground";
    double dx = to.x - from.x, dz = to.z - from.z;
    double walked = std::sqrt(dx * dx + dz * dz);
    EXPECT_GT(walked, 3.0);
    EXPECT_LT(walked, 9.0); // at most 8 blocks a second on foot
    // The start yaw 2.04 faces (sin 2.04, cos 2.04) in x, z.
    EXPECT_GT((dx * std::sin(2.04) + dz * std::cos(2.04)) / walked, 0.95);
    EXPECT_LT(std::fabs(to.y - from.y), 2.5);

    // Space: a jump, off the ground and back.
    // (A tap shorter than a frame would be pressed and released within one event poll.)
    game.xdo({{"keydown", "space"}, {"sleep", "0.1"}, {"keyup", "space"}});
    ASSERT_TRUE(next_match(game, &offset, "local player jumps", &text, &m)) << game.console();
    ASSERT_TRUE(next_match(game, &offset, "local player leaves the ground at " + AT, &text, &m))
        << game.console();
    ASSERT_TRUE(next_match(game, &offset, "local player lands at " + AT, &text, &m))
        << game.console();

    // F3: the spectator camera flies forward and up with W and Space.
    game.xdo({{"key", "F3"}, {"sleep", "0.2"}, {"key", "v"}});
    ASSERT_TRUE(next_match(game, &offset, SNEAK, &text, &m)) << game.console();
    Point camera_before = point_of(m, 1);
    game.xdo({{"keydown", "w", "space"},
              {"sleep", "1"},
              {"keyup", "w", "space"},
              {"sleep", "0.5"},
              {"key", "v"}});
    ASSERT_TRUE(next_match(game, &offset, SNEAK, &text, &m)) << game.console();
    Point camera_after = point_of(m, 1);
    double flown = std::hypot(camera_after.x - camera_before.x, camera_after.y - camera_before.y,
                              camera_after.z - camera_before.z);
    EXPECT_GT(flown, 10.0);
    EXPECT_GT(camera_after.y, camera_before.y + 5);

    Shot spectator = screenshot(game, &offset, "walk_spectator");
    EXPECT_GT(spectator.drawn(), 0.1);
    EXPECT_LT(spectator.mean(0, 0, 640, 120), 10.0) << "the top rows left of the minimap are sky";
    auto [far, near] = spectator.far_and_near();
    EXPECT_LT(far, 0.5 * near) << "the ground fades into the fog toward the horizon";

    // F1: the overview from straight above; the middle is map, the corners fade into fog.
    game.xdo({{"key", "F1"}, {"sleep", "0.5"}});
    Shot overview = screenshot(game, &offset, "walk_overview");
    EXPECT_GT(overview.drawn(), 0.5);
    double centre = overview.mean(300, 200, 500, 400);
    double corners = (overview.mean(0, 0, 40, 40) + overview.mean(760, 0, 800, 40) +
                      overview.mean(0, 560, 40, 600) + overview.mean(760, 560, 800, 600)) /
                     4;
    EXPECT_GT(centre, 2 * corners);

    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
}

} // namespace
