// The event handlers on hand-built payloads: blocks built, broken and lined up, deaths and
// the kill feed, chat lines and their colours, damage, intels, bases, territories and capture
// progress, reloads and weapon changes, the sounds they start, and ids or values out of range.
#include "audio/sound.h"
#include "client/handlers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/shared.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/protocol.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "support/packet_bytes.h"
#include "support/sound_test_util.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/physics.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A value no comparison accepts, not even with itself. The tests put it in positions, fuses and
// progress to see whether a handler keeps the old value, drops the packet or falls back to a
// number.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Colours are packed with red in the lowest byte, green in the next and blue in the third, so pure
// red is 0x0000FF and not 0xFF0000.
constexpr uint32_t RED = 0x0000FF;
constexpr uint32_t WHITE = 0xFFFFFF;
// The parts combine to 0x302010. Both team constants must match the colours that SetUp gives the
// teams, so change them together.
constexpr uint32_t BLUE_TEAM = 0x300000 | 0x2000 | 0x10; // team 0: (0x10, 0x20, 0x30)
constexpr uint32_t GREEN_TEAM = 0x060504;                // team 1: (4, 5, 6)

using Cell = std::tuple<int, int, int>;

// The handlers write to global state, so this fixture puts those globals into a known state before
// each test and offers helpers to seat players, fill the map and read back the results. Tests call
// a handler through deliver and then look at the globals.
class Events : public testing::Test {
  protected:
    void SetUp() override {
        game_state_reset();
        // The expected chat lines and win messages further down spell out these two names, so a
        // rename here means editing those tables as well.
        strcpy(teams[0].name, "Blue");
        teams[0].red = 0x10, teams[0].green = 0x20, teams[0].blue = 0x30;
        strcpy(teams[1].name, "Green");
        teams[1].red = 4, teams[1].green = 5, teams[1].blue = 6;
        // Ending each line at its first byte is enough to empty it. Without this, a line left by
        // an earlier test could satisfy a check, or break one that expects no message.
        for(int c = 0; c < CHAT_CHANNELS; c++)
            for(int l = 0; l < CHAT_LINES; l++)
                chat[c][l][0] = 0;
        centre_message.text[0] = 0;
        damage_source = {};
        // Capture the flag is the starting mode. Tests of territories switch the mode themselves
        // and set the territory count, without which each index is out of range.
        gamemode = GAMEMODE_CTF;
        gamestate = {};
        progressbar = {};
        // Starting from the first-person view lets the death test see the switch to the body view.
        camera_set_mode(CAMERAMODE_FPS);
    }
    // The block tests leave falling pieces and queued chunks behind. Both are dropped here so that
    // the next test's counts start from nothing.
    void TearDown() override {
        map_collapsing_clear();
        chunk_queue_clear();
    }
    // Fills a player slot directly, with no packet involved, and returns a reference to it so that
    // a test can set more fields first and read the handler's changes afterwards. The name is
    // copied without a length check and must fit the field.
    static Player& join(int id, const char* name, uint8_t team) {
        Player& p = players[id];
        p.connected = 1;
        p.alive = 1;
        p.team = team;
        strcpy(p.name, name);
        return p;
    }
    // Collects the solid cells of a box whose bounds are inclusive at both ends. Comparing whole
    // sets catches a block that is wrongly placed as well as one that is missing, as long as it
    // lies inside the box.
    static std::set<Cell> solid_in(int x0, int x1, int y0, int y1, int z0, int z1) {
        std::set<Cell> out;
        for(int x = x0; x <= x1; x++)
            for(int y = y0; y <= y1; y++)
                for(int z = z0; z <= z1; z++)
                    if(map_get(x, y, z) != MAP_AIR)
                        out.insert({x, y, z});
        return out;
    }
    // Writes straight to the map, bounds inclusive as in solid_in, so that the terrain does not
    // depend on the handlers under test.
    static void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t c) {
        for(int x = x0; x <= x1; x++)
            for(int y = y0; y <= y1; y++)
                for(int z = z0; z <= z1; z++)
                    map_set(x, y, z, c);
    }
    // The tests expect a new message at index 1 of its channel. Returning a std::string makes the
    // comparison go by text and not by pointer.
    static std::string main_line() { return chat[CHAT_MAIN][1]; }
    static std::string kill_line() { return chat[CHAT_KILLFEED][1]; }
};

// Each destroy action on a solid 5 x 5 slab of heights 0 … 6 around client (100, h, 100):
// which cells go, and whether debris flies.
TEST_F(Events, BlockDestroyActions) {
    // One row per packet. A case that removes nothing still checks that no debris flies and no
    // chunk is queued.
    struct Case {
        uint8_t action;
        // Wire z counts downwards, so the client height is 63 - z: 63 is height 0, 60 is height 3
        // and 59 is height 4.
        int wire_z;
        // A column or cube reaches one block above and below its centre, but heights 0 and 1
        // survive it. Centred on height 1 (z 62), a column spans 0 to 2 and removes only 2; a cube
        // centred on height 2 (z 61) spans 1 to 3 and removes 2 and 3. A single destroy may still
        // take height 1.
        std::vector<int> heights; // removed heights (3 x 3 for the cube, else the column)
        bool cube;
        // Debris comes from the centre block of a single or column destroy. The column at z 62
        // gives none because its centre, height 1, stays; the cube rows expect none at all.
        int debris;
    } cases[] = {
        {BLOCKACTION_DESTROY, 63, {}, false, 0}, // the bottom layer cannot be broken
        {BLOCKACTION_DESTROY, 60, {3}, false, 8},
        {BLOCKACTION_DESTROY, 62, {1}, false, 8},
        {BLOCKACTION_DESTROY_COLUMN, 62, {2}, false, 0}, // heights 0 and 1 stay
        {BLOCKACTION_DESTROY_COLUMN, 59, {3, 4, 5}, false, 8},
        {BLOCKACTION_DESTROY_CUBE, 61, {2, 3}, true, 0},
        {BLOCKACTION_DESTROY_CUBE, 59, {3, 4, 5}, true, 0},
        {9, 60, {}, false, 0},
    };
    const uint32_t grey = 0x405060;
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "action " << int(c.action) << " z " << c.wire_z);
        // The slab is rebuilt for each case because the one before may have dug into it. Particles
        // and the chunk queue are emptied for the same reason, so the counts below belong to this
        // packet alone.
        fill(98, 102, 0, 6, 98, 102, grey);
        particle_init();
        chunk_queue_clear();
        std::set<Cell> before = solid_in(98, 102, 0, 6, 98, 102);
        // Player 5 never joined: the expected removals do not depend on a connected actor.
        deliver(
            read_PacketBlockAction,
            PacketBlockAction{.player_id = 5, .action = c.action, .block = {100, 100, c.wire_z}});
        // The expected result is the slab minus the listed heights, taken over the 3 x 3
        // neighbourhood for a cube and over the centre cell alone otherwise.
        std::set<Cell> expect = before;
        for(int h : c.heights)
            for(int d = -1; d <= 1; d++)
                for(int e = -1; e <= 1; e++)
                    if(c.cube || (d == 0 && e == 0))
                        expect.erase({100 + d, h, 100 + e});
        EXPECT_EQ(solid_in(98, 102, 0, 6, 98, 102), expect);
        // This checks the table itself. Erasing a cell that is not in the set does nothing, so a
        // wrong height would pass unnoticed; the cube at z 61 must account for 2 * 9 = 18 cells.
        EXPECT_EQ(before.size() - expect.size(), c.heights.size() * (c.cube ? 9 : 1));
        EXPECT_EQ(particle_count(), c.debris);
        if(c.debris) {
            EXPECT_EQ(particles[0].color, grey); // the broken block's colour
        }
        // Chunks must be queued exactly when blocks went, or the drawn terrain would differ from
        // the map.
        EXPECT_EQ(chunk_queue.count > 0, !c.heights.empty());
    }
}

// Breaking the stem under a structure lifts what it held out of the map as a falling piece.
TEST_F(Events, BrokenStemDropsWhatItHeld) {
    // A stem of eleven blocks with an arm of three at its top. Taking out height 5 leaves heights
    // 0 to 4 standing and cuts off heights 6 to 10 together with the arm.
    fill(200, 200, 0, 10, 200, 200, 0x112233);
    fill(201, 203, 10, 10, 200, 200, 0x112233);
    deliver(read_PacketBlockAction,
            PacketBlockAction{.action = BLOCKACTION_DESTROY, .block = {200, 200, 63 - 5}});
    EXPECT_EQ(solid_in(199, 204, 0, 12, 199, 201).size(), 5u); // heights 0 … 4
    // The upper stem and its arm touch, so they must come down as one piece of 5 + 3 blocks and
    // not as two.
    int falling = 0, blocks = 0;
    for(const map_collapsing_structure& s : map_collapsing)
        if(s.active)
            falling++, blocks += s.count;
    EXPECT_EQ(falling, 1);
    EXPECT_EQ(blocks, 5 + 3);
}

// The packet carries no colour, so the handler takes it from the builder's slot. Three different
// channel values would reveal a swapped order: {1, 2, 3} packs to 0x030201. Wire (10, 10, 40)
// lands at client (10, 23, 10), as 63 - 40 = 23 and wire y becomes client z.
TEST_F(Events, BuildUsesTheActorsColour) {
    Player& p = join(3, "Builder", 0);
    p.block[0] = 1, p.block[1] = 2, p.block[2] = 3;
    deliver(read_PacketBlockAction,
            PacketBlockAction{.player_id = 3, .action = BLOCKACTION_BUILD, .block = {10, 10, 40}});
    EXPECT_EQ(map_get(10, 23, 10), 0x030201u);
    // A built block must also queue its chunk, just as a broken one does.
    EXPECT_GT(chunk_queue.count, 0);
}

TEST_F(Events, BlockLines) {
    Player& p = join(4, "Liner", 1);
    p.block[0] = 9, p.block[1] = 8, p.block[2] = 7;
    // The player's {9, 8, 7} with red in the low byte.
    const uint32_t word = 0x070809;
    // One block when both ends are the same.
    deliver(read_PacketBlockLine,
            PacketBlockLine{.player_id = 4, .start = {10, 10, 40}, .end = {10, 10, 40}});
    // Searching a whole region and not just the target cell proves that a line with equal ends
    // places a single block.
    EXPECT_EQ(solid_in(0, 40, 0, 63, 0, 40), (std::set<Cell>{{10, 23, 10}}));
    EXPECT_EQ(map_get(10, 23, 10), word);
    // A line along wire x and one down wire z (up in the client).
    deliver(read_PacketBlockLine,
            PacketBlockLine{.player_id = 4, .start = {20, 30, 40}, .end = {24, 30, 40}});
    deliver(read_PacketBlockLine,
            PacketBlockLine{.player_id = 4, .start = {50, 60, 40}, .end = {50, 60, 37}});
    // Both ends of a line are included. Wire z 40 to 37 becomes heights 23 to 26, four blocks
    // going up. The block from the first packet is still on the map, so it belongs in this set
    // too.
    std::set<Cell> want = {{20, 23, 30}, {21, 23, 30}, {22, 23, 30}, {23, 23, 30}, {24, 23, 30},
                           {50, 23, 60}, {50, 24, 60}, {50, 25, 60}, {50, 26, 60}, {10, 23, 10}};
    EXPECT_EQ(solid_in(0, 70, 0, 63, 0, 70), want);
    // Ends far off the map (the line search would overflow on them) place nothing.
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    deliver(read_PacketBlockLine,
            PacketBlockLine{.player_id = 4, .start = {INT_MIN, 0, 0}, .end = {INT_MAX, 5, 5}});
    // The same for a cube: stepping one past INT_MAX, or computing 63 - INT_MIN, does not fit in
    // an int, so the range has to be checked before any such arithmetic.
    deliver(read_PacketBlockAction, PacketBlockAction{.action = BLOCKACTION_DESTROY_CUBE,
                                                      .block = {INT_MAX, INT_MIN, INT_MIN}});
    // The corner at the origin is looked at because the line's y and z run only from 0 to 5, so
    // blocks from a line clipped to the map would show here.
    EXPECT_TRUE(solid_in(0, 20, 0, 63, 0, 20).empty());
}

// The kill feed by type and colour; scores and deaths.
TEST_F(Events, KillFeed) {
    // The killer's team picks the colour, except that a kill involving the local player, slot 0,
    // is red. The weapon counts only for KILLTYPE_WEAPON, where an unknown one is written as
    // "Unknown".
    struct Case {
        uint8_t killer, victim, type, weapon, killer_team;
        const char* line; // null: no line
        uint32_t color;
    } cases[] = {
        {1, 2, KILLTYPE_WEAPON, WEAPON_SMG, 0, "Alice killed Bob (SMG)", BLUE_TEAM},
        {1, 2, KILLTYPE_WEAPON, WEAPON_RIFLE, 1, "Alice killed Bob (Rifle)", GREEN_TEAM},
        {1, 2, KILLTYPE_WEAPON, WEAPON_SHOTGUN, 0, "Alice killed Bob (Shotgun)", BLUE_TEAM},
        {1, 2, KILLTYPE_WEAPON, 200, 0, "Alice killed Bob (Unknown)", BLUE_TEAM},
        {1, 2, KILLTYPE_HEADSHOT, 0, 0, "Alice killed Bob (Headshot)", BLUE_TEAM},
        {1, 2, KILLTYPE_SPADE, 0, 0, "Alice killed Bob (Spade)", BLUE_TEAM},
        {1, 2, KILLTYPE_GRENADE, 0, 1, "Alice killed Bob (Grenade)", GREEN_TEAM},
        {2, 2, KILLTYPE_FALL, 0, 0, "Bob fell to far", BLUE_TEAM},
        {2, 2, KILLTYPE_TEAM_CHANGE, 0, 1, "Bob changed teams", GREEN_TEAM},
        {2, 2, KILLTYPE_WEAPON_CHANGE, 0, 0, "Bob changed weapons", BLUE_TEAM},
        {0, 2, KILLTYPE_HEADSHOT, 0, 1, "Me killed Bob (Headshot)", RED}, // the local killer
        {1, 0, KILLTYPE_SPADE, 0, 1, "Alice killed Me (Spade)", RED},     // the local victim
        {1, 2, KILLTYPE_GRENADE, 0, TEAM_SPECTATOR, nullptr, 0},          // a killer of no team
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int(c.type) << " killer team " << int(c.killer_team));
        // Alive flags, scores and teams changed by the previous row must not carry over, so the
        // three players are seated anew each time.
        player_init();
        join(0, "Me", 0);
        join(1, "Alice", 0);
        join(2, "Bob", 1);
        // Replaces the team that join gave. In the rows where killer and victim are the same, it
        // is Bob himself who moves, and so his own line changes colour.
        players[c.killer].team = c.killer_team;
        players[c.killer].weapon = c.weapon;
        players[c.killer].score = 4;
        // SetUp runs once per test and not once per row, so the last row, which expects no line,
        // would otherwise find the one before it.
        chat[CHAT_KILLFEED][1][0] = 0;
        deliver(read_PacketKillAction, PacketKillAction{.victim_id = c.victim,
                                                        .killer_id = c.killer,
                                                        .kill_type = c.type,
                                                        .respawn_time = 5});
        EXPECT_EQ(players[c.victim].alive, 0);
        // A kill adds one point, 4 to 5, while a death by one's own hand or a fall adds none. The
        // killer without a team still gets the point although no line is shown.
        EXPECT_EQ(players[c.killer].score, c.killer == c.victim ? 4 : 5);
        if(c.line) {
            EXPECT_EQ(kill_line(), c.line);
            EXPECT_EQ(chat_color[CHAT_KILLFEED][1], c.color);
        } else {
            EXPECT_EQ(kill_line(), "");
        }
        EXPECT_EQ(main_line(), ""); // nothing in the main chat
    }
}

// The type must be checked before anything is changed. The keys start non-zero because a death
// clears them, so a half-applied packet would show in them, in the alive flag or in the score.
TEST_F(Events, KillTypeOutOfRangeIsIgnoredWhole) {
    join(0, "Me", 0);
    Player& bob = join(2, "Bob", 1);
    bob.input_keys = 3;
    deliver(read_PacketKillAction,
            PacketKillAction{.victim_id = 2, .killer_id = 0, .kill_type = 7, .respawn_time = 5});
    EXPECT_EQ(bob.alive, 1);
    EXPECT_EQ(bob.input_keys, 3);
    EXPECT_EQ(players[0].score, 0);
    EXPECT_EQ(kill_line(), "");
}

TEST_F(Events, LocalDeathStartsTheRespawnCountdown) {
    Player& me = join(7, "Me", 0);
    // An id other than 0 shows that the handler compares the victim with local_player.id and not
    // with a fixed slot.
    local_player.id = 7;
    Player& alice = join(1, "Alice", 1);
    alice.pos = {30, 40, 50};
    me.input_keys = 0xFF;
    me.input_buttons = 3;
    // Any value but 255 would do here; it makes the reset by the new countdown visible.
    local_player.respawn_beep = 3;
    deliver(read_PacketKillAction,
            PacketKillAction{
                .victim_id = 7, .killer_id = 1, .kill_type = KILLTYPE_WEAPON, .respawn_time = 8});
    EXPECT_EQ(camera_mode, CAMERAMODE_BODYVIEW);
    // The camera follows the victim's own body, slot 7, and not the killer in slot 1.
    EXPECT_EQ(camera_follow, 7);
    EXPECT_EQ(local_player.respawn_time, 8);
    EXPECT_EQ(local_player.respawn_beep, 255);
    EXPECT_EQ(me.alive, 0);
    EXPECT_EQ(me.input_keys, 0);
    EXPECT_EQ(me.input_buttons, 0);
    // The marker bears the time of death itself and points at Alice, whose position was set above;
    // the packet brings no position.
    EXPECT_FLOAT_EQ(damage_source.time, local_player.death_time);
    EXPECT_FLOAT_EQ(damage_source.x, 30);
    EXPECT_FLOAT_EQ(damage_source.z, 50);

    // A fall (killer = victim): the body view, but no damage marker and no score.
    damage_source = {.time = 1, .x = 2, .y = 3, .z = 4};
    // The player is revived and the camera put back, so that the second death has to make these
    // changes again.
    me.alive = 1;
    camera_set_mode(CAMERAMODE_FPS);
    deliver(read_PacketKillAction,
            PacketKillAction{.victim_id = 7, .killer_id = 7, .kill_type = KILLTYPE_FALL});
    EXPECT_EQ(camera_mode, CAMERAMODE_BODYVIEW);
    // The marker set just before keeps both its time and its place: a player who is their own
    // killer has no attacker to point at.
    EXPECT_FLOAT_EQ(damage_source.time, 1);
    EXPECT_FLOAT_EQ(damage_source.x, 2);
    EXPECT_EQ(me.score, 0);
    EXPECT_EQ(kill_line(), "Me fell to far");
}

TEST_F(Events, ChatLines) {
    // Longer than a chat line can hold, to show where the text is cut.
    const std::string long_text(400, 'x');
    struct Case {
        // A sender who is not connected gets no name or team in front, only the colon. Team chat
        // then takes the local player's team colour.
        bool connected;
        uint8_t team, type;
        // A std::string can hold a zero byte inside. The "cut" row sends seven bytes and expects
        // the text to end at the zero.
        std::string text;
        // A line holds at most 255 characters, prefix included: "Alice (Blue): " takes 14, which
        // leaves 241 of the long text. A system message has no prefix and keeps 255.
        std::string line;
        // Public chat is white, team chat has the team's colour (0 for spectators) and system
        // messages are red. The unknown type 9 is shown like public chat.
        uint32_t color;
    } cases[] = {
        {true, 0, CHAT_TYPE_ALL, "hi", "Alice (Blue): hi", WHITE},
        {true, 1, CHAT_TYPE_ALL, "hi", "Alice (Green): hi", WHITE},
        {false, 0, CHAT_TYPE_ALL, "hi", ": hi", WHITE},
        {true, 1, CHAT_TYPE_TEAM, "go", "Alice (Green): go", GREEN_TEAM},
        {true, 0, CHAT_TYPE_TEAM, "go", "Alice (Blue): go", BLUE_TEAM},
        {true, TEAM_SPECTATOR, CHAT_TYPE_TEAM, "go", "Alice (Spectator): go", 0},
        {true, 7, CHAT_TYPE_ALL, "odd", ": odd", WHITE},      // no team: no prefix
        {false, 0, CHAT_TYPE_TEAM, "go", ": go", GREEN_TEAM}, // the local player's team
        {true, 0, CHAT_TYPE_SYSTEM, "Server restart", "Server restart", RED},
        {true, 0, 9, "typed", "Alice (Blue): typed", WHITE},
        {true, 0, CHAT_TYPE_ALL, std::string("cut\0off", 7), "Alice (Blue): cut", WHITE},
        {true, 0, CHAT_TYPE_ALL, long_text, ("Alice (Blue): " + long_text).substr(0, 255), WHITE},
        {true, 0, CHAT_TYPE_SYSTEM, long_text, long_text.substr(0, 255), RED},
    };
    for(const Case& c : cases) {
        // Only the start of the line goes into the trace, or the long rows would flood a failure
        // report.
        SCOPED_TRACE(c.line.substr(0, 40));
        player_init();
        // The local player sits in team 1, so the disconnected team 0 sender in the table can only
        // come out green through the fallback to the local team.
        join(0, "Me", 1);
        Player& alice = join(3, "Alice", c.team);
        // Must follow join, which marks the player as connected.
        alice.connected = c.connected;
        deliver(read_PacketChatMessage,
                PacketChatMessage{.player_id = 3, .chat_type = c.type, .text = c.text});
        EXPECT_EQ(main_line(), c.line);
        EXPECT_EQ(chat_color[CHAT_MAIN][1], c.color);
    }
    // A prefix is cut at 31 characters.
    player_init();
    // The name takes 19 characters, " (" two more and the team name 10, which makes 31. The
    // closing bracket falls off, while the colon and the text are added after the cut and survive.
    join(3, "Nineteen_characters", 0);
    strcpy(teams[0].name, "TenLetters");
    deliver(read_PacketChatMessage,
            PacketChatMessage{.player_id = 3, .chat_type = CHAT_TYPE_ALL, .text = "x"});
    EXPECT_EQ(main_line(), "Nineteen_characters (TenLetters: x");
}

TEST_F(Events, HealthAndDamageSource) {
    // Wire (x, y, z) is client (x, 63 - z, y).
    damage_source.time = -1;
    // Damage type 1 stamps the marker with the current time. The source turns to client axes as y
    // = 63 - 30 = 33 and z = 20.
    deliver(read_PacketSetHP, PacketSetHP{.health = 60, .damage_type = 1, .source = {10, 20, 30}});
    EXPECT_EQ(local_player.health, 60);
    EXPECT_GE(damage_source.time, 0.0f); // now
    EXPECT_FLOAT_EQ(damage_source.x, 10);
    EXPECT_FLOAT_EQ(damage_source.y, 33);
    EXPECT_FLOAT_EQ(damage_source.z, 20);
    // Other damage moves the marker but does not show it again.
    damage_source.time = 0.5f;
    deliver(read_PacketSetHP, PacketSetHP{.health = 40, .damage_type = 0, .source = {1, 2, 3}});
    EXPECT_EQ(local_player.health, 40);
    EXPECT_FLOAT_EQ(damage_source.time, 0.5f);
    EXPECT_FLOAT_EQ(damage_source.y, 60);
    // No usable source: the marker keeps its place.
    deliver(read_PacketSetHP, PacketSetHP{.health = 30, .damage_type = 1, .source = {NaN, 0, 0}});
    // One coordinate that is not a number discards the whole source, but the health in the same
    // packet still counts.
    EXPECT_EQ(local_player.health, 30);
    EXPECT_FLOAT_EQ(damage_source.x, 1);
}

// Who carries which intel, as player drawing reads it: from the pickup to the drop or the
// capture, and until a move puts it back on the ground.
TEST_F(Events, CarriedIntelFollowsTheCarrier) {
    join(1, "Alice", 0);
    join(2, "Bob", 1);
    // Each step holds a call and not a packet, because the packets have different types.
    struct Step {
        const char* what;
        std::function<void()> deliver;
        int alice, bob; // the intel each carries afterwards
    };
    // The steps build on each other and must stay in this order: each starts from the state the
    // one before left. The numbers are team indices, so 1 is the Green intel, which Alice of team
    // 0 can carry, and 0 the Blue one.
    const Step steps[] = {
        {"nobody yet", [] {}, -1, -1},
        {"Alice picks up the Green intel",
         [&] { deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 1}); }, 1, -1},
        {"Bob picks up the Blue intel",
         [&] { deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 2}); }, 1, 0},
        {"Alice drops hers",
         [&] {
             deliver(read_PacketIntelDrop, PacketIntelDrop{.player_id = 1, .pos = {9, 9, 9}});
         },
         -1, 0},
        {"Bob captures",
         [&] { deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 2}); }, -1, -1},
        {"Alice picks the Green one up again",
         [&] { deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 1}); }, 1, -1},
        {"Bob's capture does not take Alice's",
         [&] { deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 2}); }, 1, -1},
        {"the server moves the Green intel home",
         [&] {
             // In capture mode, object 1 is the Green intel. Placing it on the ground ends the
             // carrying without a drop or a capture.
             deliver(read_PacketMoveObject,
                     PacketMoveObject{.object_id = 1, .team = 0, .pos = {400, 256, 40}});
         },
         -1, -1},
    };
    for(const Step& step : steps) {
        step.deliver();
        // Both players are checked after every step, since a packet about one must leave the
        // other's intel alone.
        EXPECT_EQ(handlers_intel_carried(1), step.alice) << step.what;
        EXPECT_EQ(handlers_intel_carried(2), step.bob) << step.what;
    }
    EXPECT_FLOAT_EQ(gamestate.ctf.team_2_intel.pos[0], 400);
    EXPECT_EQ(handlers_intel_carried(PLAYERS_MAX), -1); // the menus' preview player
}

TEST_F(Events, IntelPickupDropAndCapture) {
    // One player of each team and one of none, because the handlers work out which intel is meant
    // from the player's team.
    join(1, "Alice", 0);
    join(2, "Bob", 1);
    join(3, "Watcher", TEAM_SPECTATOR);
    deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 1});
    // Names in the game state count teams from 1 while teams[] counts from 0, so INTEL_TEAM2_HELD
    // and team_2_intel belong to teams[1], Green.
    EXPECT_EQ(gamestate.ctf.intels, INTEL_TEAM2_HELD);
    EXPECT_EQ(gamestate.ctf.team_2_intel.carrier, 1);
    EXPECT_EQ(main_line(), "Alice has the Green Intel");
    EXPECT_EQ(chat_color[CHAT_MAIN][1], RED);
    deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 2});
    // Each intel has its own bit. The second pickup must add to the first and not replace it.
    EXPECT_EQ(gamestate.ctf.intels, INTEL_TEAM1_HELD | INTEL_TEAM2_HELD);
    EXPECT_EQ(gamestate.ctf.team_1_intel.carrier, 2);
    EXPECT_EQ(main_line(), "Bob has the Blue Intel");

    deliver(read_PacketIntelDrop, PacketIntelDrop{.player_id = 1, .pos = {100, 200, 30}});
    // The drop clears only the bit of the intel that Alice held.
    EXPECT_EQ(gamestate.ctf.intels, INTEL_TEAM1_HELD);
    EXPECT_FLOAT_EQ(gamestate.ctf.team_2_intel.pos[1], 200); // wire axes kept
    EXPECT_EQ(main_line(), "Alice has dropped the Green Intel");
    // A drop at an unusable position still takes the intel out of Bob's hands, but the stored
    // position must stay a finite number.
    deliver(read_PacketIntelDrop, PacketIntelDrop{.player_id = 2, .pos = {NaN, NaN, NaN}});
    EXPECT_EQ(gamestate.ctf.intels, 0);
    EXPECT_TRUE(std::isfinite(gamestate.ctf.team_1_intel.pos[0]));
    EXPECT_EQ(main_line(), "Bob has dropped the Blue Intel");

    // The winning capture of a team 0 player.
    players[1].score = 2;
    // Alice dropped the intel earlier, yet the capture counts: the handler goes by the packet and
    // does not ask for a carrier.
    deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 1, .winning = 1});
    EXPECT_EQ(gamestate.ctf.team_1_score, 1);
    EXPECT_EQ(gamestate.ctf.team_2_score, 0);
    // A capture is worth ten points to the player, 2 + 10 = 12, and one to the team.
    EXPECT_EQ(players[1].score, 12);
    EXPECT_EQ(main_line(), "Alice has captured the Green Intel");
    EXPECT_STREQ(centre_message.text, "Blue Team Wins!");
    EXPECT_FLOAT_EQ(centre_message.duration, 5.0f);
    // A team already named "... Team" wins once.
    strcpy(teams[0].name, "Blue Team");
    deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 1, .winning = 1});
    EXPECT_STREQ(centre_message.text, "Blue Team Wins!");
    EXPECT_EQ(main_line(), "Alice has captured the Green Intel");
    strcpy(teams[0].name, "Blue");
    // The repeated capture raised the scores again. They are put back because the player's 12 is
    // checked once more at the end of the test.
    gamestate.ctf.team_1_score = 1;
    players[1].score = 12;
    // Emptied so that the next capture, which does not win, can be seen to leave the centre
    // message alone.
    centre_message.text[0] = 0;
    deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 2, .winning = 0});
    EXPECT_EQ(gamestate.ctf.team_2_score, 1);
    EXPECT_EQ(main_line(), "Bob has captured the Blue Intel");
    EXPECT_STREQ(centre_message.text, "");

    // A player of no team: the score counts, nothing is shown.
    chat[CHAT_MAIN][1][0] = 0;
    deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 3});
    deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 3, .winning = 1});
    EXPECT_EQ(gamestate.ctf.intels, 0);
    // The ten points come even though a spectator has no intel to take and no team whose name
    // could be shown.
    EXPECT_EQ(players[3].score, 10);
    EXPECT_EQ(main_line(), "");
    EXPECT_STREQ(centre_message.text, "");

    // In territory mode the intel packets do nothing.
    EXPECT_EQ(handlers_intel_carried(1), -1);
    gamemode = GAMEMODE_TC;
    // With the state cleared after the mode change, a stray write by an intel handler could show
    // up as a territory count other than 0.
    gamestate = {};
    deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 1});
    deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 1});
    deliver(read_PacketIntelDrop, PacketIntelDrop{.player_id = 1, .pos = {1, 2, 3}});
    EXPECT_EQ(main_line(), "");
    EXPECT_EQ(players[1].score, 12);
    EXPECT_EQ(gamestate.tc.territory_count, 0);
}

TEST_F(Events, MoveObject) {
    gamestate.ctf.intels = INTEL_TEAM1_HELD | INTEL_TEAM2_HELD;
    // Ids 0 and 1 are the two intels, 2 and 3 the two bases, and 4 is nothing. Adding the id to
    // the position tells them apart: x 12 can only have come from id 2 and y 23 only from id 3.
    for(uint8_t id = 0; id < 5; id++)
        deliver(read_PacketMoveObject,
                PacketMoveObject{.object_id = id, .pos = {10.0f + id, 20.0f + id, 30}});
    const gamestate_ctf& s = gamestate.ctf;
    // Both intels started as held, so moving them has to clear both bits.
    EXPECT_EQ(s.intels, 0);
    EXPECT_FLOAT_EQ(s.team_1_intel.pos[0], 10);
    EXPECT_FLOAT_EQ(s.team_2_intel.pos[1], 21);
    EXPECT_FLOAT_EQ(s.team_1_base[0], 12);
    EXPECT_FLOAT_EQ(s.team_2_base[1], 23);
    EXPECT_FLOAT_EQ(s.team_2_base[2], 30);
    // Not a number: the object stays.
    deliver(read_PacketMoveObject, PacketMoveObject{.object_id = 2, .pos = {NaN, 0, 0}});
    EXPECT_FLOAT_EQ(s.team_1_base[0], 12);

    gamemode = GAMEMODE_TC;
    gamestate = {};
    // Only territories 0 and 1 exist. The packet for number 2 must be refused by this count, even
    // though the array has a slot there that the test can read.
    gamestate.tc.territory_count = 2;
    // In territory mode the object id is the index of a territory, and the team sent along becomes
    // its owner.
    deliver(read_PacketMoveObject,
            PacketMoveObject{.object_id = 1, .team = 1, .pos = {100, 300, 40}});
    deliver(read_PacketMoveObject,
            PacketMoveObject{.object_id = 2, .team = 1, .pos = {5, 5, 5}}); // beyond the count
    EXPECT_FLOAT_EQ(gamestate.tc.territory[1].x, 100);
    EXPECT_FLOAT_EQ(gamestate.tc.territory[1].y, 300);
    EXPECT_EQ(gamestate.tc.territory[1].team, 1);
    EXPECT_EQ(gamestate.tc.territory[2].team, 0);
    EXPECT_FLOAT_EQ(gamestate.tc.territory[2].x, 0);

    gamemode = 5; // no mode: ignored
    deliver(read_PacketMoveObject, PacketMoveObject{.object_id = 1, .team = 0, .pos = {1, 1, 1}});
    // The packet asked for team 0, so an owner still at 1 proves that it had no effect.
    EXPECT_EQ(gamestate.tc.territory[1].team, 1);
}

TEST_F(Events, TerritoryCaptureNamesTheGridCell) {
    gamemode = GAMEMODE_TC;
    gamestate.tc.territory_count = 4;
    // The grid splits the map into 8 x 8 cells of 64 blocks, with letters along x and numbers
    // along y: 100 / 64 gives 1, the letter B, and 300 / 64 gives 4, the number 5.
    gamestate.tc.territory[0] = {100, 300, 40, 0};
    // Just inside the far edge, 511.9 / 64 still gives 7, the letter H. A y of 0 is row 1.
    gamestate.tc.territory[1] = {511.9f, 0, 40, 0};
    // An x that is not a number is written as a question mark, and a y beyond the map is held at
    // the last row, 8.
    gamestate.tc.territory[2] = {NaN, 700, 40, 0};
    struct Case {
        uint8_t index, winning, team;
        const char* line; // null: ignored
        // Empty unless the capture wins the game.
        const char* centre;
    } cases[] = {
        {0, 0, 1, "Green have captured B5", ""},
        {1, 1, 0, "Blue have captured H1", "Blue Team Wins!"},
        {1, 1, 1, "Green have captured H1", "Green Team Wins!"},
        {0, 0, 200, "Blue have captured B5", ""}, // another value is named as team 0
        {2, 0, 0, "Blue have captured ?8", ""},   // not a number; off the map's edge
        {4, 0, 1, nullptr, ""},                   // beyond the count
        {200, 0, 1, nullptr, ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.index));
        // Cleared for each row, so that an ignored packet cannot pass or fail on the line of the
        // row before.
        chat[CHAT_MAIN][1][0] = 0;
        centre_message.text[0] = 0;
        deliver(read_PacketTerritoryCapture,
                PacketTerritoryCapture{.territory = c.index, .winning = c.winning, .team = c.team});
        EXPECT_EQ(main_line(), c.line ? c.line : "");
        EXPECT_STREQ(centre_message.text, c.centre);
        if(c.line) {
            // The owner is stored as received, even the 200 that the message names as team 0.
            EXPECT_EQ(gamestate.tc.territory[c.index].team, c.team);
        }
    }
    EXPECT_EQ(gamestate.tc.territory[4].team, 0);
    // Capture mode: ignored.
    gamemode = GAMEMODE_CTF;
    gamestate = {};
    deliver(read_PacketTerritoryCapture, PacketTerritoryCapture{.territory = 0, .team = 1});
    EXPECT_EQ(main_line(), "");
}

TEST_F(Events, ProgressBar) {
    gamemode = GAMEMODE_TC;
    gamestate.tc.territory_count = 3;
    struct Case {
        uint8_t index, team;
        // Signed: a negative rate must reach the bar with its sign.
        int8_t rate;
        float progress;
        // Whether the packet is accepted. With three territories, index 3 is the first one to be
        // refused.
        bool taken;
        // Progress is held between 0 and 1, so 1.5 becomes 1 and -2 becomes 0. A value that is not
        // a number becomes 0.
        float want;
    } cases[] = {
        {2, 1, -3, 0.25f, true, 0.25f}, {1, 0, 5, 1.5f, true, 1.0f},  {1, 0, 5, -2.0f, true, 0.0f},
        {0, 1, 1, NaN, true, 0.0f},     {3, 1, 1, 0.5f, false, 0.0f},
    };
    for(const Case& c : cases) {
        progressbar = {};
        // No row uses index 99, so finding it afterwards means that the handler left the bar
        // alone.
        progressbar.tent = 99;
        deliver(read_PacketProgressBar,
                PacketProgressBar{
                    .territory = c.index, .team = c.team, .rate = c.rate, .progress = c.progress});
        if(!c.taken) {
            EXPECT_EQ(progressbar.tent, 99);
            continue;
        }
        EXPECT_EQ(progressbar.tent, c.index);
        EXPECT_EQ(progressbar.team_capturing, c.team);
        EXPECT_FLOAT_EQ(progressbar.rate, c.rate);
        EXPECT_FLOAT_EQ(progressbar.progress, c.want);
    }
    // The mode is now the only reason to refuse the packet: territory 0 was within the count
    // above.
    gamemode = GAMEMODE_CTF;
    progressbar = {};
    progressbar.tent = 99;
    deliver(read_PacketProgressBar, PacketProgressBar{.territory = 0, .progress = 0.5f});
    EXPECT_EQ(progressbar.tent, 99);
}

TEST_F(Events, WeaponInputReloadAndChange) {
    Player& me = join(0, "Me", 0);
    Player& bob = join(2, "Bob", 1);
    bob.input_buttons = 0x04; // a bit the packet does not carry stays
    bob.primary_press_time = bob.secondary_press_time = -1;
    deliver(read_PacketWeaponInput, PacketWeaponInput{.player_id = 2, .buttons = 0xFF});
    // Only the two low bits come from the packet, so 0xFF on top of 0x04 gives 0x07. Releasing
    // both gives 0x04 again.
    EXPECT_EQ(bob.input_buttons, 0x07);
    EXPECT_GE(bob.primary_press_time, 0.0f); // now
    EXPECT_GE(bob.secondary_press_time, 0.0f);
    deliver(read_PacketWeaponInput, PacketWeaponInput{.player_id = 2, .buttons = 0});
    EXPECT_EQ(bob.input_buttons, 0x04);
    // A packet about the local player is ignored, as the player's own input must not be
    // overwritten by what the server sends back.
    deliver(read_PacketWeaponInput, PacketWeaponInput{.player_id = 0, .buttons = 3});
    EXPECT_EQ(me.input_buttons, 0);

    deliver(read_PacketWeaponReload, PacketWeaponReload{.player_id = 0, .ammo = 7, .reserve = 33});
    // The local player's ammunition lives in its own globals, while a remote player's is kept in
    // the player slot. The reload for Bob below must therefore leave this 7 as it is.
    EXPECT_EQ(local_player_ammo, 7);
    EXPECT_EQ(local_player_ammo_reserve, 33);
    bob.weapon = 77; // no such weapon: the reload still counts
    deliver(read_PacketWeaponReload, PacketWeaponReload{.player_id = 2, .ammo = 5, .reserve = 1});
    EXPECT_EQ(bob.ammo, 5);
    EXPECT_EQ(local_player_ammo, 7);

    deliver(read_PacketChangeWeapon, PacketChangeWeapon{.player_id = 2, .weapon = WEAPON_SMG});
    EXPECT_EQ(bob.weapon, WEAPON_SMG);
    me.weapon = WEAPON_RIFLE;
    // For the local player a weapon change packet has no effect, unlike the one for Bob just
    // before.
    deliver(read_PacketChangeWeapon, PacketChangeWeapon{.player_id = 0, .weapon = WEAPON_SMG});
    EXPECT_EQ(me.weapon, WEAPON_RIFLE);
}

TEST_F(Events, RestockAndGrenade) {
    // The weapon decides the expected ammunition: a full shotgun has 6 loaded and 48 in reserve.
    join(0, "Me", 0).weapon = WEAPON_SHOTGUN;
    // Every value starts below its full amount, so each check shows a refill.
    local_player.health = 5, local_player.blocks = 1, local_player.grenades = 0;
    local_player_ammo = 0, local_player_ammo_reserve = 0;
    deliver(read_PacketRestock, PacketRestock{});
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(local_player.grenades, 3);
    EXPECT_EQ(local_player_ammo, 6);
    EXPECT_EQ(local_player_ammo_reserve, 48);

    // Counted relative to what is already there, so that grenades from elsewhere do not matter.
    const int before = grenade_count();
    deliver(
        read_PacketGrenade,
        PacketGrenade{.player_id = 9, .fuse = 2.5f, .pos = {100, 200, 30}, .velocity = {1, 0, -1}});
    ASSERT_EQ(grenade_count(), before + 1);
    const Grenade* g = nullptr;
    // The slot a new grenade takes is not known beforehand, so it is found by its owner.
    for(const Grenade& r : grenades)
        if(r.active && r.owner == 9)
            g = &r;
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->fuse, 2.5f);
    // Height is 63 - 30 = 33, and wire y becomes client z. A velocity only changes its sign on the
    // vertical axis, without the 63, because it is a direction and not a place.
    EXPECT_FLOAT_EQ(g->pos.y, 33);
    EXPECT_FLOAT_EQ(g->pos.z, 200);
    EXPECT_FLOAT_EQ(g->velocity.y, 1); // -vz
    // A fuse that is not a number would never compare as run out, so no grenade may come from it.
    deliver(read_PacketGrenade, PacketGrenade{.player_id = 9, .fuse = NaN});
    EXPECT_EQ(grenade_count(), before + 1);
}

// Every event handler on every length of a byte pattern and on the packet's own bytes with
// the largest ids and values: nothing may read or write out of bounds (the sanitizer runs
// check it) or hang.
TEST_F(Events, AnyPayloadIsSafe) {
    using Handler = void (*)(const uint8_t*, int);
    // A new event handler has to be added here by hand to be covered.
    const Handler handlers[] = {
        read_PacketWeaponInput,      read_PacketSetHP,        read_PacketGrenade,
        read_PacketShortPlayerData,  read_PacketMoveObject,   read_PacketBlockAction,
        read_PacketBlockLine,        read_PacketKillAction,   read_PacketChatMessage,
        read_PacketTerritoryCapture, read_PacketProgressBar,  read_PacketIntelCapture,
        read_PacketIntelPickup,      read_PacketIntelDrop,    read_PacketRestock,
        read_PacketWeaponReload,     read_PacketChangeWeapon,
    };
    // As long as the largest length used below. All bits set give ids of 255, integers of -1 and
    // floats that are not a number.
    std::vector<uint8_t> bytes(300, 0xFF);
    const int level = log_get_level();
    log_set_level(LOG_ERROR); // every packet warns
    for(uint8_t mode : {GAMEMODE_CTF, GAMEMODE_TC, uint8_t{9}}) {
        gamemode = mode;
        gamestate = {};
        // A non-zero count makes sure that the index checks in territory mode compare with a real
        // limit.
        gamestate.tc.territory_count = 16;
        for(Handler h : handlers)
            for(int n : {0, 1, 2, 3, 5, 7, 13, 16, 25, 31, 255, 300})
                h(bytes.data(), n);
    }
    // The log level is global, so it is put back for the tests that follow.
    log_set_level(level);
    // There is nothing to compare: the test passes by returning from every call.
    SUCCEED();
}

// The sounds the events start, read back from the channels of a loopback device.
class EventSounds : public Events {
  protected:
    void SetUp() override {
        Events::SetUp();
        // The directory has to be ready before the sound module starts, since the effects load
        // from the working directory. If the start then fails, the assertion keeps the test body
        // from running.
        dir_ = std::make_unique<TempDir>(true);
        ASSERT_TRUE(sound_test_start_loopback(22050));
        sound_listener_place(20, 30, 20, 0, 1.57f);
    }
    // Undoes SetUp in reverse: the sound module closes first, then its directory goes, and the
    // game state comes last.
    void TearDown() override {
        sound_deinit();
        dir_.reset();
        Events::TearDown();
    }
    // Channels playing this effect: (local, position in the module's units).
    struct Playing {
        bool local;
        float x, y, z;
    };
    // Finds an effect by the buffer bound to each channel's source and reads the position from
    // OpenAL itself, so the tests see what the device was told. Results come in channel order.
    static std::vector<Playing> playing(const Sound& s) {
        std::vector<Playing> out;
        for(const SoundSource& ch : sound_channels) {
            // A channel no longer in use may still have its last buffer bound, so it must not be
            // counted.
            if(!ch.active)
                continue;
            ALint buffer = 0;
            alGetSourcei(ch.source, AL_BUFFER, &buffer);
            // OpenAL returns the buffer's name as a signed number while names are unsigned, hence
            // the cast.
            if(static_cast<ALuint>(buffer) != s.buffer)
                continue;
            Playing p{ch.local != 0, 0, 0, 0};
            alGetSource3f(ch.source, AL_POSITION, &p.x, &p.y, &p.z);
            out.push_back(p);
        }
        return out;
    }
    // Held by pointer so that TearDown can remove it at a chosen moment, after the sound module
    // has closed.
    std::unique_ptr<TempDir> dir_;
};

TEST_F(EventSounds, WhatTheEventsPlay) {
    // The build sound at the centre of the line (world units scaled alike on every axis).
    deliver(read_PacketBlockLine, PacketBlockLine{.start = {10, 10, 40}, .end = {10, 10, 40}});
    std::vector<Playing> build = playing(sound_build);
    ASSERT_EQ(build.size(), 1u);
    EXPECT_FALSE(build[0].local);
    // The ratio cancels the unknown scale. The centre of block (10, 23, 10) is (10.5, 23.5, 10.5).
    EXPECT_NEAR(build[0].y / build[0].x, 23.5f / 10.5f, 1e-5);
    EXPECT_NEAR(build[0].z / build[0].x, 1.0f, 1e-5);
    deliver(read_PacketBlockLine, PacketBlockLine{.start = {10, 10, 40}, .end = {13, 10, 40}});
    build = playing(sound_build);
    // The first sound is still there because a loopback device only moves on when samples are
    // asked for. The counts below therefore add up over the test.
    ASSERT_EQ(build.size(), 2u);
    // Blocks 10 to 13 have their middle at (10 + 13) / 2 + 0.5 = 12.
    EXPECT_NEAR(build[1].y / build[1].x, 23.5f / 12.0f, 1e-5);

    // Hits, deaths, captures, pickups, restocks.
    deliver(read_PacketSetHP, PacketSetHP{.health = 50, .damage_type = 1});
    EXPECT_EQ(playing(sound_hitplayer).size(), 1u);
    deliver(read_PacketSetHP, PacketSetHP{.health = 40, .damage_type = 0});
    // Still one: damage of type 0 lowers the health without a hit sound.
    EXPECT_EQ(playing(sound_hitplayer).size(), 1u);
    join(0, "Me", 0);
    deliver(read_PacketKillAction, PacketKillAction{.victim_id = 0, .killer_id = 0});
    ASSERT_EQ(playing(sound_death).size(), 1u);
    // The victim is the local player, so the sound plays without a place in the world.
    EXPECT_TRUE(playing(sound_death)[0].local);
    deliver(read_PacketIntelCapture, PacketIntelCapture{.player_id = 0, .winning = 1});
    EXPECT_EQ(playing(sound_horn).size(), 1u);
    deliver(read_PacketIntelPickup, PacketIntelPickup{.player_id = 0});
    EXPECT_EQ(playing(sound_pickup).size(), 1u);
    deliver(read_PacketRestock, PacketRestock{});
    EXPECT_EQ(playing(sound_switch).size(), 1u);

    // A remote reload follows its player.
    Player& bob = join(2, "Bob", 1);
    bob.pos = {21, 30, 21};
    bob.weapon = WEAPON_SMG;
    deliver(read_PacketWeaponReload, PacketWeaponReload{.player_id = 2, .ammo = 30});
    ASSERT_EQ(playing(sound_smgreload).size(), 1u);
    int followers = 0;
    // Adds one for each active channel tied to player 2. Exactly one is expected, so the reload is
    // tied to Bob and not just played where he stood.
    for(const SoundSource& ch : sound_channels)
        followers += ch.active && ch.player == 2;
    EXPECT_EQ(followers, 1);
}

} // namespace
