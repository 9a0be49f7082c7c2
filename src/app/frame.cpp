// The frame as a list of passes: the local player, input and camera, the simulation of the
// rest, the world, the objects in it, the screen layer. Later passes read what earlier ones
// produced in the same frame: the camera set by camera_update feeds every draw, the frustum
// taken right after it culls what follows, and everything is drawn as the frame left it.
#include "app/frame.h"

#include "client/handlers.h"
#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/model.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/player_render.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/network.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "ui/hud.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/physics.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace {

// Cell of a camera coordinate, truncated toward zero; far-off values (a spectator high
// above the map) are held where they still read as air instead of overflowing.
int camera_cell(float v) {
    return static_cast<int>(std::clamp(v, -1.0e6f, 1.0e6f));
}

// Whether the local player's item is still being brought up (not usable, not shown).
bool item_showing_up(const Player* p, float now) {
    return now - p->item_showup < 0.3f;
}

// The local player's items: the end of an item switch, the first-person tool input (the
// gun, the block tool, the grenade's cook-off), and an item being brought up, which cannot
// be used yet.
void local_item_update(Player* p, float now) {
    if(p->item_switching && now - p->item_switch_time >= 0.5f)
        p->item_switching = 0;
    if(camera_mode == CAMERAMODE_FPS) {
        weapon_update(now);
        if(p->held_item == TOOL_BLOCK)
            weapon_block_line_input(now);
        if(p->input_buttons & PLAYER_BUTTON_PRIMARY) {
            if(p->held_item == TOOL_BLOCK)
                weapon_block_build(now);
            else if(p->held_item == TOOL_GRENADE)
                weapon_grenade_cook(now);
        }
    }
    if(item_showing_up(p, now)) {
        p->item_disabled = now;
        if(p->input_buttons & PLAYER_BUTTON_PRIMARY)
            p->primary_press_time = now;
        p->input_buttons &= static_cast<uint8_t>(~PLAYER_BUTTON_SECONDARY);
    }
}

// The block tool's target outline, then the first-person view model once the item is up:
// at the lagging eye height, in front of the world's depth and a little lower on the
// screen. Other cameras see the local player as everyone else does, drawn with the others.
void local_item_render(Player* p, float now) {
    if(p->held_item == TOOL_BLOCK && !(p->input_keys & PLAYER_KEY_SPRINT) &&
       camera_mode == CAMERAMODE_FPS) {
        matrix_upload();
        weapon_block_outline_render();
    }
    if(item_showing_up(p, now) || !hud_active->render_localplayer || camera_mode != CAMERAMODE_FPS)
        return;
    float eye_y = p->eye.y;
    p->eye.y = local_player.eye_y;
    glDepthRange(0.0, 0.05);
    matrix_select(matrix_projection);
    matrix_push();
    matrix_translate(0.0f, -0.25f, 0.0f);
    matrix_upload_projection();
    matrix_select(matrix_model);
    player_render(p, local_player.id, nullptr, true, now);
    matrix_select(matrix_projection);
    matrix_pop();
    matrix_select(matrix_model);
    glDepthRange(0.0, 1.0);
    p->eye.y = eye_y;
}

// The active screen's 3D overlay and its 2D layer in window pixels, origin bottom-left,
// with the scale of the window against 800 × 600.
void screen_layer() {
    if(hud_active->render_3D)
        hud_active->render_3D();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(0, static_cast<float>(settings.xres), 0, static_cast<float>(settings.yres), -1, 1);
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    matrix_upload_projection();
    if(hud_active->render_2D)
        hud_active->render_2D(settings.xres * 0.00125f, settings.yres * 0.0016666667f);
    if(settings.multisamples)
        glEnable(GL_MULTISAMPLE);
}

// One game-mode object at a wire-axes position (x, y across, z depth); positions a server
// left unset (NaN) or far off are skipped.
void draw_game_object(kv6_model* model, float wx, float wy, float wz, uint8_t team) {
    if(!handlers_position_usable(wx, wy, wz))
        return;
    float x = wx, y = 64.0f - wz, z = wy;
    matrix_push();
    matrix_translate(x, y, z);
    kv6_set_light(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
    matrix_upload();
    kv6_render(model, team);
    matrix_pop();
}

// The intels and bases, or the territories, of the current game mode.
void draw_game_objects() {
    if(gamemode == GAMEMODE_CTF) {
        const gamestate_ctf& g = gamestate.ctf;
        if(!(g.intels & INTEL_TEAM1_HELD))
            draw_game_object(&model_intel, g.team_1_intel.pos[0], g.team_1_intel.pos[1],
                             g.team_1_intel.pos[2], 0);
        if(!(g.intels & INTEL_TEAM2_HELD))
            draw_game_object(&model_intel, g.team_2_intel.pos[0], g.team_2_intel.pos[1],
                             g.team_2_intel.pos[2], 1);
        draw_game_object(&model_cp, g.team_1_base[0], g.team_1_base[1], g.team_1_base[2], 0);
        draw_game_object(&model_cp, g.team_2_base[0], g.team_2_base[1], g.team_2_base[2], 1);
    } else if(gamemode == GAMEMODE_TC) {
        int count = std::min<int>(gamestate.tc.territory_count, TC_TERRITORIES_MAX);
        for(int i = 0; i < count; i++) {
            const gamestate_territory& t = gamestate.tc.territory[i];
            draw_game_object(&model_cp, t.x, t.y, t.z, std::min<uint8_t>(t.team, 2));
        }
    }
}

} // namespace

void display(float dt) {
    const float now = static_cast<float>(window_frame_time());
    Player* p = &players[local_player.id];

    // The sky: fog colour, black while a map downloads.
    if(map_transfer.loading)
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    else
        glClearColor(fog_color[0], fog_color[1], fog_color[2], fog_color[3]);
    // Screens without a world (menus) cover the window with their 2D layer alone.
    if(!hud_active->render_world) {
        screen_layer();
        return;
    }

    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    chunk_update_all(camera_x, camera_z); // finished meshes to GL, queued chunks to workers
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // 1. The local player: its movement step, on the keys the last frame read, and the
    // sounds that step asks for.
    player_step_sounds_play(local_player.id, player_local_update(p, dt, now));
    local_player_set_eye_y(p->eye.y - 0.4f * p->velocity.y);
    // Crouching down keeps the feet on the floor: the shorter box starts 0.9 lower.
    if(camera_mode == CAMERAMODE_FPS && chat_input_mode == 0 &&
       !(p->input_keys & PLAYER_KEY_CROUCH) && window_key_down(ACTION_CROUCH) && !p->airborne) {
        p->pos.y -= 0.9f;
        p->eye.y -= 0.9f;
        local_player_set_eye_y(local_player.eye_y - 0.9f);
    }

    // 2. Input and the camera: projection, camera_update (in first person it reads the keys,
    // buttons and look of the local player), the light, then the frustum for culling.
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(camera_fov_scaled(),
                       static_cast<float>(settings.xres) / static_cast<float>(settings.yres), 0.1f,
                       settings.render_distance + 192.0f);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    camera_update(dt);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    const float light_direction[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light_direction);
    camera_extract_frustum();

    // Nothing of the world during a map download: the old map, grenades and tracers are gone.
    if(map_transfer.loading) {
        screen_layer();
        return;
    }

    // 3. Simulation of the rest; sounds and effects (debris, casings, tracers) start where
    // they happen.
    grenade_update(dt, now); // flight, bounces, explosions
    tracer_update(dt, now);
    local_item_update(p, now); // shots, building, the cook-off, the bring-up
    player_update(dt, now);    // the others' movement and shots, everyone's spade
    player_aim_test(now);      // the player under the crosshair, for the HUD

    // 4. The world: chunks, particles, tracers, block damage, game-mode objects.
    fog_enable(camera_x, camera_z, settings.render_distance);
    draw_scene(now);

    // 5. The objects in it.
    grenade_render(now);
    local_item_render(p, now); // block outline, view model
    matrix_upload_projection();
    matrix_upload();
    player_render_all(now);
    matrix_upload();
    map_collapsing_render(dt, now); // falling structures (moved as they are drawn)
    matrix_upload();

    // A camera inside a block sees only the clear colour; the screen layer still shows.
    if(map_get(camera_cell(camera_x), camera_cell(camera_y), camera_cell(camera_z)) != MAP_AIR)
        glClear(GL_COLOR_BUFFER_BIT);
    fog_disable();

    // 6. The screen layer.
    screen_layer();
}

void draw_scene(float now) {
    glShadeModel(GL_FLAT);
    matrix_upload();
    chunk_render_visible(camera_x, camera_z, settings.render_distance);
    glShadeModel(GL_FLAT);
    kv6_set_light(-1, -1, -1); // the models' default light
    matrix_upload();
    particle_render(now);
    tracer_render();
    map_damage_render(now);
    matrix_upload();
    // Then the game-mode objects.
    draw_game_objects();
}
