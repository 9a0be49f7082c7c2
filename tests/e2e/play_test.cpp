// The real torvane binary as a new player meets it: a fresh run folder without config.ini,
// the demo map played offline under Xvfb. The mouse turns the view by a sensible angle (and
// goes on smoothly after the exit prompt freed it), and with OpenAL's wave writer recording
// what is played, walking, a jump and a shot fired by a click shorter than a frame are heard;
// the shot costs one round.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string NUM = "(-?[0-9]+\\.[0-9]+)";
// The sneak key's line offline: camera x, y, z, then the angles rot_x and rot_y.
const std::string CAMERA = NUM + "," + NUM + "," + NUM + "," + NUM + "," + NUM;

void pause_for(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// An environment variable set for the processes started while it lives, restored after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if(const char* old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if(had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// The game recorded by OpenAL's wave writer: mono 16-bit samples into folder/sound.wav, in
// real time from the moment the game opens its sound device.
struct Recording {
    std::string path;
    explicit Recording(const TempDir& dir) : path(dir.path() + "/sound.wav") {
        dir.write("alsoft.conf", "[general]\ndrivers = wave\nsample-type = int16\nchannels = "
                                 "mono\nfrequency = 44100\n[wave]\nfile = " +
                                     path + "\n");
    }
    // Bytes written so far: a mark in time, turned into a sample index once the header's
    // size is known.
    long mark() const {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    }
};

// The finished file as read by libsndfile, and levels over stretches between two marks.
struct Heard {
    std::vector<short> samples;
    long header = 0; // bytes before the first sample
    bool read(const std::string& path) {
        SF_INFO info = {};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if(!f)
            return false;
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.samplerate, 44100);
        samples.resize(static_cast<size_t>(info.frames));
        sf_count_t got = sf_readf_short(f, samples.data(), info.frames);
        sf_close(f);
        samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
        header = static_cast<long>(fs::file_size(path)) - static_cast<long>(samples.size()) * 2;
        return true;
    }
    size_t index(long mark) const {
        return static_cast<size_t>(std::clamp<long>((mark - header) / 2, 0, long(samples.size())));
    }
    // Root mean square and peak, as fractions of full scale.
    std::pair<double, double> level(long from, long to) const {
        size_t a = index(from), b = index(to);
        double sum = 0, peak = 0;
        for(size_t i = a; i < b; i++) {
            double v = samples[i] / 32768.0;
            sum += v * v;
            peak = std::max(peak, std::fabs(v));
        }
        return {b > a ? std::sqrt(sum / double(b - a)) : 0.0, peak};
    }
};

TEST(Play, FreshInstallTurnsWithTheMouseAndIsHeard) {
    TempDir dir(true); // the game needs its fonts, models, images and sounds
    ASSERT_FALSE(fs::exists(dir.path() + "/config.ini"));
    Recording recording(dir);
    std::unique_ptr<GameProcess> started;
    {
        ScopedEnv drivers("ALSOFT_DRIVERS", "wave");
        ScopedEnv conf("ALSOFT_CONF", dir.path() + "/alsoft.conf");
        started =
            std::make_unique<GameProcess>(dir.path(), std::vector<std::string>{"-maps/demo.vxl"});
    }
    GameProcess& game = *started;
    ASSERT_FALSE(game.find_window().empty()) << game.console();
    size_t offset = 0;
    std::string text;
    std::smatch m;
    ASSERT_TRUE(next_match(game, &offset, "local player lands at", &text, &m)) << game.console();

    // 400 pixels of mouse motion to the right, in four moves: 0.8 rad (46°) at the start
    // sensitivity, the view turning right (rot_x falls); up and down stay.
    game.xdo({{"key", "v"}});
    ASSERT_TRUE(next_match(game, &offset, CAMERA, &text, &m)) << game.console();
    double yaw = std::stod(m[4].str()), pitch = std::stod(m[5].str());
    auto move_mouse = [](int dx) {
        ChildResult r = run_program(
            {"/usr/bin/xdotool", "mousemove_relative", "--", std::to_string(dx), "0"}, "", 10.0);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        pause_for(0.2);
    };
    for(int k = 0; k < 4; k++)
        move_mouse(100);
    game.xdo({{"key", "v"}});
    ASSERT_TRUE(next_match(game, &offset, CAMERA, &text, &m)) << game.console();
    double turned = yaw - std::stod(m[4].str());
    EXPECT_NEAR(turned, 400 * 0.002, 0.02) << text;
    EXPECT_NEAR(std::stod(m[5].str()), pitch, 1e-6) << text;

    // The exit prompt frees the cursor: moving it turns nothing, and after the prompt the view
    // turns on from there by the new motion alone.
    game.xdo({{"key", "Escape"}, {"sleep", "0.3"}});
    move_mouse(150);
    game.xdo({{"key", "n"}, {"sleep", "0.3"}});
    move_mouse(100);
    game.xdo({{"key", "v"}});
    ASSERT_TRUE(next_match(game, &offset, CAMERA, &text, &m)) << game.console();
    EXPECT_NEAR(yaw - std::stod(m[4].str()), 500 * 0.002, 0.02) << text;

    // The sneak key put the player back above the map: it falls and lands, then all is quiet.
    ASSERT_TRUE(next_match(game, &offset, "local player lands at", &text, &m)) << game.console();
    pause_for(2.0);
    long quiet_from = recording.mark();
    pause_for(1.0);
    long quiet_to = recording.mark();

    // Walking for two and a half seconds: footsteps.
    game.xdo({{"keydown", "w"}});
    long walk_from = recording.mark();
    pause_for(2.5);
    long walk_to = recording.mark();
    game.xdo({{"keyup", "w"}});
    pause_for(1.5);

    // A jump from a tap of the key (pressed and released within one event poll).
    long jump_from = recording.mark();
    game.xdo({{"key", "space"}});
    ASSERT_TRUE(next_match(game, &offset, "local player jumps", &text, &m)) << game.console();
    ASSERT_TRUE(next_match(game, &offset, "local player lands at", &text, &m)) << game.console();
    long jump_to = recording.mark();
    pause_for(1.5);

    // A click shorter than a frame fires one round of the rifle's ten.
    long shot_from = recording.mark();
    game.xdo({{"click", "1"}});
    ASSERT_TRUE(next_match(game, &offset, "local player shoots, ([0-9]+) rounds left", &text, &m))
        << game.console();
    EXPECT_EQ(m[1].str(), "9");
    pause_for(1.0);
    long shot_to = recording.mark();
    EXPECT_EQ(game.console().find("local player shoots", offset), std::string::npos)
        << "one click, one shot";

    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    EXPECT_EQ(game.console().find("device not closed"), std::string::npos) << game.console();

    // The device was closed, so the file is complete and reads back whole.
    Heard heard;
    ASSERT_TRUE(heard.read(recording.path)) << sf_strerror(nullptr);
    EXPECT_GT(heard.header, 0);
    EXPECT_LT(heard.header, 200);
    EXPECT_GT(heard.samples.size(), size_t{44100} * 10);
    auto [quiet, quiet_peak] = heard.level(quiet_from, quiet_to);
    auto [walk, walk_peak] = heard.level(walk_from, walk_to);
    auto [jump, jump_peak] = heard.level(jump_from, jump_to);
    auto [shot, shot_peak] = heard.level(shot_from, shot_to);
    EXPECT_LT(quiet_peak, 0.01) << "standing still is silent";
    EXPECT_GT(walk, 0.005) << "walking is heard";
    EXPECT_GT(walk, 10 * quiet);
    EXPECT_GT(walk_peak, 0.05);
    EXPECT_GT(jump_peak, 0.05) << "the jump is heard";
    EXPECT_GT(shot_peak, 0.1) << "the shot is heard";
    printf("RMS / peak: quiet %.4f / %.3f, walk %.4f / %.3f, jump %.4f / %.3f, shot %.4f / %.3f\n",
           quiet, quiet_peak, walk, walk_peak, jump, jump_peak, shot, shot_peak);
}

} // namespace
