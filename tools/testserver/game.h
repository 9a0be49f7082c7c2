// The test server's shared state: player slots (clients and bots), the match, and the
// functions its pieces call on each other. Positions here are in wire axes (z down) unless
// a name says otherwise; a bot's physics record is in the client's world frame.
#pragma once

#include "testserver.h"

#include "game/player.h"
#include "net/protocol.h"

#include <enet/enet.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

enum client_stage {
    STAGE_AWAIT_CACHED, // long PacketMapStart sent, waiting for PacketMapCached
    STAGE_SENDING_MAP,  // chunks going out
    STAGE_IN_GAME,      // state data sent; world updates flow
};

// What a bot has in mind; only used for bots.
struct bot_brain {
    Player body{};             // physics record, world frame
    float yaw = 0, pitch = 0;  // where it looks now (world frame, radians)
    uint8_t sent_keys = 0;     // input bits last told to the clients
    uint8_t sent_buttons = 0;  // weapon buttons last told to the clients
    int clip = 0, reserve = 0; // rounds
    double reload_done = -1;   // reload (or next shotgun shell) time; negative: none
    double last_shot = -100;   // server seconds
    int target = -1;           // enemy being fought
    double target_seen = 0;    // when it came into view
    double target_lost = 0;    // last time it was visible
    double next_sight = 0;     // next look around
    float aim_error_yaw = 0, aim_error_pitch = 0;
    std::vector<int> path; // columns x + 512 * y, next one first at path_next
    size_t path_next = 0;
    int goal = -1;              // column the path leads to
    double next_path = 0;       // time of the next path search
    double progress_at = 0;     // last time it got closer to its waypoint
    float best_distance = 1e9f; // to the waypoint since then
    bool defender = false;      // stays home in capture the intel
    bool pressing = false;      // keeps walking while it shoots (an attacker on its way)
    wire_vec3 via{};            // an attacker's crossing point on the way out
    bool via_done = true;
    bool carrying = false; // has the enemy intel (and chose its way home)
    wire_block dig{};      // the block it digs at
    bool digging = false;
    double dig_until = 0;
    double next_edit = 0; // --bot-builds: time of the next block built or dug
    int edits = 0;        // how many so far: even builds, odd digs
    float strafe = 1;     // side it strafes to while fighting
    double next_strafe = 0;
};

// One player slot: a connected client or a bot. Lives from connect (or start) to disconnect.
struct slot {
    ENetPeer* peer = nullptr; // null for a bot or a free slot
    bool bot = false;
    client_stage stage = STAGE_AWAIT_CACHED;
    double connected_at = 0; // server seconds
    double map_start_at = 0;
    size_t map_sent = 0; // compressed bytes sent so far
    bool disconnect_sent = false;
    bool joined = false; // the player exists in the game (created)
    uint8_t team = 0;
    uint8_t weapon = WEAPON_RIFLE;
    uint8_t held_item = TOOL_GUN;
    wire_color color{.red = 111, .green = 111, .blue = 111};
    std::string name;
    wire_vec3 pos{}; // head reference point, 2.25 above the feet
    wire_vec3 orientation{1, 0, 0};
    // The rules.
    bool alive = false;
    int health = 100;
    double respawn_at = -1;       // negative: not waiting
    double joined_at = 0;         // server seconds of the last creation
    bool kill_after_done = false; // --kill-after: this connection has had its death
    double restocked_at = -100;
    int kills = 0;
    bot_brain brain;
};

struct intel_state {
    wire_vec3 home{};
    wire_vec3 pos{};  // where it lies (or its carrier's feet)
    int carrier = -1; // slot id
};

struct territory_state {
    wire_vec3 pos{};
    uint8_t team = 2; // owner: 0, 1, 2 nobody
    uint8_t capturing = 2;
    int8_t rate = 0;
    float progress = 0; // 0 … 1 towards capturing
};

inline constexpr int TERRITORIES = 8;

// The running match.
struct match_state {
    uint8_t score[2] = {0, 0};
    intel_state intel[2]; // index: the team that owns it
    wire_vec3 base[2]{};  // the tents
    std::array<territory_state, TERRITORIES> territories{};
    bool over = false;
    double restart_at = 0;
    // Tallies for the headless report.
    int kills_total = 0;
    int captures_total = 0;
    int rounds = 0;
};

// Server state, lives for the process.
struct server_state {
    const testserver_options* options = nullptr;
    const testserver_map* map = nullptr;
    ENetHost* host = nullptr;
    std::array<slot, TESTSERVER_PLAYERS> slots{};
    FILE* record = nullptr;
    double time = 0; // server seconds, advanced once per tick
    double next_tick = 0;
    match_state match;
    std::mt19937 rng;
};

extern server_state server;

inline int slot_id(const slot& s) {
    return static_cast<int>(&s - server.slots.data());
}

// ---- sending (server.cpp)
void send_raw(ENetPeer* peer, uint8_t id, std::span<const uint8_t> payload, bool reliable);
template <class P> void send(ENetPeer* peer, const P& p, bool reliable = true) {
    std::array<uint8_t, 65536> buf;
    int n = protocol_write(p, buf);
    if(n < 0)
        return;
    send_raw(peer, P::id, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), reliable);
}
// To every client that has the game state, except `except`.
template <class P> void broadcast(const P& p, const slot* except = nullptr) {
    for(slot& s : server.slots)
        if(s.peer && s.stage == STAGE_IN_GAME && &s != except)
            send(s.peer, p);
}
// Puts an in-game client back to the start of the map transfer (a new round).
void server_restart_client(slot& s);

// ---- the server's copy of the map (world.cpp)
void world_load();
// Wire depth of the topmost solid cell of column (x, y), clamped into the map; 63 for water.
int world_top(int x, int y);
bool world_solid(int x, int y, int z); // wire block; outside the map is air
// Applies a client's or bot's block change the way the clients apply it.
void world_block_action(const PacketBlockAction& p, wire_color color);
void world_block_line(const PacketBlockLine& p, wire_color color);
// First solid block on the segment from a to b (wire axes); true and the block when one is met.
bool world_ray_block(wire_vec3 a, wire_vec3 b, wire_block* hit);
// Depth of the solid cell a player with its feet at that depth stands on in column (x, y).
int world_floor(int x, int y, float feet);
// A path from column (x0, y0), standing on floor0, towards (x1, y1): steps of column
// x + 512 * y with the floor's depth in bits 18 and up, the nearest reachable point when the
// goal is not reached. Walls higher than a jump cost extra (a bot digs through them), water too.
inline constexpr int PATH_COLUMN = (1 << 18) - 1;
std::vector<int> world_path(int x0, int y0, int floor0, int x1, int y1);

// ---- the rules (rules.cpp)
void rules_reset();
PacketStateData rules_state_packet(const slot& s);
// Joins or respawns at the team's spawn and tells everyone.
void rules_spawn(slot& s);
// Damage by a weapon (hit types 0 … 3) or the spade (4).
void rules_hit(slot& shooter, slot& target, uint8_t hit_type);
void rules_kill(slot& victim, slot& killer, uint8_t kill_type);
void rules_leave(slot& s); // the slot is about to be cleared
void rules_tick(double dt);
int rules_damage(uint8_t weapon, uint8_t hit_type);
bool rules_enemies(const slot& a, const slot& b);

// ---- bots (bots.cpp)
void bots_add(int count, uint8_t team);
void bots_fill(); // keeps each team at --fill players
void bots_tick(double dt);
void bot_spawned(slot& b); // the rules created it anew
