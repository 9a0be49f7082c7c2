// The real client records a session against the test server with bots and plays it back at
// 8x: at the end the map, the scores and the chat are what the recording client had when it
// quit. A recording killed mid-session still plays; a file that is not a demo is refused
// while the client stays up.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The test server on the generated demo map with eight bots that build and dig a block a
// second each, killing each joined client once after 3 s, on a free loopback port.
struct BotServer {
    pid_t pid = -1;
    int port = 0;
    std::string dir;
    explicit BotServer(const std::string& folder) : dir(folder) {
        std::string port_file = dir + "/server.port";
        pid = spawn_process({run_dir() + "/testserver", "--map", run_dir() + "/maps/demo.vxl",
                             "--port", "0", "--port-file", port_file, "--bots", "8", "--kill-after",
                             "3", "--bot-builds", "1"},
                            dir, dir + "/server.txt", false);
        wait_for([&] { return !read_file(port_file).empty(); }, 10.0);
        port = atoi(read_file(port_file).c_str());
    }
    ~BotServer() { stop_process(pid, SIGTERM); }
    std::string output() const { return read_file(dir + "/server.txt"); }
};

// The text after the last "<label>: " line of a console, up to the end of that line.
std::string digest(const std::string& console, const std::string& label) {
    size_t at = console.rfind(label + ": ");
    if(at == std::string::npos)
        return "";
    at += label.size() + 2;
    return console.substr(at, console.find('\n', at) - at);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string the_demo(const std::string& dir) {
    std::string found;
    std::error_code ec;
    for(const auto& e : fs::directory_iterator(dir + "/demos", ec))
        if(e.path().extension() == ".demo")
            found = "demos/" + e.path().filename().string();
    return found;
}

class DemoE2E : public testing::Test {
  protected:
    void SetUp() override { dir.write("config.ini", "[client]\r\nshow_news = 0\r\n"); }
    // Joins, chats, is killed by a bot, then ends the way `signal` ends it.
    std::string record(int signal) {
        BotServer server(dir.path());
        EXPECT_GT(server.port, 0) << server.output();
        GameProcess client(dir.path(), {"-vex://127.0.0.1:" + std::to_string(server.port)},
                           "record.txt");
        EXPECT_TRUE(client.wait_shows("map data was")) << client.console();
        EXPECT_TRUE(client.wait_shows(" successful")) << client.console();
        EXPECT_FALSE(client.find_window().empty());
        client.xdo({{"key", "1"}, {"sleep", "0.3"}, {"key", "1"}}); // first team, rifle
        EXPECT_TRUE(client.wait_shows("DEV_CLIENT joined the")) << client.console();
        for(const auto& step : std::vector<std::vector<std::string>>{
                {"key", "t"}, {"type", "hello demo"}, {"key", "Return"}}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            client.xdo({step});
        }
        EXPECT_TRUE(client.wait_shows("): hello demo")) << client.console();
        // The kill feed is not logged: the server says when it had a bot kill the client.
        EXPECT_TRUE(wait_for(
            [&] { return server.output().find("killed player") != std::string::npos; }, 20.0))
            << server.output();
        std::this_thread::sleep_for(std::chrono::seconds(4)); // the respawn, bots walking
        client.end_with(signal);
        return client.console();
    }
    TempDir dir{true};
};

TEST_F(DemoE2E, PlaybackAt8xEndsInTheStateTheRecorderQuitWith) {
    std::string recorded = digest(record(SIGTERM), "connection ended");
    ASSERT_NE(recorded.find("chat DEV_CLIENT (Blue): hello demo"), std::string::npos) << recorded;
    ASSERT_NE(recorded.find("killed DEV_CLIENT"), std::string::npos) << recorded;
    std::string file = the_demo(dir.path());
    ASSERT_FALSE(file.empty());
    uintmax_t size = fs::file_size(dir.path() + "/" + file);
    std::cout << "demo of the session: " << size << " bytes\n";

    GameProcess player(dir.path(), {"-" + file}, "play.txt");
    ASSERT_TRUE(player.wait_shows("playing the demo")) << player.console();
    player.xdo({{"key", "bracketright"}, {"key", "bracketright"}, {"key", "bracketright"}});
    ASSERT_TRUE(player.wait_shows("demo ended: ", 60.0)) << player.console();
    EXPECT_EQ(digest(player.console(), "demo ended"), recorded);
    // The blocks built and dug during the session were replayed: the map at the end is not
    // the one the transfer brought ("map XXXXXXXX" leads both digests).
    std::string pristine = digest(player.console(), "demo map loaded");
    ASSERT_EQ(pristine.rfind("map ", 0), 0u) << player.console();
    EXPECT_NE(pristine.substr(0, 12), recorded.substr(0, 12));
    // Seeking back 10 s replays from the start; playing on reaches the same end again.
    player.xdo({{"key", "Left"}});
    ASSERT_TRUE(wait_for([&] { return count(player.console(), "demo ended: ") == 2; }, 30.0))
        << player.console();
    EXPECT_TRUE(player.shows("demo seek to"));
    EXPECT_EQ(digest(player.console(), "demo ended"), recorded);
    EXPECT_EQ(player.console().find("not sent"), std::string::npos) << "playback sends nothing";
    EXPECT_EQ(player.end_with(SIGTERM), 0) << player.console();
}

TEST_F(DemoE2E, KilledRecordingStillPlays) {
    record(SIGKILL);
    std::string file = the_demo(dir.path());
    ASSERT_FALSE(file.empty());
    GameProcess player(dir.path(), {"-" + file}, "play.txt");
    ASSERT_TRUE(player.wait_shows("playing the demo")) << player.console();
    player.xdo({{"key", "bracketright"}, {"key", "bracketright"}, {"key", "bracketright"}});
    ASSERT_TRUE(player.wait_shows("demo ended: ", 60.0)) << player.console();
    EXPECT_NE(digest(player.console(), "demo ended").find("hello demo"), std::string::npos)
        << player.console();
    EXPECT_EQ(player.end_with(SIGTERM), 0) << player.console();
}

TEST_F(DemoE2E, NotADemoIsRefusedAndTheClientStaysUp) {
    fs::create_directory(dir.path() + "/demos");
    dir.write("demos/junk.demo", "this is not a demo at all");
    GameProcess player(dir.path(), {"-demos/junk.demo"}, "play.txt");
    ASSERT_TRUE(player.wait_shows("This file is not a demo")) << player.console();
    ASSERT_FALSE(player.find_window().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(process_alive(player.pid));
    EXPECT_EQ(player.end_with(SIGTERM), 0) << player.console();
}

} // namespace
