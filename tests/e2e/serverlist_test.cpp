// The real client under Xvfb starting on the server list: the list comes from a loopback
// HTTP service and names a test server; clicks on its row, on a header and on the join
// button; a list service that refuses, with the test server found on the local network.
#include "support/harness.h"
#include "support/http_server.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The RGBA pixels of a screenshot (empty when it could not be read) and its width.
std::vector<uint8_t> pixels_of(const std::string& path, unsigned* width) {
    std::vector<uint8_t> out;
    unsigned char* image = nullptr;
    unsigned h = 0;
    if(!path.empty() && lodepng_decode32_file(&image, width, &h, path.c_str()) == 0)
        out.assign(image, image + size_t{*width} * h * 4);
    free(image);
    return out;
}

// The brightest red value in the name column between two window rows (from the top).
int brightest_name(const std::vector<uint8_t>& image, unsigned w, unsigned y0, unsigned y1) {
    int best = 0;
    for(unsigned y = y0; y < y1; y++)
        for(unsigned x = 175; x < 430; x++)
            best = std::max(best, int(image[(y * w + x) * 4]));
    return best;
}

// The test server on a free loopback port.
struct TestServer {
    pid_t pid = -1;
    int port = 0;
    explicit TestServer(const std::string& dir) {
        std::string port_file = dir + "/server.port";
        pid = spawn_process({run_dir() + "/testserver", "--map", run_dir() + "/maps/flat.vxl",
                             "--port", "0", "--port-file", port_file},
                            dir, dir + "/server.txt", false);
        wait_for([&] { return !read_file(port_file).empty(); }, 10.0);
        port = atoi(read_file(port_file).c_str());
    }
    ~TestServer() { stop_process(pid, SIGTERM); }
};

TEST(ServerlistE2E, RefusedListIsShownAndLocalServerStillListed) {
    TempDir dir(true); // the game needs its fonts, models and images
    TestServer server(dir.path());
    ASSERT_GT(server.port, 0);
    std::string list =
        "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/serverlist.json";
    setenv("TORVANE_SERVERLIST_URL", list.c_str(), 1);
    setenv("TORVANE_VERSION_URL", list.c_str(), 1);
    // Discovery asks the test server's port on loopback only.
    std::string lan = "127.0.0.1:" + std::to_string(server.port);
    std::string old_lan = getenv("TORVANE_LAN_TARGET") ? getenv("TORVANE_LAN_TARGET") : "";
    setenv("TORVANE_LAN_TARGET", lan.c_str(), 1);
    GameProcess game(dir.path(), {});
    unsetenv("TORVANE_SERVERLIST_URL");
    unsetenv("TORVANE_VERSION_URL");
    setenv("TORVANE_LAN_TARGET", old_lan.c_str(), 1);
    ASSERT_TRUE(game.wait_shows("Vendor: ")) << game.console();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(game.wait_shows("Server list unavailable: connection refused", 2.0))
        << game.console();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(game.wait_shows("local server 'Torvane test server'")) << game.console();
    ASSERT_TRUE(game.xdo({{"mousemove", "10", "10"}, {"sleep", "0.3"}})) << game.console();
    unsigned w = 0;
    std::vector<uint8_t> shot = pixels_of(game.screenshot(), &w);
    ASSERT_EQ(w, 800u) << game.console();
    // One row at the bottom of the list area (window rows 530 … 546), and the notice line in
    // light red under the headers (170 … 186).
    EXPECT_NEAR(brightest_name(shot, w, 530, 547), 128, 15) << "the (empty, so dimmed) local row";
    int notice = 0;
    for(unsigned y = 168; y < 190; y++)
        for(unsigned x = 200; x < 600; x++) {
            const uint8_t* p = &shot[(y * w + x) * 4];
            notice += p[0] > 200 && p[1] > 80 && p[1] < 150 && p[2] > 80 && p[2] < 150;
        }
    EXPECT_GT(notice, 100) << "the unavailable line";
    // Asked again after a pause that grows.
    ASSERT_TRUE(game.wait_shows("asking again in 2 s")) << game.console();
    // The local server joins like any row: it is under the pointer at the click.
    ASSERT_TRUE(game.xdo({{"mousemove", "400", "538"}, {"click", "1"}}));
    EXPECT_TRUE(game.wait_shows("Connection to vex://16777343:" + std::to_string(server.port) +
                                " successful"))
        << game.console();
    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
}

TEST(ServerlistE2E, ClickActsWhereThePointerIsAndJoinButtonJoinsTheAddress) {
    TempDir dir(true); // the game needs its fonts, models and images
    std::string port_file = dir.path() + "/server.port";
    pid_t server = spawn_process({run_dir() + "/testserver", "--map", run_dir() + "/maps/flat.vxl",
                                  "--port", "0", "--port-file", port_file},
                                 dir.path(), dir.path() + "/server.txt", false);
    ASSERT_TRUE(wait_for([&] { return !read_file(port_file).empty(); }, 10.0));
    std::string id = "vex://127.0.0.1:" + std::to_string(atoi(read_file(port_file).c_str()));

    // Two rows: the test server with more players on top, a silent loopback port below.
    ListService service;
    service.serve("/serverlist.json", "200 OK",
                  R"([{"name":"Test server","identifier":")" + id +
                      R"(","map":"flat","game_mode":"ctf","country":"DE",
                              "players_current":4,"players_max":16},
                             {"name":"Nobody home","identifier":"vex://127.0.0.1:9",
                              "map":"none","game_mode":"tc","players_current":0,
                              "players_max":16}])");
    service.serve("/tv/version/", "200 OK", "v0.1.3");
    // The game inherits the service addresses (and the loopback discovery target).
    setenv("TORVANE_SERVERLIST_URL", service.url("/serverlist.json").c_str(), 1);
    setenv("TORVANE_VERSION_URL", service.url("/tv/version/").c_str(), 1);
    GameProcess game(dir.path(), {});
    unsetenv("TORVANE_SERVERLIST_URL");
    unsetenv("TORVANE_VERSION_URL");
    ASSERT_TRUE(game.wait_shows("current game version: v0.1.3")) << game.console();
    ASSERT_TRUE(wait_for([&] { return service.requests("/serverlist.json") == 1; }));
    // The pointer off the list, then time for the list to load and be drawn.
    ASSERT_TRUE(game.xdo({{"mousemove", "10", "10"}, {"sleep", "0.5"}})) << game.console();

    // The screenshot shows both rows: text ink in the name column of each.
    std::string shot = game.screenshot();
    ASSERT_FALSE(shot.empty()) << game.console();
    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, shot.c_str()), 0u);
    ASSERT_EQ(w, 800u);
    // 800 × 600, two rows: their texts span window rows 510 … 526 and 530 … 546 (from the
    // top); the bright row's name is white, the empty server's grey.
    auto brightest = [&](unsigned y0, unsigned y1) {
        int best = 0;
        for(unsigned y = y0; y < y1; y++)
            for(unsigned x = 175; x < 430; x++)
                best = std::max(best, int(image[(y * w + x) * 4]));
        return best;
    };
    EXPECT_GT(brightest(510, 527), 230);
    EXPECT_NEAR(brightest(530, 547), 128, 15);
    EXPECT_LT(brightest(300, 500), 90) << "nothing above the rows";
    free(image);

    // From a hovered row straight onto "Settings" and a click at once: the click acts on
    // the label under the pointer, not on the row the last frame saw hovered.
    ASSERT_TRUE(game.xdo({{"mousemove", "400", "538"},
                          {"sleep", "0.3"},
                          {"mousemove", "350", "87"},
                          {"click", "1"},
                          {"sleep", "0.5"}}));
    EXPECT_FALSE(game.shows("Connecting to")) << game.console();
    EXPECT_FALSE(game.shows("vex://127.0.0.1:9")) << game.console();
    // The settings screen is up: its "Server list" label leads back (a fresh list).
    ASSERT_TRUE(game.xdo({{"mousemove", "420", "87"}, {"click", "1"}}));
    ASSERT_TRUE(wait_for([&] { return service.requests("/serverlist.json") == 2; }))
        << game.console();

    // The join button with the address typed: a host name.
    std::string by_name = "vex://localhost:" + id.substr(id.rfind(':') + 1);
    ASSERT_TRUE(game.xdo({{"type", by_name}})); // type takes the rest of the line as its text
    ASSERT_TRUE(game.xdo({{"mousemove", "521", "131"}, {"click", "1"}}));
    EXPECT_TRUE(game.wait_shows("Connection to " + by_name + " successful")) << game.console();
    EXPECT_TRUE(game.wait_shows("map data was")) << game.console();
    EXPECT_FALSE(game.shows("Connecting to 127.0.0.1 at port 9"));
    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    stop_process(server, SIGTERM);
}

TEST(ServerlistE2E, HeaderSortsAndClickJoinsTheDrawnRow) {
    TempDir dir(true);
    TestServer server(dir.path());
    ASSERT_GT(server.port, 0);
    std::string id = "vex://127.0.0.1:" + std::to_string(server.port);
    ListService service;
    service.serve("/serverlist.json", "200 OK",
                  R"([{"name":"Test server","identifier":")" + id +
                      R"(","map":"flat","game_mode":"ctf","players_current":4,"players_max":16},
                      {"name":"Nobody home","identifier":"vex://127.0.0.1:9",
                       "players_current":0,"players_max":16}])");
    setenv("TORVANE_SERVERLIST_URL", service.url("/serverlist.json").c_str(), 1);
    setenv("TORVANE_VERSION_URL", service.url("/tv/version/").c_str(), 1);
    GameProcess game(dir.path(), {});
    unsetenv("TORVANE_SERVERLIST_URL");
    unsetenv("TORVANE_VERSION_URL");
    ASSERT_TRUE(wait_for([&] { return service.requests("/serverlist.json") == 1; }));
    ASSERT_TRUE(game.xdo({{"mousemove", "10", "10"}, {"sleep", "0.5"}})) << game.console();
    // "Players" twice: fewer players first, so the empty server is on top (dimmed), the busy
    // one below (bright).
    ASSERT_TRUE(game.xdo({{"mousemove", "120", "159"},
                          {"click", "1"},
                          {"sleep", "0.2"},
                          {"click", "1"},
                          {"sleep", "0.3"},
                          {"mousemove", "10", "10"},
                          {"sleep", "0.3"}}));
    unsigned w = 0;
    std::vector<uint8_t> sorted = pixels_of(game.screenshot(), &w);
    ASSERT_EQ(w, 800u) << game.console();
    EXPECT_NEAR(brightest_name(sorted, w, 510, 527), 128, 15) << "the empty server on top";
    EXPECT_GT(brightest_name(sorted, w, 530, 547), 230) << "the busy one below";
    // A click on the second row joins what is drawn there now.
    ASSERT_TRUE(game.xdo({{"mousemove", "400", "538"}, {"click", "1"}}));
    EXPECT_TRUE(game.wait_shows("Connection to " + id + " successful")) << game.console();
    EXPECT_TRUE(game.wait_shows("map data was")) << game.console();
    EXPECT_FALSE(game.shows("vex://127.0.0.1:9"));
    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
}

} // namespace
