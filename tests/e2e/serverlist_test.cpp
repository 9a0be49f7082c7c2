// The real client under Xvfb starting on the server list: the list comes from a loopback
// HTTP service and names a test server; a click on its row joins it.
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

namespace {

TEST(ServerlistE2E, ClickOnListedServerJoinsIt) {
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

    // Hover the top row, then click it: the hover of the drawn frame picks the row.
    ASSERT_TRUE(game.xdo({{"mousemove", "400", "518"}, {"sleep", "0.3"}, {"click", "1"}}));
    EXPECT_TRUE(game.wait_shows("Connection to " + id + " successful")) << game.console();
    EXPECT_TRUE(game.wait_shows("map data was")) << game.console();
    EXPECT_FALSE(game.shows("vex://127.0.0.1:9 successful"));
    EXPECT_EQ(game.end_with(SIGTERM), 0) << game.console();
    stop_process(server, SIGTERM);
}

} // namespace
