// The receive handlers of the game events (read_ plus the packet name, declared from the packet
// list in net/network.h), the game-mode state they keep, and the game-state side of the connection:
// the reset at a map start, the join request and the local player's periodic sends.
#pragma once

#include "net/network.h"
#include "net/protocol.h"

#include <cstdint>
#include <span>

// ---- game-mode state, byte for byte the mode block of PacketStateData (x86: little-endian)

// 12 bytes: while the intel's held flag is set, carrier is the player carrying it; otherwise
// pos is its position in wire axes.
union __attribute__((packed)) gamestate_intel {
    uint8_t carrier;
    float pos[3];
};
struct __attribute__((packed)) gamestate_ctf {
    uint8_t team_1_score;
    uint8_t team_2_score;
    uint8_t capture_limit;
    uint8_t intels; // INTEL_TEAM1_HELD | INTEL_TEAM2_HELD
    gamestate_intel team_1_intel;
    gamestate_intel team_2_intel;
    float team_1_base[3]; // wire axes
    float team_2_base[3];
};
struct __attribute__((packed)) gamestate_territory {
    float x, y, z; // wire axes
    uint8_t team;  // owner: 0, 1, anything else none
};
struct __attribute__((packed)) gamestate_tc {
    uint8_t territory_count; // at most TC_TERRITORIES_MAX (a larger count is cut to it)
    gamestate_territory territory[16];
};
union __attribute__((packed)) gamestate_record {
    gamestate_ctf ctf;
    gamestate_tc tc;
};
static_assert(sizeof(gamestate_ctf) == 52);
static_assert(sizeof(gamestate_tc) == 209);

// Capture progress of one territory (territory mode).
struct progressbar_record {
    uint8_t tent;           // territory index
    uint8_t team_capturing; // capturing team
    float progress;         // 0 … 1
    float rate;             // change per second
    float update;           // window_time of the last packet
};

// The local player's last damage: when (window_time) and where it came from (client axes);
// the HUD points at it for a while.
struct damage_source_record {
    float time;
    float x, y, z;
};

// Lives for a connection (handlers_reset), main thread only; replaced by each
// PacketStateData. Written by the handlers only.
extern uint8_t gamemode; // GAMEMODE_CTF or GAMEMODE_TC: which layout of gamestate is valid
// A local map played offline has no game mode: no intels, bases or territories.
inline constexpr uint8_t GAMEMODE_NONE = 255;
extern gamestate_record gamestate;
extern progressbar_record progressbar;
extern damage_source_record damage_source;

// ---- the connection's game side

// Fills the dispatch table from the packet list: the handler of every packet the server
// sends at its id, every other id empty.
void handlers_register(std::span<network_handler, PACKET_COUNT> table);
// At every PacketMapStart: every player record reset, the camera in the overview mode.
void handlers_map_start();
// A connection's start: capture the intel with nothing taken, no capture under way, no
// damage marker.
void handlers_reset();
// Offline play on a map file: no game mode, nothing of a server's left.
void handlers_play_offline();
// The service step's sends while logged in: input, weapon input and held item when they
// change, position at most once a second, orientation at most 20 times a second; nothing
// while the local player is a spectator.
void handlers_send_local_state();
// PacketWeaponInput when the local player's buttons differ from those last sent (the service
// step and every shot share that record).
void handlers_send_weapon_input();
// Takes everything a connection built (players, teams, game mode, map transfer, chat, camera,
// grenades, particles, tracers, falling blocks) back to a fresh start; the map store stays.
void network_connection_reset(); // network_reset.cpp
// The join request: PacketExistingPlayer with the team and weapon, the gun held, no kills,
// the local player's block colour and the name from the settings.
void handlers_send_join(uint8_t team, uint8_t weapon);

// Whether a wire position or direction can be used: finite and within ±65536 blocks. Servers
// send NaN for unused fields; such values never reach a player record.
bool handlers_position_usable(float x, float y, float z);
// Whether a team name already ends in the word "Team" (any case), as in "Blue Team": messages
// then leave out their own " team" after it.
bool handlers_name_ends_in_team(const char* name);
// The intel player id carries in the capture-the-intel mode: 0 the first team's, 1 the
// second's, -1 none (or another mode).
int handlers_intel_carried(int id);
