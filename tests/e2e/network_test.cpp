// The real client under Xvfb against the test server on loopback: joining and the map
// download in both forms, the cache on the second join, the version fallback, being kicked,
// an invalid packet id, a corrupt map, what the client sends after joining, and the views
// after being killed and as a spectator.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <libdeflate.h>
#include <lodepng.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// A map of 512 x 512 columns, each one coloured top cell over solid ground, with two levels.
std::vector<uint8_t> test_map() {
    std::vector<uint8_t> out;
    for(int y = 0; y < 512; y++)
        for(int x = 0; x < 512; x++) {
            uint8_t d = static_cast<uint8_t>(x < 256 ? 40 : 44);
            uint8_t g = static_cast<uint8_t>(120 + (x / 8 + y / 8) % 2 * 40);
            const uint8_t span[8] = {0, d, d, 0, 0x30, g, 0x40, 0xFF};
            out.insert(out.end(), span, span + 8);
        }
    return out;
}

// The test server on a free loopback port, recording what it receives.
struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string dir;
    Server(const std::string& folder, const std::vector<std::string>& extra) : dir(folder) {
        std::string port_file = dir + "/server.port";
        std::vector<std::string> args = {run_dir() + "/testserver",
                                         "--map",
                                         dir + "/served.vxl",
                                         "--port",
                                         "0",
                                         "--port-file",
                                         port_file,
                                         "--record",
                                         dir + "/record.jsonl"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = spawn_process(args, dir, dir + "/server.txt", false);
        wait_for([&] { return !read_file(port_file).empty(); }, 10.0);
        port = atoi(read_file(port_file).c_str());
    }
    ~Server() { stop_process(pid, SIGTERM); }
    std::string output() const { return read_file(dir + "/server.txt"); }
    std::vector<nlohmann::json> received() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_file(dir + "/record.jsonl"));
        std::string line;
        while(std::getline(in, line))
            if(!line.empty())
                out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

// The client started with "-vex://127.0.0.1:<port>", its console in console<n>.txt.
struct Client : GameProcess {
    Client(const std::string& dir, int port, int n = 1)
        : GameProcess(dir, {"-vex://127.0.0.1:" + std::to_string(port)},
                      "console" + std::to_string(n) + ".txt") {}
    void key(const std::string& name) { xdo({{"key", name}}); }
    // F5, then the RGBA pixels of the screenshot it saved (empty on failure).
    std::vector<uint8_t> screenshot_pixels() {
        std::string path = screenshot();
        std::vector<uint8_t> out;
        unsigned char* image = nullptr;
        unsigned w = 0, h = 0;
        if(!path.empty() && lodepng_decode32_file(&image, &w, &h, path.c_str()) == 0)
            out.assign(image, image + size_t{w} * h * 4);
        free(image);
        return out;
    }
};

class NetworkE2E : public testing::Test {
  protected:
    void SetUp() override {
        map = test_map();
        dir.write("served.vxl", std::string(map.begin(), map.end()));
        fs::create_directory(dir.path() + "/cache");
    }
    std::string cache_file() const {
        char name[64];
        snprintf(name, sizeof(name), "%s/cache/%08X.vxl", dir.path().c_str(),
                 static_cast<unsigned>(libdeflate_crc32(0, map.data(), map.size())));
        return name;
    }
    TempDir dir{true}; // the game needs its fonts, models and images
    std::vector<uint8_t> map;
};

// The map data log line's byte count, or -1.
long map_bytes(const std::string& console) {
    size_t at = console.find("map data was ");
    return at == std::string::npos ? -1 : atol(console.c_str() + at + 13);
}

TEST_F(NetworkE2E, JoinDownloadThenCache) {
    Server server(dir.path(), {});
    ASSERT_GT(server.port, 0) << server.output();
    {
        Client client(dir.path(), server.port, 1);
        ASSERT_TRUE(client.wait_shows(
            "Connection to vex://127.0.0.1:" + std::to_string(server.port) + " successful"))
            << client.console();
        // Joined once the server sent its first packet; the map follows.
        EXPECT_TRUE(client.wait_shows("map data was"));
        EXPECT_TRUE(client.shows("map crc32: 0x"));
        EXPECT_GT(map_bytes(client.console()), 0);
        ASSERT_TRUE(wait_for([&] { return fs::exists(cache_file()); })) << client.console();
        EXPECT_EQ(read_file(cache_file()), std::string(map.begin(), map.end()));
        EXPECT_EQ(stop_process(client.pid, SIGTERM), 0) << client.console();
        EXPECT_TRUE(client.shows("disconnected from the server"));
    }
    Client again(dir.path(), server.port, 2);
    ASSERT_TRUE(again.wait_shows("map data was")) << again.console();
    EXPECT_EQ(map_bytes(again.console()), 0);
    EXPECT_FALSE(again.shows("corrupt"));
    // The cached map is what the overview camera shows: ground, not the sky of the fog.
    ASSERT_TRUE(again.wait_shows("successful"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // chunk meshing
    std::vector<uint8_t> shot = again.screenshot_pixels();
    ASSERT_FALSE(shot.empty()) << again.console();
    size_t ground = 0;
    for(size_t k = 0; k + 3 < shot.size(); k += 4)
        ground +=
            std::abs(shot[k] - 128) + std::abs(shot[k + 1] - 232) + std::abs(shot[k + 2] - 255) >
            30;
    EXPECT_GT(ground, shot.size() / 4 / 2) << "the world is not drawn";
    std::vector<std::string> answers;
    for(const nlohmann::json& j : server.received())
        if(j["name"] == "PacketMapCached")
            answers.push_back(j["payload"]);
    EXPECT_EQ(answers, (std::vector<std::string>{"00", "01"}));
}

// Joining by host name, and a dead address the window waits for while it keeps drawing.
TEST_F(NetworkE2E, HostNameJoins) {
    Server server(dir.path(), {});
    ASSERT_GT(server.port, 0) << server.output();
    std::string address = "vex://localhost:" + std::to_string(server.port);
    GameProcess client(dir.path(), {"-" + address});
    ASSERT_TRUE(client.wait_shows("Connection to " + address + " successful")) << client.console();
    EXPECT_TRUE(client.wait_shows("map data was")) << client.console();
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0) << client.console();
}

// Pixels of a screenshot that are of the notice box colours: dark grey-black or red.
struct BoxPixels {
    int dark = 0, red = 0;
};
BoxPixels box_pixels(const std::vector<uint8_t>& shot) {
    BoxPixels b;
    // The box: 350 × 100 in the middle of 800 × 600, rows 250 … 350 from the top.
    for(int y = 255; y < 345; y++)
        for(int x = 230; x < 570; x++) {
            const uint8_t* p = &shot[(size_t(y) * 800 + x) * 4];
            b.dark += p[0] < 20 && p[1] < 20 && p[2] < 20;
            b.red += p[0] > 140 && p[1] < 40 && p[2] < 40;
        }
    return b;
}

TEST_F(NetworkE2E, DeadAddressKeepsTheWindowDrawingAndSaysWhy) {
    // A bound datagram socket that never answers: nothing else can be at that port.
    int quiet = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t length = sizeof(a);
    getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &length);
    std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    Client client(dir.path(), ntohs(a.sin_port));
    ASSERT_TRUE(client.wait_shows("Connecting to 127.0.0.1 at port")) << client.console();

    // Frames keep coming while it waits: the count it logs every second grows, and two
    // screenshots a second apart (the game's own F5, handled between frames) differ.
    std::vector<uint8_t> first = client.screenshot_pixels();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // one screenshot a second
    std::vector<uint8_t> second = client.screenshot_pixels();
    ASSERT_FALSE(first.empty()) << client.console();
    ASSERT_FALSE(second.empty()) << client.console();
    EXPECT_FALSE(client.shows("could not connect")) << "both taken while connecting";
    EXPECT_NE(first, second) << "the spinner and the background move on";
    EXPECT_GT(box_pixels(first).dark, 20000) << "the connecting box";
    std::string console = client.console();
    std::vector<long> counts;
    std::string progress = "connecting to " + where + ": ";
    for(size_t at = console.find(progress); at != std::string::npos;
        at = console.find(progress, at + 1))
        counts.push_back(atol(console.c_str() + at + progress.size()));
    ASSERT_GE(counts.size(), 2u) << console;
    EXPECT_GT(counts.back(), counts.front());

    // Both versions unanswered: the reason, still on screen after any centre message would
    // have gone, and the process lives on.
    ASSERT_TRUE(client.wait_shows("could not connect to " + where + ": No response from " + where))
        << client.console();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ASSERT_TRUE(process_alive(client.pid));
    std::vector<uint8_t> failed = client.screenshot_pixels();
    ASSERT_FALSE(failed.empty()) << client.console();
    EXPECT_GT(box_pixels(failed).red, 20000) << "the failure box stays";
    // A click closes it.
    ASSERT_TRUE(client.xdo({{"mousemove", "400", "450"}, {"click", "1"}, {"sleep", "0.3"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::vector<uint8_t> closed = client.screenshot_pixels();
    ASSERT_FALSE(closed.empty()) << client.console();
    EXPECT_LT(box_pixels(closed).red, 1000);
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0) << client.console();
    close(quiet);
}

TEST_F(NetworkE2E, ShortMapStartDownloads) {
    Server server(dir.path(), {"--short-mapstart", "--mode", "tc"});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("map data was")) << client.console();
    EXPECT_GT(map_bytes(client.console()), 0);
    EXPECT_FALSE(client.shows("map crc32"));
    // The cache still keeps the map under its CRC for servers that send the long form.
    EXPECT_TRUE(wait_for([&] { return fs::exists(cache_file()); }));
    EXPECT_TRUE(server.received().empty() ||
                server.received().front()["name"] != "PacketMapCached");
}

TEST_F(NetworkE2E, RefusedVersion3ThenVersion4) {
    Server server(dir.path(), {"--refuse-v3"});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("successful")) << client.console();
    EXPECT_TRUE(client.shows("server disconnected! reason: Wrong protocol"));
    EXPECT_TRUE(client.wait_shows("map data was"));
    std::string out = server.output();
    EXPECT_NE(out.find("refusing 127.0.0.1"), std::string::npos) << out;
    EXPECT_NE(out.find("with protocol version 4"), std::string::npos) << out;
}

TEST_F(NetworkE2E, KickedReturnsToServerList) {
    Server server(dir.path(), {"--disconnect-after", "2.5", "--disconnect-reason", "10"});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("server disconnected! reason: Kicked")) << client.console();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(process_alive(client.pid));
    std::vector<uint8_t> shot = client.screenshot_pixels();
    ASSERT_FALSE(shot.empty()) << client.console();
    // The server list with the reason: its yellow title and the red notice box.
    int yellow = 0, red = 0;
    for(size_t k = 0; k + 3 < shot.size(); k += 4) {
        yellow += shot[k] > 200 && shot[k + 1] > 200 && shot[k + 2] < 80;
        red += shot[k] > 200 && shot[k + 1] < 60 && shot[k + 2] < 60;
    }
    EXPECT_GT(yellow, 500);
    EXPECT_GT(red, 20000);
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0) << client.console();
}

TEST_F(NetworkE2E, InvalidIdAndCorruptMapLeaveClientRunning) {
    Server server(dir.path(), {"--invalid-id", "35", "--corrupt-map"});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("Invalid packet id 35, length: 3")) << client.console();
    EXPECT_TRUE(client.shows("corrupt or cut short; it was not loaded"));
    EXPECT_FALSE(fs::exists(cache_file()));
    // Play goes on: the team and weapon choice still joins the game.
    client.key("1");
    client.key("2");
    ASSERT_TRUE(wait_for([&] {
        return server.output().find("joined team 0 with weapon 1") != std::string::npos;
    })) << server.output();
    ASSERT_TRUE(process_alive(client.pid));
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0) << client.console();
}

// Packets of one name, with their times, from the record.
std::vector<double> times_of(const std::vector<nlohmann::json>& record, const char* name,
                             double after) {
    std::vector<double> out;
    for(const nlohmann::json& j : record)
        if(j["name"] == name && j["time"].get<double>() > after)
            out.push_back(j["time"].get<double>());
    return out;
}

TEST_F(NetworkE2E, SendsAfterJoining) {
    Server server(dir.path(), {});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("map data was")) << client.console();
    client.key("1"); // team 0
    client.key("3"); // shotgun
    ASSERT_TRUE(wait_for([&] {
        return server.output().find("joined team 0 with weapon 2") != std::string::npos;
    })) << server.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    std::vector<nlohmann::json> record = server.received();

    size_t join = 0;
    while(join < record.size() && record[join]["name"] != "PacketExistingPlayer")
        join++;
    ASSERT_LT(join + 1, record.size());
    EXPECT_EQ(record[join]["payload"].get<std::string>().substr(2, 6), "000202"); // team, weapon,
                                                                                  // gun
    // Nothing of the player's state before the join; PacketSetTool first after it.
    for(size_t i = 0; i < join; i++)
        EXPECT_TRUE(record[i]["name"] == "PacketMapCached") << record[i].dump();
    EXPECT_EQ(record[join + 1]["name"], "PacketSetTool") << record[join + 1].dump();
    EXPECT_EQ(record[join + 1]["payload"].get<std::string>().substr(2), "02");

    double t0 = record[join]["time"];
    double t1 = record.back()["time"];
    ASSERT_GT(t1 - t0, 3.0);
    std::vector<double> positions = times_of(record, "PacketPositionData", t0);
    std::vector<double> orientations = times_of(record, "PacketOrientationData", t0);
    // At most once a second and at most 20 times a second, measured over the whole span so
    // that delivery jitter does not count. The orientation's floor is relative: a loaded
    // machine draws fewer frames, and each frame sends at most one.
    EXPECT_GE(positions.size(), 3u);
    EXPECT_LE(static_cast<double>(positions.size()), (t1 - t0) / 1.0 + 1.0);
    EXPECT_GE(orientations.size(), 3 * positions.size());
    EXPECT_LE(static_cast<double>(orientations.size()), (t1 - t0) / 0.05 + 1.0);
    EXPECT_EQ(times_of(record, "PacketSetTool", t0).size(), 1u);
    EXPECT_EQ(times_of(record, "PacketInputData", t0).size(), 0u);
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0);
}

TEST_F(NetworkE2E, NothingSentWhileSpectating) {
    Server server(dir.path(), {});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("map data was")) << client.console();
    client.key("3"); // spectate
    ASSERT_TRUE(wait_for([&] {
        return server.output().find("joined team 255") != std::string::npos;
    })) << server.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    for(const nlohmann::json& j : server.received())
        EXPECT_TRUE(j["name"] == "PacketMapCached" || j["name"] == "PacketExistingPlayer")
            << j.dump();
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0);
}

// A screenshot as RGBA rows from the top.
struct Picture {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(unsigned x, unsigned y) const { return &rgba[(size_t(y) * w + x) * 4]; }
    // Share of the pixels in the rectangle (fractions of the size) that pass the test.
    template <class F> double share(double x0, double y0, double x1, double y1, F test) const {
        size_t n = 0, all = 0;
        for(unsigned y = unsigned(y0 * h); y < unsigned(y1 * h); y++)
            for(unsigned x = unsigned(x0 * w); x < unsigned(x1 * w); x++, all++)
                n += test(at(x, y));
        return all ? double(n) / double(all) : 0.0;
    }
};

Picture picture(Client& client, const char* name) {
    Picture p;
    std::string path = client.screenshot();
    unsigned char* image = nullptr;
    if(!path.empty() && lodepng_decode32_file(&image, &p.w, &p.h, path.c_str()) == 0)
        p.rgba.assign(image, image + size_t{p.w} * p.h * 4);
    free(image);
    if(const char* folder = getenv("TORVANE_TEST_SHOTS"); folder && !path.empty())
        fs::copy_file(path, std::string(folder) + "/" + name + ".png",
                      fs::copy_options::overwrite_existing);
    return p;
}

// The first team's blue (the test server's), under any model light: blue far above the rest.
bool team_blue(const uint8_t* c) {
    return c[2] > c[0] * 2 + 20 && c[2] > c[1] + 40;
}
// The first-person rifle: dark grey, which neither the green ground nor the sky is.
bool rifle_grey(const uint8_t* c) {
    return std::abs(c[0] - c[1]) < 16 && std::abs(c[1] - c[2]) < 16 && c[0] < 110;
}
// Share of the rows of the lower view (above the health and ammunition) that a band in the
// team colour crosses: more than half the row blue. A tent or a player standing near the
// camera covers part of a row, the own body drawn in front of the camera all of it.
double lower_team_blue(const Picture& p) {
    int rows = 0, banded = 0;
    for(double y = 0.5; y < 0.86; y += 1.0 / p.h, rows++)
        banded += p.share(0.0, y, 1.0, y + 1.0 / p.h, team_blue) > 0.5;
    return rows ? double(banded) / rows : 0.0;
}
// Where the view model's gun sits: right of the middle, low.
double view_model(const Picture& p) {
    return p.share(0.6, 0.6, 0.9, 0.86, rifle_grey);
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Killed by the server after joining: the body view shows the world (not a band in the team
// colour) and no view model; the respawn brings first person back with the gun in hand.
TEST_F(NetworkE2E, BodyViewAfterDeathThenRespawn) {
    // No bots: the practice bots spawn beside the client and would stand in the view.
    Server server(dir.path(), {"--kill-after", "2", "--respawn-time", "3"});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("map data was")) << client.console();
    ASSERT_TRUE(wait_for([&] {
        return server.output().find("map and state sent") != std::string::npos;
    })) << server.output();
    client.key("1"); // the first team
    client.key("1"); // rifle
    ASSERT_TRUE(wait_for(
        [&] { return server.output().find("killed player 0") != std::string::npos; }, 30.0))
        << server.output();
    ASSERT_TRUE(client.wait_shows("packet id 16")); // the kill, received
    // A frame is drawn before the packets that arrive in it are handled: let the body view
    // reach the screen (it lasts the 3 s of the respawn).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Picture body = picture(client, "e2e_body_view");
    ASSERT_FALSE(body.rgba.empty()) << client.console();
    EXPECT_LT(lower_team_blue(body), 0.05);
    EXPECT_LT(view_model(body), 0.01);
    EXPECT_GT(body.share(0.0, 0.5, 1.0, 0.86, [](const uint8_t* c) { return c[1] > c[0] + 30; }),
              0.5)
        << "the ground shows";

    ASSERT_TRUE(wait_for(
        [&] { return count_of(server.output(), "player 0 spawned in team 0") == 2; }, 30.0))
        << server.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // the gun is brought up
    Picture back = picture(client, "e2e_respawned");
    ASSERT_FALSE(back.rgba.empty()) << client.console();
    EXPECT_GT(view_model(back), 0.05);
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0) << client.console();
}

// As a spectator nothing of the own body shows, neither at the spawn point nor as a view model.
TEST_F(NetworkE2E, SpectatorSeesNoBodyOfItsOwn) {
    Server server(dir.path(), {"--bots", "2", "--spectators"});
    Client client(dir.path(), server.port);
    ASSERT_TRUE(client.wait_shows("map data was")) << client.console();
    ASSERT_TRUE(wait_for([&] {
        return server.output().find("map and state sent") != std::string::npos;
    })) << server.output();
    client.key("1");
    client.key("1");
    ASSERT_TRUE(wait_for([&] {
        return server.output().find("joined team 255") != std::string::npos;
    })) << server.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Picture view = picture(client, "e2e_spectator");
    ASSERT_FALSE(view.rgba.empty()) << client.console();
    EXPECT_LT(lower_team_blue(view), 0.05);
    EXPECT_LT(view_model(view), 0.01);
    EXPECT_EQ(stop_process(client.pid, SIGTERM), 0) << client.console();
}

} // namespace
