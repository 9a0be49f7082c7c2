// The server list screen against a loopback HTTP service: list and version requests, the
// retry after a failed list, scrolling limits and rows under the cursor, the keys, joining by
// click and by Enter, the release page, and what a frame draws.
#include "ui/hud_serverlist.h"

#include "core/app.h"
#include "core/config.h"
#include "core/window.h"
#include "net/http.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "net/testserver_client.h"
#include "render/font.h"
#include "render/glx.h"
#include "render/render_test_util.h"
#include "render/texture.h"
#include "support/harness.h"
#include "support/http_server.h"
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
        http_request_free(serverlist_request);
        http_request_free(version_request);
        serverlist_request = version_request = nullptr;
        version_outdated = 0;
    }
    // One frame of the screen in the 2D pass.
    static void frame() {
        int w = 0, h = 0;
        render_2d_begin(&w, &h);
        hud_serverlist_render(w * 0.00125f, h / 600.0f);
    }
    // Frames until done() holds or 5 s pass.
    static bool frames_until(const std::function<bool()>& done) {
        auto end = clock_type::now() + std::chrono::seconds(5);
        while(!done() && clock_type::now() < end) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    static bool requests_done() { return !serverlist_request && !version_request; }
    static std::string row_name(int i) {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        return i < serverlist_count ? serverlist[i].name : "";
    }
    list_service service;
};

TEST_F(ServerListScreen, EnteringLoadsTheSortedListAndChecksTheVersion) {
    chat[CHAT_MAIN][0][0] = 'x';
    chat_input_mode = 0;
    hud_change(&hud_serverlist);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(chat_input_mode, 1);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "");
    EXPECT_EQ(serverlist_hover, -1);
    ASSERT_NE(serverlist_request, nullptr);
    ASSERT_NE(version_request, nullptr);
    ASSERT_TRUE(frames_until(requests_done));
    EXPECT_EQ(serverlist_count, 4);
    EXPECT_EQ(serverlist_players, 36);
    // More players first.
    EXPECT_EQ(row_name(0), "full");
    EXPECT_EQ(row_name(1), "busy");
    EXPECT_EQ(row_name(2), "empty");
    EXPECT_EQ(row_name(3), "odd");
    EXPECT_EQ(version_outdated, 0);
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
        EXPECT_EQ(version_outdated, c.outdated);
    }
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
    ASSERT_EQ(version_outdated, 1);
    serverlist_hover = 0; // a click on a row joins nothing while the notice shows
    hud_serverlist_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    EXPECT_EQ(version_outdated, 1) << "only a press counts";
    hud_serverlist_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    EXPECT_EQ(version_outdated, 0);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(network_connected, 0);
    auto end = clock_type::now() + std::chrono::seconds(5);
    while(dir.read("opened.txt").empty() && clock_type::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dir.read("opened.txt"), "http://127.0.0.1:1/tv");
    setenv("PATH", path.c_str(), 1);
}

TEST_F(ServerListScreen, FailedListIsRequestedAgain) {
    service.serve("/serverlist.json", "500 Internal Server Error", "");
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until([&] { return service.requests("/serverlist.json") >= 3; }));
    EXPECT_NE(serverlist_request, nullptr) << "the retry is under way";
    EXPECT_EQ(serverlist_count, 0);
    service.serve("/serverlist.json", "200 OK", FOUR_SERVERS);
    ASSERT_TRUE(frames_until([] { return serverlist_count == 4; }));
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
    serverlist_scroll = -40;
    hud_serverlist_keyboard(ACTION_MOVE_FORWARD, GLFW_PRESS, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_scroll, -40);
    hud_serverlist_keyboard(ACTION_MOVE_FORWARD, GLFW_RELEASE, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_scroll, -20);
    hud_serverlist_keyboard(ACTION_CUBE_COLOR_DOWN, GLFW_REPEAT, 0, 0);
    hud_serverlist_keyboard(ACTION_MOVE_BACKWARD, GLFW_RELEASE, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_scroll, -60);
    hud_serverlist_keyboard(ACTION_CUBE_COLOR_UP, GLFW_RELEASE, 0, 0);
    EXPECT_FLOAT_EQ(serverlist_scroll, -40);
    hud_serverlist_scroll(-2.0); // the wheel: 20 pixels a step, not scaled
    EXPECT_FLOAT_EQ(serverlist_scroll, -80);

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
    EXPECT_EQ(serverlist_request, nullptr);
    strcpy(chat[CHAT_MAIN][0], "no-such-server");
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_PRESS, 0, 0);
    EXPECT_EQ(serverlist_request, nullptr) << "Enter acts when the key comes up";
    hud_serverlist_keyboard(ACTION_ENTER, GLFW_RELEASE, 0, 0);
    EXPECT_NE(serverlist_request, nullptr);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "");
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_EQ(network_connected, 0);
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

TEST_F(ServerListScreen, ClickOnRowJoinsThatServer) {
    std::vector<uint8_t> image = test_vxl([](int, int) { return 30; });
    dir.write("map.vxl", std::string(image.begin(), image.end()));
    testserver_process server(dir.path(), {"--map", dir.path() + "/map.vxl"});
    ASSERT_TRUE(server.running());
    std::string id = "vex://127.0.0.1:" + std::to_string(server.port());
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
    // Nothing hovered: a click joins nothing.
    serverlist_hover = -1;
    hud_serverlist_mouseclick(MOUSE_LEFT, INPUT_PRESS, 0);
    EXPECT_EQ(hud_active, &hud_serverlist);
    serverlist_hover = 1;
    hud_serverlist_mouseclick(MOUSE_LEFT, INPUT_RELEASE, 0);
    EXPECT_EQ(hud_active, &hud_serverlist);
    hud_serverlist_mouseclick(MOUSE_RIGHT, INPUT_PRESS, 0); // any button
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_EQ(network_connected, 1);
}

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
        int ping_r, ping_g;
    } rows[] = {{128, 0, 128}, {255, 255, 255}, {128, 128, 0}, {255, 0, 255}};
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
        EXPECT_LT(ping.b, 50);
    }
    // Above the rows the list area holds no text; the title is yellow.
    EXPECT_EQ(ink_in(f, 175, 134, 430, 428).count, 0);
    Ink title = ink_in(f, 100, 500, 300, 535);
    EXPECT_GT(title.count, 200);
    EXPECT_GT(title.r, 200);
    EXPECT_GT(title.g, 200);
    EXPECT_LT(title.b, 60);
    EXPECT_LT(ink_in(f, 376, 276, 424, 324).count, 10) << "spinner gone";
}

TEST_F(ServerListScreen, DisconnectNoticeShowsTheReasonAndFades) {
    service.serve("/serverlist.json", "200 OK", "[]");
    hud_change(&hud_serverlist);
    ASSERT_TRUE(frames_until(requests_done));
    frame();
    Frame before = read_frame();
    EXPECT_EQ(ink_in(before, 300, 260, 500, 340, 150).count, 0);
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
    centre_message.start = static_cast<float>(window_time()) - 11.0f;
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
