// The test server on loopback: map transfer in both forms, joining, relaying, recording,
// refusals, the optional odd behaviours and the ping answers.
#include "support/testserver_client.h"

#include "support/harness.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// The test map: ground at depth 40 on the west half, 45 on the east half.
int test_top(int x, int) {
    return x < 256 ? 40 : 45;
}

class TestServer : public testing::Test {
  protected:
    void SetUp() override {
        vxl = test_vxl(test_top);
        // Not under maps/: that folder is the run folder's own (linked), shared by every test.
        dir.write("flat.vxl", std::string(vxl.begin(), vxl.end()));
        map_path = dir.path() + "/flat.vxl";
        crc = libdeflate_crc32(0, vxl.data(), vxl.size());
    }
    std::vector<std::string> args(std::vector<std::string> extra) const {
        std::vector<std::string> a = {"--map", map_path};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // Receives the transfer up to PacketStateData and returns the concatenated chunks.
    static std::vector<uint8_t> receive_map(test_client& c) {
        EXPECT_TRUE(c.wait_for(PacketStateData::id)) << "no PacketStateData";
        std::vector<uint8_t> stream;
        for(const received_packet& p : c.received)
            if(p.id == PacketMapChunk::id)
                stream.insert(stream.end(), p.payload.begin(), p.payload.end());
        return stream;
    }
    static libdeflate_result inflate(const std::vector<uint8_t>& stream,
                                     std::vector<uint8_t>* out) {
        out->assign(4 << 20, 0);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t got = 0;
        libdeflate_result r = libdeflate_zlib_decompress(d, stream.data(), stream.size(),
                                                         out->data(), out->size(), &got);
        libdeflate_free_decompressor(d);
        out->resize(r == LIBDEFLATE_SUCCESS ? got : 0);
        return r;
    }
    static PacketCreatePlayer join(test_client& c, uint8_t id, uint8_t team, const char* name) {
        return test_join(c, id, team, WEAPON_SMG, name);
    }

    TempDir dir;
    std::vector<uint8_t> vxl;
    std::string map_path;
    uint32_t crc = 0;
};

std::vector<nlohmann::json> read_record(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    std::string line;
    while(std::getline(in, line))
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Long form: the client says it has no cached copy, receives the zlib stream in chunks, the
// state, joins and gets created; its packets are relayed and recorded.
TEST_F(TestServer, LongFormJoinRelayAndRecord) {
    std::string record = dir.path() + "/record.jsonl";
    testserver_process server(dir.path(), args({"--record", record, "--chunk-size", "1000"}));
    ASSERT_TRUE(server.running());
    test_client c;
    ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));

    ASSERT_TRUE(c.wait_for(PacketMapStart::id));
    PacketMapStart start;
    ASSERT_TRUE(protocol_read(c.last(PacketMapStart::id)->bytes(), &start));
    EXPECT_TRUE(start.long_form);
    EXPECT_EQ(start.map_name, "flat");
    EXPECT_EQ(start.crc, protocol_crc_wire(crc));
    char from_bytes[PROTOCOL_CACHE_NAME_SIZE], from_crc[PROTOCOL_CACHE_NAME_SIZE];
    protocol_cache_name(start.crc, from_bytes);
    protocol_cache_name_crc(crc, from_crc);
    EXPECT_STREQ(from_bytes, from_crc);

    c.send(PacketMapCached{.cached = 0});
    std::vector<uint8_t> stream = receive_map(c);
    EXPECT_EQ(stream.size(), start.map_size);
    EXPECT_GT(c.count(PacketMapChunk::id), 1u);
    for(const received_packet& p : c.received) {
        if(p.id == PacketMapChunk::id) {
            EXPECT_LE(p.payload.size(), 1000u);
        }
    }
    std::vector<uint8_t> map;
    ASSERT_EQ(inflate(stream, &map), LIBDEFLATE_SUCCESS);
    EXPECT_EQ(map, vxl);

    PacketStateData state;
    ASSERT_TRUE(protocol_read(c.last(PacketStateData::id)->bytes(), &state));
    EXPECT_EQ(c.last(PacketStateData::id)->payload.size(), 83u);
    EXPECT_EQ(state.gamemode, GAMEMODE_CTF);
    uint8_t me = state.player_id;
    EXPECT_LT(me, 32);

    PacketCreatePlayer created = join(c, me, 1, "DEV_CLIENT");
    EXPECT_EQ(created.team, 1);
    EXPECT_EQ(created.weapon, WEAPON_SMG);
    EXPECT_EQ(created.player_name, "DEV_CLIENT");
    // Team 2 spawns on the east half, standing on the ground (head 2.25 above the feet).
    EXPECT_GE(created.pos.x, 256.0f);
    EXPECT_FLOAT_EQ(created.pos.z, 45.0f - 2.25f);

    // World updates come at about 60 Hz with 32 entries of 24 bytes and carry our position.
    c.send(PacketPositionData{.pos = {300.5f, 250.5f, 42.0f}});
    c.send(PacketOrientationData{.orientation = {0, 1, 0}});
    c.send(PacketChatMessage{.player_id = me, .chat_type = CHAT_TYPE_ALL, .text = "hi"});
    c.send(
        PacketBlockAction{.player_id = me, .action = BLOCKACTION_BUILD, .block = {300, 250, 44}});
    size_t updates_before = c.count(PacketWorldUpdate::id);
    PacketWorldUpdate update;
    ASSERT_TRUE(c.pump_until([&](const received_packet& p) {
        return p.id == PacketWorldUpdate::id && protocol_read(p.bytes(), &update) &&
               update.entry(me).pos.x == 300.5f;
    }));
    EXPECT_EQ(c.last(PacketWorldUpdate::id)->payload.size(), 32u * 24u);
    EXPECT_EQ(update.entry(me).orientation.y, 1.0f);
    c.pump_for(0.5);
    size_t per_half_second = c.count(PacketWorldUpdate::id) - updates_before;
    EXPECT_GE(per_half_second, 15u); // ~30 expected; generous for a loaded machine
    EXPECT_LE(per_half_second, 45u);

    // Chat and block actions come back with the sender's id.
    PacketChatMessage chat;
    ASSERT_NE(c.last(PacketChatMessage::id), nullptr);
    ASSERT_TRUE(protocol_read(c.last(PacketChatMessage::id)->bytes(), &chat));
    EXPECT_EQ(chat.player_id, me);
    EXPECT_EQ(chat.text, "hi");
    PacketBlockAction echo;
    ASSERT_NE(c.last(PacketBlockAction::id), nullptr);
    ASSERT_TRUE(protocol_read(c.last(PacketBlockAction::id)->bytes(), &echo));
    EXPECT_EQ(echo.block.x, 300);
    EXPECT_EQ(echo.block.z, 44);

    // One JSON line per received packet, in order, with the payload in hex.
    std::vector<nlohmann::json> lines = read_record(record);
    std::vector<int> ids;
    for(const nlohmann::json& l : lines)
        ids.push_back(l["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{31, 9, 0, 1, 17, 13}));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["payload"], "00");
    std::string join_hex = lines[1]["payload"];
    EXPECT_EQ(join_hex.size(), 44u);                          // 22 bytes
    EXPECT_EQ(join_hex.substr(22), "4445565f434c49454e5400"); // "DEV_CLIENT" and its zero
    EXPECT_EQ(lines[4]["payload"].get<std::string>().substr(2), "00686900");
    EXPECT_EQ(lines[1]["name"], "PacketExistingPlayer");
    EXPECT_LE(lines[0]["time"].get<double>(), lines[5]["time"].get<double>());
}

// Short form: no cache question, the chunks follow at once. Long form answered "cached":
// the state follows without any chunk.
TEST_F(TestServer, ShortFormAndCachedMap) {
    {
        testserver_process server(dir.path(), args({"--short-mapstart"}));
        ASSERT_TRUE(server.running());
        test_client c;
        ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_A));
        ASSERT_TRUE(c.wait_for(PacketMapStart::id));
        EXPECT_EQ(c.last(PacketMapStart::id)->payload.size(), 4u);
        std::vector<uint8_t> map;
        ASSERT_EQ(inflate(receive_map(c), &map), LIBDEFLATE_SUCCESS);
        EXPECT_EQ(map, vxl);
    }
    {
        testserver_process server(dir.path(), args({}));
        ASSERT_TRUE(server.running());
        test_client c;
        ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));
        ASSERT_TRUE(c.wait_for(PacketMapStart::id));
        c.send(PacketMapCached{.cached = 1});
        EXPECT_TRUE(receive_map(c).empty());
        EXPECT_EQ(c.count(PacketMapChunk::id), 0u);
    }
}

// A client that never answers the long form still gets the map.
TEST_F(TestServer, SilentClientGetsMapAnyway) {
    testserver_process server(dir.path(), args({"--cached-wait", "0.2"}));
    ASSERT_TRUE(server.running());
    test_client c;
    ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));
    ASSERT_TRUE(c.wait_for(PacketStateData::id, 5.0));
    EXPECT_TRUE(server.wait_output("did not say whether it has the map"));
    EXPECT_GT(c.count(PacketMapChunk::id), 0u);
}

// Refusal of version 3 with reason 3, then version 4 accepted; a timed disconnect with reason.
TEST_F(TestServer, RefusalsAndTimedDisconnect) {
    {
        testserver_process server(dir.path(), args({"--refuse-v3"}));
        ASSERT_TRUE(server.running());
        test_client v3;
        ASSERT_TRUE(v3.connect(server.port(), PROTOCOL_VERSION_A));
        EXPECT_FALSE(v3.pump_until(nullptr, 3.0));
        EXPECT_TRUE(v3.disconnected());
        EXPECT_EQ(v3.disconnect_data(), 3u);
        EXPECT_EQ(v3.count(PacketMapStart::id), 0u);
        test_client v4;
        ASSERT_TRUE(v4.connect(server.port(), PROTOCOL_VERSION_B));
        EXPECT_TRUE(v4.wait_for(PacketMapStart::id));
        // Versions other than 3 and 4 are refused the same way.
        test_client v9;
        ASSERT_TRUE(v9.connect(server.port(), 9));
        EXPECT_FALSE(v9.pump_until(nullptr, 3.0));
        EXPECT_EQ(v9.disconnect_data(), 3u);
    }
    {
        testserver_process server(dir.path(),
                                  args({"--disconnect-after", "0.3", "--disconnect-reason", "10"}));
        ASSERT_TRUE(server.running());
        test_client c;
        ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_A));
        EXPECT_FALSE(c.pump_until(nullptr, 3.0));
        EXPECT_TRUE(c.disconnected());
        EXPECT_EQ(c.disconnect_data(), 10u);
        EXPECT_GT(c.count(PacketMapStart::id), 0u);
    }
}

// Handshake and version request during the transfer, an invalid id after the state; the
// answers are checked by the server.
TEST_F(TestServer, ExtrasDuringTransfer) {
    testserver_process server(dir.path(), args({"--handshake", "c0ffee0042", "--version-request",
                                                "--invalid-id", "35", "--short-mapstart"}));
    ASSERT_TRUE(server.running());
    test_client c;
    ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));
    ASSERT_TRUE(c.wait_for(35));
    auto index = [&](uint8_t id) {
        for(size_t i = 0; i < c.received.size(); i++)
            if(c.received[i].id == id)
                return i;
        return c.received.size();
    };
    EXPECT_LT(index(PacketHandshakeInit::id), index(PacketStateData::id));
    EXPECT_LT(index(PacketVersionRequest::id), index(PacketStateData::id));
    EXPECT_LT(index(PacketStateData::id), index(35));
    EXPECT_EQ(c.last(35)->payload.size(), 3u);
    PacketHandshakeInit init;
    ASSERT_TRUE(protocol_read(c.last(PacketHandshakeInit::id)->bytes(), &init));
    EXPECT_EQ(std::vector<uint8_t>(init.challenge.begin(), init.challenge.end()),
              (std::vector<uint8_t>{0xc0, 0xff, 0xee, 0x00, 0x42}));

    c.send(PacketHandshakeReturn{.challenge = init.challenge});
    c.send(PacketVersionResponse{});
    EXPECT_TRUE(server.wait_output("answered the handshake"));
    EXPECT_TRUE(server.wait_output("runs client 'T' 0.1.3 \"Torvane (Linux)\""));
    const uint8_t wrong[] = {1, 2};
    c.send(PacketHandshakeReturn{.challenge = wrong});
    EXPECT_TRUE(server.wait_output("answered the handshake with other bytes"));
}

// A corrupt stream still arrives in full (and fails to inflate); the state follows.
TEST_F(TestServer, CorruptMap) {
    testserver_process server(dir.path(), args({"--corrupt-map", "--short-mapstart"}));
    ASSERT_TRUE(server.running());
    test_client c;
    ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));
    ASSERT_TRUE(c.wait_for(PacketMapStart::id));
    PacketMapStart start;
    ASSERT_TRUE(protocol_read(c.last(PacketMapStart::id)->bytes(), &start));
    std::vector<uint8_t> stream = receive_map(c);
    EXPECT_EQ(stream.size(), start.map_size);
    std::vector<uint8_t> map;
    EXPECT_EQ(inflate(stream, &map), LIBDEFLATE_BAD_DATA);
}

// The game mode options: territories, and intels sent the way servers send them when nobody
// carries one (holder byte and 0xFF bytes), with the real positions after.
TEST_F(TestServer, GameModes) {
    {
        testserver_process server(dir.path(), args({"--mode", "tc", "--short-mapstart"}));
        ASSERT_TRUE(server.running());
        test_client c;
        ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));
        receive_map(c);
        ASSERT_NE(c.last(PacketStateData::id), nullptr);
        EXPECT_EQ(c.last(PacketStateData::id)->payload.size(), 240u);
        PacketStateData state;
        ASSERT_TRUE(protocol_read(c.last(PacketStateData::id)->bytes(), &state));
        EXPECT_EQ(state.gamemode, GAMEMODE_TC);
        EXPECT_GT(state.tc.territory_count, 0);
        EXPECT_LE(state.tc.territory_count, TC_TERRITORIES_MAX);
        EXPECT_FLOAT_EQ(state.tc.territories[0].pos.z, 40.0f);
    }
    {
        testserver_process server(dir.path(), args({"--nan-intel", "--short-mapstart"}));
        ASSERT_TRUE(server.running());
        test_client c;
        ASSERT_TRUE(c.connect(server.port(), PROTOCOL_VERSION_B));
        receive_map(c);
        ASSERT_TRUE(c.pump_until([](const received_packet& p) {
            return p.id == PacketMoveObject::id && p.payload[0] == 1;
        }));
        const std::vector<uint8_t>& raw = c.last(PacketStateData::id)->payload;
        EXPECT_EQ(raw[34], 0); // no intel carried
        for(size_t i = 36; i < 47; i++)
            EXPECT_EQ(raw[i], 0xFF) << i;
        PacketStateData state;
        ASSERT_TRUE(protocol_read(c.last(PacketStateData::id)->bytes(), &state));
        EXPECT_TRUE(std::isnan(state.ctf.team_1_intel.pos.y));
        PacketMoveObject move;
        ASSERT_TRUE(protocol_read(c.last(PacketMoveObject::id)->bytes(), &move));
        EXPECT_FALSE(std::isnan(move.pos.x));
        EXPECT_FLOAT_EQ(move.pos.z, 45.0f);
    }
}

// Two clients and a bot: existing players for a late joiner, created players for everyone,
// relayed positions, the bot moving, and the leave notice.
TEST_F(TestServer, PlayersSeeEachOther) {
    testserver_process server(dir.path(), args({"--bots", "1", "--short-mapstart"}));
    ASSERT_TRUE(server.running());
    test_client a;
    ASSERT_TRUE(a.connect(server.port(), PROTOCOL_VERSION_B));
    receive_map(a);
    PacketStateData sa;
    ASSERT_TRUE(protocol_read(a.last(PacketStateData::id)->bytes(), &sa));
    // The bot exists before anyone joins.
    PacketExistingPlayer bot;
    ASSERT_TRUE(a.wait_for(PacketExistingPlayer::id));
    ASSERT_TRUE(protocol_read(a.last(PacketExistingPlayer::id)->bytes(), &bot));
    EXPECT_EQ(bot.player_name, "Bot1");
    join(a, sa.player_id, 0, "Alder");

    test_client b;
    ASSERT_TRUE(b.connect(server.port(), PROTOCOL_VERSION_B));
    receive_map(b);
    PacketStateData sb;
    ASSERT_TRUE(protocol_read(b.last(PacketStateData::id)->bytes(), &sb));
    EXPECT_NE(sb.player_id, sa.player_id);
    // The bot and Alder.
    EXPECT_TRUE(b.pump_until(
        [&](const received_packet&) { return b.count(PacketExistingPlayer::id) == 2; }));
    join(b, sb.player_id, 1, "Beech");
    // Alder hears of Beech.
    PacketCreatePlayer heard;
    ASSERT_TRUE(a.pump_until([&](const received_packet& p) {
        return p.id == PacketCreatePlayer::id && protocol_read(p.bytes(), &heard) &&
               heard.player_id == sb.player_id;
    }));
    EXPECT_EQ(heard.player_name, "Beech");

    // Alder moves; Beech sees it. The bot walks.
    a.send(PacketPositionData{.pos = {120.25f, 250.5f, 37.75f}});
    a.send(PacketSetTool{.player_id = sa.player_id, .held_item = TOOL_SPADE});
    PacketWorldUpdate u;
    ASSERT_TRUE(b.pump_until([&](const received_packet& p) {
        return p.id == PacketWorldUpdate::id && protocol_read(p.bytes(), &u) &&
               u.entry(sa.player_id).pos.x == 120.25f;
    }));
    float bot_x = u.entry(bot.player_id).pos.x;
    b.pump_for(0.3);
    ASSERT_TRUE(protocol_read(b.last(PacketWorldUpdate::id)->bytes(), &u));
    EXPECT_NE(u.entry(bot.player_id).pos.x, bot_x);
    PacketSetTool tool;
    ASSERT_NE(b.last(PacketSetTool::id), nullptr);
    ASSERT_TRUE(protocol_read(b.last(PacketSetTool::id)->bytes(), &tool));
    EXPECT_EQ(tool.player_id, sa.player_id);
    EXPECT_EQ(tool.held_item, TOOL_SPADE);

    // Team chat reaches only the team.
    b.send(
        PacketChatMessage{.player_id = sb.player_id, .chat_type = CHAT_TYPE_TEAM, .text = "east"});
    ASSERT_TRUE(b.wait_for(PacketChatMessage::id));
    a.pump_for(0.2);
    EXPECT_EQ(a.count(PacketChatMessage::id), 0u);

    a.disconnect_now();
    PacketPlayerLeft left;
    ASSERT_TRUE(b.pump_until([&](const received_packet& p) {
        return p.id == PacketPlayerLeft::id && protocol_read(p.bytes(), &left);
    }));
    EXPECT_EQ(left.player_id, sa.player_id);
}

// The ping answers on the game port.
TEST_F(TestServer, PingReplies) {
    testserver_process server(dir.path(), args({"--map-name", "flat \"one\""}));
    ASSERT_TRUE(server.running());
    EXPECT_EQ(test_datagram(server.port(), "HELLO"), "HI");
    std::string lan = test_datagram(server.port(), "HELLOLAN");
    ASSERT_FALSE(lan.empty());
    EXPECT_LE(lan.size(), 511u);
    nlohmann::json j = nlohmann::json::parse(lan);
    EXPECT_EQ(j["map"], "flat one");
    EXPECT_EQ(j["game_mode"], "ctf");
    EXPECT_EQ(j["players_current"], 0);
    EXPECT_EQ(j["players_max"], 32);
    EXPECT_TRUE(j["name"].is_string());
    // Anything else is left to ENet, which does not answer it.
    EXPECT_EQ(test_datagram(server.port(), "HELLO!", 0.2), "");
}

// Bad command lines and bad maps end the server with a message.
TEST_F(TestServer, BadStarts) {
    dir.write("cut.vxl", std::string(vxl.begin(), vxl.begin() + 1000));
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {{"--map", map_path, "--bogus"}, 2, "unknown option '--bogus'"},
        {{"--port", "1"}, 2, "--map is required"},
        {{"--map", map_path, "--mode", "dm"}, 2, "--mode is ctf or tc"},
        {{"--map", map_path, "--handshake", "abc"}, 2, "even number of hex digits"},
        {{"--map", dir.path() + "/missing.vxl"}, 1, "failed to open"},
        {{"--map", dir.path() + "/cut.vxl"}, 1, "is not a map"},
        {{"--map", map_path, "--host", "localhost"}, 1, "is not an IPv4 address"},
    };
    for(const Case& c : cases) {
        std::vector<std::string> argv = {run_dir() + "/testserver"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildResult r = run_program(argv, dir.path(), 10.0);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    ChildResult help = run_program({run_dir() + "/testserver", "--help"}, dir.path(), 10.0);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("--refuse-v3"), std::string::npos);
}

} // namespace
