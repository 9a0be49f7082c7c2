// Weapons and tools: gun table, reloads, local and remote shots with their hit scans, the
// spade and the block tool. Hits are found here and reported to the server, which answers
// with the damage and block changes.
#include "game/weapon.h"

#include "client/handlers.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "net/network.h"
#include "net/protocol.h"
#include "world/physics.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>

uint8_t local_player_ammo = 0;
uint8_t local_player_ammo_reserve = 0;

namespace {

struct weapon_info {
    int clip;
    int reserve;
    float delay; // s
    int pellets;
    float spread;
    double recoil_v;  // rad
    double recoil_h;  // factor on the clock's milliseconds
    float kick;       // blocks
    int block_damage; // per hit, 100 breaks a block
    Sound* shoot;
    Sound* reload;
};

const std::array<weapon_info, 3> WEAPONS = {{
    {10, 50, 0.5f, 1, 0.006f, 0.05, 0.0001, 0.3f, 50, &sound_semishoot, &sound_semireload},
    {30, 120, 0.1f, 1, 0.012f, 0.0125, 0.00005, 0.125f, 34, &sound_smgshoot, &sound_smgreload},
    {6, 48, 1.0f, 8, 0.024f, 0.1, 0.0002, 0.75f, 20, &sound_shotgunshoot, &sound_shotgunreload},
}};

const weapon_info* info(int weapon) {
    return weapon >= 0 && weapon < 3 ? &WEAPONS[static_cast<size_t>(weapon)] : nullptr;
}

constexpr float ITEM_DELAY = 0.5f;             // an item waits this long after item_disabled, s
constexpr float SHOW_UP_DELAY = 0.5f;          // no shot this long after item_showup, s
constexpr float RELOAD_TIME = 2.5f;            // whole-clip reload, s
constexpr float SHELL_TIME = 0.5f;             // one shotgun shell, s
constexpr float SHOT_RANGE = 128.0f;           // blocks
constexpr float SPADE_RANGE = 4.0f;            // blocks
constexpr float SPADE_SWING_TIME = 0.2f;       // between swings, s
constexpr float SPADE_DIG_TIME = 1.0f;         // between heavy digs, s
constexpr int SPADE_DAMAGE = 50;               // per swing on a block
constexpr float BUILD_REACH2 = 25.0f;          // squared distance to a block being built
constexpr float SPREAD_SCALE = 6.1038882e-05f; // about 1 / 16383: a draw difference to ±2

struct {
    uint8_t reloading = 0;
    float reload_start = 0;
    float last_shot = -1000.0f;
} local;

struct {
    int start[3] = {0, 0, 0};
    uint8_t active = 0;
    uint8_t secondary_held = 0; // the secondary bit as the last line input saw it
} line;

void send_block_action(uint8_t action, int x, int y, int z) {
    network_send(PacketBlockAction{
        .player_id = local_player.id, .action = action, .block = wire_block_from_client(x, y, z)});
}

SoundSource* play_at(Sound* s, float x, float y, float z) {
    return sound_create(SOUND_WORLD, s, x, y, z);
}

// Sound at a player's position that follows it.
void play_owned(Sound* s, int id) {
    const Player& p = players[id];
    play_at(s, p.pos.x, p.pos.y, p.pos.z)->player = id;
}

Player* me() {
    return &players[local_player.id];
}

// Steps of the public functions below.
// Adds the random spread of player's weapon to d in place (two game_rand draws per
// component, x then y then z); halved while aiming, and halved while crouching except for the
// shotgun. d is not renormalised.
void weapon_spread(const Player* player, Vector3f* d);
// Hit type for PacketHit from body-part bits (head before torso before legs before arms),
// -1 for none.
int weapon_hit_type(uint8_t parts);
// Height above the target's eye where blood of a hit type rises, blocks.
float weapon_blood_height(int hit_type);
// One local shot with every pellet: hit scans, hit reports, recoil and the shot sound.
void weapon_shoot(float now);
// The block tool's target cell (see weapon.h); false when there is none.
bool weapon_build_target(int* x, int* y, int* z);
// The cells of the line from its start to (x, y, z), map_cube_line's count.
int weapon_block_line_cells(int x, int y, int z, map_line_cell* cells);

// Blood on a player: 8 red cubes rising from the target's eye, higher or lower by where the
// hit landed.
void blood(int target, int hit_type, float now) {
    const Player& t = players[target];
    particle_create(0xFF, t.eye.x, t.eye.y + weapon_blood_height(hit_type), t.eye.z, 3.5f, 1.0f, 8,
                    0.1f, 0.4f, now);
}

// Debris of a block that holds: 4 cubes in its colour from the centre of the air cell in
// front of the face that was hit.
void block_debris(const CameraHit& hit, float now) {
    uint32_t color =
        map_get(static_cast<int>(hit.x), static_cast<int>(hit.y), static_cast<int>(hit.z));
    particle_create(color, hit.xb + 0.5f, hit.yb + 0.5f, hit.zb + 0.5f, 2.5f, 1.0f, 4, 0.1f, 0.25f,
                    now);
}

// Sound and blood of a hit on another player.
void player_hit_effects(const CameraHit& hit, float now) {
    int type = weapon_hit_type(hit.player_section);
    play_owned(type == HITTYPE_HEAD ? &sound_whack : &sound_hitplayer, hit.player_id);
    blood(hit.player_id, type, now);
}

// A shot's tracer: the spread direction at tracer speed plus the shooter's own velocity.
void shot_tracer(const Player* p, int weapon, float ox, float oy, float oz, Vector3f d, float now) {
    tracer_pvelocity(&d, p);
    tracer_add(static_cast<uint8_t>(weapon), ox, oy, oz, d.x, d.y, d.z, now);
}

bool valid_cell(int x, int y, int z) {
    if(y <= 1)
        return false;
    float dx = x - camera_x, dy = y - camera_y, dz = z - camera_z;
    if(dx * dx + dy * dy + dz * dz >= BUILD_REACH2)
        return false;
    int cx = static_cast<int>(camera_x), cy = static_cast<int>(camera_y),
        cz = static_cast<int>(camera_z);
    return !(x == cx && z == cz && (y == cy || y == cy - 1));
}

} // namespace

namespace {

// Reserve rounds after a refill.
int weapon_reserve(int weapon) {
    const weapon_info* w = info(weapon);
    return w ? w->reserve : 0;
}

} // namespace

int weapon_clip(int weapon) {
    const weapon_info* w = info(weapon);
    return w ? w->clip : 0;
}
float weapon_delay(int weapon) {
    const weapon_info* w = info(weapon);
    return w ? w->delay : 0.0f;
}
float weapon_kick(int weapon) {
    const weapon_info* w = info(weapon);
    return w ? w->kick : 0.0f;
}
Sound* weapon_sound_reload(int weapon) {
    const weapon_info* w = info(weapon);
    return w ? w->reload : &sound_semireload;
}

float weapon_last_shot() {
    return local.last_shot;
}

void weapon_set() {
    local_player_ammo = static_cast<uint8_t>(weapon_clip(me()->weapon));
    local_player_ammo_reserve = static_cast<uint8_t>(weapon_reserve(me()->weapon));
    local.reloading = 0;
}

void weapon_set_rounds(uint8_t ammo, uint8_t reserve) {
    local_player_ammo = ammo;
    local_player_ammo_reserve = reserve;
}

void weapon_reset() {
    local = {};
    line = {};
    local_player_ammo = 0;
    local_player_ammo_reserve = 0;
}

namespace {

// Rounds a reload would move: max(0, min(clip - ammo, min(reserve, clip))).
int weapon_can_reload() {
    int clip = weapon_clip(me()->weapon);
    return std::max(0, std::min(clip - local_player_ammo,
                                std::min(static_cast<int>(local_player_ammo_reserve), clip)));
}

} // namespace

bool weapon_reloading() {
    return local.reloading;
}

void weapon_reload(float now) {
    if(local_player_ammo_reserve == 0 || local.reloading)
        return;
    if(weapon_can_reload() <= 0)
        return;
    local.reload_start = now;
    local.reloading = 1;
    sound_create(SOUND_LOCAL, weapon_sound_reload(me()->weapon), 0, 0, 0);
    // The server learns the rounds as they were before the reload.
    network_send(PacketWeaponReload{.player_id = local_player.id,
                                    .ammo = local_player_ammo,
                                    .reserve = local_player_ammo_reserve});
}

void weapon_reload_abort() {
    Player* p = me();
    if(local.reloading && p->weapon == WEAPON_SHOTGUN) {
        local.reloading = 0;
        p->item_disabled = 0;
        p->item_showup = 0;
        p->item_switching = 0;
    }
}

namespace {

void weapon_spread(const Player* player, Vector3f* d) {
    const weapon_info* w = info(player->weapon);
    if(!w)
        return;
    float s = w->spread * SPREAD_SCALE;
    float a = (player->input_buttons & PLAYER_BUTTON_SECONDARY) ? 0.5f : 1.0f;
    float k = ((player->input_keys & PLAYER_KEY_CROUCH) && player->weapon != WEAPON_SHOTGUN) ? 0.5f
                                                                                             : 1.0f;
    float* c[3] = {&d->x, &d->y, &d->z};
    for(float* v : c) {
        int r1 = game_rand();
        int r2 = game_rand();
        *v += static_cast<float>(r1 - r2) * s * a * k;
    }
}

int weapon_hit_type(uint8_t parts) {
    if(parts & 2)
        return HITTYPE_HEAD;
    if(parts & 1)
        return HITTYPE_TORSO;
    if(parts & 8)
        return HITTYPE_LEGS;
    if(parts & 4)
        return HITTYPE_ARMS;
    return -1;
}

float weapon_blood_height(int hit_type) {
    switch(hit_type) {
        case HITTYPE_HEAD:
            return 1.0f;
        case HITTYPE_ARMS:
            return 0.25f;
        case HITTYPE_LEGS:
            return -1.0f;
        default:
            return 0.0f;
    }
}

} // namespace

void weapon_update(float now) {
    Player* p = me();
    const weapon_info* w = info(p->weapon);
    if(local.reloading) {
        if(p->weapon == WEAPON_SHOTGUN) {
            if(now - local.reload_start >= SHELL_TIME) {
                if(local_player_ammo_reserve > 0) {
                    local_player_ammo++;
                    local_player_ammo_reserve--;
                }
                if(local_player_ammo < weapon_clip(WEAPON_SHOTGUN) &&
                   local_player_ammo_reserve > 0) {
                    local.reload_start = now;
                    sound_create(SOUND_LOCAL, &sound_shotgunreload, 0, 0, 0);
                } else {
                    local.reloading = 0;
                    sound_create(SOUND_LOCAL, &sound_cock, 0, 0, 0);
                }
            }
        } else if(now - local.reload_start >= RELOAD_TIME) {
            local.reloading = 0;
            int n = weapon_can_reload();
            local_player_ammo = static_cast<uint8_t>(local_player_ammo + n);
            local_player_ammo_reserve = static_cast<uint8_t>(local_player_ammo_reserve - n);
        }
        // No shooting and no aiming during a reload.
        if(p->held_item == TOOL_GUN) {
            p->item_showup = now;
            p->item_switch_time = now;
            p->item_switching = 1;
        }
        return;
    }
    if(hud_select_mode != SELECT_NONE || now - p->item_showup < SHOW_UP_DELAY || !w)
        return;
    if(!(p->input_buttons & PLAYER_BUTTON_PRIMARY) || p->held_item != TOOL_GUN ||
       local_player_ammo == 0)
        return;
    if(now - local.last_shot >= w->delay) {
        weapon_shoot(now);
        local_player_ammo--;
        local.last_shot = now;
        log_debug("local player shoots, %d rounds left", local_player_ammo);
    }
}

namespace {

void weapon_shoot(float now) {
    Player* p = me();
    const weapon_info* w = info(p->weapon);
    if(!w)
        return;
    const float ox = p->eye.x, oy = p->eye.y + player_height(p), oz = p->eye.z;
    for(int pellet = 0; pellet < w->pellets; pellet++) {
        Vector3f d = p->orientation;
        weapon_spread(p, &d);
        CameraHit hit;
        camera_hit(&hit, local_player.id, ox, oy, oz, d.x, d.y, d.z, SHOT_RANGE, 0xFF);
        handlers_send_weapon_input();
        network_send(PacketOrientationData{
            .orientation =
                wire_dir_from_client(p->orientation.x, p->orientation.y, p->orientation.z)});
        if(hit.type == CAMERA_HITTYPE_BLOCK) {
            int bx = static_cast<int>(hit.x), by = static_cast<int>(hit.y),
                bz = static_cast<int>(hit.z);
            if(map_damage_at(bx, by, bz, w->block_damage, now) >= 100)
                send_block_action(BLOCKACTION_DESTROY, bx, by, bz);
            else
                block_debris(hit, now);
        } else if(hit.type == CAMERA_HITTYPE_PLAYER) {
            player_hit_effects(hit, now);
            network_send(
                PacketHit{.target_id = hit.player_id,
                          .hit_type = static_cast<uint8_t>(weapon_hit_type(hit.player_section))});
        }
        shot_tracer(p, p->weapon, ox, oy, oz, d, now);
    }

    // Recoil; its sideways size and direction come from the clock's milliseconds (one
    // reading of the frame's time serves both).
    double v = w->recoil_v;
    const int ms = static_cast<int>(now * 1000.0f);
    double h = (static_cast<double>(ms & 511) - 255.5) * w->recoil_h;
    if((ms & 1023) <= 511)
        h = -h;
    const bool moving =
        p->input_keys & (PLAYER_KEY_UP | PLAYER_KEY_DOWN | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT);
    if(moving && !(p->input_buttons & PLAYER_BUTTON_SECONDARY)) {
        v *= 2.0;
        h *= 2.0;
    }
    if(p->airborne) {
        v *= 2.0;
        h *= 2.0;
    } else if(p->input_keys & PLAYER_KEY_CROUCH) {
        v *= 0.5;
        h *= 0.5;
    }
    const double oy2 = static_cast<double>(p->orientation.y) * p->orientation.y;
    camera_set_angles(
        static_cast<float>(camera_rot_x + h * std::sqrt(std::max(0.0, 1.0 - oy2 * oy2))),
        static_cast<float>(camera_rot_y - v));
    camera_overflow_adjust();

    sound_create(SOUND_LOCAL, w->shoot, 0, 0, 0);
    particle_create_casing(p, now);
}

} // namespace

void weapon_remote_shot(int id, float now) {
    Player* p = &players[id];
    const weapon_info* w = info(p->weapon);
    if(!w || !(now - p->gun_shoot_timer > w->delay) || p->ammo <= 0)
        return;
    p->ammo--;
    play_owned(w->shoot, id);
    Vector3f d = p->orientation;
    weapon_spread(p, &d);
    CameraHit hit;
    const float ox = p->eye.x, oy = p->eye.y + player_height(p), oz = p->eye.z;
    camera_hit(&hit, id, ox, oy, oz, d.x, d.y, d.z, SHOT_RANGE, 0xFF);
    // Only what can be seen and heard: no damage and no report (the shooter's client sends
    // those).
    shot_tracer(p, p->weapon, ox, oy, oz, d, now);
    particle_create_casing(p, now);
    if(hit.type == CAMERA_HITTYPE_BLOCK)
        block_debris(hit, now);
    else if(hit.type == CAMERA_HITTYPE_PLAYER)
        player_hit_effects(hit, now);
    p->gun_shoot_timer = now;
}

void weapon_spade_step(int id, float now) {
    Player* p = &players[id];
    if(now - p->item_disabled < ITEM_DELAY)
        return;
    const bool is_local = id == local_player.id;
    if((p->input_buttons & PLAYER_BUTTON_PRIMARY) && now - p->spade_use_timer > SPADE_SWING_TIME) {
        CameraHit hit;
        camera_hit_mask(&hit, id, SPADE_RANGE);
        if(hit.type == CAMERA_HITTYPE_BLOCK) {
            play_at(&sound_hitground, hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f);
            bool destroyed = false;
            if(is_local) {
                int bx = static_cast<int>(hit.x), by = static_cast<int>(hit.y),
                    bz = static_cast<int>(hit.z);
                if(map_damage_at(bx, by, bz, SPADE_DAMAGE, now) >= 100) {
                    send_block_action(BLOCKACTION_DESTROY, bx, by, bz);
                    local_player_gain_block();
                    destroyed = true;
                }
            }
            if(!destroyed)
                block_debris(hit, now);
        } else if(hit.type == CAMERA_HITTYPE_PLAYER) {
            play_owned(&sound_whack, id);
            blood(hit.player_id, weapon_hit_type(hit.player_section), now);
            if(is_local)
                network_send(PacketHit{.target_id = hit.player_id, .hit_type = HITTYPE_SPADE});
        } else {
            play_owned(&sound_woosh, id);
        }
        p->spade_use_type = 1;
        p->spade_used = 1;
        p->spade_use_timer = now;
    }
    if((p->input_buttons & PLAYER_BUTTON_SECONDARY) && now - p->spade_use_timer > SPADE_DIG_TIME) {
        // The dig lands one second after it was wound up.
        CameraHit hit;
        hit.type = CAMERA_HITTYPE_NONE;
        if(p->spade_used)
            camera_hit_mask(&hit, id, SPADE_RANGE);
        if(hit.type == CAMERA_HITTYPE_BLOCK) {
            play_at(&sound_hitground, hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f);
            if(is_local)
                send_block_action(BLOCKACTION_DESTROY_COLUMN, static_cast<int>(hit.x),
                                  static_cast<int>(hit.y), static_cast<int>(hit.z));
        } else {
            play_owned(&sound_woosh, id);
        }
        p->spade_use_type = 2;
        p->spade_used = 1;
        p->spade_use_timer = now;
    }
}

void weapon_grenade_throw(float now) {
    PacketGrenade packet = grenade_throw_packet(me(), local_player.id, now);
    network_send(packet);
    grenade_add_packet(packet, now); // on this frame's clock, as the server will see it
}

void weapon_grenade_cook(float now) {
    Player* p = me();
    if(p->held_item != TOOL_GRENADE || !(p->input_buttons & PLAYER_BUTTON_PRIMARY) ||
       local_player.grenades == 0 || !(now - p->primary_press_time > 3.0f))
        return;
    weapon_grenade_throw(now);
    local_player_use_grenade();
    p->primary_press_time = now;
    // That was the grenade of this press: the hold ends here, so neither the release nor a
    // longer hold throws another.
    hud_ingame_mouse_release(0);
    p->input_buttons &= static_cast<uint8_t>(~PLAYER_BUTTON_PRIMARY);
}

namespace {

bool weapon_build_target(int* x, int* y, int* z) {
    std::optional<camera_ray_result> r = camera_terrain_pick(0);
    if(!r || !valid_cell(r->x, r->y, r->z))
        return false;
    *x = r->x;
    *y = r->y;
    *z = r->z;
    return true;
}

int weapon_block_line_cells(int x, int y, int z, map_line_cell* cells) {
    return map_cube_line(line.start[0], line.start[2], 63 - line.start[1], x, z, 63 - y, cells);
}

} // namespace

void weapon_block_build(float now) {
    Player* p = me();
    if(now - p->item_disabled < ITEM_DELAY || local_player.blocks == 0)
        return;
    int x, y, z;
    if(!weapon_build_target(&x, &y, &z))
        return;
    p->item_disabled = now;
    local_player_use_blocks(1);
    // The block appears when the server's block action comes back.
    send_block_action(BLOCKACTION_BUILD, x, y, z);
}

void weapon_block_line_input(float now) {
    Player* p = me();
    const bool held = p->input_buttons & PLAYER_BUTTON_SECONDARY;
    const bool was_held = line.secondary_held;
    line.secondary_held = held;
    if(p->held_item != TOOL_BLOCK)
        return;
    int x, y, z;
    if(held && !was_held) {
        if(now - p->item_disabled >= ITEM_DELAY && weapon_build_target(&x, &y, &z)) {
            line.start[0] = x;
            line.start[1] = y;
            line.start[2] = z;
            line.active = 1;
        }
    } else if(!held && was_held && line.active) {
        line.active = 0;
        if(!weapon_build_target(&x, &y, &z))
            return;
        int n = weapon_block_line_cells(x, y, z, nullptr);
        if(local_player.blocks >= n) {
            network_send(PacketBlockLine{
                .player_id = local_player.id,
                .start = wire_block_from_client(line.start[0], line.start[1], line.start[2]),
                .end = wire_block_from_client(x, y, z)});
            local_player_use_blocks(n);
        }
        p->item_disabled = now;
    }
}

void weapon_block_outline_render() {
    int x, y, z;
    if(!weapon_build_target(&x, &y, &z))
        return;
    std::array<map_line_cell, MAP_LINE_MAX> cells;
    int n = 1;
    cells[0] = {x, z, 63 - y};
    // The button as this frame's input saw it (an item being brought up clears it after).
    if(line.active && line.secondary_held)
        n = weapon_block_line_cells(x, y, z, cells.data());
    if(n <= 0)
        return;
    // The 12 edges of a unit cube as 24 line vertices.
    static constexpr float EDGES[24][3] = {
        {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0},
        {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 0},
        {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {0, 1, 1},
    };
    float vertices[24][3];
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glLineWidth(1.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
    // From the last cell back to the first: red until the player can afford the rest.
    bool white = false;
    for(int i = n; i >= 1; i--) {
        const map_line_cell& c = cells[static_cast<size_t>(i - 1)];
        if(i <= local_player.blocks)
            white = true;
        for(int v = 0; v < 24; v++) {
            vertices[v][0] = static_cast<float>(c.x) + EDGES[v][0];
            vertices[v][1] = static_cast<float>(63 - c.d) + EDGES[v][1];
            vertices[v][2] = static_cast<float>(c.z) + EDGES[v][2];
        }
        if(white)
            glColor3f(1.0f, 1.0f, 1.0f);
        else
            glColor3f(1.0f, 0.0f, 0.0f);
        glDrawArrays(GL_LINES, 0, 24);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glColor3f(1.0f, 1.0f, 1.0f);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}
