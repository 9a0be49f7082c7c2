// Player records and their movement: the velocity step from the input bits, the box
// collision with step-up, crouching, corpses, and the per-frame update of other players.
#include "game/player.h"

#include "audio/sound.h"
#include "core/config.h"
#include "core/log.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player_render.h"
#include "game/weapon.h"
#include "render/matrix.h"
#include "world/map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Lives for the process; reset by player_init at start-up and at each map start.
Player players[PLAYERS_MAX];
Team teams[2];

namespace {
// What a restock (joining, respawning, the restock packet) gives the local player.
constexpr uint8_t RESTOCK_HEALTH = 100;
constexpr uint8_t RESTOCK_BLOCKS = 50;
constexpr uint8_t RESTOCK_GRENADES = 3;
constexpr int BLOCKS_MAX = 50; // blocks the player can carry
} // namespace

local_player_record local_player = {.id = 0,
                                    .health = RESTOCK_HEALTH,
                                    .blocks = RESTOCK_BLOCKS,
                                    .grenades = RESTOCK_GRENADES,
                                    .eye_y = 0.0f,
                                    .death_time = 0.0f,
                                    .respawn_time = 0,
                                    .respawn_beep = 255};
int player_view_owner = -1;
uint8_t mouse_buttons_down[3] = {0, 0, 0};
uint8_t hud_select_mode = SELECT_NONE;

// Recomputed every frame by player_update.
float player_aim_distance = 1024.0f;
int player_aim_part = -1;
int player_aim_id = 0;

namespace {

// Half the width of the collision box (0.9 × 0.9 blocks).
constexpr float HALF = 0.45f;

bool crouching(const Player* p) {
    return p->input_keys & PLAYER_KEY_CROUCH;
}
bool sprinting(const Player* p) {
    return p->input_keys & PLAYER_KEY_SPRINT;
}

// Physics frame: any of the four corners of the box (x ± 0.45, y ± 0.45) solid at depth z.
bool corners_solid(float x, float y, float z) {
    return player_clipbox(x - HALF, y - HALF, z) || player_clipbox(x - HALF, y + HALF, z) ||
           player_clipbox(x + HALF, y - HALF, z) || player_clipbox(x + HALF, y + HALF, z);
}

// Column test along one axis: the two leading-edge points (a1, b1) and (a2, b2) at the
// depths z + level for level = top, top - 0.9, … while level >= bottom. True when every
// tested point is free. The bounds are float constants compared in single precision.
bool column_clear(float a1, float b1, float a2, float b2, float z, float top, float bottom) {
    for(float level = top; level >= bottom; level -= 0.9f) {
        if(player_clipbox(a1, b1, z + level) || player_clipbox(a2, b2, z + level))
            return false;
    }
    return true;
}

// The body one block higher: the step-up test.
bool step_up_clear(float a1, float b1, float a2, float b2, float z) {
    return column_clear(a1, b1, a2, b2, z, 0.35f, -2.36f);
}

void to_physics(Vector3f* v, float offset) {
    float y = v->y;
    v->y = v->z;
    v->z = offset - y;
}
void to_world(Vector3f* v, float offset) {
    float z = v->z;
    v->z = v->y;
    v->y = offset - z;
}

// World frame, both for the local player and for remote players: a dead body falls and
// bounces off what it would enter.
void corpse_step(Player* p, float dt) {
    p->velocity.y -= dt;
    float f = dt * 32.0f;
    float tx = p->pos.x + p->velocity.x * f;
    float ty = p->pos.y + p->velocity.y * f;
    float tz = p->pos.z + p->velocity.z * f;
    if(map_get(static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(tz)) == MAP_AIR) {
        p->pos = {tx, ty, tz};
    } else {
        p->velocity.x *= 0.36f;
        p->velocity.y *= -0.36f;
        p->velocity.z *= 0.36f;
    }
}

// One velocity step of a living player: acceleration from the input bits, gravity and drag,
// the move, landing, footsteps and leg swing. Takes and leaves the record in the world frame.
player_step_sounds velocity_substep(Player* p, float dt, float now) {
    player_step_sounds sounds = {PLAYER_SOUND_NONE, PLAYER_SOUND_NONE, -1};
    player_frame_to_physics(p);

    if(p->jump_pending) {
        sounds.jump = p->wade ? PLAYER_SOUND_WATERJUMP : PLAYER_SOUND_JUMP;
        p->jump_pending = 0;
        p->velocity.z = -0.36f;
    }

    uint8_t keys = p->input_keys;
    float f;
    if(p->airborne)
        f = dt * 0.1f;
    else if(keys & PLAYER_KEY_CROUCH)
        f = dt * 0.3f;
    else if(((p->input_buttons & PLAYER_BUTTON_SECONDARY) && p->held_item == TOOL_GUN) ||
            (keys & PLAYER_KEY_SNEAK))
        f = dt * 0.5f;
    else if(keys & PLAYER_KEY_SPRINT)
        f = dt * 1.3f;
    else
        f = dt;
    if((keys & (PLAYER_KEY_UP | PLAYER_KEY_DOWN)) && (keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)))
        f *= 0.70710677f;

    // Forward is the horizontal part of the look direction as it is (looking up or down
    // walks slower); strafe is of unit length.
    float fx = p->orientation.x;
    float fy = p->orientation.y;
    if(keys & PLAYER_KEY_UP) {
        p->velocity.x += fx * f;
        p->velocity.y += fy * f;
    } else if(keys & PLAYER_KEY_DOWN) {
        p->velocity.x -= fx * f;
        p->velocity.y -= fy * f;
    }
    float length = std::sqrt(fx * fx + fy * fy);
    // Straight up or down (only from the network) has no strafe direction: no strafing.
    if(length > 0.0f) {
        float sx = -fy / length;
        float sy = fx / length;
        if(keys & PLAYER_KEY_LEFT) {
            p->velocity.x -= sx * f;
            p->velocity.y -= sy * f;
        } else if(keys & PLAYER_KEY_RIGHT) {
            p->velocity.x += sx * f;
            p->velocity.y += sy * f;
        }
    }

    p->velocity.z = (p->velocity.z + dt) / (dt + 1.0f);
    float drag;
    if(p->wade)
        drag = dt * 6.0f + 1.0f;
    else if(p->airborne)
        drag = dt + 1.0f;
    else
        drag = dt * 4.0f + 1.0f;
    p->velocity.x /= drag;
    p->velocity.y /= drag;

    float fall_speed = p->velocity.z;
    player_move(p, dt, now);
    if(fall_speed > 0.24f && p->velocity.z == 0.0f) {
        p->velocity.x *= 0.5f;
        p->velocity.y *= 0.5f;
        if(fall_speed > 0.58f)
            sounds.landing = PLAYER_SOUND_FALLHURT;
        else
            sounds.landing = p->wade ? PLAYER_SOUND_WATERLAND : PLAYER_SOUND_LAND;
    }

    player_frame_to_world(p);

    if(keys & (PLAYER_KEY_UP | PLAYER_KEY_DOWN | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)) {
        float interval = (keys & PLAYER_KEY_SPRINT) ? 0.38461539f : 0.5f;
        float horizontal = p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z;
        if(now - p->step_sound_time > interval && horizontal > 0.015625f && !p->airborne) {
            sounds.footstep = static_cast<int8_t>(rand() % 4 + (p->wade ? 4 : 0));
            p->step_sound_time = now;
        }
        if(now - p->leg_swing_time > interval) {
            p->leg_swing_time = now;
            p->leg_swing_forward = !p->leg_swing_forward;
        }
    }
    return sounds;
}

// The move tests only where the body ends up. A step of at most 1/32 s moves it less than a
// block (speeds stay below one block per 1/32 s), so it cannot pass through a floor one
// block thick; a longer frame (a hitch, or the first frame after loading a map) is taken
// in equal steps of at most that length. Normal frame rates are one step.
player_step_sounds velocity_step(Player* p, float dt, float now) {
    constexpr float STEP_MAX = 1.0f / 32;
    constexpr int STEPS_MAX = 3200; // 100 s; beyond that the steps grow longer
    int steps = dt > STEP_MAX ? std::min(static_cast<int>(std::ceil(dt / STEP_MAX)), STEPS_MAX) : 1;
    float step = dt / static_cast<float>(steps);
    player_step_sounds sounds = {PLAYER_SOUND_NONE, PLAYER_SOUND_NONE, -1};
    for(int i = 0; i < steps; i++) {
        player_step_sounds s = velocity_substep(p, step, now);
        if(s.jump != PLAYER_SOUND_NONE)
            sounds.jump = s.jump;
        if(s.landing != PLAYER_SOUND_NONE)
            sounds.landing = s.landing;
        if(s.footstep >= 0)
            sounds.footstep = s.footstep;
    }
    return sounds;
}

} // namespace

void player_step_sounds_play(int id, const player_step_sounds& sounds) {
    static Sound* const JUMP[] = {nullptr, &sound_jump, &sound_waterjump};
    static Sound* const LANDING[] = {nullptr,     nullptr,          nullptr,
                                     &sound_land, &sound_waterland, &sound_fallhurt};
    static Sound* const STEPS[] = {&sound_footstep1, &sound_footstep2, &sound_footstep3,
                                   &sound_footstep4, &sound_wade1,     &sound_wade2,
                                   &sound_wade3,     &sound_wade4};
    if(id < 0 || id >= PLAYERS_MAX)
        return;
    const Player& p = players[id];
    int kind = id == local_player.id && camera_mode == CAMERAMODE_FPS ? SOUND_LOCAL : SOUND_WORLD;
    auto play = [&](Sound* s) { return sound_create(kind, s, p.pos.x, p.pos.y, p.pos.z); };
    if(sounds.jump == PLAYER_SOUND_JUMP || sounds.jump == PLAYER_SOUND_WATERJUMP)
        play(JUMP[sounds.jump]);
    if(sounds.landing >= PLAYER_SOUND_LAND && sounds.landing <= PLAYER_SOUND_FALLHURT)
        play(LANDING[sounds.landing]);
    if(sounds.footstep >= 0 && sounds.footstep < 8)
        play(STEPS[sounds.footstep])->player = id;
}

void player_reset(Player* p) {
    p->velocity = {0.0f, 0.0f, 0.0f};
    p->connected = 0;
    p->alive = 0;
    p->held_item = TOOL_GUN;
    p->block[0] = 111;
    p->block[1] = 111;
    p->block[2] = 111;
    p->jump_pending = 0;
    p->airborne = 0;
    p->wade = 0;
    p->input_keys = 0;
    p->input_buttons = 0;
}

void local_player_restock() {
    local_player.health = RESTOCK_HEALTH;
    local_player.blocks = RESTOCK_BLOCKS;
    local_player.grenades = RESTOCK_GRENADES;
    weapon_set();
}

void local_player_reset() {
    local_player.id = 0;
    local_player.eye_y = 0.0f;
    local_player_restock();
    local_player.death_time = 0.0f;
    local_player.respawn_time = 0;
    local_player.respawn_beep = 255;
}

void hud_ingame_open_team_menu() {
    hud_select_mode = SELECT_TEAM;
}

void hud_ingame_close_menu() {
    hud_select_mode = SELECT_NONE;
}

void hud_ingame_mouse_release(int button) {
    mouse_buttons_down[button] = 0;
}

void player_set_view_owner(int id) {
    player_view_owner = id;
}

void local_player_set_id(uint8_t id) {
    local_player.id = id;
}

void local_player_set_health(uint8_t health) {
    local_player.health = health;
}

void local_player_set_eye_y(float y) {
    local_player.eye_y = y;
}

void local_player_gain_block() {
    local_player.blocks = static_cast<uint8_t>(std::min(local_player.blocks + 1, BLOCKS_MAX));
}

void local_player_use_blocks(int count) {
    local_player.blocks = static_cast<uint8_t>(local_player.blocks - count);
}

void local_player_use_grenade() {
    local_player.grenades--;
}

void local_player_die(float time, uint8_t respawn_time) {
    local_player.death_time = time;
    local_player.respawn_beep = 255;
    local_player.respawn_time = respawn_time;
}

void local_player_respawn_beeped(uint8_t second) {
    local_player.respawn_beep = second;
}

void player_teams_reset() {
    memset(teams, 0, sizeof(teams));
}

void player_init() {
    for(Player& p : players) {
        player_reset(&p);
        p.score = 0;
    }
}

bool player_can_spectate(const Player* p) {
    if(!p->connected)
        return false;
    uint8_t local_team = players[local_player.id].team;
    if(local_team == TEAM_SPECTATOR)
        return p->team != TEAM_SPECTATOR;
    return p->team == local_team;
}

float player_height(const Player* p) {
    return crouching(p) ? 1.05f : 1.1f;
}

void player_frame_to_physics(Player* p) {
    to_physics(&p->pos, 63.0f);
    to_physics(&p->eye, 63.0f);
    to_physics(&p->velocity, 0.0f);
    to_physics(&p->orientation, 0.0f);
}

void player_frame_to_world(Player* p) {
    to_world(&p->pos, 63.0f);
    to_world(&p->eye, 63.0f);
    to_world(&p->velocity, 0.0f);
    to_world(&p->orientation, 0.0f);
}

bool player_clipbox(float x, float y, float z) {
    if(x < 0 || x >= 512 || y < 0 || y >= 512)
        return true;
    if(z < 0)
        return false;
    int zi = static_cast<int>(z);
    int height;
    if(zi == 63)
        height = 1;
    else if(zi > 63)
        return true;
    else
        height = 63 - zi;
    return map_get(static_cast<int>(x), height, static_cast<int>(y)) != MAP_AIR;
}

void player_move(Player* p, float dt, float now) {
    float f = dt * 32.0f;
    float nx = p->pos.x + p->velocity.x * f;
    float ny = p->pos.y + p->velocity.y * f;
    bool crouch = crouching(p);
    float nz, m, o;
    if(crouch) {
        nz = p->pos.z + 0.45f;
        m = 0.9f;
        o = 0.45f;
    } else {
        nz = p->pos.z + 0.9f;
        m = 1.35f;
        o = 0.9f;
    }
    // Steep downward looks (z is down here), crouching and sprinting never step up.
    bool may_climb = !crouch && p->orientation.z < 0.5f && !sprinting(p);
    bool climb = false;

    float x = p->pos.x;
    float y = p->pos.y;
    float sx = p->velocity.x < 0 ? -HALF : HALF;
    if(column_clear(nx + sx, y - HALF, nx + sx, y + HALF, nz, m, -1.36f)) {
        x = nx;
    } else if(may_climb && step_up_clear(nx + sx, y - HALF, nx + sx, y + HALF, nz)) {
        x = nx;
        climb = true;
    } else {
        p->velocity.x = 0;
    }

    float sy = p->velocity.y < 0 ? -HALF : HALF;
    if(column_clear(x - HALF, ny + sy, x + HALF, ny + sy, nz, m, -1.36f)) {
        y = ny;
    } else if(may_climb && !climb) {
        if(step_up_clear(x - HALF, ny + sy, x + HALF, ny + sy, nz)) {
            y = ny;
            climb = true;
        } else {
            p->velocity.y = 0;
        }
    } else if(!climb) {
        p->velocity.y = 0;
    }

    if(climb) {
        p->velocity.x *= 0.5f;
        p->velocity.y *= 0.5f;
        p->lastclimb = now;
        nz -= 1.0f;
        m = -1.35f;
    } else {
        if(p->velocity.z < 0)
            m = -m;
        nz += p->velocity.z * f;
    }

    p->airborne = 1;
    float z = p->pos.z;
    if(!corners_solid(x, y, nz + m)) {
        z = nz - o;
    } else {
        if(p->velocity.z >= 0) {
            p->airborne = 0;
            p->wade = z > 61.0f;
        }
        p->velocity.z = 0;
    }
    p->pos = {x, y, z};

    // After a step-up the eye starts up to a block lower and reaches the body in 0.25 s.
    p->eye = p->pos;
    if(now - p->lastclimb < 0.25f && !crouch)
        p->eye.z += (p->lastclimb - now + 0.25f) * 4.0f;
}

bool player_uncrouch(Player* p) {
    float x = p->pos.x;
    float y = p->pos.y;
    // In the air the feet may drop instead: the body keeps its place.
    if(p->airborne && !corners_solid(x, y, p->pos.z + 2.25f))
        return true;
    if(!corners_solid(x, y, p->pos.z - 1.35f)) {
        p->pos.z -= 0.9f;
        p->eye.z -= 0.9f;
        if(p == &players[local_player.id])
            local_player.eye_y += 0.9f;
        return true;
    }
    return false;
}

player_step_sounds player_local_update(Player* p, float dt, float now) {
    if(!p->alive) {
        corpse_step(p, dt);
        return {PLAYER_SOUND_NONE, PLAYER_SOUND_NONE, -1};
    }
    // Jumps, take-offs and landings of the local player, for following the physics in the log.
    uint8_t was_airborne = p->airborne;
    if(p->jump_pending)
        log_debug("local player jumps");
    player_step_sounds sounds = velocity_step(p, dt, now);
    if(p->airborne != was_airborne)
        log_debug("local player %s at %.3f,%.3f,%.3f", p->airborne ? "leaves the ground" : "lands",
                  p->pos.x, p->pos.y, p->pos.z);
    return sounds;
}

void player_local_input(Player* p, bool typing) {
    if(typing) {
        p->input_keys = 0;
        p->input_buttons = 0;
        return;
    }
    bool was_crouching = crouching(p);
    uint8_t keys = 0;
    if(window_key_down(ACTION_MOVE_FORWARD))
        keys |= PLAYER_KEY_UP;
    if(window_key_down(ACTION_MOVE_BACKWARD))
        keys |= PLAYER_KEY_DOWN;
    if(window_key_down(ACTION_MOVE_LEFT))
        keys |= PLAYER_KEY_LEFT;
    if(window_key_down(ACTION_MOVE_RIGHT))
        keys |= PLAYER_KEY_RIGHT;
    if(window_key_down(ACTION_SNEAK))
        keys |= PLAYER_KEY_SNEAK;
    if(window_key_down(ACTION_SPRINT))
        keys |= PLAYER_KEY_SPRINT;
    if(window_key_down(ACTION_JUMP))
        keys |= PLAYER_KEY_JUMP;
    if(window_key_down(ACTION_CROUCH)) {
        keys |= PLAYER_KEY_CROUCH;
    } else if(was_crouching) {
        // Standing up needs room; until then the player stays crouched.
        player_frame_to_physics(p);
        bool stood_up = player_uncrouch(p);
        player_frame_to_world(p);
        if(!stood_up)
            keys |= PLAYER_KEY_CROUCH;
    }
    if(keys != p->input_keys)
        log_debug("local player keys %02x at %.3f,%.3f,%.3f airborne %d", keys, p->pos.x, p->pos.y,
                  p->pos.z, p->airborne);
    p->input_keys = keys;
    if(window_key_down(ACTION_JUMP) && !p->airborne)
        p->jump_pending = 1;
}

void player_update(float dt, float now) {
    // Smoothing weights of the look direction; at 60 frames per second they sum to 1.
    double keep = std::pow(0.7, 60.0 * dt);
    double take = std::pow(0.3, 60.0 * dt);
    for(int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        bool local = i == local_player.id;
        if(p->connected && !local) {
            Vector3f& s = p->orientation_smooth;
            const Vector3f& o = p->orientation;
            s.x = static_cast<float>(keep * s.x + take * o.x);
            s.y = static_cast<float>(keep * s.y + take * o.y);
            s.z = static_cast<float>(keep * s.z + take * o.z);
        }
        // The spade with a button down; with no button held it relaxes.
        if(p->connected &&
           !(p->input_buttons & (PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY))) {
            p->spade_used = 0;
            if(p->spade_use_type == 1)
                p->spade_use_type = 0;
            else if(p->spade_use_type == 2)
                p->spade_use_timer = 0.0f;
        } else if(p->connected && p->alive && p->held_item == TOOL_SPADE) {
            weapon_spade_step(i, now);
        }
        if(!p->connected || local)
            continue;
        if(i == player_view_owner) {
            if(p->alive)
                velocity_step(p, dt, now);
            continue;
        }
        if(p->alive)
            player_step_sounds_play(i, velocity_step(p, dt, now));
        else
            corpse_step(p, dt);
        if(p->alive && p->held_item == TOOL_GUN && (p->input_buttons & PLAYER_BUTTON_PRIMARY)) {
            // The casing leaves the muzzle where this frame poses the gun.
            player_render(p, i, nullptr, false, now);
            weapon_remote_shot(i, now);
        }
    }
}

namespace {

// The others the camera sees and may aim at: not the local player, not the one whose eyes
// the camera takes.
bool other_in_view(int i) {
    const Player& p = players[i];
    return p.connected && i != local_player.id && i != player_view_owner &&
           camera_box_in_frustum(p.pos.x, p.pos.y, p.pos.z, 1.0f, 2.0f);
}

} // namespace

void player_aim_test(float now) {
    player_aim_distance = 1024.0f;
    player_aim_part = -1;
    const Ray view{{camera_x, camera_y, camera_z}, camera_forward()};
    for(int i = 0; i < PLAYERS_MAX; i++) {
        if(!other_in_view(i))
            continue;
        Player* p = &players[i];
        uint8_t parts = player_render(p, i, &view, false, now);
        float dx = p->pos.x - view.origin.x, dy = p->pos.y - view.origin.y,
              dz = p->pos.z - view.origin.z;
        float d2 = dx * dx + dy * dy + dz * dz;
        if(parts && d2 < player_aim_distance * player_aim_distance) {
            player_aim_distance = std::sqrt(d2);
            player_aim_id = i;
            player_aim_part = (parts & PLAYER_PART_HEAD)    ? 1
                              : (parts & PLAYER_PART_TORSO) ? 0
                              : (parts & PLAYER_PART_LEGS)  ? 3
                                                            : 2;
        }
    }
}

void player_render_all(float now) {
    for(int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if(i == local_player.id) {
            // Outside first person the local player is seen as the others see it: its
            // corpse where it fell, nothing of a spectator.
            if(p->connected && i != player_view_owner && camera_mode != CAMERAMODE_FPS &&
               p->team != TEAM_SPECTATOR &&
               camera_box_in_frustum(p->pos.x, p->pos.y, p->pos.z, 1.0f, 2.0f))
                player_render(p, i, nullptr, true, now);
        } else if(other_in_view(i)) {
            player_render(p, i, nullptr, true, now);
        }
    }
}
