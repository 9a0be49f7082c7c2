// The game protocol: every packet's id, name, payload length and byte layout in both directions.
//
// One list (PROTOCOL_PACKETS) names every packet with its id, directions and length; it gives
// the records their ids and names and makes both id tables, the handler declarations and the
// dispatch table's registration. One layout function per packet (protocol_layout) lists its
// fields in wire order; the same function drives the bounds-checked reader, the writer and the
// compile-time check of the listed lengths, so reading and writing cannot drift apart.
#pragma once

#include "net/protocol_bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// ---- transport and codes

// Connect data of the first and of the second connect attempt.
inline constexpr uint32_t PROTOCOL_VERSION_A = 3;
inline constexpr uint32_t PROTOCOL_VERSION_B = 4;

inline constexpr uint8_t TEAM_SPECTATOR = 255;

inline constexpr uint8_t WEAPON_RIFLE = 0;
inline constexpr uint8_t WEAPON_SMG = 1;
inline constexpr uint8_t WEAPON_SHOTGUN = 2;

inline constexpr uint8_t TOOL_SPADE = 0;
inline constexpr uint8_t TOOL_BLOCK = 1;
inline constexpr uint8_t TOOL_GUN = 2;
inline constexpr uint8_t TOOL_GRENADE = 3;

inline constexpr uint8_t HITTYPE_TORSO = 0;
inline constexpr uint8_t HITTYPE_HEAD = 1;
inline constexpr uint8_t HITTYPE_ARMS = 2;
inline constexpr uint8_t HITTYPE_LEGS = 3;
inline constexpr uint8_t HITTYPE_SPADE = 4;

inline constexpr uint8_t KILLTYPE_WEAPON = 0;
inline constexpr uint8_t KILLTYPE_HEADSHOT = 1;
inline constexpr uint8_t KILLTYPE_SPADE = 2;
inline constexpr uint8_t KILLTYPE_GRENADE = 3;
inline constexpr uint8_t KILLTYPE_FALL = 4;
inline constexpr uint8_t KILLTYPE_TEAM_CHANGE = 5;
inline constexpr uint8_t KILLTYPE_WEAPON_CHANGE = 6;

inline constexpr uint8_t CHAT_TYPE_ALL = 0;
inline constexpr uint8_t CHAT_TYPE_TEAM = 1;
inline constexpr uint8_t CHAT_TYPE_SYSTEM = 2; // server to client only

inline constexpr uint8_t BLOCKACTION_BUILD = 0;
inline constexpr uint8_t BLOCKACTION_DESTROY = 1;
inline constexpr uint8_t BLOCKACTION_DESTROY_COLUMN = 2; // the block and the ones above and below
inline constexpr uint8_t BLOCKACTION_DESTROY_CUBE = 3;   // 3 x 3 x 3 around the block

inline constexpr uint8_t GAMEMODE_CTF = 0;
inline constexpr uint8_t GAMEMODE_TC = 1;

// Intel flags of the capture-the-intel state.
inline constexpr uint8_t INTEL_TEAM1_HELD = 1;
inline constexpr uint8_t INTEL_TEAM2_HELD = 2;

inline constexpr int TC_TERRITORIES_MAX = 16;

// Movement bits of PacketInputData, the same as the player's input_keys.
inline constexpr uint8_t PACKET_INPUT_FORWARD = 0x01;
inline constexpr uint8_t PACKET_INPUT_BACKWARD = 0x02;
inline constexpr uint8_t PACKET_INPUT_LEFT = 0x04;
inline constexpr uint8_t PACKET_INPUT_RIGHT = 0x08;
inline constexpr uint8_t PACKET_INPUT_JUMP = 0x10;
inline constexpr uint8_t PACKET_INPUT_CROUCH = 0x20;
inline constexpr uint8_t PACKET_INPUT_SNEAK = 0x40;
inline constexpr uint8_t PACKET_INPUT_SPRINT = 0x80;
// Button bits of PacketWeaponInput; the other six bits go out as zero.
inline constexpr uint8_t PACKET_BUTTON_PRIMARY = 0x01;
inline constexpr uint8_t PACKET_BUTTON_SECONDARY = 0x02;

// The identity PacketVersionResponse reports.
inline constexpr uint8_t PROTOCOL_CLIENT_ID = 'T';
inline constexpr uint8_t PROTOCOL_CLIENT_MAJOR = 0;
inline constexpr uint8_t PROTOCOL_CLIENT_MINOR = 1;
inline constexpr uint8_t PROTOCOL_CLIENT_REVISION = 3;
inline constexpr std::string_view PROTOCOL_CLIENT_TEXT = "Torvane (Linux)";

// ---- the packet list

// How long a payload is, for the listed length.
enum protocol_length_kind : uint8_t {
    PACKET_UNUSED,       // the id does not travel in this direction
    PACKET_FIXED,        // `length` bytes
    PACKET_TEXT,         // `length` bytes, then a text
    PACKET_TAIL,         // `length` bytes, then any number of bytes
    PACKET_UNREAD,       // the payload is not interpreted
    PACKET_WORLD_UPDATE, // a multiple of `length` (24) or of `length` + 1 bytes
    PACKET_STATE,        // `length` (83) bytes for capture the intel, 240 for territories
    PACKET_MAP_START,    // exactly `length` (4) bytes, or 8 bytes and a name
};

enum : uint8_t {
    SENT_BY_SERVER = 1,
    SENT_BY_CLIENT = 2,
    SENT_BY_BOTH = SENT_BY_SERVER | SENT_BY_CLIENT,
};

// Every packet: X(record, id, sent by SERVER, CLIENT or BOTH, length kind, length: the payload
// bytes before a text or tail, or of one world update entry). Ids 5 and 31 carry a different
// packet in each direction; the server sends nothing on 29, 32 and 34.
#define PROTOCOL_PACKETS(X)                                                                        \
    X(PacketPositionData, 0, BOTH, FIXED, 12)                                                      \
    X(PacketOrientationData, 1, BOTH, FIXED, 12)                                                   \
    X(PacketWorldUpdate, 2, SERVER, WORLD_UPDATE, 24)                                              \
    X(PacketInputData, 3, BOTH, FIXED, 2)                                                          \
    X(PacketWeaponInput, 4, BOTH, FIXED, 2)                                                        \
    X(PacketHit, 5, CLIENT, FIXED, 2)                                                              \
    X(PacketSetHP, 5, SERVER, FIXED, 14)                                                           \
    X(PacketGrenade, 6, BOTH, FIXED, 29)                                                           \
    X(PacketSetTool, 7, BOTH, FIXED, 2)                                                            \
    X(PacketSetColor, 8, BOTH, FIXED, 4)                                                           \
    X(PacketExistingPlayer, 9, BOTH, TEXT, 11)                                                     \
    X(PacketShortPlayerData, 10, SERVER, UNREAD, 0)                                                \
    X(PacketMoveObject, 11, SERVER, FIXED, 14)                                                     \
    X(PacketCreatePlayer, 12, SERVER, TEXT, 15)                                                    \
    X(PacketBlockAction, 13, BOTH, FIXED, 14)                                                      \
    X(PacketBlockLine, 14, BOTH, FIXED, 25)                                                        \
    X(PacketStateData, 15, SERVER, STATE, 83)                                                      \
    X(PacketKillAction, 16, SERVER, FIXED, 4)                                                      \
    X(PacketChatMessage, 17, BOTH, TEXT, 2)                                                        \
    X(PacketMapStart, 18, SERVER, MAP_START, 4)                                                    \
    X(PacketMapChunk, 19, SERVER, TAIL, 0)                                                         \
    X(PacketPlayerLeft, 20, SERVER, FIXED, 1)                                                      \
    X(PacketTerritoryCapture, 21, SERVER, FIXED, 3)                                                \
    X(PacketProgressBar, 22, SERVER, FIXED, 7)                                                     \
    X(PacketIntelCapture, 23, SERVER, FIXED, 2)                                                    \
    X(PacketIntelPickup, 24, SERVER, FIXED, 1)                                                     \
    X(PacketIntelDrop, 25, SERVER, FIXED, 13)                                                      \
    X(PacketRestock, 26, SERVER, UNREAD, 0)                                                        \
    X(PacketFogColor, 27, SERVER, FIXED, 4)                                                        \
    X(PacketWeaponReload, 28, BOTH, FIXED, 3)                                                      \
    X(PacketChangeTeam, 29, CLIENT, FIXED, 2)                                                      \
    X(PacketChangeWeapon, 30, BOTH, FIXED, 2)                                                      \
    X(PacketMapCached, 31, CLIENT, FIXED, 1)                                                       \
    X(PacketHandshakeInit, 31, SERVER, TAIL, 0)                                                    \
    X(PacketHandshakeReturn, 32, CLIENT, TAIL, 0)                                                  \
    X(PacketVersionRequest, 33, SERVER, UNREAD, 0)                                                 \
    X(PacketVersionResponse, 34, CLIENT, TEXT, 4)

// Expands to what follows the direction for a packet the server sends (one the client
// receives and has a handler for), to nothing for one only the client sends.
#define PROTOCOL_IF_RECEIVED(FROM, ...) PROTOCOL_IF_RECEIVED_##FROM(__VA_ARGS__)
#define PROTOCOL_IF_RECEIVED_SERVER(...) __VA_ARGS__
#define PROTOCOL_IF_RECEIVED_BOTH(...) __VA_ARGS__
#define PROTOCOL_IF_RECEIVED_CLIENT(...)

struct protocol_list_entry {
    const char* name;
    uint8_t id;
    uint8_t sent_by; // SENT_BY_*
    protocol_length_kind kind;
    uint8_t length;
};

#define PROTOCOL_LIST_ENTRY(NAME, ID, FROM, KIND, LENGTH)                                          \
    {#NAME, ID, SENT_BY_##FROM, PACKET_##KIND, LENGTH},
inline constexpr protocol_list_entry PROTOCOL_LIST[] = {PROTOCOL_PACKETS(PROTOCOL_LIST_ENTRY)};
#undef PROTOCOL_LIST_ENTRY

// Each packet's place in PROTOCOL_LIST.
#define PROTOCOL_LIST_INDEX(NAME, ...) PACKET_INDEX_##NAME,
enum protocol_list_index : uint8_t { PROTOCOL_PACKETS(PROTOCOL_LIST_INDEX) };
#undef PROTOCOL_LIST_INDEX

constexpr int protocol_list_max_id() {
    int max = 0;
    for(const protocol_list_entry& e : PROTOCOL_LIST)
        max = e.id > max ? e.id : max;
    return max;
}
// Packet ids run from 0 to PACKET_COUNT - 1 in both directions.
inline constexpr int PACKET_COUNT = protocol_list_max_id() + 1;

// ---- packets
// Each record takes its id, name and directions from its list entry (PACKET_RECORD); fields
// are in wire order. Texts and byte tails read by protocol_read point into the payload they
// were read from.

#define PACKET_RECORD(NAME)                                                                        \
    static constexpr uint8_t id = PROTOCOL_LIST[PACKET_INDEX_##NAME].id;                           \
    static constexpr const char* name = PROTOCOL_LIST[PACKET_INDEX_##NAME].name;                   \
    static constexpr uint8_t sent_by = PROTOCOL_LIST[PACKET_INDEX_##NAME].sent_by

struct PacketPositionData {
    PACKET_RECORD(PacketPositionData);
    wire_vec3 pos{};
};

struct PacketOrientationData {
    PACKET_RECORD(PacketOrientationData);
    wire_vec3 orientation{};
};

// One player of a PacketWorldUpdate.
struct world_update_entry {
    uint8_t player_id = 0;
    wire_vec3 pos{};
    wire_vec3 orientation{};
};

// Two forms by length: 24-byte entries where entry i is player i, or 25-byte entries that
// begin with the player id. A length that is a multiple of both is the 24-byte form.
struct PacketWorldUpdate {
    PACKET_RECORD(PacketWorldUpdate);
    std::span<const uint8_t> data{}; // the whole payload
    uint8_t stride = 24;             // 24 or 25 bytes per entry

    // Entries to apply; in the 24-byte form ids above 255 do not exist and are dropped.
    size_t count() const {
        size_t n = data.size() / stride;
        return stride == 24 && n > 256 ? 256 : n;
    }
    world_update_entry entry(size_t i) const;
};

struct PacketInputData {
    PACKET_RECORD(PacketInputData);
    uint8_t player_id = 0;
    uint8_t keys = 0; // PACKET_INPUT_* bits
};

struct PacketWeaponInput {
    PACKET_RECORD(PacketWeaponInput);
    uint8_t player_id = 0;
    uint8_t buttons = 0; // PACKET_BUTTON_* bits
};

struct PacketHit {
    PACKET_RECORD(PacketHit);
    uint8_t target_id = 0;
    uint8_t hit_type = 0; // HITTYPE_*
};

struct PacketSetHP {
    PACKET_RECORD(PacketSetHP);
    uint8_t health = 0;
    uint8_t damage_type = 0; // 1: hit by another player
    wire_vec3 source{};
};

struct PacketGrenade {
    PACKET_RECORD(PacketGrenade);
    uint8_t player_id = 0;
    float fuse = 0; // seconds left
    wire_vec3 pos{};
    wire_vec3 velocity{}; // wire axes, blocks per 1/32 second
};

struct PacketSetTool {
    PACKET_RECORD(PacketSetTool);
    uint8_t player_id = 0;
    uint8_t held_item = 0; // TOOL_*
};

struct PacketSetColor {
    PACKET_RECORD(PacketSetColor);
    uint8_t player_id = 0;
    wire_color color{};
};

// From the server a complete player; from the client the join request (held item 2, kills 0).
struct PacketExistingPlayer {
    PACKET_RECORD(PacketExistingPlayer);
    uint8_t player_id = 0;
    uint8_t team = 0;
    uint8_t weapon = 0;
    uint8_t held_item = 0;
    uint32_t kills = 0;
    wire_color color{};
    std::string_view player_name{};
};

struct PacketShortPlayerData {
    PACKET_RECORD(PacketShortPlayerData);
};

struct PacketMoveObject {
    PACKET_RECORD(PacketMoveObject);
    uint8_t object_id = 0; // intel 0, 1, base 2, 3; or a territory index
    uint8_t team = 0;
    wire_vec3 pos{};
};

// Note the order weapon-then-team, the reverse of PacketExistingPlayer.
struct PacketCreatePlayer {
    PACKET_RECORD(PacketCreatePlayer);
    uint8_t player_id = 0;
    uint8_t weapon = 0;
    uint8_t team = 0;
    wire_vec3 pos{};
    std::string_view player_name{};
};

struct PacketBlockAction {
    PACKET_RECORD(PacketBlockAction);
    uint8_t player_id = 0;
    uint8_t action = 0; // BLOCKACTION_*
    wire_block block{};
};

struct PacketBlockLine {
    PACKET_RECORD(PacketBlockLine);
    uint8_t player_id = 0;
    wire_block start{};
    wire_block end{};
};

// 12 bytes: while its held flag is set, byte 0 is the carrier and the rest unused; otherwise
// a wire position. Both readings are filled in (pos may then hold NaNs).
struct packet_intel {
    bool held = false; // from the intel flags, not on the wire here
    uint8_t carrier = 0;
    wire_vec3 pos{};
};

struct packet_state_ctf {
    uint8_t team_1_score = 0;
    uint8_t team_2_score = 0;
    uint8_t capture_limit = 0;
    uint8_t intels = 0; // INTEL_TEAM1_HELD | INTEL_TEAM2_HELD
    packet_intel team_1_intel{};
    packet_intel team_2_intel{};
    wire_vec3 team_1_base{};
    wire_vec3 team_2_base{};
};

struct packet_territory {
    wire_vec3 pos{};
    uint8_t team = 0; // owner: 0, 1, or anything else for none
};

struct packet_state_tc {
    uint8_t territory_count = 0; // at most TC_TERRITORIES_MAX; larger values read as 16
    std::array<packet_territory, TC_TERRITORIES_MAX> territories{};
};

inline constexpr size_t STATE_MODE_BLOCK_OFFSET = 31;
inline constexpr size_t STATE_CTF_BLOCK_LENGTH = 52;
inline constexpr size_t STATE_TC_BLOCK_LENGTH = 209;

// The game state after the map; the mode block follows the game mode byte. With an unknown
// mode nothing follows (the handler reports it).
struct PacketStateData {
    PACKET_RECORD(PacketStateData);
    uint8_t player_id = 0;
    wire_color fog{};
    wire_color team_1_color{};
    wire_color team_2_color{};
    std::array<char, 10> team_1_name{};
    std::array<char, 10> team_2_name{};
    uint8_t gamemode = GAMEMODE_CTF;
    packet_state_ctf ctf{}; // valid for GAMEMODE_CTF
    packet_state_tc tc{};   // valid for GAMEMODE_TC
};

struct PacketKillAction {
    PACKET_RECORD(PacketKillAction);
    uint8_t victim_id = 0;
    uint8_t killer_id = 0;    // the victim's own id for a suicide
    uint8_t kill_type = 0;    // KILLTYPE_*
    uint8_t respawn_time = 0; // seconds
};

// From the server the text needs no terminator; the client always sends one.
struct PacketChatMessage {
    PACKET_RECORD(PacketChatMessage);
    uint8_t player_id = 0;
    uint8_t chat_type = 0; // CHAT_TYPE_*
    std::string_view text{};
};

// Short form: the size alone (exactly 4 bytes). Long form: size, CRC-32 of the decompressed
// map most significant byte first, map name.
struct PacketMapStart {
    PACKET_RECORD(PacketMapStart);
    uint32_t map_size = 0; // compressed bytes
    bool long_form = false;
    std::array<uint8_t, 4> crc{}; // in wire order
    std::string_view map_name{};
};

struct PacketMapChunk {
    PACKET_RECORD(PacketMapChunk);
    std::span<const uint8_t> data{}; // the next piece of the zlib stream
};

struct PacketPlayerLeft {
    PACKET_RECORD(PacketPlayerLeft);
    uint8_t player_id = 0;
};

struct PacketTerritoryCapture {
    PACKET_RECORD(PacketTerritoryCapture);
    uint8_t territory = 0;
    uint8_t winning = 0;
    uint8_t team = 0; // new owner
};

struct PacketProgressBar {
    PACKET_RECORD(PacketProgressBar);
    uint8_t territory = 0;
    uint8_t team = 0;   // capturing team
    int8_t rate = 0;    // progress change per second
    float progress = 0; // 0 to 1
};

struct PacketIntelCapture {
    PACKET_RECORD(PacketIntelCapture);
    uint8_t player_id = 0;
    uint8_t winning = 0;
};

struct PacketIntelPickup {
    PACKET_RECORD(PacketIntelPickup);
    uint8_t player_id = 0;
};

struct PacketIntelDrop {
    PACKET_RECORD(PacketIntelDrop);
    uint8_t player_id = 0;
    wire_vec3 pos{};
};

struct PacketRestock {
    PACKET_RECORD(PacketRestock);
};

struct PacketFogColor {
    PACKET_RECORD(PacketFogColor);
    uint8_t unused = 0;
    wire_color color{};
};

struct PacketWeaponReload {
    PACKET_RECORD(PacketWeaponReload);
    uint8_t player_id = 0;
    uint8_t ammo = 0;    // rounds in the clip
    uint8_t reserve = 0; // reserve rounds
};

struct PacketChangeTeam {
    PACKET_RECORD(PacketChangeTeam);
    uint8_t player_id = 0;
    uint8_t team = 0;
};

struct PacketChangeWeapon {
    PACKET_RECORD(PacketChangeWeapon);
    uint8_t player_id = 0;
    uint8_t weapon = 0;
};

struct PacketMapCached {
    PACKET_RECORD(PacketMapCached);
    uint8_t cached = 0; // 1: found in the cache and loaded
};

struct PacketHandshakeInit {
    PACKET_RECORD(PacketHandshakeInit);
    std::span<const uint8_t> challenge{}; // opaque
};

struct PacketHandshakeReturn {
    PACKET_RECORD(PacketHandshakeReturn);
    std::span<const uint8_t> challenge{}; // the received one, unchanged
};

struct PacketVersionRequest {
    PACKET_RECORD(PacketVersionRequest);
};

struct PacketVersionResponse {
    PACKET_RECORD(PacketVersionResponse);
    uint8_t client_id = PROTOCOL_CLIENT_ID;
    uint8_t major = PROTOCOL_CLIENT_MAJOR;
    uint8_t minor = PROTOCOL_CLIENT_MINOR;
    uint8_t revision = PROTOCOL_CLIENT_REVISION;
    std::string_view text = PROTOCOL_CLIENT_TEXT; // no terminator on the wire
};

// ---- layouts, in wire order

template <class V> constexpr void protocol_layout(V& v, PacketPositionData& p) {
    v(p.pos);
}
template <class V> constexpr void protocol_layout(V& v, PacketOrientationData& p) {
    v(p.orientation);
}
// The 24 bytes after the id byte of the 25-byte form.
template <class V> constexpr void protocol_layout(V& v, world_update_entry& p) {
    v(p.pos);
    v(p.orientation);
}
template <class V> constexpr void protocol_layout(V& v, PacketInputData& p) {
    v(p.player_id);
    v(p.keys);
}
template <class V> constexpr void protocol_layout(V& v, PacketWeaponInput& p) {
    v(p.player_id);
    v(p.buttons);
}
template <class V> constexpr void protocol_layout(V& v, PacketHit& p) {
    v(p.target_id);
    v(p.hit_type);
}
template <class V> constexpr void protocol_layout(V& v, PacketSetHP& p) {
    v(p.health);
    v(p.damage_type);
    v(p.source);
}
template <class V> constexpr void protocol_layout(V& v, PacketGrenade& p) {
    v(p.player_id);
    v(p.fuse);
    v(p.pos);
    v(p.velocity);
}
template <class V> constexpr void protocol_layout(V& v, PacketSetTool& p) {
    v(p.player_id);
    v(p.held_item);
}
template <class V> constexpr void protocol_layout(V& v, PacketSetColor& p) {
    v(p.player_id);
    v(p.color);
}
template <class V> constexpr void protocol_layout(V& v, PacketExistingPlayer& p) {
    v(p.player_id);
    v(p.team);
    v(p.weapon);
    v(p.held_item);
    v(p.kills);
    v(p.color);
    v.text(p.player_name);
}
template <class V> constexpr void protocol_layout(V&, PacketShortPlayerData&) {}
template <class V> constexpr void protocol_layout(V& v, PacketMoveObject& p) {
    v(p.object_id);
    v(p.team);
    v(p.pos);
}
template <class V> constexpr void protocol_layout(V& v, PacketCreatePlayer& p) {
    v(p.player_id);
    v(p.weapon);
    v(p.team);
    v(p.pos);
    v.text(p.player_name);
}
template <class V> constexpr void protocol_layout(V& v, PacketBlockAction& p) {
    v(p.player_id);
    v(p.action);
    v(p.block);
}
template <class V> constexpr void protocol_layout(V& v, PacketBlockLine& p) {
    v(p.player_id);
    v(p.start);
    v(p.end);
}

// The reader fills both readings of the 12 bytes; the writer sends the carrier followed by
// 0xFF bytes while held, as servers do, else the position.
inline void protocol_intel(protocol_reader& v, packet_intel& p) {
    std::array<uint8_t, 12> raw{};
    v(raw);
    protocol_reader inner(raw);
    inner(p.carrier);
    inner = protocol_reader(raw);
    inner(p.pos);
}
constexpr void protocol_intel(protocol_writer& v, packet_intel& p) {
    if(p.held) {
        v(p.carrier);
        for(int i = 0; i < 11; i++)
            v(uint8_t{0xFF});
    } else {
        v(p.pos);
    }
}
constexpr void protocol_intel(protocol_sizer& v, packet_intel&) {
    v.size += 12;
}

template <class V> constexpr void protocol_layout(V& v, packet_state_ctf& p) {
    v(p.team_1_score);
    v(p.team_2_score);
    v(p.capture_limit);
    v(p.intels);
    p.team_1_intel.held = (p.intels & INTEL_TEAM1_HELD) != 0;
    p.team_2_intel.held = (p.intels & INTEL_TEAM2_HELD) != 0;
    protocol_intel(v, p.team_1_intel);
    protocol_intel(v, p.team_2_intel);
    v(p.team_1_base);
    v(p.team_2_base);
}
template <class V> constexpr void protocol_layout(V& v, packet_state_tc& p) {
    v(p.territory_count);
    // The records are a fixed 16; a larger count must not index past them.
    if(p.territory_count > TC_TERRITORIES_MAX)
        p.territory_count = TC_TERRITORIES_MAX;
    for(packet_territory& t : p.territories) {
        v(t.pos);
        v(t.team);
    }
}
template <class V> constexpr void protocol_layout(V& v, PacketStateData& p) {
    v(p.player_id);
    v(p.fog);
    v(p.team_1_color);
    v(p.team_2_color);
    v(p.team_1_name);
    v(p.team_2_name);
    v(p.gamemode);
    if(p.gamemode == GAMEMODE_CTF)
        protocol_layout(v, p.ctf);
    else if(p.gamemode == GAMEMODE_TC)
        protocol_layout(v, p.tc);
}
template <class V> constexpr void protocol_layout(V& v, PacketKillAction& p) {
    v(p.victim_id);
    v(p.killer_id);
    v(p.kill_type);
    v(p.respawn_time);
}
template <class V> constexpr void protocol_layout(V& v, PacketChatMessage& p) {
    v(p.player_id);
    v(p.chat_type);
    v.text(p.text);
}
template <class V> constexpr void protocol_layout(V& v, PacketMapStart& p) {
    v(p.map_size);
    if(v.optional(p.long_form)) {
        v(p.crc);
        v.text(p.map_name);
    }
}
template <class V> constexpr void protocol_layout(V& v, PacketMapChunk& p) {
    v.rest(p.data);
}
template <class V> constexpr void protocol_layout(V& v, PacketPlayerLeft& p) {
    v(p.player_id);
}
template <class V> constexpr void protocol_layout(V& v, PacketTerritoryCapture& p) {
    v(p.territory);
    v(p.winning);
    v(p.team);
}
template <class V> constexpr void protocol_layout(V& v, PacketProgressBar& p) {
    v(p.territory);
    v(p.team);
    v(p.rate);
    v(p.progress);
}
template <class V> constexpr void protocol_layout(V& v, PacketIntelCapture& p) {
    v(p.player_id);
    v(p.winning);
}
template <class V> constexpr void protocol_layout(V& v, PacketIntelPickup& p) {
    v(p.player_id);
}
template <class V> constexpr void protocol_layout(V& v, PacketIntelDrop& p) {
    v(p.player_id);
    v(p.pos);
}
template <class V> constexpr void protocol_layout(V&, PacketRestock&) {}
template <class V> constexpr void protocol_layout(V& v, PacketFogColor& p) {
    v(p.unused);
    v(p.color);
}
template <class V> constexpr void protocol_layout(V& v, PacketWeaponReload& p) {
    v(p.player_id);
    v(p.ammo);
    v(p.reserve);
}
template <class V> constexpr void protocol_layout(V& v, PacketChangeTeam& p) {
    v(p.player_id);
    v(p.team);
}
template <class V> constexpr void protocol_layout(V& v, PacketChangeWeapon& p) {
    v(p.player_id);
    v(p.weapon);
}
template <class V> constexpr void protocol_layout(V& v, PacketMapCached& p) {
    v(p.cached);
}
template <class V> constexpr void protocol_layout(V& v, PacketHandshakeInit& p) {
    v.rest(p.challenge);
}
template <class V> constexpr void protocol_layout(V& v, PacketHandshakeReturn& p) {
    v.rest(p.challenge);
}
template <class V> constexpr void protocol_layout(V&, PacketVersionRequest&) {}
template <class V> constexpr void protocol_layout(V& v, PacketVersionResponse& p) {
    v(p.client_id);
    v(p.major);
    v(p.minor);
    v(p.revision);
    v.text_to_end(p.text);
}

// ---- reading and writing

// Logs at DEBUG that a packet was dropped because its payload does not fit its layout.
void protocol_log_rejected(const char* name, size_t length);

// Reads one payload into *out. A payload shorter than the packet's fixed part (or of a length
// no form allows) is rejected with a DEBUG line and *out is left untouched; bytes beyond the
// layout are ignored.
template <class P> bool protocol_read(std::span<const uint8_t> payload, P* out) {
    P p{};
    protocol_reader reader(payload);
    protocol_layout(reader, p);
    if(!reader.ok()) {
        protocol_log_rejected(P::name, payload.size());
        return false;
    }
    *out = p;
    return true;
}
bool protocol_read(std::span<const uint8_t> payload, PacketWorldUpdate* out);

// The handlers' form: payload pointer and length.
template <class P> bool protocol_read(const uint8_t* data, int length, P* out) {
    if(length < 0 || (!data && length > 0))
        return false;
    return protocol_read(std::span<const uint8_t>(data, static_cast<size_t>(length)), out);
}

// Writes the payload (without the id byte) into out; returns its length, or -1 when it does
// not fit.
template <class P> constexpr int protocol_write(P p, std::span<uint8_t> out) {
    protocol_writer writer(out);
    protocol_layout(writer, p);
    return writer.ok() ? static_cast<int>(writer.length()) : -1;
}
// PacketWorldUpdate from entries: the 24-byte form places entry i as player i (the entries'
// ids are not written); the 25-byte form writes each entry's id first.
int protocol_write_world_update(std::span<const world_update_entry> entries, bool with_ids,
                                std::span<uint8_t> out);

// Bytes of a packet's layout before its text or tail (for the defaults of P).
template <class P> constexpr size_t protocol_fixed_length(P p = {}) {
    protocol_sizer sizer;
    protocol_layout(sizer, p);
    return sizer.size;
}

// ---- the id tables, made from the list

struct protocol_packet_info {
    const char* name; // null for PACKET_UNUSED
    protocol_length_kind kind;
    uint8_t length;
};

enum protocol_direction : uint8_t {
    FROM_SERVER = 0,
    FROM_CLIENT = 1,
};

// The entries of the packets sent by `sender`, indexed by packet id; a second packet on one id
// in one direction leaves a null name, which the checks below reject.
constexpr std::array<protocol_packet_info, PACKET_COUNT> protocol_id_table(uint8_t sender) {
    std::array<protocol_packet_info, PACKET_COUNT> table{};
    for(protocol_packet_info& e : table)
        e = {nullptr, PACKET_UNUSED, 0};
    for(const protocol_list_entry& p : PROTOCOL_LIST) {
        if((p.sent_by & sender) == 0)
            continue;
        protocol_packet_info& e = table[p.id];
        e = e.kind == PACKET_UNUSED ? protocol_packet_info{p.name, p.kind, p.length}
                                    : protocol_packet_info{nullptr, p.kind, p.length};
    }
    return table;
}

inline constexpr std::array<protocol_packet_info, PACKET_COUNT> PROTOCOL_FROM_SERVER =
    protocol_id_table(SENT_BY_SERVER);
inline constexpr std::array<protocol_packet_info, PACKET_COUNT> PROTOCOL_FROM_CLIENT =
    protocol_id_table(SENT_BY_CLIENT);

// The table entry of an id in one direction; ids outside 0 … 34 give an unused entry.
constexpr protocol_packet_info protocol_packet(protocol_direction from, int id) {
    if(id < 0 || id >= PACKET_COUNT)
        return {nullptr, PACKET_UNUSED, 0};
    return from == FROM_SERVER ? PROTOCOL_FROM_SERVER[static_cast<size_t>(id)]
                               : PROTOCOL_FROM_CLIENT[static_cast<size_t>(id)];
}

// ---- the list against the records

// Every record, in the order of the list.
template <class... P> struct protocol_packet_list {};
template <class... A, class... B>
protocol_packet_list<A..., B...> operator+(protocol_packet_list<A...>, protocol_packet_list<B...>);
#define PROTOCOL_LIST_TYPE(NAME, ...) +protocol_packet_list<NAME>()
using protocol_packets = decltype(protocol_packet_list<>() PROTOCOL_PACKETS(PROTOCOL_LIST_TYPE));
#undef PROTOCOL_LIST_TYPE

// Each record took its own entry (not a neighbour's), and its layout has the listed length and
// form: texts only where the list says TEXT, tails only where it says TAIL.
template <class P> constexpr bool protocol_record_matches(std::string_view record) {
    if(std::string_view(P::name) != record)
        return false;
    protocol_sizer sizer;
    if constexpr(requires(protocol_sizer s, P p) { protocol_layout(s, p); }) {
        P p{};
        protocol_layout(sizer, p);
    } else {
        world_update_entry p{};
        protocol_layout(sizer, p);
    }
    const protocol_packet_info listed =
        protocol_packet((P::sent_by & SENT_BY_SERVER) ? FROM_SERVER : FROM_CLIENT, P::id);
    if(!listed.name || std::string_view(listed.name) != record || sizer.size != listed.length)
        return false;
    switch(listed.kind) {
        case PACKET_FIXED:
        case PACKET_UNREAD:
            return !sizer.text_follows && !sizer.tail_follows;
        case PACKET_TEXT:
            return sizer.text_follows && !sizer.tail_follows;
        case PACKET_TAIL:
            return sizer.tail_follows && !sizer.text_follows;
        default:
            return true; // the forms of their own, checked below
    }
}
#define PROTOCOL_CHECK_RECORD(NAME, ...)                                                           \
    static_assert(protocol_record_matches<NAME>(#NAME),                                            \
                  #NAME " is out of step with its list entry");
PROTOCOL_PACKETS(PROTOCOL_CHECK_RECORD)
#undef PROTOCOL_CHECK_RECORD

// No id carries two packets in one direction.
constexpr bool protocol_ids_unique() {
    for(const protocol_list_entry& p : PROTOCOL_LIST) {
        if((p.sent_by & SENT_BY_SERVER) && !PROTOCOL_FROM_SERVER[p.id].name)
            return false;
        if((p.sent_by & SENT_BY_CLIENT) && !PROTOCOL_FROM_CLIENT[p.id].name)
            return false;
    }
    return true;
}
static_assert(protocol_ids_unique(), "two packets share an id in one direction");

// The forms the list cannot express.
static_assert(protocol_fixed_length<PacketStateData>() == 83);
static_assert(protocol_fixed_length(PacketStateData{.gamemode = GAMEMODE_TC}) == 240);
static_assert(protocol_fixed_length(PacketStateData{.gamemode = 7}) == STATE_MODE_BLOCK_OFFSET);
static_assert(protocol_fixed_length<packet_state_ctf>() == STATE_CTF_BLOCK_LENGTH);
static_assert(protocol_fixed_length<packet_state_tc>() == STATE_TC_BLOCK_LENGTH);
static_assert(protocol_fixed_length(PacketMapStart{.long_form = true}) == 8);

// ---- map cache names

// The folder of downloaded maps, relative to the run folder; every cache path starts here.
inline constexpr char PROTOCOL_CACHE_FOLDER[] = "cache";
inline constexpr size_t PROTOCOL_CACHE_NAME_SIZE = 24; // "cache/XXXXXXXX.vxl" and its zero

// The cache file a long PacketMapStart points at: the four CRC bytes printed in wire order.
void protocol_cache_name(const std::array<uint8_t, 4>& crc, char out[PROTOCOL_CACHE_NAME_SIZE]);
// The cache file of a map whose CRC-32 was computed: "cache/%08X.vxl".
void protocol_cache_name_crc(uint32_t crc, char out[PROTOCOL_CACHE_NAME_SIZE]);
// The CRC bytes read as a little-endian integer (the value the client logs).
constexpr uint32_t protocol_crc_log_value(const std::array<uint8_t, 4>& crc) {
    return crc[0] | (uint32_t{crc[1]} << 8) | (uint32_t{crc[2]} << 16) | (uint32_t{crc[3]} << 24);
}
// A computed CRC-32 as a server sends it: most significant byte first, so that the cache
// name formed from the bytes equals the name formed from the CRC.
constexpr std::array<uint8_t, 4> protocol_crc_wire(uint32_t crc) {
    return {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
            static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
}
