// The receive handlers of the game events (read_ plus the packet name), the game-mode state
// they keep, and the game-state side of the connection: the reset at a map start, the join
// request and the local player's periodic sends.
#pragma once

#include "net/network.h"
#include "net/protocol.h"

#include <array>
#include <cstdint>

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

// Lives for the process, main thread only; replaced by each PacketStateData.
extern uint8_t gamemode; // GAMEMODE_CTF or GAMEMODE_TC: which layout of gamestate is valid
// A local map played offline has no game mode: no intels, bases or territories.
inline constexpr uint8_t GAMEMODE_NONE = 255;
extern gamestate_record gamestate;
extern progressbar_record progressbar;
extern damage_source_record damage_source;
// The respawn countdown after the local player's death, shown and beeped by the HUD.
extern float local_player_death_time;     // window_time of the death
extern uint8_t local_player_respawn_time; // seconds from the death to the respawn
extern uint8_t local_player_respawn_beep; // last countdown second beeped, 255 none

// ---- the connection's game side

// Puts every handler of this file into the dispatch table (ids without one stay empty).
void handlers_register(network_handler table[35]);
// The part of handlers_register for the event handlers of handlers_game.cpp.
void handlers_game_register(network_handler table[35]);
// At every PacketMapStart: every player record reset, the camera in the overview mode.
void handlers_map_start();
// The service step's sends while logged in: input, weapon input and held item when they
// change, position at most once a second, orientation at most 20 times a second; nothing
// while the local player is a spectator.
void handlers_send_local_state();
// PacketWeaponInput when the local player's buttons differ from those last sent (the service
// step and every shot share that record).
void handlers_send_weapon_input();
// The join request: PacketExistingPlayer with the team and weapon, the gun held, no kills,
// the local player's block colour and the name from the settings.
void handlers_send_join(uint8_t team, uint8_t weapon);

// Where the client's game packets go: network_send, or a test's capture.
using handlers_sender_fn = void (*)(int id, const void* payload, int length);
extern handlers_sender_fn handlers_sender;
// Writes one packet with its layout and hands it to handlers_sender.
template <class P> void handlers_send(const P& p) {
    std::array<uint8_t, NETWORK_PAYLOAD_MAX> out;
    int n = protocol_write(p, out);
    if(n >= 0)
        handlers_sender(P::id, out.data(), n);
}

// Whether a wire position or direction can be used: finite and within ±65536 blocks. Servers
// send NaN for unused fields; such values never reach a player record.
bool handlers_position_usable(float x, float y, float z);
// Whether a team name already ends in the word "Team" (any case), as in "Blue Team": messages
// then leave out their own " team" after it.
bool handlers_name_ends_in_team(const char* name);
// The intel player id carries in the capture-the-intel mode: 0 the first team's, 1 the
// second's, -1 none (or another mode).
int handlers_intel_carried(int id);

void read_PacketPositionData(const uint8_t* data, int length);
void read_PacketOrientationData(const uint8_t* data, int length);
void read_PacketWorldUpdate(const uint8_t* data, int length);
void read_PacketInputData(const uint8_t* data, int length);
void read_PacketSetTool(const uint8_t* data, int length);
void read_PacketSetColor(const uint8_t* data, int length);
void read_PacketExistingPlayer(const uint8_t* data, int length);
void read_PacketCreatePlayer(const uint8_t* data, int length);
void read_PacketStateData(const uint8_t* data, int length);
void read_PacketPlayerLeft(const uint8_t* data, int length);
void read_PacketFogColor(const uint8_t* data, int length);
void read_PacketHandshakeInit(const uint8_t* data, int length);
void read_PacketVersionRequest(const uint8_t* data, int length);

// Events: weapons, damage, grenades, blocks, deaths, chat, game-mode objects, restocks.
void read_PacketWeaponInput(const uint8_t* data, int length);
void read_PacketSetHP(const uint8_t* data, int length);
void read_PacketGrenade(const uint8_t* data, int length);
void read_PacketShortPlayerData(const uint8_t* data, int length);
void read_PacketMoveObject(const uint8_t* data, int length);
void read_PacketBlockAction(const uint8_t* data, int length);
void read_PacketBlockLine(const uint8_t* data, int length);
void read_PacketKillAction(const uint8_t* data, int length);
void read_PacketChatMessage(const uint8_t* data, int length);
void read_PacketTerritoryCapture(const uint8_t* data, int length);
void read_PacketProgressBar(const uint8_t* data, int length);
void read_PacketIntelCapture(const uint8_t* data, int length);
void read_PacketIntelPickup(const uint8_t* data, int length);
void read_PacketIntelDrop(const uint8_t* data, int length);
void read_PacketRestock(const uint8_t* data, int length);
void read_PacketWeaponReload(const uint8_t* data, int length);
void read_PacketChangeWeapon(const uint8_t* data, int length);
