// The server list screen against a loopback HTTP service: list and version requests, the
// retry after a failed list, scrolling limits and rows under the cursor, the keys, joining by
// click and by Enter, the release page, and what a frame draws.
#include "ui/hud_serverlist.h"

#include "core/config.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "net/http.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "render/font.h"
#include "render/glx.h"
#include "render/texture.h"
#include "support/harness.h"
#include "support/http_server.h"
#include "support/render_test_util.h"
#include "support/testserver_client.h"
#include "ui/hud_ingame.h"
#include "world/chunk.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

using list_service = ListService;

// Four rows: bright 5/32, dimmed 0/32 and 32/32, unknown "-"; none of them pingable.
const char* FOUR_SERVERS = R"([
 {"name":"empty","identifier":"","map":"m1","game_mode":"ctf","country":"DE","players_current":0,"players_max":32},
 {"name":"busy","identifier":"","map":"m2","game_mode":"tc","country":"US","players_current":5,"players_max":32},
 {"name":"full","identifier":"","map":"m3","game_mode":"ctf","country":"FR","players_current":32,"players_max":32},
 {"name":"odd","identifier":"","map":"m4","game_mode":"ctf","country":"XX","players_current":-1,"players_max":8}])";

class ServerListScreen : public GlAssetTest {
  protected:
    void SetUp() override {
        GlAssetTest::SetUp();
        // Discovery goes to a loopback port nobody answers on.
        setenv("TORVANE_LAN_TARGET", "127.0.0.1:9", 1);
        setenv("TORVANE_SERVERLIST_URL", service.url("/serverlist.json").c_str(), 1);
        setenv("TORVANE_VERSION_URL", service.url("/tv/version/").c_str(), 1);
        unsetenv("TORVANE_RELEASE_URL");
        static const bool started = [] {
            glext_init();
            font_init();
            map_init();
            chunk_minimap_init(); // the one minimap buffer, as the game hands it over
            texture_init(map_minimap, MAP_X, MAP_Z);
            ping_init();
            return network_init();
        }();
        ASSERT_TRUE(started);
        settings.xres = 800;
        settings.yres = 600;
        centre_message = {};
        service.serve("/tv/version/", "200 OK", GAME_VERSION);
        service.serve("/serverlist.json", "200 OK", FOUR_SERVERS);
    }
    void TearDown() override {
        ping_stop();
        network_disconnect();
        http_request_free(serverlist_screen.request);
        http_request_free(serverlist_screen.version_request);
        serverlist_screen.request = serverlist_screen.version_request = nullptr;
        serverlist_screen.version_outdated = 0;
        // A failed join's notice stays until closed, and entering the screen keeps it: close
        // it as the player would.
        if(serverlist_screen.connect_notice[0])
            hud_serverlist_keyboard(0, GLFW_RELEASE, 0, GLFW_KEY_ESCAPE);
    }
    // One frame of the screen in the 2D pass.
    static void frame() {
        window_frame_time_set(window_time()); // the clock as the main loop sets it
        int w = 0, h = 0;
        render_2d_begin(&w, &h);
        hud_serverlist_render(w * 0.00125f, h / 600.0f);
    }
    // Frames (with their network step) until done() holds or 5 s pass.
    static bool frames_until(const std::function<bool()>& done, double seconds = 5.0) {
        auto end = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                           std::chrono::duration<double>(seconds));
        while(!done() && clock_type::now() < end) {
            frame();
            network_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    static bool requests_done() {
        return !serverlist_screen.request && !serverlist_screen.version_request;
    }
    static std::string row_name(int i) {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        return i < serverlist_count ? serverlist[i].name : "";
    }
    list_service service;
};

// The pixels in a rectangle (x0 … x1, y0 … y1, y up) that stand out of the darkened
// background: their count and the brightest value of each channel among them (the glyph
// cores, free of antialiased edges).
struct Ink {
    int count = 0;
    int r = 0, g = 0, b = 0;
};
Ink ink_in(const Frame& f, int x0, int y0, int x1, int y1, int threshold = 90) {
    Ink ink;
    for(int y = y0; y < y1; y++)
        for(int x = x0; x < x1; x++) {
            const uint8_t* p = f.at(x, y);
            if(p[0] > threshold || p[1] > threshold || p[2] > threshold) {
                ink.count++;
                ink.r = std::max(ink.r, int(p[0]));
                ink.g = std::max(ink.g, int(p[1]));
                ink.b = std::max(ink.b, int(p[2]));
            }
        }
    return ink;
}

TEST_F(ServerListScreen, EnteringLoadsTheSortedListAndChecksTheVersion) {
    chat[CHAT_MAIN][0][0] = 'x';
    chat_input_mode = 0;
    hud_change(&hud_serverlist);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(chat_input_mode, 1);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "");
    EXPECT_EQ(serverlist_screen.hover, -1);
    ASSERT_NE(serverlist_screen.request, nullptr);
    ASSERT_NE(serverlist_screen.version_request, nullptr);
    ASSERT_TRUE(frames_until(requests_done));
    EXPECT_EQ(serverlist_count, 4);
    EXPECT_EQ(serverlist_players, 36);
    // More players first.
    EXPECT_EQ(row_name(0), "full");
    EXPECT_EQ(row_name(1), "busy");
    EXPECT_EQ(row_name(2), "empty");
    EXPECT_EQ(row_name(3), "odd");
    EXPECT_EQ(serverlist_screen.version_outdated, 0);
    EXPECT_EQ(service.requests("/serverlist.json"), 1);
    EXPECT_EQ(service.requests("/tv/version/"), 1);

    // Entering again starts over: counters cleared, both requests anew.
    hud_change(&hud_serverlist);
    EXPECT_EQ(serverlist_count, 0);
    EXPECT_EQ(serverlist_players, 0);
    ASSERT_TRUE(frames_until(requests_done));
    EXPECT_EQ(serverlist_count, 4);
    EXPECT_EQ(service.requests("/serverlist.json"), 2);
}

TEST_F(ServerListScreen, VersionNoticeOnlyForAnotherVersionText) {
    const struct {
        const char* status;
        const char* body;
        int outdated;
    } cases[] = {
        {"200 OK", "v0.1.3", 0}, {"200 OK", "v0.1.3\n", 1}, // the newline makes it another text
        {"200 OK", "v0.1.4", 1}, {"200 OK", "", 1},
        {"200 OK", "v0.1", 1},   {"404 Not Found", "v9.9.9", 0}, // a failed check shows nothing
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.body);
        service.serve("/tv/version/", c.status, c.body);
        hud_change(&hud_serverlist);
        ASSERT_TRUE(frames_until(requests_done));
        EXPECT_EQ(serverlist_screen.version_outdated, c.outdated);
    }
}

TEST_F(ServerListScreen, VersionTextIsLoggedSafely) {
    // Retitles the terminal and clears it, then forges an error line; and 200 KB of it.
    std::string body = "\x1b]0;owned\x07\x1b[2J\n2026-12-20 10:00:00 ERROR x.cpp:1: forged" +
                       std::string(200000, 'v');
    service.serve("/tv/version/", "200 OK", body);
    FILE* console = tmpfile();
    int old_level = log_get_level();
    log_set_console(console);
    log_set_level(LOG_INFO);
    hud_change(&hud_serverlist);
    bool done = frames_until(requests_done);
    log_set_console(nullptr);
    log_set_level(old_level);
    std::string out = read_stream(console);
    fclose(console);
    ASSERT_TRUE(done);
    EXPECT_EQ(serverlist_screen.version_outdated, 1);
    size_t at = out.find("newest game version: ?]0;owned??[2J?2026-12-20 10:00:00 ERROR");
    ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_LT(out.find('\n', at) - at, 200u); // cut, one line
}

TEST_F(ServerListScreen, ClickOnNoticeOpensReleasePageAndDoesNothingElse) {
    // A stand-in for xdg-open that writes down the address it was given.
    fs::create_directory(dir.path() + "/bin");
    std::string opened = dir.path() + "/opened.txt";
    dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + opened + "\n");
    fs::permissions(dir.path() + "/bin/xdg-open", fs::perms::owner_all);
    std::string path = std::string(getenv("PATH"));
    setenv("PATH", (dir.path() + "/bin:" + path).c_str(), 1);
    setenv("TORVANE_RELEASE_URL", "http://127.0.0.1:1/tv", 1);

    service.serve("/tv/version/", "200 OK", "v0.2.0");
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until(requests_done));
    ASSERT_EQ(serverlist_screen.version_outdated, 1);
    serverlist_screen.hover = 0; // a click on a row joins nothing while the notice shows
    hud_serverlist_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    EXPECT_EQ(serverlist_screen.version_outdated, 1) << "only a press counts";
    hud_serverlist_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    EXPECT_EQ(serverlist_screen.version_outdated, 0);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(connection.connected, 0);
    auto end = clock_type::now() + std::chrono::seconds(5);
    while(dir.read("opened.txt").empty() && clock_type::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dir.read("opened.txt"), "http://127.0.0.1:1/tv");
    setenv("PATH", path.c_str(), 1);
}

TEST_F(ServerListScreen, FailedListIsShownAndRequestedAgainLater) {
    service.serve("/serverlist.json", "500 Internal Server Error", "");
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until([] { return serverlist_screen.unavailable[0] != 0; }));
    EXPECT_STREQ(serverlist_screen.unavailable,
                 "Server list unavailable: HTTP 500 Internal Server Error");
    // Each pause is longer than the one before.
    auto t0 = clock_type::now();
    ASSERT_TRUE(frames_until([&] { return service.requests("/serverlist.json") >= 2; }));
    auto t1 = clock_type::now();
    ASSERT_TRUE(frames_until([&] { return service.requests("/serverlist.json") >= 3; }));
    auto t2 = clock_type::now();
    EXPECT_GE(t1 - t0, std::chrono::milliseconds(900));
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(1900));
    EXPECT_EQ(serverlist_count, 0);
    service.serve("/serverlist.json", "200 OK", FOUR_SERVERS);
    ASSERT_TRUE(frames_until([] { return serverlist_count == 4; }, 15.0));
    EXPECT_EQ(serverlist_screen.unavailable[0], 0);
}

TEST(ServerListLayout, ScrollLimitsAndMarker) {
    const struct {
        int count;
        float s;
        float scroll;
        float limited;
        float marker;
    } cases[] = {
        {5, 1.0f, 0.0f, 280.0f, 1.0f}, // a short list sits at the bottom of the area
        {5, 2.0f, -50.0f, 560.0f, 1.0f},
        {19, 1.0f, 0.0f, 0.0f, 1.0f}, // exactly full
        {40, 1.0f, 0.0f, 0.0f, 0.0f},
        {40, 1.0f, 35.0f, 0.0f, 0.0f}, // never above the first row
        {40, 1.0f, -210.0f, -210.0f, 0.5f},
        {40, 1.0f, -1000.0f, -420.0f, 1.0f},
        {40, 1.5f, -1000.0f, -630.0f, 1.0f},
        {0, 1.0f, 0.0f, 380.0f, 1.0f},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " rows, scroll " << c.scroll);
        float scroll = c.scroll;
        EXPECT_FLOAT_EQ(hud_serverlist_scroll_limit(&scroll, c.count, c.s), c.marker);
        EXPECT_FLOAT_EQ(scroll, c.limited);
    }
}

TEST(ServerListLayout, RowUnderCursor) {
    // 800 × 600, s = 1: the list spans x 100 … 700; with five rows the scroll is 280, so
    // row i is hovered for y in [132 - 20 i, 152 - 20 i).
    const struct {
        double x, y;
        float scroll;
        int count;
        int row;
    } cases[] = {
        {100, 132, 280, 5, 0},
        {699.9, 151.9, 280, 5, 0},
        {400, 152, 280, 5, -1},
        {400, 131.9, 280, 5, 1},
        {400, 52, 280, 5, 4},
        {400, 51.9, 280, 5, -1},
        {99.9, 140, 280, 5, -1},
        {700, 140, 280, 5, -1},
        // 40 rows scrolled to the end: the last row sits at the bottom, the first far above
        // the area and outside it.
        {400, 52, -420, 40, 39},
        {400, 430, -420, 40, -1},
        {400, 429, -420, 40, 21},
        {400, 49, 0, 40, -1}, // below the list area
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " scroll " << c.scroll);
        EXPECT_EQ(hud_serverlist_row_at(c.x, c.y, 800, 1.0f, c.scroll, c.count), c.row);
    }
}

TEST_F(ServerListScreen, KeysActOnReleaseAndRepeat) {
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until(requests_done));
    int requests = service.requests("/serverlist.json");
    serverlist_screen.scroll = -40;
    hud_serverlist_keyboard(ACTION_MOVE_FORWARD, GLFW_PRESS, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_screen.scroll, -40);
    hud_serverlist_keyboard(ACTION_MOVE_FORWARD, GLFW_RELEASE, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_screen.scroll, -20);
    hud_serverlist_keyboard(ACTION_CUBE_COLOR_DOWN, GLFW_REPEAT, 0, 0);
    hud_serverlist_keyboard(ACTION_MOVE_BACKWARD, GLFW_RELEASE, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_screen.scroll, -60);
    hud_serverlist_keyboard(ACTION_CUBE_COLOR_UP, GLFW_RELEASE, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_screen.scroll, -40);
    hud_serverlist_scroll(-2.0); // the wheel: 20 pixels a step, not scaled
    EXPECT_FLOAT_EQ(serverlist_screen.scroll, -80);

    strcpy(chat[CHAT_MAIN][0], "ab");
    hud_serverlist_keyboard(ACTION_BACKSPACE, GLFW_PRESS, 0, 0);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "ab");
    hud_serverlist_keyboard(ACTION_BACKSPACE, GLFW_REPEAT, 0, 0);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "a");
    hud_serverlist_keyboard(ACTION_BACKSPACE, GLFW_RELEASE, 0, 0);
    hud_serverlist_keyboard(ACTION_BACKSPACE, GLFW_RELEASE, 0, 0);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "");

    // Enter on an empty field does nothing; on an address that is neither a file nor an
    // identifier it fails at once and enters the screen again (a fresh list request).
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_RELEASE, 0, 0);
    EXPECT_EQ(service.requests("/serverlist.json"), requests);
    EXPECT_EQ(serverlist_screen.request, nullptr);
    strcpy(chat[CHAT_MAIN][0], "no-such-server");
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_PRESS, 0, 0);
    EXPECT_EQ(serverlist_screen.request, nullptr) << "Enter acts when the key comes up";
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_RELEASE, 0, 0);
    EXPECT_NE(serverlist_screen.request, nullptr);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "");
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(connection.connected, 0);
}

TEST_F(ServerListScreen, EnterOnMapFilePlaysOffline) {
    hud_change(&hud_serverlist);
    // Not a map: stays here.
    dir.write("notes.vxl", "not a map");
    strcpy(chat[CHAT_MAIN][0], "notes.vxl");
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_RELEASE, 0, 0);
    EXPECT_EQ(hud_active, &hud_serverlist);
    std::vector<uint8_t> image = test_vxl([](int, int) { return 20; });
    dir.write("small.vxl", std::string(image.begin(), image.end()));
    strcpy(chat[CHAT_MAIN][0], "small.vxl");
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_RELEASE, 0, 0);
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_EQ(chat_input_mode, 0);
    EXPECT_NE(map_get(10, 63 - 20, 10), MAP_AIR);
}

// Clicks at window pixels from the top left, as the pointer is at the time of the click.
TEST_F(ServerListScreen, ClicksJoinSortAndUseThePointerOfTheClick) {
    std::vector<uint8_t> image = test_vxl([](int, int) { return 30; });
    dir.write("map.vxl", std::string(image.begin(), image.end()));
    testserver_process server(dir.path(), {"--map", dir.path() + "/map.vxl"});
    ASSERT_TRUE(server.running());
    std::string port = std::to_string(server.port());
    std::string id = "vex://127.0.0.1:" + port;
    service.serve("/serverlist.json", "200 OK",
                  R"([{"name":"elsewhere","identifier":"vex://127.0.0.1:9","players_current":9,
                       "players_max":10},
                      {"name":"ours","identifier":")" +
                      id + R"(","players_current":1,"players_max":10,"country":"DE"}])");
    hud_change(&hud_serverlist);
    // Its ping arrives from the server's "HI".
    ASSERT_TRUE(frames_until([] {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        return serverlist_count == 2 && serverlist[1].ping >= 0;
    }));
    ASSERT_EQ(row_name(1), "ours");
    // 800 × 600, two rows: row 0 spans 508 … 528 from the top, row 1 528 … 548.
    hud_serverlist_click_at(400, 300); // in the list area, on no row
    EXPECT_FALSE(network_connect_pending());
    EXPECT_EQ(hud_active, &hud_serverlist);

    // The "Name" header sorts by name, a second click turns the order round.
    const double name_header_x = 100 + 75 + 10, header_y = 159;
    hud_serverlist_click_at(name_header_x, header_y);
    EXPECT_EQ(serverlist_screen.sort_column, SERVERLIST_COLUMN_NAME);
    EXPECT_EQ(serverlist_screen.sort_reverse, 0);
    hud_serverlist_click_at(name_header_x, header_y);
    EXPECT_EQ(serverlist_screen.sort_reverse, 1);
    frame(); // drawn as "ours", "elsewhere"
    // The row under the pointer is joined, whatever the last frame saw hovered.
    serverlist_screen.hover = 1;
    hud_serverlist_click_at(400, 518);
    ASSERT_TRUE(network_connect_pending());
    EXPECT_EQ(std::string(network_connect_address()), "127.0.0.1:" + port);
    EXPECT_EQ(std::string(serverlist_screen.selected), id);
    frame();
    Frame connecting = read_frame();
    save_frame(connecting, "serverlist_connecting");
    // While connecting, clicks do nothing; Esc stops it at once.
    hud_serverlist_click_at(400, 538);
    EXPECT_EQ(std::string(network_connect_address()), "127.0.0.1:" + port);
    hud_serverlist_keyboard(0, GLFW_RELEASE, 0, GLFW_KEY_ESCAPE);
    EXPECT_FALSE(network_connect_pending());
    EXPECT_EQ(hud_active, &hud_serverlist);

    // The join button, with the address field empty, joins the selected row.
    const double join_x = 400 + 105 + 16, join_y = 600 - 485 + 16;
    hud_serverlist_click_at(join_x, join_y);
    ASSERT_TRUE(frames_until([] { return hud_active == &hud_ingame; }));
    EXPECT_EQ(connection.connected, 1);

    // With a typed address it joins that: here a host name.
    hud_change(&hud_serverlist);
    serverlist_screen.sort_column = SERVERLIST_COLUMN_NONE;
    strcpy(chat[CHAT_MAIN][0], ("vex://localhost:" + port).c_str());
    hud_serverlist_click_at(join_x, join_y);
    EXPECT_EQ(std::string(network_connect_address()), "localhost:" + port);
    ASSERT_TRUE(frames_until([] { return hud_active == &hud_ingame; }));
    EXPECT_EQ(connection.connected, 1);
}

TEST_F(ServerListScreen, FailedConnectStaysUntilClosed) {
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until(requests_done));
    // The empty label is refused by the resolver itself: no name server is asked.
    serverlist_join("vex://no..such:5");
    ASSERT_TRUE(frames_until([] { return serverlist_screen.connect_notice[0] != 0; }));
    EXPECT_STREQ(serverlist_screen.connect_notice, "Unknown host no..such");
    // Long after any centre message would have faded, it is still there.
    centre_message = {};
    frame();
    Frame shown = read_frame();
    save_frame(shown, "serverlist_connect_failed");
    int red = 0;
    for(int y = 252; y < 348; y++)
        for(int x = 240; x < 560; x++)
            red += shown.at(x, y)[0] > 150 && shown.at(x, y)[1] < 60;
    EXPECT_GT(red, 20000) << "the notice box";
    // A click closes it and does nothing else, even on a label.
    hud_serverlist_click_at(100 + 250, 87);
    EXPECT_EQ(serverlist_screen.connect_notice[0], 0);
    EXPECT_EQ(hud_active, &hud_serverlist);
    // Esc closes it too; a text that is no address says so.
    strcpy(chat[CHAT_MAIN][0], "nowhere");
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_RELEASE, 0, GLFW_KEY_ENTER);
    EXPECT_STREQ(serverlist_screen.connect_notice, "Not a server address: nowhere");
    hud_serverlist_keyboard(0, GLFW_RELEASE, 0, GLFW_KEY_ESCAPE);
    EXPECT_EQ(serverlist_screen.connect_notice[0], 0);
}

TEST_F(ServerListScreen, RefusedListIsShownAndAskedAgainLater) {
    // The list service is down.
    setenv(
        "TORVANE_SERVERLIST_URL",
        ("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/serverlist.json").c_str(),
        1);
    hud_change(&hud_serverlist);
    auto start = clock_type::now();
    ASSERT_TRUE(frames_until([] { return serverlist_screen.unavailable[0] != 0; }));
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(1)) << "no idle limit to wait for";
    EXPECT_STREQ(serverlist_screen.unavailable, "Server list unavailable: connection refused");
    frame();
    Frame f = read_frame();
    save_frame(f, "serverlist_unavailable");
    EXPECT_LT(ink_in(f, 376, 276, 424, 324).count, 10) << "no spinner";
    // Asked again after a second, not every frame; then it comes.
    EXPECT_EQ(serverlist_screen.request, nullptr);
    setenv("TORVANE_SERVERLIST_URL", service.url("/serverlist.json").c_str(), 1);
    ASSERT_TRUE(frames_until([] { return serverlist_count == 4; }));
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(serverlist_screen.unavailable[0], 0);
    EXPECT_EQ(service.requests("/serverlist.json"), 1);
}

TEST(ServerListLayout, ColumnOrders) {
    auto entry = [](const char* name, int players, int ping) {
        serverlist_entry e = {};
        snprintf(e.name, sizeof(e.name), "%s", name);
        snprintf(e.map, sizeof(e.map), "%s", name);
        e.players_current = players;
        e.ping = ping;
        return e;
    };
    const serverlist_entry a = entry("alpha", 3, 200), b = entry("Bravo", 9, 40),
                           c = entry("charlie", 3, -1);
    const struct {
        int column;
        int reverse;
        std::vector<std::string> order;
    } cases[] = {
        {SERVERLIST_COLUMN_NAME, 0, {"alpha", "Bravo", "charlie"}}, // case ignored
        {SERVERLIST_COLUMN_NAME, 1, {"charlie", "Bravo", "alpha"}},
        {SERVERLIST_COLUMN_MAP, 0, {"alpha", "Bravo", "charlie"}},
        {SERVERLIST_COLUMN_PLAYERS, 0, {"Bravo", "charlie", "alpha"}}, // ties: the list order
        {SERVERLIST_COLUMN_PING, 0, {"Bravo", "alpha", "charlie"}},    // unmeasured last
        {SERVERLIST_COLUMN_PING, 1, {"charlie", "alpha", "Bravo"}},
    };
    for(const auto& c2 : cases) {
        SCOPED_TRACE(testing::Message() << c2.column << " " << c2.reverse);
        std::vector<serverlist_entry> rows = {c, a, b};
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& x, const auto& y) {
            return serverlist_column_before(&x, &y, c2.column, c2.reverse);
        });
        std::vector<std::string> names;
        for(const serverlist_entry& e : rows)
            names.push_back(e.name);
        EXPECT_EQ(names, c2.order);
    }
    // Where the headers and the join button take clicks (800 × 600, from the top).
    EXPECT_EQ(hud_serverlist_header_at(100, 150, 800, 1.0f), SERVERLIST_COLUMN_PLAYERS);
    EXPECT_EQ(hud_serverlist_header_at(699, 167.9, 800, 1.0f), SERVERLIST_COLUMN_PING);
    EXPECT_EQ(hud_serverlist_header_at(434.9, 160, 800, 1.0f), SERVERLIST_COLUMN_NAME);
    EXPECT_EQ(hud_serverlist_header_at(435, 160, 800, 1.0f), SERVERLIST_COLUMN_MAP);
    EXPECT_EQ(hud_serverlist_header_at(400, 149.9, 800, 1.0f), SERVERLIST_COLUMN_NONE);
    EXPECT_EQ(hud_serverlist_header_at(400, 168, 800, 1.0f), SERVERLIST_COLUMN_NONE);
    EXPECT_EQ(hud_serverlist_header_at(700, 160, 800, 1.0f), SERVERLIST_COLUMN_NONE);
    EXPECT_TRUE(hud_serverlist_join_button_at(505, 115, 800, 1.0f));
    EXPECT_TRUE(hud_serverlist_join_button_at(536.9, 146.9, 800, 1.0f));
    EXPECT_FALSE(hud_serverlist_join_button_at(537, 130, 800, 1.0f));
    EXPECT_FALSE(hud_serverlist_join_button_at(520, 114.9, 800, 1.0f));
    EXPECT_TRUE(hud_serverlist_join_button_at(1010, 230, 1600, 2.0f));
}

TEST_F(ServerListScreen, FrameDrawsRowsWithTheirBrightnessAndPingColours) {
    service.hold(true);
    hud_change(&hud_serverlist);
    // Waiting: the spinner at the centre, nothing in the rows.
    for(int k = 0; k < 3; k++)
        frame();
    Frame waiting = read_frame();
    save_frame(waiting, "serverlist_waiting");
    EXPECT_GT(ink_in(waiting, 376, 276, 424, 324).count, 100) << "spinner";
    EXPECT_EQ(ink_in(waiting, 175, 60, 430, 152).count, 0) << "no rows yet";
    service.hold(false);
    ASSERT_TRUE(frames_until(requests_done));
    ping_stop(); // nothing is pinged; the finished sort must not reorder below
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        serverlist[0].ping = 109; // full: dimmed
        serverlist[1].ping = 110; // busy: bright
        serverlist[2].ping = 250; // empty: dimmed
        serverlist[3].ping = -1;  // unknown players: bright
    }
    frame();
    Frame f = read_frame();
    save_frame(f, "serverlist_rows");
    // Four rows at s = 1: scroll 300, row i's text between 130 - 20 i - 16 and 130 - 20 i.
    const struct {
        int brightness; // of the name text
        int ping_r, ping_g, ping_b;
    } rows[] = {{128, 0, 128, 0}, {255, 255, 255, 0}, {128, 128, 0, 0}, {255, 153, 153, 153}};
    for(int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        int top = 130 - 20 * i;
        Ink name = ink_in(f, 175, top - 16, 430, top);
        ASSERT_GT(name.count, 20);
        EXPECT_NEAR(name.r, rows[i].brightness, 12);
        EXPECT_NEAR(name.g, name.b, 5) << "grey text";
        Ink ping = ink_in(f, 660, top - 16, 700, top, 60);
        ASSERT_GT(ping.count, 5);
        EXPECT_NEAR(ping.r, rows[i].ping_r, 20);
        EXPECT_NEAR(ping.g, rows[i].ping_g, 20);
        EXPECT_NEAR(ping.b, rows[i].ping_b, 20) << "an unmeasured ping in neutral grey";
    }
    // Above the rows the list area holds no text; the title is yellow.
    EXPECT_EQ(ink_in(f, 175, 134, 430, 428).count, 0);
    Ink title = ink_in(f, 100, 500, 300, 535);
    EXPECT_GT(title.count, 200);
    EXPECT_GT(title.r, 200);
    EXPECT_GT(title.g, 200);
    EXPECT_LT(title.b, 60);
    EXPECT_LT(ink_in(f, 376, 276, 424, 324).count, 10) << "spinner gone";

    // A name too long for its column is cut before the map column starts (at 435).
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        memset(serverlist[1].name, 'W', 31);
        serverlist[1].map[0] = 0;
    }
    frame();
    Frame clipped = read_frame();
    save_frame(clipped, "serverlist_clipped");
    EXPECT_GT(ink_in(clipped, 175, 94, 420, 110).count, 200) << "the name is drawn";
    EXPECT_EQ(ink_in(clipped, 430, 94, 560, 110).count, 0) << "and stops at its column";
}

TEST_F(ServerListScreen, DisconnectNoticeShowsTheReasonAndFades) {
    service.serve("/serverlist.json", "200 OK", "[]");
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until(requests_done));
    frame();
    Frame before = read_frame();
    EXPECT_EQ(ink_in(before, 300, 260, 500, 340, 150).count, 0);
    // Shown in the next frame's time: reading the picture back can take seconds under the
    // software rasteriser when earlier tests left many frames queued.
    window_frame_time_set(window_time());
    centre_message_show("Kicked", 10.0f);
    frame();
    Frame shown = read_frame();
    save_frame(shown, "serverlist_disconnect");
    int red = 0, white = 0;
    for(int y = 252; y < 348; y++)
        for(int x = 240; x < 560; x++) {
            const uint8_t* p = shown.at(x, y);
            red += p[0] > 200 && p[1] < 60 && p[2] < 60;
            white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    EXPECT_GT(red, 25000) << "the red box";
    EXPECT_GT(white, 300) << "its white text";
    // Past its duration it is gone.
    centre_message.start = static_cast<float>(window_frame_time()) - 11.0f;
    frame();
    EXPECT_EQ(ink_in(read_frame(), 300, 260, 500, 340, 150).count, 0);
}

} // namespace

// The two labels take the clicks inside their measured width and the 77s … 97s band.
TEST_F(ServerListScreen, SettingsAndControlsLabelsOpenTheirScreens) {
    const float s = 1.0f, left = (800.0f - 600.0f) / 2.0f;
    const float settings_half = font_length(20.0f, "Settings") / 2.0f;
    const float controls_half = font_length(20.0f, "Controls") / 2.0f;
    struct Case {
        double x, y;
        int button;
    };
    const Case cases[] = {
        {left + 250, 87, 1},
        {left + 250 - settings_half, 77, 1},
        {left + 250 + settings_half, 87, 0},
        {left + 250, 76.9, 0},
        {left + 250, 97, 0},
        {left + 340, 90, 2},
        {left + 340 + controls_half - 0.1, 96.9, 2},
        {left + 295, 60, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(hud_serverlist_button_at(c.x, c.y, 800, s), c.button);
    }
}
