// The camera modes with their per-frame steps, the voxel ray walk and the hit scans.
#include "game/camera.h"

#include "audio/sound.h"

#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/player.h"
#include "game/weapon.h"
#include "render/matrix.h"
#include "world/map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <utility>

// Lives for the process; main thread only. camera_reset sets the same start values.
uint8_t camera_mode = CAMERAMODE_SPECTATOR;
float camera_x = 256.0f, camera_y = 60.0f, camera_z = 256.0f;
float camera_rot_x = 2.04f;
float camera_rot_y = 1.79f;
float camera_fov = 70.0f;
// The spectator's speed (blocks per second) and collision box (x and z, y).
static float camera_speed = 32.0f;
static float camera_size = 0.8f;
static float camera_height = 0.8f;
int camera_follow = 0;
float camera_movement_x = 0.0f, camera_movement_y = 0.0f, camera_movement_z = 0.0f;

void camera_reset() {
    camera_mode = CAMERAMODE_SPECTATOR;
    camera_x = 256.0f, camera_y = 60.0f, camera_z = 256.0f;
    camera_rot_x = 2.04f;
    camera_rot_y = 1.79f;
    camera_fov = 70.0f;
    camera_speed = 32.0f;
    camera_size = 0.8f;
    camera_height = 0.8f;
    camera_follow = 0;
    camera_movement_x = camera_movement_y = camera_movement_z = 0.0f;
}

void camera_set_mode(uint8_t mode) {
    camera_mode = mode;
}

void camera_set_position(float x, float y, float z) {
    camera_x = x;
    camera_y = y;
    camera_z = z;
}

void camera_set_angles(float rot_x, float rot_y) {
    camera_rot_x = rot_x;
    camera_rot_y = rot_y;
}

void camera_set_follow(int player_id) {
    camera_follow = player_id;
}

void camera_stop() {
    camera_movement_x = camera_movement_y = camera_movement_z = 0.0f;
}

static camera_part_test camera_hit_part_test = nullptr;

camera_part_test camera_set_part_test(camera_part_test test) {
    return std::exchange(camera_hit_part_test, test);
}

namespace {

// Coordinates far beyond the map (a spectator can rise without limit) are held to this
// range before they become cell numbers, so the conversion cannot overflow.
constexpr float CELL_LIMIT = 1.0e6f;

int cell_of(float v) {
    return static_cast<int>(std::clamp(std::floor(v), -CELL_LIMIT, CELL_LIMIT));
}

int sign_of(int v) {
    return (v > 0) - (v < 0);
}

bool solid(int x, int y, int z) {
    return map_get(x, y, z) != MAP_AIR;
}

void set_listener(float x, float y, float z) {
    sound_set_listener_velocity(x, y, z);
}

void look_along_forward() {
    Vector3f f = camera_forward();
    matrix_look_at(camera_x, camera_y, camera_z, camera_x + f.x, camera_y + f.y, camera_z + f.z,
                   0.0, 1.0, 0.0);
}

bool box_touches_terrain(float x, float y, float z, float sx, float sy, float sz) {
    AABB box = {{0, 0, 0}, {0, 0, 0}};
    aabb_set_size(&box, sx, sy, sz);
    aabb_set_center(&box, x, y, z);
    return aabb_intersection_terrain(&box, 0);
}

// Item switches the first-person frame makes by itself when the held item ran out.
void auto_switch_item(Player* p, float now) {
    uint8_t before = p->held_item;
    if(p->held_item == TOOL_GRENADE && local_player.grenades == 0)
        p->held_item = TOOL_GUN;
    // An empty gun (clip and reserve both 0) gives way to the block or the spade.
    if(p->held_item == TOOL_GUN && local_player_ammo == 0 && local_player_ammo_reserve == 0)
        p->held_item = local_player.blocks > 0 ? TOOL_BLOCK : TOOL_SPADE;
    if(p->held_item == TOOL_BLOCK && local_player.blocks == 0)
        p->held_item = TOOL_SPADE;
    if(p->held_item != before) {
        p->item_showup = now;
        p->item_switch_time = now;
        p->item_switching = 1;
    }
}

void update_fps(float dt) {
    float now = static_cast<float>(window_frame_time());
    Player* p = &players[local_player.id];
    p->connected = 1;
    p->alive = 1;
    auto_switch_item(p, now);

    bool typing = chat_input_mode != 0;
    player_local_input(p, typing);

    camera_x = p->eye.x;
    camera_y = p->eye.y + player_height(p);
    camera_z = p->eye.z;

    // Sprinting lowers the gun; it comes back up with an item switch.
    if(window_key_down(ACTION_SPRINT)) {
        p->item_showup = now;
    } else if(now - p->item_showup < 0.4f && !p->item_switching) {
        p->item_switch_time = now;
        p->item_switching = 1;
    }

    if(!typing) {
        uint8_t buttons = p->input_buttons;
        buttons = mouse_buttons_down[0] ? (buttons | PLAYER_BUTTON_PRIMARY)
                                        : (buttons & ~PLAYER_BUTTON_PRIMARY);
        // For the gun the aim bit is a toggle flipped by the click handler.
        if(p->held_item != TOOL_GUN)
            buttons = mouse_buttons_down[1] ? (buttons | PLAYER_BUTTON_SECONDARY)
                                            : (buttons & ~PLAYER_BUTTON_SECONDARY);
        p->input_buttons = buttons;
    }

    Vector3f f = camera_forward();
    double take = std::pow(0.3, 60.0 * dt);
    double keep = std::pow(0.7, 60.0 * dt);
    Vector3f& s = p->orientation_smooth;
    s.x = static_cast<float>(take * f.x + keep * s.x);
    s.y = static_cast<float>(take * f.y + keep * s.y);
    s.z = static_cast<float>(take * f.z + keep * s.z);
    float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    if(length > 0.0f)
        p->orientation = {s.x / length, s.y / length, s.z / length};

    set_listener(p->velocity.x, p->velocity.y, p->velocity.z);
    look_along_forward();
}

void update_spectator(float dt) {
    Vector3f f = camera_forward();
    float dx = 0, dy = 0, dz = 0;
    if(window_key_down(ACTION_MOVE_FORWARD)) {
        dx = f.x;
        dy = f.y;
        dz = f.z;
    } else if(window_key_down(ACTION_MOVE_BACKWARD)) {
        dx = -f.x;
        dy = -f.y;
        dz = -f.z;
    }
    if(window_key_down(ACTION_MOVE_LEFT)) {
        dx += std::sin(camera_rot_x + 1.57f);
        dz += std::cos(camera_rot_x + 1.57f);
    } else if(window_key_down(ACTION_MOVE_RIGHT)) {
        dx += std::sin(camera_rot_x - 1.57f);
        dz += std::cos(camera_rot_x - 1.57f);
    }
    if(window_key_down(ACTION_JUMP))
        dy += 1;
    else if(window_key_down(ACTION_CROUCH))
        dy -= 1;

    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if(length > 0) {
        float scale = dt * camera_speed / length;
        camera_movement_x = dx * scale;
        camera_movement_y = dy * scale;
        camera_movement_z = dz * scale;
    }
    // Components below one block per frame glide to a stop.
    double glide = std::pow(0.0025, static_cast<double>(dt));
    for(float* m : {&camera_movement_x, &camera_movement_y, &camera_movement_z}) {
        if(static_cast<int>(*m) == 0)
            *m = static_cast<float>(*m * glide);
    }

    float mx = camera_movement_x, my = camera_movement_y, mz = camera_movement_z;
    float sx = camera_size, sy = camera_height;
    if(camera_x + mx < 0 || camera_x + mx > 512 ||
       box_touches_terrain(camera_x + mx, camera_y, camera_z, sx, sy, sx))
        mx = 0;
    // No upper limit: the spectator may rise as high as it likes.
    if(camera_y + my < 0 || box_touches_terrain(camera_x + mx, camera_y + my, camera_z, sx, sy, sx))
        my = 0;
    if(!(camera_z + mz >= 0 && camera_z + mz <= 512 &&
         !box_touches_terrain(camera_x + mx, camera_y + my, camera_z + mz, sx, sy, sx)))
        mz = 0;

    camera_x += mx;
    camera_y += my;
    camera_z += mz;
    set_listener(mx, my, mz);
    look_along_forward();
}

// Orbit distance behind a body-view target along the look direction: as far as the terrain
// allows up to 5; walled in behind, negative (the camera sits in front of the target).
float orbit_distance(float tx, float ty, float tz, const Vector3f& f) {
    float back = -1, front = -1;
    bool back_set = false, front_set = false;
    for(int k = 0; k < 100 && !(back_set && front_set); k++) {
        float d = 0.05f * k;
        if(!back_set &&
           box_touches_terrain(tx - f.x * d, ty - f.y * d, tz - f.z * d, 0.4f, 0.4f, 0.4f)) {
            back = d > 0.1f ? d - 0.1f : 0.0f;
            back_set = true;
        }
        if(!front_set &&
           !box_touches_terrain(tx + f.x * d, ty + f.y * d, tz + f.z * d, 0.4f, 0.4f, 0.4f)) {
            front = d > 0.1f ? d - 0.1f : 0.0f;
            front_set = true;
        }
    }
    if(!back_set)
        return 5.0f;
    if(back > 0)
        return back;
    return front_set ? -front : -5.0f;
}

// Closer than this to its target the camera would sit inside the followed body.
constexpr float BODYVIEW_CLEARANCE = 1.5f;

void update_bodyview() {
    for(int tries = 0; tries < 512 && !player_can_spectate(&players[camera_follow]); tries++)
        camera_follow = (camera_follow + 1) % PLAYERS_MAX;
    const Player* p = &players[camera_follow];
    float tx = p->pos.x, ty = p->pos.y + (p->alive ? 0.0f : 1.0f), tz = p->pos.z;

    const Vector3f f = camera_forward();
    float distance = orbit_distance(tx, ty, tz, f);
    // Too close behind (or in front, through the body): look from higher up where the
    // terrain leaves room, keeping the view on the body.
    for(float lift = 0.5f; distance < BODYVIEW_CLEARANCE && lift <= 3.0f; lift += 0.5f) {
        const int above = static_cast<int>(std::floor(ty + lift));
        if(map_get(static_cast<int>(std::floor(tx)), above, static_cast<int>(std::floor(tz))) !=
           MAP_AIR)
            break; // a ceiling: nothing to see from above it
        if(box_touches_terrain(tx, ty + lift, tz, 0.4f, 0.4f, 0.4f))
            continue;
        const float d = orbit_distance(tx, ty + lift, tz, f);
        if(d > distance) {
            distance = d;
            ty = p->pos.y + (p->alive ? 0.0f : 1.0f) + lift;
        }
    }

    camera_x = tx - f.x * distance;
    camera_y = ty - f.y * distance;
    camera_z = tz - f.z * distance;
    set_listener(p->velocity.x, p->velocity.y, p->velocity.z);
    matrix_look_at(camera_x, camera_y, camera_z, tx, ty, tz, 0.0, 1.0, 0.0);
}

void update_overview() {
    camera_x = 256.0f;
    camera_y = 125.0f;
    camera_z = 256.0f;
    set_listener(0, 0, 0);
    // The map seen from straight above.
    matrix_rotate(90.0f, 1.0f, 0.0f, 0.0f);
    matrix_translate(-camera_x, -camera_y, -camera_z);
}

} // namespace

Vector3f camera_forward() {
    return {std::sin(camera_rot_x) * std::sin(camera_rot_y), std::cos(camera_rot_y),
            std::cos(camera_rot_x) * std::sin(camera_rot_y)};
}

std::optional<camera_ray_result> camera_ray(int mode, float x, float y, float z, float dx, float dy,
                                            float dz) {
    const float o[3] = {x, y, z};
    float d[3] = {dx * 128.0f, dy * 128.0f, dz * 128.0f};
    int c[3], e[3], s[3];
    for(int a = 0; a < 3; a++) {
        c[a] = cell_of(o[a]);
        e[a] = cell_of(o[a] + d[a]);
        s[a] = sign_of(e[a] - c[a]);
        // An axis the ray does not advance on keeps its products finite and nonzero.
        if(o[a] + d[a] == o[a])
            d[a] = 1.0f;
    }
    float ex = (static_cast<float>(c[0] + (c[0] < e[0])) - o[0]) * d[1] * d[2];
    float ey = (static_cast<float>(c[1] + (c[1] < e[1])) - o[1]) * d[0] * d[2];
    float ez = (static_cast<float>(c[2] + (c[2] < e[2])) - o[2]) * d[0] * d[1];
    float ix = d[1] * d[2] * static_cast<float>(s[0]);
    float iy = d[0] * d[2] * static_cast<float>(s[1]);
    float iz = d[0] * d[1] * static_cast<float>(s[2]);
    int prev[3] = {c[0], c[1], c[2]};

    // A straight walk reaches the end cell in exactly this many steps. Whole-number error
    // terms can step an axis past the end cell (a ray grazing a cell edge), after which c
    // never equals e: the walk would run on beyond the ray's length, thousands of cells
    // above the map or into terrain far past the end, until it left the map sideways.
    long steps_left = std::labs(static_cast<long>(e[0]) - c[0]) +
                      std::labs(static_cast<long>(e[1]) - c[1]) +
                      std::labs(static_cast<long>(e[2]) - c[2]);
    while(true) {
        if(c[0] < 0 || c[0] >= MAP_X || c[1] < 0 || c[2] < 0 || c[2] >= MAP_Z)
            return std::nullopt;
        if(mode == 0) {
            if(solid(c[0], c[1], c[2]) && !solid(prev[0], prev[1], prev[2]))
                return camera_ray_result{prev[0], prev[1], prev[2], prev[0], prev[1], prev[2]};
        } else if(solid(c[0], c[1], c[2])) {
            return camera_ray_result{c[0], c[1], c[2], prev[0], prev[1], prev[2]};
        }
        if(c[0] == e[0] && c[1] == e[1] && c[2] == e[2])
            return std::nullopt;
        if(steps_left-- <= 0)
            return std::nullopt;
        int ax = static_cast<int>(std::fabs(ex));
        int ay = static_cast<int>(std::fabs(ey));
        int az = static_cast<int>(std::fabs(ez));
        prev[0] = c[0];
        prev[1] = c[1];
        prev[2] = c[2];
        if(s[0] != 0 && (s[1] == 0 || ax < ay) && (s[2] == 0 || ax < az)) {
            ex += ix;
            c[0] += s[0];
        } else if(s[1] != 0 && (s[2] == 0 || ay < az)) {
            ey += iy;
            c[1] += s[1];
        } else if(s[2] != 0) {
            ez += iz;
            c[2] += s[2];
        }
    }
}

std::optional<camera_ray_result> camera_terrain_pick(int mode) {
    Vector3f f = camera_forward();
    return camera_ray(mode, camera_x, camera_y, camera_z, f.x, f.y, f.z);
}

void camera_hit(CameraHit* hit, int exclude_id, float x, float y, float z, float dx, float dy,
                float dz, float range, uint8_t part_mask) {
    hit->type = CAMERA_HITTYPE_NONE;
    hit->distance = FLT_MAX;
    float range2 = range * range;

    // Blocks of the two water layers (heights 0 and 1) do not stop a shot.
    std::optional<camera_ray_result> block = camera_ray(1, x, y, z, dx, dy, dz);
    if(block && block->y >= 2) {
        float bx = block->x - x, by = block->y - y, bz = block->z - z;
        if(bx * bx + bz * bz <= range2) {
            hit->type = CAMERA_HITTYPE_BLOCK;
            hit->x = static_cast<float>(block->x);
            hit->y = static_cast<float>(block->y);
            hit->z = static_cast<float>(block->z);
            hit->xb = block->prev_x;
            hit->yb = block->prev_y;
            hit->zb = block->prev_z;
            hit->distance = bx * bx + by * by + bz * bz;
        }
    }

    Ray ray = {{x, y, z}, {dx, dy, dz}};
    float best = 1e10f;
    int best_id = -1;
    uint8_t best_parts = 0;
    for(int id = 0; id < PLAYERS_MAX; id++) {
        const Player* p = &players[id];
        if(!p->connected || !p->alive)
            continue;
        float vx = p->pos.x - x, vy = p->pos.y - y, vz = p->pos.z - z;
        float horizontal = vx * vx + vz * vz;
        if(!(horizontal < range2) || (id == exclude_id && exclude_id >= 0))
            continue;
        float length = std::sqrt(vx * vx + vy * vy + vz * vz);
        // Rounding can push the cosine of a player dead ahead a hair past 1, where acos has
        // no value: held to [-1, 1] so that player is not skipped.
        float cosine = std::clamp((vx * dx + vy * dy + vz * dz) / length, -1.0f, 1.0f);
        if(!(std::acos(cosine) < 0.785375f))
            continue;
        uint8_t parts = camera_hit_part_test ? camera_hit_part_test(id, &ray) : 0;
        if((parts & part_mask) && horizontal < best) {
            best = length * length;
            best_id = id;
            best_parts = parts;
        }
    }
    if(best_id >= 0 && best <= range2 && best < hit->distance) {
        const Player* p = &players[best_id];
        hit->type = CAMERA_HITTYPE_PLAYER;
        hit->x = p->pos.x;
        hit->y = p->pos.y;
        hit->z = p->pos.z;
        hit->distance = best;
        hit->player_id = static_cast<uint8_t>(best_id);
        hit->player_section = best_parts;
    }
}

void camera_hit_mask(CameraHit* hit, int player_id, float range) {
    const Player* p = &players[player_id];
    Vector3f d = player_id == local_player.id ? camera_forward() : p->orientation;
    camera_hit(hit, player_id, p->eye.x, p->eye.y + player_height(p), p->eye.z, d.x, d.y, d.z,
               range, 0xFF);
}

float camera_fov_scaled() {
    const Player* p = &players[local_player.id];
    if(camera_mode == CAMERAMODE_FPS && p->held_item == TOOL_GUN &&
       (p->input_buttons & PLAYER_BUTTON_SECONDARY) && !(p->input_keys & PLAYER_KEY_SPRINT))
        return 2.0f * camera_fov * std::atan(0.5f * std::tan(camera_fov * 0.0087263891f));
    return camera_fov;
}

void camera_overflow_adjust() {
    if(camera_rot_y < 0.005f)
        camera_rot_y = 0.005f;
    if(camera_rot_y > 3.14f)
        camera_rot_y = 3.14f;
    if(camera_rot_x > 6.283f)
        camera_rot_x -= 6.283f;
    if(camera_rot_x < 0.0f)
        camera_rot_x += 6.283f;
}

void camera_update(float dt) {
    switch(camera_mode) {
        case CAMERAMODE_OVERVIEW:
            update_overview();
            break;
        case CAMERAMODE_FPS:
            update_fps(dt);
            break;
        case CAMERAMODE_SPECTATOR:
            update_spectator(dt);
            break;
        case CAMERAMODE_BODYVIEW:
            update_bodyview();
            break;
        default:
            break;
    }
    sound_listener_place(camera_x, camera_y, camera_z, camera_rot_x, camera_rot_y);
}
