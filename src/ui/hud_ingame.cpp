// The in-game screen: its init, mouse look and buttons, and opening a local map file for
// offline play.
#include "ui/hud_ingame.h"

#include "client/demo_playback.h"
#include "client/handlers.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/network.h"
#include "ui/hud_demo.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/map_load.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <span>
#include <sys/stat.h>

// Main thread only; lives for the process.
double hud_mouse_last[2] = {0.0, 0.0};
uint8_t hud_exit_prompt = 0;
float hud_join_time = 0.0f;
uint8_t hud_selected_team = 0;

// render_localplayer is rewritten by every render_2D.
hud hud_ingame = {hud_ingame_init,
                  hud_ingame_render3D,
                  hud_ingame_render,
                  hud_ingame_keyboard,
                  hud_ingame_mouselocation,
                  hud_ingame_mouseclick,
                  hud_ingame_scroll,
                  1,
                  0};

namespace {

// The next player the body view may follow, stepping by step (+1 or -1) with wrap-around;
// the current one when nobody else qualifies.
int follow_step(int from, int step) {
    int id = from;
    for(int i = 0; i < PLAYERS_MAX; i++) {
        id = (id + step + PLAYERS_MAX) % PLAYERS_MAX;
        if(player_can_spectate(&players[id]))
            return id;
    }
    return from;
}

// The followable, living player nearest to the camera other than the one followed now
// (lowest id on ties); -1 when there is none.
int follow_nearest() {
    int best = -1;
    float best_d = 0.0f;
    for(int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if(i == camera_follow || !p.alive || !player_can_spectate(&p))
            continue;
        float dx = p.pos.x - camera_x, dy = p.pos.y - camera_y, dz = p.pos.z - camera_z;
        float d = dx * dx + dy * dy + dz * dz;
        if(best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

} // namespace

void hud_ingame_mouseclick(int button, int action, int mods) {
    (void)mods;
    if(demo_playing()) {
        hud_demo_mouseclick(button, action);
        return;
    }
    float now = static_cast<float>(window_frame_time());
    Player* p = &players[local_player.id];
    bool press = action == INPUT_PRESS;
    if(button == MOUSE_LEFT) {
        // A press whose grenade went off in the hand is no longer down: its release is spent.
        bool was_down = mouse_buttons_down[0];
        mouse_buttons_down[0] = press;
        // Holding a grenade in first person the press pulls the pin and the release throws
        // it, primed since the press.
        if(camera_mode == CAMERAMODE_FPS && p->held_item == TOOL_GRENADE &&
           local_player.grenades > 0 && now - p->item_disabled >= 0.5f) {
            if(action == INPUT_RELEASE) {
                if(!was_down)
                    return;
                local_player_use_grenade();
                weapon_grenade_throw(now);
                p->item_disabled = now;
                return;
            }
            if(!press)
                return;
            sound_create(SOUND_LOCAL, &sound_pin, 0.0f, 0.0f, 0.0f)->player = local_player.id;
        }
        if(!press)
            return;
        p->primary_press_time = now;
        // With the gun a press also cancels a shotgun reload or, on an empty clip, clicks
        // and asks for a reload.
        if(camera_mode == CAMERAMODE_FPS && p->held_item == TOOL_GUN) {
            if(weapon_reloading())
                weapon_reload_abort();
            if(local_player_ammo == 0 && now - p->item_disabled >= 0.5f) {
                sound_create(SOUND_LOCAL, &sound_empty, 0.0f, 0.0f, 0.0f);
                centre_message_show("RELOAD", 0.4f);
            }
        }
        if(camera_mode == CAMERAMODE_BODYVIEW)
            camera_set_follow(follow_step(camera_follow, -1));
    } else if(button == MOUSE_RIGHT) {
        // Only the first person aims: a click that switches the followed player in the body
        // view must not leave the respawned player looking through the scope.
        if(press && camera_mode == CAMERAMODE_FPS) {
            if(p->held_item == TOOL_GUN) {
                if(p->item_switching)
                    p->input_buttons &= static_cast<uint8_t>(~PLAYER_BUTTON_SECONDARY);
                else
                    p->input_buttons ^= PLAYER_BUTTON_SECONDARY;
            }
        }
        // With the block tool the button's secondary bit drives the block line, built by the
        // weapon module from press to release: building it here as well sent every line
        // twice and took its blocks twice.
        mouse_buttons_down[1] = press;
        if(press) {
            p->secondary_press_time = now;
            if(camera_mode == CAMERAMODE_BODYVIEW)
                camera_set_follow(follow_step(camera_follow, 1));
        }
    } else if(button == MOUSE_MIDDLE) {
        mouse_buttons_down[2] = press;
        if(press && camera_mode == CAMERAMODE_BODYVIEW) {
            int id = follow_nearest();
            if(id >= 0)
                camera_set_follow(id);
        }
    }
}

void hud_ingame_scroll(double yoffset) {
    if(camera_mode != CAMERAMODE_FPS || yoffset == 0.0)
        return;
    Player* p = &players[local_player.id];
    const bool blocks = local_player.blocks > 0;
    const bool gun = local_player_ammo + local_player_ammo_reserve > 0;
    const bool grenades = local_player.grenades > 0;
    const bool up = yoffset > 0.0;
    uint8_t item = p->held_item;
    switch(p->held_item) {
        case TOOL_SPADE:
            item = up ? (grenades ? TOOL_GRENADE : TOOL_GUN)
                      : (blocks     ? TOOL_BLOCK
                         : gun      ? TOOL_GUN
                         : grenades ? TOOL_GRENADE
                                    : TOOL_SPADE);
            break;
        case TOOL_BLOCK:
            item = up ? TOOL_SPADE : (gun ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE);
            break;
        case TOOL_GUN:
            item = up ? (blocks ? TOOL_BLOCK : TOOL_SPADE) : (grenades ? TOOL_GRENADE : TOOL_SPADE);
            break;
        case TOOL_GRENADE:
            item = up ? (gun ? TOOL_GUN : TOOL_BLOCK) : TOOL_SPADE;
            break;
        default:
            break;
    }
    p->held_item = item;
    // The switch starts over even when the item stays the same.
    float now = static_cast<float>(window_frame_time());
    sound_create(SOUND_LOCAL, &sound_switch, 0.0f, 0.0f, 0.0f)->player = local_player.id;
    p->item_showup = now;
    p->item_switch_time = now;
    p->item_switching = 1;
}

void hud_ingame_init() {
    hud_join_time = static_cast<float>(window_frame_time());
    chat_input_close();
    hud_exit_prompt = 0;
    window_show_cursor(0);
    // Mouse look counts from where the cursor is now: from (0, 0) the first motion would
    // turn the view by the cursor's whole position.
    window_cursor_position(&hud_mouse_last[0], &hud_mouse_last[1]);
}

void hud_ingame_mouselocation(double x, double y) {
    if(hud_exit_prompt)
        return;
    if(window_cursor_jumped()) {
        hud_mouse_last[0] = x;
        hud_mouse_last[1] = y;
        return;
    }
    double dx = x - hud_mouse_last[0];
    double dy = y - hud_mouse_last[1];
    hud_mouse_last[0] = x;
    hud_mouse_last[1] = y;
    const Player* p = &players[local_player.id];
    float f = 1.0f;
    if(camera_mode == CAMERAMODE_FPS && p->held_item == TOOL_GUN &&
       (p->input_buttons & PLAYER_BUTTON_SECONDARY))
        f = 0.5f;
    // Whole pixels only: motion below one pixel turns nothing.
    float s = settings.mouse_sensitivity * 0.0004f * f;
    camera_set_angles(camera_rot_x - static_cast<float>(std::trunc(dx)) * s,
                      camera_rot_y + static_cast<float>(std::trunc(dy)) * s);
    camera_overflow_adjust();
}

// hud_ingame_keyboard lives with the rest of the keyboard handling in hud_ingame_keys.cpp.

bool hud_ingame_map_file(const char* path) {
    struct stat info;
    return path && file_present(path) && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool hud_ingame_open_map(const char* path) {
    size_t size = 0;
    uint8_t* data = file_load(path, &size);
    bool loaded = map_load_image(std::span<const uint8_t>(data, size));
    free(data);
    if(!loaded) {
        log_error("%s is not a map image", path);
        return false;
    }
    chunk_rebuild_all();
    handlers_play_offline(); // nothing of a server's game mode left on the map
    camera_set_mode(CAMERAMODE_FPS);
    Player* p = &players[local_player.id];
    p->pos = {MAP_X / 2.0f, MAP_Y - 1.0f, MAP_Z / 2.0f};
    p->eye = p->pos;
    p->velocity = {0.0f, 0.0f, 0.0f};
    p->connected = 1;
    p->alive = 1;
    log_info("playing %s offline", path);
    hud_change(&hud_ingame);
    return true;
}
