// Receive handlers of the game events: players joining, moving, turning and leaving, the game
// state with teams, fog and mode, handshake and version requests; and the local player's
// sends.
#include "client/handlers.h"

#include "audio/sound.h"
#include "core/config.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/text.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/model.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/protocol.h"
#include "render/glx.h"
#include "render/texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Starts in the mode handlers_reset also sets, so until a PacketStateData or offline play changes
// it, gamestate is read through its ctf member with zero scores and no held flags.
uint8_t gamemode = GAMEMODE_CTF;
gamestate_record gamestate = {};
progressbar_record progressbar = {};

namespace {

constexpr uint32_t COLOR_RED = 0x0000FF;
constexpr float POSITION_LIMIT = 65536.0f;

// Last values the service step sent; they live for the process, across connections, so the
// first step after a join always sends PacketSetTool (255 is no item).
struct {
    // Zero matches a player with nothing pressed, so at start-up no PacketInputData goes out until
    // a key changes.
    uint8_t keys = 0;
    uint8_t buttons = 0;
    uint8_t held_item = 255;
    double position_time = 0; // window_time of the last PacketPositionData
    double orientation_time = 0;
} last_sent;

// Asked before a vector is written into a player record; it serves positions and directions alike.
bool usable(wire_vec3 v) {
    return handlers_position_usable(v.x, v.y, v.z);
}

// Does no checking of its own: callers pass only vectors that usable has accepted.
Vector3f client_pos(wire_vec3 w) {
    std::array<float, 3> c = wire_pos_to_client(w);
    return {c[0], c[1], c[2]};
}

Vector3f client_dir(wire_vec3 w) {
    std::array<float, 3> c = wire_dir_to_client(w);
    return {c[0], c[1], c[2]};
}

// Any value besides 0 and 1 counts as a spectator, so the result is never null. For a team it
// points into teams rather than at a copy.
const char* team_name(uint8_t team) {
    if(team == 0)
        return teams[0].name;
    if(team == 1)
        return teams[1].name;
    return "Spectator";
}

// A packet's name into a record, made safe: at most 19 bytes and the terminator.
void copy_name(char (&dst)[20], std::string_view name) {
    // dst is a reference to the array, so sizeof gives 20; a plain char pointer parameter would
    // give the pointer's size instead.
    std::string safe = text_safe(name, sizeof(dst) - 1);
    // The extra byte copies the terminator: a 19-byte name fills the 20 bytes exactly.
    memcpy(dst, safe.c_str(), safe.size() + 1);
}

// Must run before player_reset and before connected is set. It reads the old flag, so a second
// packet for a player already connected, as at a respawn, adds no chat line. The name comes from
// the packet because the record does not hold it yet.
void announce_join(const Player& p, std::string_view name, uint8_t team) {
    if(p.connected)
        return;
    char who[20];
    copy_name(who, name);
    char line[CHAT_LINE_SIZE];
    // A team called "Blue" gives "joined the Blue team" and one called "Blue Team" gives "joined
    // the Blue Team".
    const char* side = team_name(team);
    snprintf(line, sizeof(line), "%s joined the %s%s", who, side,
             handlers_name_ends_in_team(side) ? "" : " team");
    chat_add(CHAT_MAIN, COLOR_RED, line);
}

// The fog colour from a packet, with the fog gradient texture refilled in it.
void set_fog(wire_color c) {
    // Stored before the context check, so the colour is kept even when the texture step is
    // skipped.
    fog_set_color(c.red, c.green, c.blue);
    // Without a GL context (tools, the fuzzer) there is no texture to refill.
    if(!glx_context_current("read_PacketFogColor"))
        return;
    auto* pixels =
        static_cast<uint8_t*>(malloc(size_t{TEXTURE_GRADIENT_SIZE} * TEXTURE_GRADIENT_SIZE * 4));
    CHECK_ALLOC(pixels);
    texture_gradient_fog(pixels);
    texture_create_buffer(&texture_gradient, TEXTURE_GRADIENT_SIZE, TEXTURE_GRADIENT_SIZE, pixels);
}

// The wire name is ten characters that need not end in a zero, hence the view with an explicit
// length. Up to ten bytes and a terminator are written, so Team's name must have room for eleven.
void set_team(Team* t, const std::array<char, 10>& name, wire_color color) {
    std::string safe = text_safe(std::string_view(name.data(), name.size()), 10);
    memcpy(t->name, safe.c_str(), safe.size() + 1);
    t->red = color.red;
    t->green = color.green;
    t->blue = color.blue;
}

} // namespace

// "Blue Team" has n = 9: the last four letters match and name[4] is a space, so it counts. "Steam"
// has n = 5 and an S before the match, so it does not. For "Team" alone the n == 4 test answers
// first, which keeps name[n - 5] from indexing before the string.
bool handlers_name_ends_in_team(const char* name) {
    const size_t n = strlen(name);
    return n >= 4 && strncasecmp(name + n - 4, "team", 4) == 0 && (n == 4 || name[n - 5] == ' ');
}

// The limit holds for each axis and includes its end: (65536, 0, 0) passes, while 65537 on one
// axis refuses the whole vector.
bool handlers_position_usable(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) &&
           std::fabs(x) <= POSITION_LIMIT && std::fabs(y) <= POSITION_LIMIT &&
           std::fabs(z) <= POSITION_LIMIT;
}

void handlers_register(std::span<network_handler, PACKET_COUNT> table) {
    // Clearing first also drops entries of an earlier registration, since the lines below write
    // only the ids that have a handler.
    std::fill(table.begin(), table.end(), nullptr);
// Expands to one assignment per received packet. A packet added to the list as sent by the server
// therefore needs a read_ function of the same name, or the build fails.
#define HANDLERS_REGISTER(NAME, ID, FROM, ...) PROTOCOL_IF_RECEIVED(FROM, table[ID] = read_##NAME;)
    PROTOCOL_PACKETS(HANDLERS_REGISTER)
#undef HANDLERS_REGISTER
}

void handlers_reset() {
    gamemode = GAMEMODE_CTF;
    gamestate = {};
    progressbar = {};
    // A time of 0 would look like recent damage just after start-up, when window time is itself
    // small.
    damage_source = {.time = -1000.0f, .x = 0, .y = 0, .z = 0};
}

// Leaves progressbar and damage_source alone; handlers_reset is what clears those.
void handlers_play_offline() {
    gamemode = GAMEMODE_NONE;
    gamestate = {};
}

void handlers_map_start() {
    player_init();
    camera_set_mode(CAMERAMODE_OVERVIEW);
}

void handlers_send_local_state() {
    const Player& p = players[local_player.id];
    // Returns before the comparisons, so last_sent keeps its old values and a change made as a
    // spectator goes out in the first step after joining a team.
    if(p.team == TEAM_SPECTATOR)
        return;
    const uint8_t id = local_player.id;
    if(p.input_keys != last_sent.keys) {
        network_send(PacketInputData{.player_id = id, .keys = p.input_keys});
        last_sent.keys = p.input_keys;
    }
    handlers_send_weapon_input();
    if(p.held_item != last_sent.held_item) {
        network_send(PacketSetTool{.player_id = id, .held_item = p.held_item});
        last_sent.held_item = p.held_item;
    }
    double now = window_frame_time();
    // Goes by the clock alone, whether or not the player moved.
    if(now - last_sent.position_time > 1.0) {
        last_sent.position_time = now;
        network_send(PacketPositionData{.pos = wire_pos_from_client(p.pos.x, p.pos.y, p.pos.z)});
    }
    // The test is strict and made once per step, so the real rate depends on the step length: with
    // steps of 20 ms the third one, at 60 ms, sends, which is about 17 a second.
    if(now - last_sent.orientation_time > 0.05) {
        last_sent.orientation_time = now;
        network_send(PacketOrientationData{.orientation = wire_dir_from_client(
                                               p.orientation.x, p.orientation.y, p.orientation.z)});
    }
}

void handlers_send_weapon_input() {
    const Player& p = players[local_player.id];
    if(p.input_buttons != last_sent.buttons) {
        // Only the two button bits go on the wire; whatever else input_buttons holds stays local.
        uint8_t bits = p.input_buttons & (PACKET_BUTTON_PRIMARY | PACKET_BUTTON_SECONDARY);
        network_send(PacketWeaponInput{.player_id = local_player.id, .buttons = bits});
        // Keeps the unmasked byte because the comparison reads the unmasked byte. Storing bits
        // instead would send a packet on every call while another bit is set.
        last_sent.buttons = p.input_buttons;
    }
}

// Team and weapon come from the arguments, not the record: the record gets them only when the
// server answers with PacketCreatePlayer. At most 15 bytes of the name are sent, and strnlen stops
// there even if no terminator came before.
void handlers_send_join(uint8_t team, uint8_t weapon) {
    const Player& p = players[local_player.id];
    network_send(PacketExistingPlayer{
        .player_id = local_player.id,
        .team = team,
        .weapon = weapon,
        .held_item = TOOL_GUN,
        .kills = 0,
        .color = {.red = p.block[0], .green = p.block[1], .blue = p.block[2]},
        .player_name = std::string_view(settings.name, strnlen(settings.name, 15))});
}

// Sends on every call, with no comparison against an earlier colour, so call it only when the
// block colour changes.
void network_update_color() {
    const Player& p = players[local_player.id];
    network_send(
        PacketSetColor{.player_id = local_player.id,
                       .color = {.red = p.block[0], .green = p.block[1], .blue = p.block[2]}});
}

// The order of the two tests matters: p holds values only once protocol_read has succeeded. A
// packet failing either test leaves the old position.
void read_PacketPositionData(const uint8_t* data, int length) {
    PacketPositionData p;
    if(protocol_read(data, length, &p) && usable(p.pos))
        players[local_player.id].pos = client_pos(p.pos);
}

void read_PacketOrientationData(const uint8_t* data, int length) {
    PacketOrientationData p;
    if(protocol_read(data, length, &p) && usable(p.orientation))
        players[local_player.id].orientation = client_dir(p.orientation);
}

void read_PacketWorldUpdate(const uint8_t* data, int length) {
    PacketWorldUpdate p;
    if(!protocol_read(data, length, &p))
        return;
    for(size_t i = 0; i < p.count(); i++) {
        world_update_entry e = p.entry(i);
        Player& player = players[e.player_id];
        // Skips the entry, not the packet. The local player moves by its own input and is
        // corrected through PacketPositionData; a dead player stays put until it is created again.
        if(e.player_id == local_player.id || !player.connected || !player.alive)
            continue;
        if(usable(e.pos)) {
            Vector3f pos = client_pos(e.pos);
            // The comparison uses the squared distance, so 0.01 means a tenth of a block: an
            // offset of (0.06, 0, 0.06) gives 0.0072 and is left alone, (0.1, 0.05, 0) gives
            // 0.0125 and moves the player.
            float dx = pos.x - player.pos.x, dy = pos.y - player.pos.y, dz = pos.z - player.pos.z;
            // Small differences are left to the client's own movement, which is smoother.
            if(dx * dx + dy * dy + dz * dz > 0.01f)
                player.pos = pos;
        }
        // Judged apart from the position, so an entry with an unusable position still turns the
        // player.
        if(usable(e.orientation))
            player.orientation = client_dir(e.orientation);
    }
}

void read_PacketInputData(const uint8_t* data, int length) {
    PacketInputData p;
    if(!protocol_read(data, length, &p))
        return;
    Player& player = players[p.player_id];
    // The local player's keys come from its own input, which an older state from the server must
    // not overwrite.
    if(p.player_id != local_player.id)
        player.input_keys = p.keys;
    // Applies to the local player too, and a packet without the jump bit clears a jump still
    // pending.
    player.jump_pending = (p.keys & PACKET_INPUT_JUMP) ? 1 : 0;
}

// An item above TOOL_GRENADE is ignored and the player keeps the one it holds.
void read_PacketSetTool(const uint8_t* data, int length) {
    PacketSetTool p;
    if(protocol_read(data, length, &p) && p.held_item <= TOOL_GRENADE)
        players[p.player_id].held_item = p.held_item;
}

// block_word reads this colour when the player's next build packet arrives, so colour and build
// packets must be handled in the order they came.
void read_PacketSetColor(const uint8_t* data, int length) {
    PacketSetColor p;
    if(!protocol_read(data, length, &p))
        return;
    Player& player = players[p.player_id];
    player.block[0] = p.color.red;
    player.block[1] = p.color.green;
    player.block[2] = p.color.blue;
}

void read_PacketExistingPlayer(const uint8_t* data, int length) {
    PacketExistingPlayer p;
    if(!protocol_read(data, length, &p))
        return;
    Player& player = players[p.player_id];
    announce_join(player, p.player_name, p.team);
    // Sits between the announcement, which needs the old connected flag, and the assignments,
    // which a later reset would wipe.
    player_reset(&player);
    player.connected = 1;
    player.alive = 1;
    player.team = p.team;
    player.weapon = p.weapon;
    player.held_item = p.held_item;
    player.score = static_cast<int32_t>(p.kills);
    player.block[0] = p.color.red;
    player.block[1] = p.color.green;
    player.block[2] = p.color.blue;
    // The packet carries no ammunition, so a full magazine for the weapon is assumed.
    player.ammo = weapon_clip(p.weapon);
    copy_name(player.name, p.player_name);
}

void read_PacketCreatePlayer(const uint8_t* data, int length) {
    PacketCreatePlayer p;
    if(!protocol_read(data, length, &p))
        return;
    Player& player = players[p.player_id];
    announce_join(player, p.player_name, p.team);
    player_reset(&player);
    player.connected = 1;
    player.alive = 1;
    player.held_item = TOOL_GUN;
    player.team = p.team;
    player.weapon = p.weapon;
    if(usable(p.pos)) {
        player.pos = client_pos(p.pos);
    } else {
        log_warn("player %i created at an unusable position, placed at the map centre",
                 p.player_id);
        // The middle of a map 512 blocks across, at height 63, which is wire depth 0.
        player.pos = {256.0f, 63.0f, 256.0f};
    }
    // The eye, like orientation_smooth below, starts equal to the value it belongs to, so nothing
    // carries over from an earlier life.
    player.eye = player.pos;
    copy_name(player.name, p.player_name);
    // Team 0 looks along +x and everyone else along -x.
    float facing = p.team == 0 ? 1.0f : -1.0f;
    player.orientation = {facing, 0.0f, 0.0f};
    player.orientation_smooth = player.orientation;
    player.block[0] = player.block[1] = player.block[2] = 111;
    player.ammo = weapon_clip(p.weapon);

    if(p.player_id != local_player.id)
        return;
    if(p.team == TEAM_SPECTATOR) {
        camera_set_mode(CAMERAMODE_SPECTATOR);
        camera_set_position(player.pos.x, player.pos.y, player.pos.z);
        camera_set_angles(4.71225f, 1.57075f);
    } else {
        camera_set_mode(CAMERAMODE_FPS);
        // 1.57075 is about a quarter turn and 4.71225 three quarters, so the two teams' views lie
        // half a turn apart, like the facings above.
        camera_set_angles(p.team == 0 ? 1.57075f : 4.71225f, 1.57075f);
    }
    // The local player's own creation completes the login, after which the service step begins its
    // periodic sends.
    network_log_in();
    local_player_restock();
}

void read_PacketStateData(const uint8_t* data, int length) {
    PacketStateData p;
    if(!protocol_read(data, length, &p))
        return;
    set_team(&teams[0], p.team_1_name, p.team_1_color);
    set_team(&teams[1], p.team_2_name, p.team_2_color);
    if(p.gamemode == GAMEMODE_CTF) {
        gamemode = GAMEMODE_CTF;
        // Copied from the raw packet, not from p, because gamestate_ctf is packed to the wire
        // layout. Its floats stay in wire axes.
        memcpy(&gamestate.ctf, data + STATE_MODE_BLOCK_OFFSET, STATE_CTF_BLOCK_LENGTH);
    } else if(p.gamemode == GAMEMODE_TC) {
        gamemode = GAMEMODE_TC;
        memcpy(&gamestate.tc, data + STATE_MODE_BLOCK_OFFSET, STATE_TC_BLOCK_LENGTH);
        // Readers index the 16 records up to the count.
        gamestate.tc.territory_count =
            std::min<uint8_t>(gamestate.tc.territory_count, TC_TERRITORIES_MAX);
    } else {
        // Mode and gamestate keep their old values, but the rest of the packet still applies: the
        // player id and the finished map are needed whatever the mode.
        log_error("Unknown gamemode!");
    }
    sound_create(SOUND_LOCAL, &sound_intro, 0.0f, 0.0f, 0.0f); // the joining tune
    set_fog(p.fog);
    local_player_set_id(p.player_id);
    local_player_restock(); // after the id: it loads the new local player's weapon
    camera_set_mode(CAMERAMODE_OVERVIEW);
    hud_ingame_open_team_menu();
    // Looked up only after local_player_set_id, so the colour goes to the id just assigned.
    Player& local = players[local_player.id];
    local.block[0] = local.block[1] = local.block[2] = 111;
    network_map_finish();
    // Comes after set_team, once the new team colours are stored.
    kv6_rebuild_player_models();
}

// Does not reset the record: the name is still needed for the chat line, and player_reset clears
// the rest when the id is used again. With connected at 0, that next use is announced as a join.
void read_PacketPlayerLeft(const uint8_t* data, int length) {
    PacketPlayerLeft p;
    if(!protocol_read(data, length, &p))
        return;
    Player& player = players[p.player_id];
    player.connected = 0;
    player.alive = 0;
    char line[CHAT_LINE_SIZE];
    snprintf(line, sizeof(line), "%s disconnected", player.name);
    chat_add(CHAT_MAIN, COLOR_RED, line);
}

void read_PacketFogColor(const uint8_t* data, int length) {
    PacketFogColor p;
    if(protocol_read(data, length, &p))
        set_fog(p.color);
}

void read_PacketHandshakeInit(const uint8_t* data, int length) {
    // The answer is the challenge unchanged; one too long for a packet is not answered.
    if(!connection.connected)
        return;
    if(length > NETWORK_PAYLOAD_MAX) {
        log_warn("handshake challenge of %i bytes is too long to answer", length);
        return;
    }
    network_send(PacketHandshakeReturn{.challenge = {data, static_cast<size_t>(length)}});
}

void read_PacketVersionRequest(const uint8_t*, int) {
    // Recorded packets also pass through these handlers, and without a connection there is nobody
    // to answer.
    if(connection.connected)
        network_send(PacketVersionResponse{});
}
