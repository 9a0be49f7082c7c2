// The game protocol: every packet's id, name, payload length and byte layout in both directions.
//
// One layout function per packet (protocol_layout) lists its fields in wire order; the same
// function drives the bounds-checked reader, the writer and the compile-time length check, so
// reading and writing cannot drift apart. The id tables below name each id per direction and
// are checked against the packet records with static_assert.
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
// Packet ids run from 0 to PACKET_COUNT - 1 in both directions.
inline constexpr int PACKET_COUNT = 35;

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

// ---- packets
// Each record names its id and the directions it travels; fields are in wire order. Texts
// and byte tails read by protocol_read point into the payload they were read from.

enum : uint8_t {
    SENT_BY_SERVER = 1,
    SENT_BY_CLIENT = 2,
    SENT_BY_BOTH = SENT_BY_SERVER | SENT_BY_CLIENT,
};

struct PacketPositionData {
    static constexpr uint8_t id = 0;
    static constexpr const char* name = "PacketPositionData";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    wire_vec3 pos{};
};

struct PacketOrientationData {
    static constexpr uint8_t id = 1;
    static constexpr const char* name = "PacketOrientationData";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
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
    static constexpr uint8_t id = 2;
    static constexpr const char* name = "PacketWorldUpdate";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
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
    static constexpr uint8_t id = 3;
    static constexpr const char* name = "PacketInputData";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t keys = 0; // PACKET_INPUT_* bits
};

struct PacketWeaponInput {
    static constexpr uint8_t id = 4;
    static constexpr const char* name = "PacketWeaponInput";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t buttons = 0; // PACKET_BUTTON_* bits
};

struct PacketHit {
    static constexpr uint8_t id = 5;
    static constexpr const char* name = "PacketHit";
    static constexpr uint8_t sent_by = SENT_BY_CLIENT;
    uint8_t target_id = 0;
    uint8_t hit_type = 0; // HITTYPE_*
};

struct PacketSetHP {
    static constexpr uint8_t id = 5;
    static constexpr const char* name = "PacketSetHP";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t health = 0;
    uint8_t damage_type = 0; // 1: hit by another player
    wire_vec3 source{};
};

struct PacketGrenade {
    static constexpr uint8_t id = 6;
    static constexpr const char* name = "PacketGrenade";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    float fuse = 0; // seconds left
    wire_vec3 pos{};
    wire_vec3 velocity{}; // wire axes, blocks per 1/32 second
};

struct PacketSetTool {
    static constexpr uint8_t id = 7;
    static constexpr const char* name = "PacketSetTool";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t held_item = 0; // TOOL_*
};

struct PacketSetColor {
    static constexpr uint8_t id = 8;
    static constexpr const char* name = "PacketSetColor";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    wire_color color{};
};

// From the server a complete player; from the client the join request (held item 2, kills 0).
struct PacketExistingPlayer {
    static constexpr uint8_t id = 9;
    static constexpr const char* name = "PacketExistingPlayer";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t team = 0;
    uint8_t weapon = 0;
    uint8_t held_item = 0;
    uint32_t kills = 0;
    wire_color color{};
    std::string_view player_name{};
};

struct PacketShortPlayerData {
    static constexpr uint8_t id = 10;
    static constexpr const char* name = "PacketShortPlayerData";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
};

struct PacketMoveObject {
    static constexpr uint8_t id = 11;
    static constexpr const char* name = "PacketMoveObject";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t object_id = 0; // intel 0, 1, base 2, 3; or a territory index
    uint8_t team = 0;
    wire_vec3 pos{};
};

// Note the order weapon-then-team, the reverse of PacketExistingPlayer.
struct PacketCreatePlayer {
    static constexpr uint8_t id = 12;
    static constexpr const char* name = "PacketCreatePlayer";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t player_id = 0;
    uint8_t weapon = 0;
    uint8_t team = 0;
    wire_vec3 pos{};
    std::string_view player_name{};
};

struct PacketBlockAction {
    static constexpr uint8_t id = 13;
    static constexpr const char* name = "PacketBlockAction";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t action = 0; // BLOCKACTION_*
    wire_block block{};
};

struct PacketBlockLine {
    static constexpr uint8_t id = 14;
    static constexpr const char* name = "PacketBlockLine";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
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
    static constexpr uint8_t id = 15;
    static constexpr const char* name = "PacketStateData";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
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
    static constexpr uint8_t id = 16;
    static constexpr const char* name = "PacketKillAction";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t victim_id = 0;
    uint8_t killer_id = 0;    // the victim's own id for a suicide
    uint8_t kill_type = 0;    // KILLTYPE_*
    uint8_t respawn_time = 0; // seconds
};

// From the server the text needs no terminator; the client always sends one.
struct PacketChatMessage {
    static constexpr uint8_t id = 17;
    static constexpr const char* name = "PacketChatMessage";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t chat_type = 0; // CHAT_TYPE_*
    std::string_view text{};
};

// Short form: the size alone (exactly 4 bytes). Long form: size, CRC-32 of the decompressed
// map most significant byte first, map name.
struct PacketMapStart {
    static constexpr uint8_t id = 18;
    static constexpr const char* name = "PacketMapStart";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint32_t map_size = 0; // compressed bytes
    bool long_form = false;
    std::array<uint8_t, 4> crc{}; // in wire order
    std::string_view map_name{};
};

struct PacketMapChunk {
    static constexpr uint8_t id = 19;
    static constexpr const char* name = "PacketMapChunk";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    std::span<const uint8_t> data{}; // the next piece of the zlib stream
};

struct PacketPlayerLeft {
    static constexpr uint8_t id = 20;
    static constexpr const char* name = "PacketPlayerLeft";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t player_id = 0;
};

struct PacketTerritoryCapture {
    static constexpr uint8_t id = 21;
    static constexpr const char* name = "PacketTerritoryCapture";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t territory = 0;
    uint8_t winning = 0;
    uint8_t team = 0; // new owner
};

struct PacketProgressBar {
    static constexpr uint8_t id = 22;
    static constexpr const char* name = "PacketProgressBar";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t territory = 0;
    uint8_t team = 0;   // capturing team
    int8_t rate = 0;    // progress change per second
    float progress = 0; // 0 to 1
};

struct PacketIntelCapture {
    static constexpr uint8_t id = 23;
    static constexpr const char* name = "PacketIntelCapture";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t player_id = 0;
    uint8_t winning = 0;
};

struct PacketIntelPickup {
    static constexpr uint8_t id = 24;
    static constexpr const char* name = "PacketIntelPickup";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t player_id = 0;
};

struct PacketIntelDrop {
    static constexpr uint8_t id = 25;
    static constexpr const char* name = "PacketIntelDrop";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t player_id = 0;
    wire_vec3 pos{};
};

struct PacketRestock {
    static constexpr uint8_t id = 26;
    static constexpr const char* name = "PacketRestock";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
};

struct PacketFogColor {
    static constexpr uint8_t id = 27;
    static constexpr const char* name = "PacketFogColor";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    uint8_t unused = 0;
    wire_color color{};
};

struct PacketWeaponReload {
    static constexpr uint8_t id = 28;
    static constexpr const char* name = "PacketWeaponReload";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t ammo = 0;    // rounds in the clip
    uint8_t reserve = 0; // reserve rounds
};

struct PacketChangeTeam {
    static constexpr uint8_t id = 29;
    static constexpr const char* name = "PacketChangeTeam";
    static constexpr uint8_t sent_by = SENT_BY_CLIENT;
    uint8_t player_id = 0;
    uint8_t team = 0;
};

struct PacketChangeWeapon {
    static constexpr uint8_t id = 30;
    static constexpr const char* name = "PacketChangeWeapon";
    static constexpr uint8_t sent_by = SENT_BY_BOTH;
    uint8_t player_id = 0;
    uint8_t weapon = 0;
};

struct PacketMapCached {
    static constexpr uint8_t id = 31;
    static constexpr const char* name = "PacketMapCached";
    static constexpr uint8_t sent_by = SENT_BY_CLIENT;
    uint8_t cached = 0; // 1: found in the cache and loaded
};

struct PacketHandshakeInit {
    static constexpr uint8_t id = 31;
    static constexpr const char* name = "PacketHandshakeInit";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
    std::span<const uint8_t> challenge{}; // opaque
};

struct PacketHandshakeReturn {
    static constexpr uint8_t id = 32;
    static constexpr const char* name = "PacketHandshakeReturn";
    static constexpr uint8_t sent_by = SENT_BY_CLIENT;
    std::span<const uint8_t> challenge{}; // the received one, unchanged
};

struct PacketVersionRequest {
    static constexpr uint8_t id = 33;
    static constexpr const char* name = "PacketVersionRequest";
    static constexpr uint8_t sent_by = SENT_BY_SERVER;
};

struct PacketVersionResponse {
    static constexpr uint8_t id = 34;
    static constexpr const char* name = "PacketVersionResponse";
    static constexpr uint8_t sent_by = SENT_BY_CLIENT;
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

// ---- the id tables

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

struct protocol_packet_info {
    const char* name; // null for PACKET_UNUSED
    protocol_length_kind kind;
    uint8_t length;
};

enum protocol_direction : uint8_t {
    FROM_SERVER = 0,
    FROM_CLIENT = 1,
};

// Indexed by packet id.
inline constexpr std::array<protocol_packet_info, PACKET_COUNT> PROTOCOL_FROM_SERVER = {{
    {"PacketPositionData", PACKET_FIXED, 12},
    {"PacketOrientationData", PACKET_FIXED, 12},
    {"PacketWorldUpdate", PACKET_WORLD_UPDATE, 24},
    {"PacketInputData", PACKET_FIXED, 2},
    {"PacketWeaponInput", PACKET_FIXED, 2},
    {"PacketSetHP", PACKET_FIXED, 14},
    {"PacketGrenade", PACKET_FIXED, 29},
    {"PacketSetTool", PACKET_FIXED, 2},
    {"PacketSetColor", PACKET_FIXED, 4},
    {"PacketExistingPlayer", PACKET_TEXT, 11},
    {"PacketShortPlayerData", PACKET_UNREAD, 0},
    {"PacketMoveObject", PACKET_FIXED, 14},
    {"PacketCreatePlayer", PACKET_TEXT, 15},
    {"PacketBlockAction", PACKET_FIXED, 14},
    {"PacketBlockLine", PACKET_FIXED, 25},
    {"PacketStateData", PACKET_STATE, 83},
    {"PacketKillAction", PACKET_FIXED, 4},
    {"PacketChatMessage", PACKET_TEXT, 2},
    {"PacketMapStart", PACKET_MAP_START, 4},
    {"PacketMapChunk", PACKET_TAIL, 0},
    {"PacketPlayerLeft", PACKET_FIXED, 1},
    {"PacketTerritoryCapture", PACKET_FIXED, 3},
    {"PacketProgressBar", PACKET_FIXED, 7},
    {"PacketIntelCapture", PACKET_FIXED, 2},
    {"PacketIntelPickup", PACKET_FIXED, 1},
    {"PacketIntelDrop", PACKET_FIXED, 13},
    {"PacketRestock", PACKET_UNREAD, 0},
    {"PacketFogColor", PACKET_FIXED, 4},
    {"PacketWeaponReload", PACKET_FIXED, 3},
    {nullptr, PACKET_UNUSED, 0},
    {"PacketChangeWeapon", PACKET_FIXED, 2},
    {"PacketHandshakeInit", PACKET_TAIL, 0},
    {nullptr, PACKET_UNUSED, 0},
    {"PacketVersionRequest", PACKET_UNREAD, 0},
    {nullptr, PACKET_UNUSED, 0},
}};

inline constexpr std::array<protocol_packet_info, PACKET_COUNT> PROTOCOL_FROM_CLIENT = {{
    {"PacketPositionData", PACKET_FIXED, 12},
    {"PacketOrientationData", PACKET_FIXED, 12},
    {nullptr, PACKET_UNUSED, 0},
    {"PacketInputData", PACKET_FIXED, 2},
    {"PacketWeaponInput", PACKET_FIXED, 2},
    {"PacketHit", PACKET_FIXED, 2},
    {"PacketGrenade", PACKET_FIXED, 29},
    {"PacketSetTool", PACKET_FIXED, 2},
    {"PacketSetColor", PACKET_FIXED, 4},
    {"PacketExistingPlayer", PACKET_TEXT, 11},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {"PacketBlockAction", PACKET_FIXED, 14},
    {"PacketBlockLine", PACKET_FIXED, 25},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {"PacketChatMessage", PACKET_TEXT, 2},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {nullptr, PACKET_UNUSED, 0},
    {"PacketWeaponReload", PACKET_FIXED, 3},
    {"PacketChangeTeam", PACKET_FIXED, 2},
    {"PacketChangeWeapon", PACKET_FIXED, 2},
    {"PacketMapCached", PACKET_FIXED, 1},
    {"PacketHandshakeReturn", PACKET_TAIL, 0},
    {nullptr, PACKET_UNUSED, 0},
    {"PacketVersionResponse", PACKET_TEXT, 4},
}};

// The table entry of an id in one direction; ids outside 0 … 34 give an unused entry.
constexpr protocol_packet_info protocol_packet(protocol_direction from, int id) {
    if(id < 0 || id >= PACKET_COUNT)
        return {nullptr, PACKET_UNUSED, 0};
    return from == FROM_SERVER ? PROTOCOL_FROM_SERVER[static_cast<size_t>(id)]
                               : PROTOCOL_FROM_CLIENT[static_cast<size_t>(id)];
}

// ---- the tables against the records

template <class... P> struct protocol_packet_list {};
using protocol_packets = protocol_packet_list<
    PacketPositionData, PacketOrientationData, PacketWorldUpdate, PacketInputData,
    PacketWeaponInput, PacketHit, PacketSetHP, PacketGrenade, PacketSetTool, PacketSetColor,
    PacketExistingPlayer, PacketShortPlayerData, PacketMoveObject, PacketCreatePlayer,
    PacketBlockAction, PacketBlockLine, PacketStateData, PacketKillAction, PacketChatMessage,
    PacketMapStart, PacketMapChunk, PacketPlayerLeft, PacketTerritoryCapture, PacketProgressBar,
    PacketIntelCapture, PacketIntelPickup, PacketIntelDrop, PacketRestock, PacketFogColor,
    PacketWeaponReload, PacketChangeTeam, PacketChangeWeapon, PacketMapCached, PacketHandshakeInit,
    PacketHandshakeReturn, PacketVersionRequest, PacketVersionResponse>;

// The entry of P's id names P and its length is the one P's layout gives.
template <class P> constexpr bool protocol_entry_matches(protocol_direction from) {
    const protocol_packet_info e = protocol_packet(from, P::id);
    if(!e.name || std::string_view(e.name) != std::string_view(P::name))
        return false;
    if constexpr(requires(protocol_sizer s, P p) { protocol_layout(s, p); })
        return protocol_fixed_length<P>() == e.length;
    else
        return protocol_fixed_length<world_update_entry>() == e.length;
}

template <class P> constexpr void protocol_assert_packet() {
    static_assert((P::sent_by & SENT_BY_SERVER) == 0 || protocol_entry_matches<P>(FROM_SERVER),
                  "server table entry out of step with the packet record");
    static_assert((P::sent_by & SENT_BY_CLIENT) == 0 || protocol_entry_matches<P>(FROM_CLIENT),
                  "client table entry out of step with the packet record");
}

template <class... P> constexpr bool protocol_check_tables(protocol_packet_list<P...>) {
    (protocol_assert_packet<P>(), ...);
    // Every used entry belongs to exactly one record (names are unique per direction).
    int records_server = ((P::sent_by & SENT_BY_SERVER ? 1 : 0) + ...);
    int records_client = ((P::sent_by & SENT_BY_CLIENT ? 1 : 0) + ...);
    int used_server = 0, used_client = 0;
    for(int id = 0; id < PACKET_COUNT; id++) {
        used_server += protocol_packet(FROM_SERVER, id).kind != PACKET_UNUSED;
        used_client += protocol_packet(FROM_CLIENT, id).kind != PACKET_UNUSED;
    }
    return records_server == used_server && records_client == used_client;
}
static_assert(protocol_check_tables(protocol_packets{}),
              "an id table lists a packet no record describes");

// The forms the table cannot express.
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
