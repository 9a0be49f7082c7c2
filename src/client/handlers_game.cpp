// Receive handlers of the game events: weapon input, damage, grenades, built and broken
// blocks, deaths with the kill feed, chat, intels, bases and territories, restocks and
// reloads.
#include "audio/sound.h"
#include "client/handlers.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/protocol.h"
#include "world/map.h"
#include "world/physics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

// Far in the past: no damage marker at start-up.
damage_source_record damage_source = {.time = -1000.0f, .x = 0, .y = 0, .z = 0};

namespace {

// Line colours, 0x00BBGGRR.
constexpr uint32_t COLOR_RED = 0x0000FF;
// Chat to everyone.
constexpr uint32_t COLOR_WHITE = 0xFFFFFF;
// Team chat when neither the sender nor the local player gives a team colour.
constexpr uint32_t COLOR_BLACK = 0;

// Block coordinates further than this outside the map cannot be meant; they are dropped
// before any arithmetic on them could overflow.
constexpr int BLOCK_MARGIN = 64;

// The centre message after a winning capture, seconds.
constexpr float WIN_MESSAGE_TIME = 5.0f;

bool usable(wire_vec3 v) {
    return handlers_position_usable(v.x, v.y, v.z);
}

// Stores a wire position into the capture state at a field's offset (the record is packed,
// so its floats cannot be bound to references).
void store_wire(gamestate_ctf& s, size_t offset, wire_vec3 v) {
    // Writes 12 bytes in wire axes, unconverted, just as the state packet delivers them. For an
    // intel this also overwrites the carrier, which shares the same bytes, so the held flag must
    // be cleared along with it.
    const float f[3] = {v.x, v.y, v.z};
    memcpy(reinterpret_cast<uint8_t*>(&s) + offset, f, sizeof(f));
}

// Name of team 0 or 1; any other value is named as team 0 (callers that treat other teams
// differently check first).
const char* team_name_of(uint8_t team) {
    return team == 1 ? teams[1].name : teams[0].name;
}

// Red goes in the lowest byte: red 10, green 20 and blue 30 give 10 + 5120 + 1966080 = 0x1E140A.
// Like team_name_of, it takes any value but 1 as team 0.
uint32_t team_color(uint8_t team) {
    const Team& t = teams[team == 1 ? 1 : 0];
    return t.red + t.green * 256u + t.blue * 65536u;
}

// The guard to use before team_name_of and team_color, which would take a spectator for a member
// of team 0.
bool in_team(uint8_t team) {
    return team == 0 || team == 1;
}

const char* weapon_name(uint8_t weapon) {
    switch(weapon) {
        case WEAPON_RIFLE:
            return "Rifle";
        case WEAPON_SMG:
            return "SMG";
        case WEAPON_SHOTGUN:
            return "Shotgun";
        default:
            return "Unknown";
    }
}

// A player's build colour as a map word.
uint32_t block_word(const Player& p) {
    // Takes the colour the player has at this moment; blocks already placed keep theirs when it
    // changes later. The byte order is that of team_color.
    return p.block[0] + p.block[1] * 256u + p.block[2] * 65536u;
}

// Wire y runs along client z and wire z is depth, which is why y is held against MAP_Z and z
// against MAP_Y. A block slightly outside still passes: x = -64 is accepted, -65 is not.
bool block_sane(wire_block b) {
    return b.x >= -BLOCK_MARGIN && b.x < MAP_X + BLOCK_MARGIN && b.y >= -BLOCK_MARGIN &&
           b.y < MAP_Z + BLOCK_MARGIN && b.z >= -BLOCK_MARGIN && b.z < MAP_Y + BLOCK_MARGIN;
}

void red_line(const char* text) {
    chat_add(CHAT_MAIN, COLOR_RED, text);
}

// Client block (x, h, z) becomes air and whatever it held up falls.
void remove_block(int x, int h, int z) {
    // The block has to be air before the physics runs, or the search would still find it holding
    // its neighbours up.
    map_set(x, h, z, MAP_AIR);
    map_update_physics(x, h, z);
}

// The halves move the burst from the block's corner to its centre.
void debris(int x, int h, int z, uint32_t color) {
    particle_create(color, x + 0.5f, h + 0.5f, z + 0.5f, 2.5f, 1.0f, 8, 0.1f, 0.25f,
                    static_cast<float>(window_frame_time()));
}

// Both "Blue" and "Blue Team" come out as "Blue Team Wins!".
void win_message(uint8_t team) {
    char text[CHAT_LINE_SIZE];
    const char* name = team_name_of(team);
    snprintf(text, sizeof(text), "%s%s Wins!", name,
             handlers_name_ends_in_team(name) ? "" : " Team");
    centre_message_show(text, WIN_MESSAGE_TIME);
}

// Grid letter and digit of a wire coordinate on the 8 x 8 grid of 64-block squares; values
// off the map are held to its edge squares, values that are not numbers have none.
char grid_cell(float v, char first) {
    // Checked first because clamp passes a NaN through and converting that to int is undefined.
    // With first = 'A', 130 / 64 is 2.03 and gives C; 600 is held to 511, which gives 7 and so H.
    if(!std::isfinite(v))
        return '?';
    int cell = static_cast<int>(std::clamp(v, 0.0f, 511.0f) / 64.0f);
    return static_cast<char>(first + cell);
}

} // namespace

void read_PacketWeaponInput(const uint8_t* data, int length) {
    PacketWeaponInput p;
    // The local player's buttons come from its own input, so the server's copy of them is ignored.
    if(!protocol_read(data, length, &p) || p.player_id == local_player.id)
        return;
    Player& player = players[p.player_id];
    constexpr uint8_t BOTH = PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY;
    // Replaces just the primary and secondary bits and keeps whatever else input_buttons holds.
    player.input_buttons =
        static_cast<uint8_t>((player.input_buttons & ~BOTH) | (p.buttons & BOTH));
    float t = static_cast<float>(window_frame_time());
    // A release does not touch the press times, so they keep telling when the button last went
    // down.
    if(p.buttons & PACKET_BUTTON_PRIMARY)
        player.primary_press_time = t;
    if(p.buttons & PACKET_BUTTON_SECONDARY)
        player.secondary_press_time = t;
}

void read_PacketSetHP(const uint8_t* data, int length) {
    PacketSetHP p;
    if(!protocol_read(data, length, &p))
        return;
    local_player_set_health(p.health);
    // Health is set for every damage type, but only type 1 restarts the marker's time and plays
    // the hit sound. With another type a usable source still moves the marker without showing it
    // anew.
    if(p.damage_type == 1) {
        damage_source.time = static_cast<float>(window_frame_time());
        sound_create(SOUND_LOCAL, &sound_hitplayer, 0, 0, 0);
    }
    // Falls and the like come with no usable source; the marker keeps its old place.
    if(usable(p.source)) {
        std::array<float, 3> c = wire_pos_to_client(p.source);
        damage_source.x = c[0];
        damage_source.y = c[1];
        damage_source.z = c[2];
    }
}

void read_PacketGrenade(const uint8_t* data, int length) {
    PacketGrenade p;
    if(protocol_read(data, length, &p))
        grenade_add_packet(
            p, static_cast<float>(window_frame_time())); // drops values that are not finite
}

void read_PacketShortPlayerData(const uint8_t*, int) {
    log_warn("Unexpected ShortPlayerDataPacket");
}

void read_PacketMoveObject(const uint8_t* data, int length) {
    PacketMoveObject p;
    // An unusable position drops the packet whole, so a held flag stays set too;
    // read_PacketIntelDrop differs here and clears the flag regardless.
    if(!protocol_read(data, length, &p) || !usable(p.pos))
        return;
    if(gamemode == GAMEMODE_CTF) {
        gamestate_ctf& s = gamestate.ctf;
        // Here the id selects a fixed object: 0 and 1 are the intels of the first and second team,
        // 2 and 3 their bases. In territory mode it is an index into the territory array.
        switch(p.object_id) {
            case 0:
                // A placed intel is no longer carried. If the flag stayed set, the first byte of
                // the new x coordinate would be read as a player id.
                s.intels &= ~INTEL_TEAM1_HELD;
                store_wire(s, offsetof(gamestate_ctf, team_1_intel), p.pos);
                break;
            case 1:
                s.intels &= ~INTEL_TEAM2_HELD;
                store_wire(s, offsetof(gamestate_ctf, team_2_intel), p.pos);
                break;
            case 2:
                store_wire(s, offsetof(gamestate_ctf, team_1_base), p.pos);
                break;
            case 3:
                store_wire(s, offsetof(gamestate_ctf, team_2_base), p.pos);
                break;
            default:
                break;
        }
    } else if(gamemode == GAMEMODE_TC) {
        gamestate_tc& s = gamestate.tc;
        // The count refuses territories this game does not use; the constant keeps the index
        // inside the array whatever the count says.
        if(p.object_id < s.territory_count && p.object_id < TC_TERRITORIES_MAX) {
            gamestate_territory& t = s.territory[p.object_id];
            t.x = p.pos.x;
            t.y = p.pos.y;
            t.z = p.pos.z;
            // The owner changes along with the position, without the sound and chat line of
            // read_PacketTerritoryCapture.
            t.team = p.team;
        }
    }
}

void read_PacketBlockAction(const uint8_t* data, int length) {
    PacketBlockAction p;
    if(!protocol_read(data, length, &p))
        return;
    // Has to precede the conversion below, whose 63 - z and neighbouring offsets rely on
    // coordinates of modest size.
    if(!block_sane(p.block)) {
        log_warn("block action at (%i, %i, %i) far outside the map ignored", p.block.x, p.block.y,
                 p.block.z);
        return;
    }
    // Wire (x, y, z) is client (x, 63 - z, y).
    const int x = p.block.x, z = p.block.y, h = 63 - p.block.z;
    // h counts upwards from the bottom: wire depth 63 is h = 0 and depth 62 is h = 1, the layers
    // that the limits below protect.
    switch(p.action) {
        case BLOCKACTION_BUILD:
            // The local player's own blocks too: the server's echo is what places them.
            map_set(x, h, z, block_word(players[p.player_id]));
            sound_create(SOUND_WORLD, &sound_build, x + 0.5f, h + 0.5f, z + 0.5f);
            break;
        case BLOCKACTION_DESTROY:
            // A single block can be removed down to height 1, one lower than the column and the
            // cube reach.
            if(h >= 1) {
                // Read before the removal, since afterwards the cell is air and the debris would
                // have lost the block's colour.
                uint32_t color = map_get(x, h, z);
                remove_block(x, h, z);
                debris(x, h, z, color);
            }
            break;
        // Takes the block and the ones directly above and below. With h = 2, height 1 is skipped
        // and heights 2 and 3 go.
        case BLOCKACTION_DESTROY_COLUMN:
            // Heights 0 and 1 stay: the bottom of the map cannot be dug through.
            for(int y = h - 1; y <= h + 1; y++) {
                if(y <= 1)
                    continue;
                uint32_t color = map_get(x, y, z);
                remove_block(x, y, z);
                // One burst for the whole column, at its middle block; if that block is at a
                // protected height, there is none.
                if(y == h)
                    debris(x, y, z, color);
            }
            break;
        // Up to 3 x 3 x 3 = 27 blocks, without debris. With h = 2 the lowest layer is skipped and
        // 18 remain. Each removal runs the physics again, so parts may fall while the cube is
        // still being cleared.
        case BLOCKACTION_DESTROY_CUBE:
            for(int y = h - 1; y <= h + 1; y++) {
                if(y <= 1)
                    continue;
                for(int dz = z - 1; dz <= z + 1; dz++)
                    for(int dx = x - 1; dx <= x + 1; dx++)
                        remove_block(dx, y, dz);
            }
            break;
        default:
            break;
    }
}

void read_PacketBlockLine(const uint8_t* data, int length) {
    PacketBlockLine p;
    if(!protocol_read(data, length, &p))
        return;
    // Both ends are tested before map_cube_line runs, and one bad end drops the whole line instead
    // of shortening it.
    if(!block_sane(p.start) || !block_sane(p.end)) {
        log_warn("block line far outside the map ignored");
        return;
    }
    // Read once, so the line has a single colour: the one the player has when the packet arrives.
    const uint32_t word = block_word(players[p.player_id]);
    const wire_block s = p.start, e = p.end;
    // Start and end in the same cell means one block, placed directly without computing a line.
    if(s.x == e.x && s.y == e.y && s.z == e.z) {
        map_set(s.x, 63 - s.z, s.y, word);
    } else {
        std::array<map_line_cell, MAP_LINE_MAX> cells;
        // map_cube_line works in (x, z, depth) with depth = 63 - height: the wire axes.
        int n = map_cube_line(s.x, s.y, s.z, e.x, e.y, e.z, cells.data());
        for(int i = n - 1; i >= 0; i--)
            map_set(cells[i].x, 63 - cells[i].d, cells[i].z, word);
    }
    // The sound comes from the midpoint between the two block centres: (s.x + 0.5 + e.x + 0.5) / 2
    // is (s.x + e.x + 1) * 0.5, so x from 10 to 14 gives 12.5. For the height, 63 - s.z and 63 -
    // e.z add up to 126 - s.z - e.z: depth 60 at both ends gives 3.5, the centre of height 3.
    sound_create(SOUND_WORLD, &sound_build, (s.x + e.x + 1) * 0.5f, (126 - s.z - e.z + 1) * 0.5f,
                 (s.y + e.y + 1) * 0.5f);
}

void read_PacketKillAction(const uint8_t* data, int length) {
    PacketKillAction p;
    // Refusing higher kill types here, before anything changes, is what lets the default branch
    // below stand for a weapon change.
    if(!protocol_read(data, length, &p) || p.kill_type > KILLTYPE_WEAPON_CHANGE)
        return;
    Player& victim = players[p.victim_id];
    Player& killer = players[p.killer_id];
    if(p.victim_id == local_player.id) {
        camera_set_mode(CAMERAMODE_BODYVIEW);
        camera_set_follow(p.victim_id);
        local_player_die(static_cast<float>(window_frame_time()), p.respawn_time);
        sound_create(SOUND_LOCAL, &sound_death, 0, 0, 0);
        // A death without another player behind it leaves the marker where it was, since it would
        // only point at the victim itself.
        if(p.killer_id != p.victim_id) {
            // Read after local_player_die, so marker and death share one time. The killer's
            // position is already in client axes and needs no conversion, unlike the source in
            // read_PacketSetHP.
            damage_source.time = local_player.death_time;
            damage_source.x = killer.pos.x;
            damage_source.y = killer.pos.y;
            damage_source.z = killer.pos.z;
        }
    }
    // From here read_PacketWorldUpdate passes the victim over until a PacketCreatePlayer or
    // PacketExistingPlayer makes it alive again.
    victim.alive = 0;
    // Keys and buttons are cleared because no release need follow for a dead player, and the old
    // ones would otherwise still count as held.
    victim.input_keys = 0;
    victim.input_buttons = 0;
    // Killer and victim are the same id when no other player was involved, and that scores
    // nothing.
    if(p.killer_id != p.victim_id)
        killer.score++;

    char line[CHAT_LINE_SIZE];
    switch(p.kill_type) {
        case KILLTYPE_WEAPON:
            snprintf(line, sizeof(line), "%s killed %s (%s)", killer.name, victim.name,
                     weapon_name(killer.weapon));
            break;
        case KILLTYPE_HEADSHOT:
            snprintf(line, sizeof(line), "%s killed %s (Headshot)", killer.name, victim.name);
            break;
        case KILLTYPE_SPADE:
            snprintf(line, sizeof(line), "%s killed %s (Spade)", killer.name, victim.name);
            break;
        case KILLTYPE_GRENADE:
            snprintf(line, sizeof(line), "%s killed %s (Grenade)", killer.name, victim.name);
            break;
        case KILLTYPE_FALL:
            snprintf(line, sizeof(line), "%s fell to far", victim.name);
            break;
        case KILLTYPE_TEAM_CHANGE:
            snprintf(line, sizeof(line), "%s changed teams", victim.name);
            break;
        default: // KILLTYPE_WEAPON_CHANGE
            snprintf(line, sizeof(line), "%s changed weapons", victim.name);
            break;
    }
    uint32_t color;
    // The local player's part in the kill outranks the team colour. A killer in neither team gives
    // no line at all, but score and death have been recorded by then.
    if(p.killer_id == local_player.id || p.victim_id == local_player.id)
        color = COLOR_RED;
    else if(in_team(killer.team))
        color = team_color(killer.team);
    else
        return;
    chat_add(CHAT_KILLFEED, color, line);
}

void read_PacketChatMessage(const uint8_t* data, int length) {
    PacketChatMessage p;
    if(!protocol_read(data, length, &p))
        return;
    // Servers need not end the text; a zero inside it ends it.
    std::string_view text = p.text.substr(0, strnlen(p.text.data(), p.text.size()));
    // The view has no terminator, so the precision passed to %.*s is what ends the read. It must
    // be an int, and the cap keeps the conversion in range; snprintf then cuts the finished line
    // to its buffer.
    const int text_len = static_cast<int>(std::min<size_t>(text.size(), CHAT_LINE_SIZE));
    const Player& sender = players[p.player_id];
    char line[CHAT_LINE_SIZE];
    uint32_t color;
    // System text stands alone: the sender's id is not used and no name goes in front.
    if(p.chat_type == CHAT_TYPE_SYSTEM) {
        snprintf(line, sizeof(line), "%.*s", text_len, text.data());
        color = COLOR_RED;
    } else {
        // Stays empty for a sender that is not connected, whose name might belong to someone who
        // has left; the line then starts at the colon.
        char prefix[32] = "";
        if(sender.connected) {
            if(in_team(sender.team))
                snprintf(prefix, sizeof(prefix), "%s (%s)", sender.name, team_name_of(sender.team));
            else if(sender.team == TEAM_SPECTATOR)
                snprintf(prefix, sizeof(prefix), "%s (Spectator)", sender.name);
        }
        snprintf(line, sizeof(line), "%s: %.*s", prefix, text_len, text.data());
        if(p.chat_type == CHAT_TYPE_TEAM) {
            // A sender that is not connected has no current team, so the line takes the colour of
            // the local player's team.
            uint8_t team = sender.connected ? sender.team : players[local_player.id].team;
            color = in_team(team) ? team_color(team) : COLOR_BLACK;
        } else {
            color = COLOR_WHITE;
        }
    }
    chat_add(CHAT_MAIN, color, line);
}

void read_PacketTerritoryCapture(const uint8_t* data, int length) {
    PacketTerritoryCapture p;
    if(!protocol_read(data, length, &p) || gamemode != GAMEMODE_TC)
        return;
    gamestate_tc& s = gamestate.tc;
    // Tested before the territory is touched, so a bad index causes no sound, chat line or win
    // message.
    if(p.territory >= s.territory_count || p.territory >= TC_TERRITORIES_MAX)
        return;
    gamestate_territory& t = s.territory[p.territory];
    t.team = p.team;
    sound_create(SOUND_LOCAL, p.winning ? &sound_horn : &sound_pickup, 0, 0, 0);
    char line[CHAT_LINE_SIZE];
    // The territory is in wire axes, where x and y span the ground, so they give letter and digit:
    // x = 200 and y = 70 fall in squares 3 and 1, shown as D2.
    snprintf(line, sizeof(line), "%s have captured %c%c", team_name_of(p.team), grid_cell(t.x, 'A'),
             grid_cell(t.y, '1'));
    red_line(line);
    if(p.winning)
        win_message(p.team);
}

void read_PacketProgressBar(const uint8_t* data, int length) {
    PacketProgressBar p;
    if(!protocol_read(data, length, &p) || gamemode != GAMEMODE_TC)
        return;
    if(p.territory >= gamestate.tc.territory_count || p.territory >= TC_TERRITORIES_MAX)
        return;
    progressbar.tent = p.territory;
    progressbar.team_capturing = p.team;
    progressbar.rate = p.rate;
    // Not a number counts as no progress (clamping would keep it).
    progressbar.progress = std::isnan(p.progress) ? 0.0f : std::clamp(p.progress, 0.0f, 1.0f);
    // Stored with the rate so a reader can carry the bar on between packets: progress 0.4 at a
    // rate of 0.1 stands at 0.6 two seconds after this time.
    progressbar.update = static_cast<float>(window_frame_time());
}

int handlers_intel_carried(int id) {
    if(gamemode != GAMEMODE_CTF)
        return -1;
    const gamestate_ctf& s = gamestate.ctf;
    // The flag comes first because without it these bytes belong to a position, and one of them
    // could happen to equal the id.
    if((s.intels & INTEL_TEAM1_HELD) && s.team_1_intel.carrier == id)
        return 0;
    if((s.intels & INTEL_TEAM2_HELD) && s.team_2_intel.carrier == id)
        return 1;
    return -1;
}

void read_PacketIntelCapture(const uint8_t* data, int length) {
    PacketIntelCapture p;
    if(!protocol_read(data, length, &p) || gamemode != GAMEMODE_CTF)
        return;
    Player& player = players[p.player_id];
    const bool team_known = in_team(player.team);
    // The capture ends the carrying: the intel leaves the capturer's back (the server then
    // puts it back in place with PacketMoveObject).
    const int carried = handlers_intel_carried(p.player_id);
    // Clears one flag only, since the other intel may be in someone else's hands at the same time.
    // When the player carried nothing, both flags stay.
    if(carried >= 0)
        gamestate.ctf.intels &= carried == 0 ? ~INTEL_TEAM1_HELD : ~INTEL_TEAM2_HELD;
    char line[CHAT_LINE_SIZE] = "";
    // The score is counted here rather than read from the packet. The intel named is the other
    // team's, the one a player of this team can carry.
    if(player.team == 0) {
        gamestate.ctf.team_1_score++;
        snprintf(line, sizeof(line), "%s has captured the %s Intel", player.name, teams[1].name);
    } else if(player.team == 1) {
        gamestate.ctf.team_2_score++;
        snprintf(line, sizeof(line), "%s has captured the %s Intel", player.name, teams[0].name);
    }
    // The sound and the ten points do not depend on the team, so they come before the return for
    // players in neither team.
    sound_create(SOUND_LOCAL, p.winning ? &sound_horn : &sound_pickup, 0, 0, 0);
    player.score += 10;
    // For such a player line is still empty and there is no team to name as the winner.
    if(!team_known)
        return;
    red_line(line);
    if(p.winning)
        win_message(player.team);
}

void read_PacketIntelPickup(const uint8_t* data, int length) {
    PacketIntelPickup p;
    if(!protocol_read(data, length, &p) || gamemode != GAMEMODE_CTF)
        return;
    const Player& player = players[p.player_id];
    gamestate_ctf& s = gamestate.ctf;
    char line[CHAT_LINE_SIZE];
    // A player carries the other team's intel.
    if(player.team == 0) {
        s.intels |= INTEL_TEAM2_HELD;
        // Overwrites the first byte of the stored position, so pos must not be used as a place
        // until a drop or PacketMoveObject writes it again.
        s.team_2_intel.carrier = p.player_id;
        snprintf(line, sizeof(line), "%s has the %s Intel", player.name, teams[1].name);
        red_line(line);
    } else if(player.team == 1) {
        s.intels |= INTEL_TEAM1_HELD;
        s.team_1_intel.carrier = p.player_id;
        snprintf(line, sizeof(line), "%s has the %s Intel", player.name, teams[0].name);
        red_line(line);
    }
    // Played even when the player is in neither team and nothing else changed.
    sound_create(SOUND_LOCAL, &sound_pickup, 0, 0, 0);
}

void read_PacketIntelDrop(const uint8_t* data, int length) {
    PacketIntelDrop p;
    if(!protocol_read(data, length, &p) || gamemode != GAMEMODE_CTF)
        return;
    // The player's team decides which intel is dropped; the stored carrier is not compared with
    // the id. The flag is cleared before the position is written over the carrier.
    const Player& player = players[p.player_id];
    gamestate_ctf& s = gamestate.ctf;
    // A drop with no usable position still ends the carrying; the intel keeps its place.
    const bool place = usable(p.pos);
    char line[CHAT_LINE_SIZE];
    if(player.team == 0) {
        s.intels &= ~INTEL_TEAM2_HELD;
        if(place)
            store_wire(s, offsetof(gamestate_ctf, team_2_intel), p.pos);
        snprintf(line, sizeof(line), "%s has dropped the %s Intel", player.name, teams[1].name);
        red_line(line);
    } else if(player.team == 1) {
        s.intels &= ~INTEL_TEAM1_HELD;
        if(place)
            store_wire(s, offsetof(gamestate_ctf, team_1_intel), p.pos);
        snprintf(line, sizeof(line), "%s has dropped the %s Intel", player.name, teams[0].name);
        red_line(line);
    }
}

// Reads nothing from the packet: its arrival alone refills the local player.
void read_PacketRestock(const uint8_t*, int) {
    local_player_restock();
    sound_create(SOUND_LOCAL, &sound_switch, 0, 0, 0);
}

void read_PacketWeaponReload(const uint8_t* data, int length) {
    PacketWeaponReload p;
    if(!protocol_read(data, length, &p))
        return;
    // The local player's magazine and reserve are set through the weapon code, and no reload sound
    // starts here.
    if(p.player_id == local_player.id) {
        weapon_set_rounds(p.ammo, p.reserve);
        return;
    }
    Player& player = players[p.player_id];
    SoundSource* s = sound_create(SOUND_WORLD, weapon_sound_reload(player.weapon), player.pos.x,
                                  player.pos.y, player.pos.z);
    s->player = p.player_id; // follows the player, ends when it leaves
    // For other players only the magazine is kept; the packet's reserve is not used.
    player.ammo = p.ammo;
}

void read_PacketChangeWeapon(const uint8_t* data, int length) {
    PacketChangeWeapon p;
    if(!protocol_read(data, length, &p))
        return;
    // The local player's weapon is set by PacketCreatePlayer, which also restocks it; changing it
    // here would skip that step.
    if(p.player_id == local_player.id) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    // Leaves ammo as it was; the next PacketWeaponReload or PacketCreatePlayer sets it.
    players[p.player_id].weapon = p.weapon;
}
