// The installed game: `cmake --install` into a temporary DESTDIR, started from another
// folder with a temporary HOME. It finds its assets next to its binary, keeps config.ini,
// logs, screenshots and cached maps in the XDG folders, and writes nothing to the prefix.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every file below the folder with its size and modification time.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    for(const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string stamp = "dir";
        if(e.is_regular_file())
            stamp = std::to_string(e.file_size()) + "@" +
                    std::to_string(e.last_write_time().time_since_epoch().count());
        out[e.path().string()] = stamp;
    }
    return out;
}

// Sets environment variables for the life of the object (the game inherits them).
class Environment {
  public:
    void set(const char* name, const std::string& value) {
        remember(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        unsetenv(name);
    }
    ~Environment() {
        for(const auto& [name, value] : old_) {
            if(value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    void remember(const char* name) {
        if(old_.count(name))
            return;
        const char* v = getenv(name);
        old_[name] = {v != nullptr, v ? v : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> old_;
};

TEST(InstallE2E, InstalledGameUsesXdgFoldersAndLeavesPrefixAlone) {
    TempDir root;
    const std::string dest = root.path() + "/dest";
    const std::string prefix = dest + "/usr";
    {
        Environment env;
        env.set("DESTDIR", dest);
        ChildResult install = run_program(
            {"/usr/bin/cmake", "--install", run_dir() + "/..", "--prefix", "/usr"}, "", 120.0);
        ASSERT_EQ(install.exit_code, 0) << install.output;
    }
    for(const char* file :
        {"bin/torvane", "bin/torvane-testserver", "share/torvane/fonts/Fixedsys.ttf",
         "share/torvane/kv6/playerhead.kv6", "share/torvane/png/ui/bg.png",
         "share/torvane/wav/jump.wav", "share/torvane/maps/flat.vxl",
         "share/applications/torvane.desktop", "share/icons/hicolor/128x128/apps/torvane.png",
         "share/man/man6/torvane.6"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    const auto before = snapshot(prefix);

    const std::string home = root.path() + "/home";
    const std::string config_home = root.path() + "/xdg-config";
    const std::string work = root.path() + "/work";
    fs::create_directories(home);
    fs::create_directories(work);
    Environment env;
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", config_home);
    env.set("XDG_CACHE_HOME", "relative/cache"); // not absolute: ignored, ~/.cache is used
    env.unset("XDG_STATE_HOME");
    env.unset("XDG_DATA_HOME");

    ChildResult help = run_program({prefix + "/bin/torvane", "--help"}, work);
    EXPECT_EQ(help.exit_code, 0) << help.output;
    EXPECT_NE(help.output.find("$XDG_CONFIG_HOME/torvane/config.ini"), std::string::npos)
        << help.output;

    const std::string config = config_home + "/torvane/config.ini";
    {
        GameProcess game(work, {}, "console.txt", prefix + "/bin/torvane");
        ASSERT_FALSE(game.find_window().empty()) << game.console();
        // Fonts are baked when the first frame draws the server list: from then on a click
        // is handled where it happens.
        ASSERT_TRUE(game.wait_shows("font texsize")) << game.console();
        // 800 × 600: "Settings" on the server list, the "Show fps" box (row 8 of the twelve
        // that share 450 … 90 from the bottom), Apply.
        std::vector<std::vector<std::string>> steps;
        for(auto [x, y] : {std::pair{350, 87}, std::pair{340, 412}, std::pair{274, 545}}) {
            for(auto step : std::vector<std::vector<std::string>>{
                    {"mousemove", std::to_string(x), std::to_string(y)},
                    {"sleep", "0.5"},
                    {"click", "1"},
                    {"sleep", "0.5"}})
                steps.push_back(step);
        }
        ASSERT_TRUE(game.xdo(steps)) << game.console();
        ASSERT_TRUE(wait_for([&] {
            return read_file(config).find("show_fps                       = 1\r\n") !=
                   std::string::npos;
        })) << read_file(config)
            << game.console();
        std::string shot = game.screenshot();
        EXPECT_EQ(shot.rfind(home + "/.local/share/torvane/screenshots/", 0), 0u) << shot;
        EXPECT_TRUE(fs::is_regular_file(shot)) << shot;
        EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    }

    // The installed test server and a join: the map lands in the cache folder.
    std::string port_file = root.path() + "/server.port";
    int port = 0;
    pid_t server = spawn_process({prefix + "/bin/torvane-testserver", "--map",
                                  prefix + "/share/torvane/maps/flat.vxl", "--port", "0",
                                  "--port-file", port_file},
                                 root.path(), root.path() + "/server.txt", false);
    ASSERT_TRUE(wait_for([&] { return !read_file(port_file).empty(); }, 10.0))
        << read_file(root.path() + "/server.txt");
    {
        port = atoi(read_file(port_file).c_str());
        std::string address = "-vex://127.0.0.1:" + std::to_string(port);
        GameProcess game(work, {address}, "console2.txt", prefix + "/bin/torvane");
        EXPECT_TRUE(game.wait_shows("map data was")) << game.console();
        EXPECT_TRUE(wait_for([&] { return !files_in(home + "/.cache/torvane").empty(); }))
            << game.console();
        EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    }
    stop_process(server, SIGTERM);

    EXPECT_TRUE(fs::is_regular_file(config));
    std::vector<std::string> logs = files_in(home + "/.local/state/torvane/logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(read_file(home + "/.local/state/torvane/logs/" + logs[0]).find("Game started!"),
              std::string::npos);
    std::vector<std::string> cached = files_in(home + "/.cache/torvane");
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].size(), 12u) << cached[0]; // "XXXXXXXX.vxl"
    std::vector<std::string> demos = files_in(home + "/.local/share/torvane/demos");
    ASSERT_EQ(demos.size(), 1u);
    EXPECT_TRUE(demos[0].ends_with("_127.0.0.1_" + std::to_string(port) + ".demo")) << demos[0];
    // Nothing in the working directory but the consoles this test keeps, nothing new or
    // changed in the prefix.
    std::vector<std::string> in_work = files_in(work);
    EXPECT_EQ(in_work.size(), 2u) << testing::PrintToString(in_work);
    EXPECT_EQ(snapshot(prefix), before);
}

} // namespace
