// Demos: the file format and its damage, the recorder against the test server, and playback
// with seeking, which must reach the state of playing straight through.
#include "net/demo.h"

#include "client/demo_playback.h"
#include "client/handlers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/demo_builder.h"
#include "net/demo_fixture.h"
#include "net/network.h"
#include "support/harness.h"
#include "support/testserver_client.h"
#include "world/chunk.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Three blocks: two packets, then a view, then a packet.
std::vector<uint8_t> small_demo(std::vector<size_t>* block_ends = nullptr) {
    demo_builder d("vex://10.0.0.1:1234");
    const std::vector<uint8_t> a = {20, 7}, b = {17, 1, 0, 'h', 'i'}, c = {3, 1, 0x10};
    d.raw(10, a);
    d.raw(250, b);
    d.flush();
    if(block_ends)
        block_ends->push_back(d.image.size());
    d.view(300, 1.5f, 2.5f, 3.5f);
    d.flush();
    if(block_ends)
        block_ends->push_back(d.image.size());
    d.raw(4000, c);
    d.flush();
    if(block_ends)
        block_ends->push_back(d.image.size());
    return d.image;
}

TEST(DemoFormat, RoundTrip) {
    demo_file f;
    ASSERT_EQ(demo_read(small_demo(), &f), DEMO_OK) << f.message;
    EXPECT_EQ(f.header.format_version, DEMO_FORMAT_VERSION);
    EXPECT_EQ(f.header.protocol_version, 3u);
    EXPECT_EQ(f.header.start_time, 1700000000);
    EXPECT_EQ(f.header.server, "vex://10.0.0.1:1234");
    EXPECT_EQ(f.header.client_version, "Torvane 0.1.3 (Linux)");
    ASSERT_EQ(f.records.size(), 4u);
    EXPECT_EQ(f.records[1].kind, DEMO_RECORD_PACKET);
    EXPECT_EQ(f.records[1].time_ms, 250u);
    EXPECT_EQ(std::string(f.bytes.begin() + f.records[1].offset,
                          f.bytes.begin() + f.records[1].offset + f.records[1].length),
              std::string("\x11\x01\x00hi", 5));
    demo_view v;
    ASSERT_TRUE(demo_view_decode(f, f.records[2], &v));
    EXPECT_FLOAT_EQ(v.pos[1], 2.5f);
    EXPECT_EQ(v.held_item, 2);
    EXPECT_EQ(v.color[2], 30);
    EXPECT_FALSE(demo_view_decode(f, f.records[0], &v));
    EXPECT_DOUBLE_EQ(demo_length(f), 4.0);
}

TEST(DemoFormat, BadFilesAreNamed) {
    std::vector<uint8_t> good = small_demo();
    std::vector<uint8_t> newer = good;
    newer[8] = 9;
    std::vector<uint8_t> header_cut(good.begin(), good.begin() + 30);
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!',
                                 '!', '!', '!', '!', '!', '!', '!', '!', '!', '!', '!', '!'};
    std::vector<uint8_t> bad_block_magic = good;
    bad_block_magic[demo_header_encode(
                        {1, 3, 1700000000, "vex://10.0.0.1:1234", "Torvane 0.1.3 (Linux)"})
                        .size()] = 'X';
    struct Case {
        const char* name;
        const std::vector<uint8_t>& image;
        demo_status status;
        const char* message;
        size_t records;
    };
    const std::vector<uint8_t> empty;
    const Case cases[] = {
        {"empty", empty, DEMO_NOT_A_DEMO, "not a demo", 0},
        {"text", text, DEMO_NOT_A_DEMO, "not a demo", 0},
        {"newer version", newer, DEMO_UNKNOWN_VERSION, "format version 9", 0},
        {"header cut", header_cut, DEMO_NOT_A_DEMO, "header is damaged", 0},
        {"block magic", bad_block_magic, DEMO_DAMAGED, "damaged after 0:00", 0},
    };
    for(const Case& c : cases) {
        demo_file f;
        EXPECT_EQ(demo_read(c.image, &f), c.status) << c.name;
        EXPECT_NE(f.message.find(c.message), std::string::npos) << c.name << ": " << f.message;
        EXPECT_EQ(f.records.size(), c.records) << c.name;
    }
}

// A file cut anywhere (a crash while recording) plays every whole block before the cut and
// says that the rest is missing; it never plays a part of a block.
TEST(DemoFormat, CutAtRandomPointsPlaysTheWholeBlocksBefore) {
    std::vector<size_t> ends;
    std::vector<uint8_t> image = small_demo(&ends);
    const size_t header =
        demo_header_encode({1, 3, 1700000000, "vex://10.0.0.1:1234", "Torvane 0.1.3 (Linux)"})
            .size();
    const size_t records_after[] = {2, 3, 4};
    std::mt19937 rng(19);
    for(int k = 0; k < 300; k++) {
        size_t cut = k < 2 ? header + k : rng() % image.size();
        demo_file f;
        demo_status s = demo_read(std::span<const uint8_t>(image.data(), cut), &f);
        if(cut < header) {
            EXPECT_EQ(s, DEMO_NOT_A_DEMO) << cut;
            continue;
        }
        size_t whole = 0;
        bool at_boundary = cut == header;
        for(size_t b = 0; b < ends.size(); b++) {
            if(cut >= ends[b])
                whole = records_after[b];
            at_boundary |= cut == ends[b];
        }
        EXPECT_EQ(s, at_boundary ? DEMO_OK : DEMO_DAMAGED) << cut;
        EXPECT_EQ(f.records.size(), whole) << cut;
        if(s == DEMO_DAMAGED) {
            EXPECT_NE(f.message.find("cut short"), std::string::npos) << f.message;
        }
    }
}

TEST(DemoFormat, CorruptBlockKeepsTheBlocksBefore) {
    std::vector<size_t> ends;
    std::vector<uint8_t> image = small_demo(&ends);
    for(size_t at = ends[1] + 16; at < ends[2]; at++) {
        std::vector<uint8_t> bad = image;
        bad[at] ^= 0x41;
        demo_file f;
        EXPECT_EQ(demo_read(bad, &f), DEMO_DAMAGED) << at;
        EXPECT_EQ(f.records.size(), 3u) << at;
        EXPECT_NE(f.message.find("damaged after 0:00"), std::string::npos) << f.message;
    }
}

TEST(DemoNames, DateTimeServerAndPruning) {
    TempDir dir;
    std::string name = demo_file_name("demos", 1700000000, "vex://127.0.0.1:32887/../x");
    EXPECT_EQ(name.rfind("demos/20", 0), 0u) << name;
    EXPECT_NE(name.find("_127.0.0.1_32887_.._x.demo"), std::string::npos) << name;
    EXPECT_EQ(name.find('/', 6), std::string::npos) << "a server cannot pick the folder";

    fs::create_directory("demos");
    const char* files[] = {"2026-01-01_10-00-00_a.demo",
                           "2026-01-02_10-00-00_a.demo",
                           "2026-01-03_10-00-00_a.demo",
                           "2026-01-04_10-00-00_a.demo",
                           "mine.demo",
                           "2026-01-01_10-00-00_a.txt"};
    for(const char* f : files)
        dir.write(std::string("demos/") + f, "x");
    demo_prune("demos", 2);
    for(const char* f : files) {
        bool kept = std::string(f) != "2026-01-01_10-00-00_a.demo" &&
                    std::string(f) != "2026-01-02_10-00-00_a.demo";
        EXPECT_EQ(fs::exists(std::string("demos/") + f), kept) << f;
    }
}

// ---- recording and playback in this process

using DemoTest = DemoFixture;

TEST_F(DemoTest, RecorderWritesWhatArrivesAndPlaybackRefusesBadFiles) {
    demo_record_start("vex://127.0.0.1:9", 4);
    ASSERT_TRUE(demo_recording());
    std::string path = demo_record_path();
    EXPECT_EQ(path.rfind("demos/", 0), 0u);
    const uint8_t a[] = {20, 5}, b[] = {17, 5, 0, 'o', 'k'};
    demo_record_packet(a, sizeof(a), 0);
    demo_record_packet(b, sizeof(b), 0);
    demo_record_stop();
    demo_file f;
    ASSERT_EQ(demo_load(path.c_str(), &f), DEMO_OK) << f.message;
    EXPECT_EQ(f.header.protocol_version, 4u);
    EXPECT_EQ(f.header.server, "vex://127.0.0.1:9");
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[1].length, sizeof(b));
    EXPECT_LE(f.records[0].time_ms, f.records[1].time_ms);

    // Off: nothing is written; a failed attempt leaves no file.
    settings.record_demos = 0;
    demo_record_start("vex://127.0.0.1:9", 3);
    EXPECT_FALSE(demo_recording());
    settings.record_demos = 1;
    demo_record_start("vex://127.0.0.1:10", 3);
    std::string discarded = demo_record_path();
    demo_record_discard();
    EXPECT_FALSE(fs::exists(discarded));

    // Bad files keep the client where it was, with the reason on screen.
    write("text.demo", {'n', 'o', 't', ' ', 'a', ' ', 'd', 'e', 'm', 'o'});
    EXPECT_FALSE(demo_playback_open("text.demo"));
    EXPECT_FALSE(demo_playing());
    EXPECT_NE(std::string(centre_message.text).find("not a demo"), std::string::npos);
    std::vector<uint8_t> newer = small_demo();
    newer[8] = 2;
    write("newer.demo", newer);
    EXPECT_FALSE(demo_playback_open("newer.demo"));
    EXPECT_NE(std::string(centre_message.text).find("format version 2"), std::string::npos);
    EXPECT_FALSE(demo_playback_open("missing.demo"));
}

// Seeking back replays from the start; seeking forward plays the skipped records: either way
// the map, the scores and the chat are those of playing straight through.
TEST_F(DemoTest, SeekReachesTheStateOfPlayingStraightThrough) {
    write("s.demo", synthetic_demo(40));
    ASSERT_TRUE(demo_playback_open("s.demo"));
    EXPECT_NEAR(demo_playback.length, 40.0, 0.01);
    play_to(25.0);
    std::string at_25 = demo_state_digest();
    play_to(40.0);
    std::string at_end = demo_state_digest();
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_NE(at_25, at_end);
    EXPECT_NE(at_end.find("): line 40"), std::string::npos) << at_end;
    EXPECT_NE(at_end.find("scores 1:1"), std::string::npos) << at_end;

    demo_playback_seek(25.0); // back: a replay from the start
    EXPECT_EQ(demo_state_digest(), at_25);
    EXPECT_FALSE(demo_playback.ended);
    demo_playback_seek(40.0); // forward in one step
    EXPECT_EQ(demo_state_digest(), at_end);
    demo_playback_seek(0.0);
    demo_playback_seek(25.0);
    EXPECT_EQ(demo_state_digest(), at_25);
    // The recorder's view is where its last record put it.
    EXPECT_NEAR(players[local_player.id].pos.x, 150.0f, 0.001f);
}

// The chat lines fade after their time in the demo: after a seek back or forward (a fast
// replay) each line's age is what playing straight through gave it, and a pause keeps it.
TEST_F(DemoTest, ChatAgesAfterASeekAreThoseOfPlayingStraightThrough) {
    write("c.demo", synthetic_demo(40)); // a chat line every 5 s, a kill every 7 s
    ASSERT_TRUE(demo_playback_open("c.demo"));
    auto ages = [] {
        std::vector<float> out;
        float now = static_cast<float>(window_frame_time());
        for(int c = 0; c < CHAT_CHANNELS; c++)
            for(int i = 1; i < CHAT_LINES; i++)
                if(chat[c][i][0])
                    out.push_back(now - chat_timer[c][i]);
        return out;
    };
    auto expect_ages = [](const std::vector<float>& got, const std::vector<float>& want,
                          const char* what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        for(size_t k = 0; k < got.size(); k++)
            EXPECT_NEAR(got[k], want[k], 0.05f) << what << ", line " << k;
    };
    play_to(27.0);
    std::vector<float> straight = ages();
    // The newest line, "line 25", is 2 s old; the one before 7 s; the newest kill (at 21 s) 6 s.
    ASSERT_NE(std::string(chat[CHAT_MAIN][1]).find("line 25"), std::string::npos);
    EXPECT_NEAR(window_frame_time() - chat_timer[CHAT_MAIN][1], 2.0, 0.05);
    EXPECT_NEAR(window_frame_time() - chat_timer[CHAT_MAIN][2], 7.0, 0.05);
    EXPECT_NEAR(window_frame_time() - chat_timer[CHAT_KILLFEED][1], 6.0, 0.05);

    demo_playback_seek(38.0);
    demo_playback_seek(27.0); // back: replayed from the start in one go
    expect_ages(ages(), straight, "back");
    demo_playback_seek(0.0);
    demo_playback_seek(27.0); // forward in one step
    expect_ages(ages(), straight, "forward");

    // Paused, the frames go on and the lines keep their ages.
    demo_playback.paused = true;
    for(int k = 0; k < 5; k++) {
        window_frame_time_set(window_frame_time() + 0.02);
        demo_playback_update();
    }
    expect_ages(ages(), straight, "paused");
}

// F3 takes the camera off the followed player's eyes to a point a little behind and above
// them, looking the same way, so the player is in view; F3 again goes back to the eyes.
TEST_F(DemoTest, FreeCameraStartsBehindAndAboveTheFollowedView) {
    write("f.demo", synthetic_demo(12));
    ASSERT_TRUE(demo_playback_open("f.demo"));
    play_to(5.0);
    demo_playback_follow(3);
    demo_playback_update();
    ASSERT_EQ(camera_mode, CAMERAMODE_SPECTATOR);
    ASSERT_EQ(player_view_owner, 3);
    const float eye[3] = {camera_x, camera_y, camera_z}, rot_x = camera_rot_x, rot_y = camera_rot_y;
    demo_playback_free_camera();
    EXPECT_TRUE(demo_playback.free_camera);
    EXPECT_EQ(player_view_owner, -1) << "the followed body is drawn";
    const float fx = std::sin(rot_x), fz = std::cos(rot_x);
    const float dx = eye[0] - camera_x, dz = eye[2] - camera_z;
    EXPECT_NEAR(dx * fx + dz * fz, DEMO_FREE_CAMERA_BACK, 0.01f) << "behind";
    EXPECT_NEAR(dx * fz - dz * fx, 0.0f, 0.01f) << "straight behind";
    EXPECT_NEAR(camera_y - eye[1], DEMO_FREE_CAMERA_UP, 0.01f) << "above";
    EXPECT_FLOAT_EQ(camera_rot_x, rot_x);
    EXPECT_FLOAT_EQ(camera_rot_y, rot_y);
    demo_playback_update();
    EXPECT_EQ(camera_mode, CAMERAMODE_SPECTATOR);
    EXPECT_NEAR(camera_y - eye[1], DEMO_FREE_CAMERA_UP, 0.01f) << "the camera stays put";
    demo_playback_free_camera();
    demo_playback_update();
    EXPECT_FALSE(demo_playback.free_camera);
    EXPECT_EQ(player_view_owner, 3);
}

// Whatever the last record's time (1001 ms reads back from seconds as 1000.99...), reaching
// the end plays it and ends the demo.
TEST_F(DemoTest, TheLastRecordPlaysAtTheEnd) {
    demo_builder d;
    const std::vector<uint8_t> line = {17, 0, 2, 'e', 'n', 'd'};
    d.raw(0, line);
    d.raw(1001, line);
    d.flush();
    write("e.demo", d.image);
    ASSERT_TRUE(demo_playback_open("e.demo"));
    demo_playback_seek(demo_playback.length);
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_STREQ(chat[CHAT_MAIN][2], "end");
}

TEST_F(DemoTest, SpeedFollowAndTheNetworkStaysSilent) {
    write("s.demo", synthetic_demo(12));
    ASSERT_TRUE(demo_playback_open("s.demo"));
    for(int k = 0; k < 8; k++)
        demo_playback_speed(1);
    EXPECT_FLOAT_EQ(demo_playback.speed, DEMO_SPEED_MAX);
    for(int k = 0; k < 8; k++)
        demo_playback_speed(-1);
    EXPECT_FLOAT_EQ(demo_playback.speed, DEMO_SPEED_MIN);
    play_to(5.0);
    demo_playback_follow_step(1);
    EXPECT_EQ(demo_playback.follow, 1);
    demo_playback_follow_step(-1);
    demo_playback_follow_step(-1);
    EXPECT_EQ(demo_playback.follow, 7);
    demo_playback_follow(200); // nobody there: the choice stays
    EXPECT_EQ(demo_playback.follow, 7);
    demo_playback_update();
    EXPECT_EQ(player_view_owner, 7);
    demo_playback_stop();
    EXPECT_EQ(player_view_owner, -1);
    EXPECT_FALSE(demo_playing());
}

// ---- against the test server on loopback

// Runs the service step until done holds, at most 15 s.
bool serve_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while(!done() && std::chrono::steady_clock::now() < end) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

TEST_F(DemoTest, SessionIsRecordedFromItsFirstPacketAndPlaybackSendsNothing) {
    fs::create_directory("cache");
    std::vector<uint8_t> map = demo_builder_map();
    write("map.vxl", map);
    testserver_process server(
        dir.path(), {"--map", dir.path() + "/map.vxl", "--record", dir.path() + "/record.jsonl"});
    ASSERT_TRUE(server.running());
    ASSERT_EQ(network_connect("127.0.0.1", server.port()), 1);
    ASSERT_TRUE(serve_until([] { return !map_transfer.loading && map_transfer.received > 0; }));
    std::string path = demo_record_path();

    // While a demo plays, a packet the game sends goes nowhere; after it, it goes out.
    demo_playback.active = true;
    handlers_send_join(0, 0);
    demo_playback.active = false;
    for(int k = 0; k < 50; k++) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(server.output().find("joined team"), std::string::npos) << server.output();
    handlers_send_join(1, 0);
    ASSERT_TRUE(serve_until([&] {
        return server.output().find("joined team 1") != std::string::npos;
    })) << server.output();
    ASSERT_TRUE(serve_until([] { return connection.logged_in != 0; }));
    network_disconnect();

    demo_file f;
    ASSERT_EQ(demo_load(path.c_str(), &f), DEMO_OK) << f.message;
    // The file begins with the transfer; the generator's seed comes just before the state
    // data, where playback decodes the map.
    ASSERT_GE(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].kind, DEMO_RECORD_PACKET);
    EXPECT_EQ(f.bytes[f.records[0].offset], PacketMapStart::id);
    size_t chunk_bytes = 0, views = 0, seeds = 0;
    for(size_t k = 0; k < f.records.size(); k++) {
        const demo_record& r = f.records[k];
        if(r.kind == DEMO_RECORD_PACKET && f.bytes[r.offset] == PacketMapChunk::id)
            chunk_bytes += r.length - 1;
        if(r.kind == DEMO_RECORD_PACKET && f.bytes[r.offset] == PacketStateData::id) {
            ASSERT_GT(k, 0u);
            EXPECT_EQ(f.records[k - 1].kind, DEMO_RECORD_SEED);
        }
        views += r.kind == DEMO_RECORD_VIEW;
        seeds += r.kind == DEMO_RECORD_SEED;
    }
    EXPECT_EQ(seeds, 1u);
    EXPECT_EQ(chunk_bytes, static_cast<size_t>(map_transfer.received));
    EXPECT_GT(views, 0u);
    EXPECT_EQ(slurp(path).substr(0, 8), std::string(DEMO_MAGIC, 8));
}

// A map the second session loads from the cache (on the map worker) is in that session's
// demo as its transfer, between the map start and the state data, and plays back without
// the cache.
TEST_F(DemoTest, CachedMapIsRecordedAsItsTransfer) {
    fs::create_directory("cache");
    write("map.vxl", demo_builder_map());
    testserver_process server(dir.path(), {"--map", dir.path() + "/map.vxl"});
    ASSERT_TRUE(server.running());
    auto session = [&] {
        network_connection_reset(); // no transfer counted from the session before
        EXPECT_EQ(network_connect("127.0.0.1", server.port()), 1);
        EXPECT_TRUE(serve_until([] {
            return connection.connected && map_transfer.received + map_transfer.cached > 0 &&
                   !map_transfer.loading && !network_map_poll();
        }));
        std::string path = demo_record_path();
        network_disconnect();
        return path;
    };
    session(); // downloads the map into the cache
    ASSERT_FALSE(fs::is_empty("cache"));
    std::string path = session();
    ASSERT_EQ(map_transfer.cached, 1);
    const std::string recorded = demo_state_digest().substr(0, 12); // "map XXXXXXXX"

    demo_file f;
    ASSERT_EQ(demo_load(path.c_str(), &f), DEMO_OK) << f.message;
    auto first = [&](uint8_t id) {
        for(size_t k = 0; k < f.records.size(); k++)
            if(f.records[k].kind == DEMO_RECORD_PACKET && f.bytes[f.records[k].offset] == id)
                return k;
        return f.records.size();
    };
    size_t start = first(PacketMapStart::id), chunk = first(PacketMapChunk::id),
           state = first(PacketStateData::id);
    EXPECT_LT(start, chunk);
    EXPECT_LT(chunk, state);
    ASSERT_LT(state, f.records.size());

    fs::remove_all("cache");
    std::fill(map_colors, map_colors + MAP_X * MAP_Y * MAP_Z, 0u);
    ASSERT_TRUE(demo_playback_open(path.c_str()));
    demo_playback_seek(demo_playback.length);
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_EQ(demo_state_digest().substr(0, 12), recorded);
}

// A session as network_update runs it, with the recorder on: each packet waits for a running
// map job, is recorded, then handled; before it the frames draw from the shared generator
// (particles), as they do while a map downloads.
void live(const std::vector<uint8_t>& packet) {
    while(network_map_poll())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for(int k = 0; k < 7; k++)
        game_rand();
    demo_record_packet(packet.data(), packet.size(), 0);
    network_dispatch(packet.data(), packet.size());
}

template <class P> std::vector<uint8_t> encoded(const P& p) {
    std::vector<uint8_t> bytes(1 + 65536);
    bytes[0] = P::id;
    int n = protocol_write(p, std::span<uint8_t>(bytes).subspan(1));
    bytes.resize(1 + static_cast<size_t>(std::max(n, 0)));
    return bytes;
}

// The hidden blocks' colours come from the generator: playback decodes with the state the
// live decode started from, whether that decode ran at the map start (a map from the cache)
// or at the state data (a download, the generator drawn from meanwhile), and whether or not
// the cache is there when the demo plays.
TEST_F(DemoTest, ReplayedMapIsTheLiveOneWhereverItsDecodeStarted) {
    const std::vector<uint8_t> image = demo_builder_map(), packed = demo_builder_zlib(image);
    const uint32_t crc = libdeflate_crc32(0, image.data(), image.size());
    char cache_name[PROTOCOL_CACHE_NAME_SIZE];
    protocol_cache_name_crc(crc, cache_name);
    PacketMapStart start{.map_size = static_cast<uint32_t>(packed.size()), .long_form = true};
    start.crc = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                 static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    start.map_name = "flat";
    PacketStateData state;
    state.team_1_name = wire_name<10>("Blue");
    state.team_2_name = wire_name<10>("Green");

    for(bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "live map from the cache" : "live map downloaded");
        network_connection_reset();
        fs::remove_all("cache");
        fs::create_directory("cache");
        if(cached)
            dir.write(cache_name, std::string(image.begin(), image.end()));
        demo_record_start("vex://127.0.0.1:9", 4);
        ASSERT_TRUE(demo_recording());
        const std::string path = demo_record_path();
        live(encoded(start));
        if(!cached)
            for(size_t at = 0; at < packed.size(); at += 8192) {
                std::vector<uint8_t> chunk = {PacketMapChunk::id};
                chunk.insert(chunk.end(), packed.begin() + static_cast<long>(at),
                             packed.begin() +
                                 static_cast<long>(std::min(packed.size(), at + 8192)));
                live(chunk);
            }
        live(encoded(state));
        while(network_map_poll())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(map_transfer.cached, cached ? 1 : 0);
        const std::string recorded = demo_state_digest().substr(0, 12); // "map XXXXXXXX"
        demo_record_stop();

        for(bool cache_kept : {true, false}) {
            SCOPED_TRACE(cache_kept ? "cache there in playback" : "no cache in playback");
            if(!cache_kept)
                fs::remove_all("cache");
            std::fill(map_colors, map_colors + MAP_X * MAP_Y * MAP_Z, 0u);
            game_rand_seed(12345); // whatever playback's generator was at
            ASSERT_TRUE(demo_playback_open(path.c_str()));
            demo_playback_seek(demo_playback.length);
            EXPECT_TRUE(demo_playback.ended);
            EXPECT_EQ(demo_state_digest().substr(0, 12), recorded);
            demo_playback_stop();
        }
    }
}

} // namespace
