// The real client under Xvfb against the test server on loopback: joining and the map
// download in both forms, the cache on the second join, the version fallback, being kicked,
// an invalid packet id, a corrupt map, and what the client sends after joining.
#include "support/harness.h"
#include "support/process.h"

#include <gtest/gtest.h>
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
    // that delivery jitter does not count.
    EXPECT_GE(positions.size(), 3u);
    EXPECT_LE(static_cast<double>(positions.size()), (t1 - t0) / 1.0 + 1.0);
    EXPECT_GE(orientations.size(), 40u);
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

} // namespace
