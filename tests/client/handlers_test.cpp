// The game event handlers on hand-built payloads: players moving, turning, joining and
// leaving, the state data with teams, fog and both game modes, and the values servers in the
// wild send (NaN fields, names without a terminator).
#include "client/handlers.h"

#include "core/shared.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/protocol.h"
#include "render/glx.h"
#include "support/harness.h"
#include "support/packet_bytes.h"
#include "support/sound_test_util.h"
#include "ui/hud_ingame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// NaN compares unequal to everything, itself included, so it slips past a range test written as
// "reject if below or above".
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Slot 0 is the local player in these tests unless a test picks another id, so packets for other
// ids take the remote path.
class Handlers : public testing::Test {
  protected:
    void SetUp() override {
        player_init();
        local_player.id = 0;
        connection.connected = 0;
        connection.logged_in = 0;
        strcpy(teams[0].name, "Blue");
        strcpy(teams[1].name, "Green");
        // The tests look for the newest chat line in slot 1. Emptying it keeps text from an
        // earlier test from satisfying a check.
        chat[CHAT_MAIN][1][0] = 0;
    }
    // Fills a slot directly, without a join packet, so no chat line appears. The player faces +x,
    // and the returned reference points into the global array, so it shows what the handlers
    // change later.
    static Player& connect(int id, Vector3f pos) {
        Player& p = players[id];
        p.connected = 1;
        p.alive = 1;
        p.pos = pos;
        p.orientation = {1, 0, 0};
        return p;
    }
};

TEST_F(Handlers, WorldUpdateMovesOnlyBeyondTheThreshold) {
    Player& near = connect(1, {100, 20, 100});
    Player& far = connect(2, {100, 20, 100});
    Player& dead = connect(3, {100, 20, 100});
    dead.alive = 0;
    Player& local = connect(0, {100, 20, 100});
    // 25 records of 24 bytes make 600 bytes, which is also 24 records of 25 bytes. The checks
    // below hold only if the handler takes such a length as the form without ids, where a record's
    // index is the player id.
    std::vector<world_update_entry> e(25);
    // Wire (x, y, z) = client (x, z, 63 - y).
    e[0] = {0, {5, 5, 5}, {0, 1, 0}};
    // In client axes this is (100.05, 20, 100), since 63 - 43 = 20. It lies 0.05 from where the
    // player stands, too little to move it, while the 0.2 of the next record is enough. The new
    // orientation is taken in both cases.
    e[1] = {1, {100.05f, 100, 43}, {0, 1, 0}};
    e[2] = {2, {100.2f, 100, 43}, {0, 1, 0}};
    e[3] = {3, {7, 7, 7}, {0, 1, 0}};
    e[4] = {4, {7, 7, 7}, {0, 1, 0}}; // not connected
    std::vector<uint8_t> b(600);
    ASSERT_EQ(protocol_write_world_update(e, false, b), 600);
    // Record 0 belongs to the local player, whose position and view the update must leave alone.
    // The dead player's position stays as well, and record 4 must not bring an empty slot to life.
    read_PacketWorldUpdate(b.data(), 600);
    EXPECT_FLOAT_EQ(near.pos.x, 100.0f);
    EXPECT_FLOAT_EQ(near.orientation.z, 1.0f); // wire y is client z
    EXPECT_FLOAT_EQ(near.orientation.x, 0.0f);
    EXPECT_FLOAT_EQ(far.pos.x, 100.2f);
    EXPECT_FLOAT_EQ(far.pos.y, 20.0f);
    EXPECT_FLOAT_EQ(far.pos.z, 100.0f);
    EXPECT_FLOAT_EQ(local.pos.x, 100.0f);
    EXPECT_FLOAT_EQ(local.orientation.x, 1.0f);
    EXPECT_FLOAT_EQ(dead.pos.x, 100.0f);
    EXPECT_EQ(players[4].connected, 0);

    // 49 bytes fit neither form: ignored.
    far.pos = {1, 1, 1};
    // 49 is 2 × 24 + 1 and also 25 + 24, so it divides evenly by neither record size. Had the
    // first records been read anyway, player 2 would have left (1, 1, 1).
    read_PacketWorldUpdate(b.data(), 49);
    EXPECT_FLOAT_EQ(far.pos.x, 1.0f);

    // The 25-byte form names its players.
    std::vector<world_update_entry> one = {{2, {300, 301, 40}, {1, 0, 0}}};
    // One id byte and six floats make 25 bytes, which is no multiple of 24, so the length alone
    // selects this form. Wire height 40 becomes client y 63 - 40 = 23.
    std::vector<uint8_t> c(25);
    ASSERT_EQ(protocol_write_world_update(one, true, c), 25);
    read_PacketWorldUpdate(c.data(), 25);
    EXPECT_FLOAT_EQ(far.pos.x, 300.0f);
    EXPECT_FLOAT_EQ(far.pos.y, 23.0f);
    EXPECT_FLOAT_EQ(far.pos.z, 301.0f);
}

// One bad component has to discard the whole vector. Storing just the good ones would leave a
// player with a mix of old and new coordinates.
TEST_F(Handlers, NonFiniteValuesNeverReachPlayers) {
    Player& other = connect(1, {10, 20, 30});
    Player& local = connect(0, {1, 2, 3});
    // 1e30 is finite, so a plain isfinite test would let it through; the handlers must limit the
    // magnitude too. The last entry is a NaN with its sign and payload bits set.
    const float bad[] = {NaN, INF, -INF, 1e30f, std::bit_cast<float>(0xFFFFFFFFu)};
    for(float v : bad) {
        // 32 records fill 768 bytes, a length 25 does not divide, so they are read without ids.
        // The same bad record goes to every slot and so reaches both the local and the remote
        // player.
        std::vector<world_update_entry> e(32);
        for(world_update_entry& w : e)
            w = {0, {v, 100, 40}, {0, v, 0}};
        std::vector<uint8_t> b(32 * 24);
        protocol_write_world_update(e, false, b);
        read_PacketWorldUpdate(b.data(), static_cast<int>(b.size()));
        deliver(read_PacketPositionData, PacketPositionData{.pos = {1, v, 1}});
        // Position and orientation packets carry no player id; they act on the local player,
        // unlike the world update above.
        deliver(read_PacketOrientationData, PacketOrientationData{.orientation = {v, 0, 0}});
        // The orientation sent has x = 0 beside the bad component, so an x still at 1 shows that
        // the vector was refused as a whole.
        EXPECT_FLOAT_EQ(other.pos.x, 10.0f) << v;
        EXPECT_FLOAT_EQ(other.orientation.x, 1.0f) << v;
        EXPECT_FLOAT_EQ(local.pos.x, 1.0f) << v;
        EXPECT_FLOAT_EQ(local.orientation.x, 1.0f) << v;
    }
    // A join cannot simply be dropped for a bad position, or the player would be missing. The slot
    // must end up with finite coordinates instead.
    deliver(
        read_PacketCreatePlayer,
        PacketCreatePlayer{.player_id = 5, .team = 1, .pos = {NaN, NaN, NaN}, .player_name = "n"});
    EXPECT_TRUE(std::isfinite(players[5].pos.x) && std::isfinite(players[5].pos.y));
    // Usable values still arrive.
    deliver(read_PacketPositionData, PacketPositionData{.pos = {7, 8, 9}});
    EXPECT_FLOAT_EQ(local.pos.x, 7.0f);
    // Wire (7, 8, 9) turns into client (7, 63 - 9, 8) = (7, 54, 8).
    EXPECT_FLOAT_EQ(local.pos.y, 54.0f);
    EXPECT_FLOAT_EQ(local.pos.z, 8.0f);
}

TEST_F(Handlers, InputToolAndColor) {
    Player& other = connect(3, {0, 0, 0});
    Player& local = connect(0, {0, 0, 0});
    // The local player's keys come from the keyboard, so the server's copy must not overwrite
    // them. The jump it carries is still noted.
    deliver(read_PacketInputData, PacketInputData{.player_id = 0, .keys = 0x1F});
    EXPECT_EQ(local.input_keys, 0);
    EXPECT_EQ(local.jump_pending, 1);
    deliver(read_PacketInputData, PacketInputData{.player_id = 3, .keys = 0x13});
    EXPECT_EQ(other.input_keys, 0x13);
    EXPECT_EQ(other.jump_pending, 1);
    // 0x01 lacks the bits 0x10 and 0x02 that 0x13 had, so a later packet without the jump also
    // takes back the pending one.
    deliver(read_PacketInputData, PacketInputData{.player_id = 3, .keys = 0x01});
    EXPECT_EQ(other.jump_pending, 0);

    deliver(read_PacketSetTool, PacketSetTool{.player_id = 3, .held_item = TOOL_GRENADE});
    EXPECT_EQ(other.held_item, TOOL_GRENADE);
    // Tool 4 is out of range and is refused, so the grenade from the packet before stays in hand.
    deliver(read_PacketSetTool, PacketSetTool{.player_id = 3, .held_item = 4});
    EXPECT_EQ(other.held_item, TOOL_GRENADE);
    // Unlike the keys, a tool sent for the local player is applied.
    deliver(read_PacketSetTool, PacketSetTool{.player_id = 0, .held_item = TOOL_SPADE});
    EXPECT_EQ(local.held_item, TOOL_SPADE);

    deliver(read_PacketSetColor,
            PacketSetColor{.player_id = 3, .color = {.red = 1, .green = 2, .blue = 3}});
    EXPECT_EQ(other.block[0], 1);
    EXPECT_EQ(other.block[1], 2);
    EXPECT_EQ(other.block[2], 3);
}

TEST_F(Handlers, CreatePlayer) {
    struct Case {
        uint8_t id, team, weapon;
        int ammo;
        float facing;
    };
    // Ammo is not in the packet; it follows from the weapon, as in 6 for the shotgun. Team 0 faces
    // +x, while team 1 and the spectators face -x.
    const Case cases[] = {
        {7, 0, WEAPON_SHOTGUN, 6, 1.0f},
        {8, 1, WEAPON_SMG, 30, -1.0f},
        {9, TEAM_SPECTATOR, WEAPON_RIFLE, 10, -1.0f},
    };
    local_player.id = 0;
    // The local weapon differs from those of players 7 and 9. Ammo looked up through the local
    // player by mistake would give 30 instead of 6 or 10.
    players[0].weapon = WEAPON_SMG;
    for(const Case& c : cases) {
        // A name filling its 16 bytes without a terminator.
        uint8_t b[31] = {c.id, c.weapon, c.team};
        // The packet is 3 bytes of ids, 12 of position and 16 of name, 31 together. Height 30 on
        // the wire gives client y = 33.
        const float pos[3] = {100.5f, 200.5f, 30.0f};
        memcpy(b + 3, pos, 12);
        memcpy(b + 15, "ABCDEFGHIJKLMNOP", 16);
        // The buffer ends with the last letter of the name, so the handler must stop after 16
        // bytes and add the terminator itself.
        read_PacketCreatePlayer(b, sizeof(b));
        const Player& p = players[c.id];
        EXPECT_EQ(p.connected, 1);
        EXPECT_EQ(p.alive, 1);
        EXPECT_EQ(p.team, c.team);
        EXPECT_EQ(p.weapon, c.weapon);
        EXPECT_EQ(p.held_item, TOOL_GUN);
        EXPECT_EQ(p.ammo, c.ammo);
        EXPECT_STREQ(p.name, "ABCDEFGHIJKLMNOP");
        EXPECT_FLOAT_EQ(p.pos.y, 33.0f);
        EXPECT_FLOAT_EQ(p.orientation.x, c.facing);
        // The smoothed view starts at the same direction as the real one, otherwise a new player
        // would be seen turning into place.
        EXPECT_FLOAT_EQ(p.orientation_smooth.x, c.facing);
        EXPECT_EQ(p.block[0], 111);
        std::string line = std::string("ABCDEFGHIJKLMNOP joined the ") +
                           (c.team == 0   ? "Blue"
                            : c.team == 1 ? "Green"
                                          : "Spectator") +
                           " team";
        EXPECT_STREQ(chat[CHAT_MAIN][1], line.c_str());
        EXPECT_EQ(chat_color[CHAT_MAIN][1], 0x0000FFu);
    }
    EXPECT_EQ(connection.logged_in, 0); // none of them was the local player
    // Created again while connected: no second announcement.
    chat[CHAT_MAIN][1][0] = 0;
    // Player 7 still holds its slot from the first case, and the announcement depends on the slot
    // having been unconnected before.
    deliver(read_PacketCreatePlayer, PacketCreatePlayer{.player_id = 7, .player_name = "x"});
    EXPECT_STREQ(chat[CHAT_MAIN][1], "");
}

TEST_F(Handlers, CreateLocalPlayerSetsCamera) {
    struct Case {
        uint8_t team;
        uint8_t mode;
        float rot_x;
    };
    // The angles are a quarter and three quarters of a turn with pi taken as 3.1415: 1.57075 and 3
    // × 1.57075 = 4.71225. Spectators look the same way as team 1.
    const Case cases[] = {
        {0, CAMERAMODE_FPS, 1.57075f},
        {1, CAMERAMODE_FPS, 4.71225f},
        {TEAM_SPECTATOR, CAMERAMODE_SPECTATOR, 4.71225f},
    };
    for(const Case& c : cases) {
        // Login flag, health and camera are put back for each case, so a result left by the
        // previous one cannot pass as new.
        connection.logged_in = 0;
        local_player.id = 4;
        local_player.health = 1;
        camera_x = 0;
        deliver(read_PacketCreatePlayer,
                PacketCreatePlayer{
                    .player_id = 4, .team = c.team, .pos = {10, 20, 30}, .player_name = "me"});
        EXPECT_EQ(camera_mode, c.mode);
        EXPECT_FLOAT_EQ(camera_rot_x, c.rot_x);
        EXPECT_FLOAT_EQ(camera_rot_y, 1.57075f);
        EXPECT_EQ(connection.logged_in, 1);
        EXPECT_EQ(local_player.health, 100);
        EXPECT_EQ(local_player.blocks, 50);
        EXPECT_EQ(local_player.grenades, 3);
        // The camera itself is moved to the spawn point just for a spectator. In first person this
        // handler leaves camera_x as it was.
        EXPECT_FLOAT_EQ(camera_x, c.team == TEAM_SPECTATOR ? 10.0f : 0.0f);
    }
}

TEST_F(Handlers, ExistingPlayerAndLeaving) {
    // Block colour from bytes 10, 9, 8 (red, green, blue); a name longer than a record keeps.
    uint8_t b[11 + 25] = {6, 1, WEAPON_SHOTGUN, TOOL_SPADE, 42, 0, 0, 0, 30, 20, 10};
    // The name starts at byte 11, after id, team, weapon, tool, a four-byte score with its low
    // byte first (42) and three colour bytes.
    memcpy(b + 11, "abcdefghijklmnopqrstuvwxy", 25);
    read_PacketExistingPlayer(b, sizeof(b));
    const Player& p = players[6];
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.team, 1);
    EXPECT_EQ(p.weapon, WEAPON_SHOTGUN);
    EXPECT_EQ(p.held_item, TOOL_SPADE);
    EXPECT_EQ(p.score, 42);
    EXPECT_EQ(p.block[0], 10);
    EXPECT_EQ(p.block[1], 20);
    EXPECT_EQ(p.block[2], 30);
    // The packet holds no ammo count, so a full shotgun magazine is assumed.
    EXPECT_EQ(p.ammo, 6);
    EXPECT_STREQ(p.name, "abcdefghijklmnopqrs"); // 19 characters
    EXPECT_STREQ(chat[CHAT_MAIN][1], "abcdefghijklmnopqrs joined the Green team");

    // The goodbye line needs the name, so the slot must keep it when the two flags are cleared.
    deliver(read_PacketPlayerLeft, PacketPlayerLeft{.player_id = 6});
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.alive, 0);
    EXPECT_STREQ(chat[CHAT_MAIN][1], "abcdefghijklmnopqrs disconnected");
    EXPECT_EQ(chat_color[CHAT_MAIN][1], 0x0000FFu);
}

// A server whose team name already says "Team" gets no second one in the join line.
TEST_F(Handlers, JoinLineSaysTeamOnce) {
    struct Case {
        const char* team_name;
        const char* line;
    };
    // The test is for a last word, not last letters: "Steam" ends in the same four letters but
    // still gets " team" added. A name that is nothing but "Team" counts as well.
    const Case cases[] = {
        {"Blue Team", "Ann joined the Blue Team"}, {"Red team", "Ann joined the Red team"},
        {"Team", "Ann joined the Team"},           {"Steam", "Ann joined the Steam team"},
        {"Blue", "Ann joined the Blue team"},
    };
    for(const Case& c : cases) {
        snprintf(teams[0].name, sizeof(teams[0].name), "%s", c.team_name);
        // With the slot still connected, the second and later cases would print no join line at
        // all.
        players[9].connected = 0;
        deliver(read_PacketCreatePlayer,
                PacketCreatePlayer{.player_id = 9, .team = 0, .player_name = "Ann"});
        EXPECT_STREQ(chat[CHAT_MAIN][1], c.line);
    }
    // Case does not matter, and a name shorter than four letters must return false without reading
    // before its start.
    EXPECT_TRUE(handlers_name_ends_in_team("Green TEAM"));
    EXPECT_FALSE(handlers_name_ends_in_team("eam"));
}

// The state handler also touches camera, menu and map loading, so these tests build on the GL
// fixture, whose SetUp has to run before anything else.
class StateHandlers : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        player_init();
        connection.connected = 0;
    }
};

TEST_F(StateHandlers, TeamsFogAndCaptureState) {
    PacketStateData p;
    p.player_id = 9;
    p.fog = {.red = 255, .green = 0, .blue = 51};
    p.team_1_color = {.red = 1, .green = 2, .blue = 3};
    p.team_2_color = {.red = 4, .green = 5, .blue = 6};
    p.team_1_name = wire_name<10>("Oranges!!!"); // all 10 bytes, no terminator
    p.team_2_name = wire_name<10>("Pears");
    p.gamemode = GAMEMODE_CTF;
    p.ctf.team_1_score = 3;
    p.ctf.capture_limit = 10;
    p.ctf.intels = INTEL_TEAM1_HELD;
    p.ctf.team_1_intel = {.held = true, .carrier = 17};
    p.ctf.team_2_intel.pos = {400, 250, 40};
    p.ctf.team_2_base = {430, 251, 41};
    // Menu, camera and loading flag start opposite to what the handler must leave behind, so the
    // checks on them prove a change.
    hud_ingame_close_menu();
    camera_set_mode(CAMERAMODE_FPS);
    map_transfer.loading = 1;
    deliver(read_PacketStateData, p);
    EXPECT_STREQ(teams[0].name, "Oranges!!!");
    EXPECT_STREQ(teams[1].name, "Pears");
    EXPECT_EQ(teams[1].red, 4);
    EXPECT_EQ(teams[1].blue, 6);
    EXPECT_FLOAT_EQ(fog_color[0], 1.0f);
    EXPECT_FLOAT_EQ(fog_color[1], 0.0f);
    // Fog bytes are scaled to the range 0 to 1: 51 / 255 = 0.2.
    EXPECT_NEAR(fog_color[2], 0.2f, 1e-6);
    EXPECT_EQ(local_player.id, 9);
    EXPECT_EQ(camera_mode, CAMERAMODE_OVERVIEW);
    EXPECT_EQ(hud_select_mode, SELECT_TEAM);
    EXPECT_EQ(map_transfer.loading, 0);
    EXPECT_EQ(players[9].block[0], 111);
    EXPECT_EQ(gamemode, GAMEMODE_CTF);
    EXPECT_EQ(gamestate.ctf.team_1_score, 3);
    EXPECT_EQ(gamestate.ctf.capture_limit, 10);
    EXPECT_EQ(gamestate.ctf.team_1_intel.carrier, 17);
    EXPECT_FLOAT_EQ(gamestate.ctf.team_2_intel.pos[0], 400.0f);
    EXPECT_FLOAT_EQ(gamestate.ctf.team_2_base[2], 41.0f); // wire axes kept

    // An unknown mode: logged, the rest applied, the mode state kept.
    PacketStateData q = p;
    q.gamemode = 7;
    q.player_id = 2;
    deliver(read_PacketStateData, q);
    EXPECT_EQ(local_player.id, 2);
    EXPECT_EQ(gamemode, GAMEMODE_CTF);
    EXPECT_EQ(gamestate.ctf.team_1_score, 3);

    // Fog alone.
    deliver(read_PacketFogColor, PacketFogColor{.color = {.red = 0, .green = 255, .blue = 0}});
    EXPECT_FLOAT_EQ(fog_color[0], 0.0f);
    EXPECT_FLOAT_EQ(fog_color[1], 1.0f);
}

TEST_F(StateHandlers, TerritoryState) {
    PacketStateData p;
    p.gamemode = GAMEMODE_TC;
    p.tc.territory_count = 3;
    p.tc.territories[2] = {.pos = {100, 300, 40}, .team = 1};
    deliver(read_PacketStateData, p);
    EXPECT_EQ(gamemode, GAMEMODE_TC);
    EXPECT_EQ(gamestate.tc.territory_count, 3);
    // Territory positions stay in wire axes, so y is the second wire value, 300, and not a height.
    EXPECT_FLOAT_EQ(gamestate.tc.territory[2].y, 300.0f);
    EXPECT_EQ(gamestate.tc.territory[2].team, 1);

    // A count above the 16 records is cut to them.
    std::vector<uint8_t> b = bytes_of(p);
    // The first byte of the mode block is the territory count. Patching it leaves the packet
    // length alone, so just the count is out of range.
    b[STATE_MODE_BLOCK_OFFSET] = 200;
    read_PacketStateData(b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(gamestate.tc.territory_count, TC_TERRITORIES_MAX);
    // Too short for its mode: ignored whole.
    local_player.id = 0;
    // Byte 0 is the player id. If the handler applied the start of a short packet before checking
    // its length, the local id would become 5.
    b[0] = 5;
    read_PacketStateData(b.data(), 100);
    EXPECT_EQ(local_player.id, 0);
}

TEST_F(StateHandlers, JoiningPlaysTheIntroAtTheListener) {
    TempDir assets(true);
    ASSERT_TRUE(sound_test_start_loopback());
    PacketStateData p;
    p.gamemode = GAMEMODE_CTF;
    deliver(read_PacketStateData, p);
    // Exactly one source must be playing the intro, and it must be local: one placed in the world
    // would fade with distance from the listener.
    std::vector<const SoundSource*> intro = sound_test_playing(sound_intro);
    ASSERT_EQ(intro.size(), 1u);
    EXPECT_TRUE(intro[0]->local);
    sound_deinit();
}

} // namespace
