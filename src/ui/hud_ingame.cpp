// The in-game screen: its init, mouse look, the camera keys of offline play, and opening a
// local map file for offline play.
#include "ui/hud_ingame.h"

#include "core/app.h"
#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/handlers.h"
#include "net/network.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <span>
#include <sys/stat.h>

// Main thread only; lives for the process.
uint8_t mouse_buttons_down[3] = {0, 0, 0};
double hud_mouse_last[2] = {0.0, 0.0};
uint8_t hud_exit_prompt = 0;
uint8_t hud_select_mode = SELECT_NONE;
uint8_t hud_selected_team = 0;

// The overlays (render_3D, render_2D), the mouse buttons, the wheel and the rest of the
// keyboard join these slots with the in-game HUD.
hud hud_ingame = {
    hud_ingame_init, nullptr, nullptr, hud_ingame_keyboard, hud_ingame_mouselocation, nullptr,
    nullptr,         1,       0};

namespace {

bool offline() {
    return !network_connected;
}

// The team and weapon menus before joining: the choice of both sends the join request.
// True when the key was taken.
bool menu_key(int key) {
    int choice = key - ACTION_TOOL_1; // 0, 1, 2 for the keys 1 to 3
    if(hud_select_mode == SELECT_NONE) {
        if(key == ACTION_CHANGE_TEAM || key == ACTION_CHANGE_WEAPON) {
            hud_select_mode = key == ACTION_CHANGE_TEAM ? SELECT_TEAM : SELECT_WEAPON;
            return true;
        }
        return false;
    }
    bool joining = network_connected && !network_logged_in;
    if(choice >= 0 && choice <= 2) {
        if(network_logged_in) {
            uint8_t id = local_player_id;
            if(hud_select_mode == SELECT_TEAM) {
                const uint8_t packet[2] = {id, choice == 2 ? TEAM_SPECTATOR : uint8_t(choice)};
                network_send(PacketChangeTeam::id, packet, 2);
            } else {
                const uint8_t packet[2] = {id, static_cast<uint8_t>(choice)};
                network_send(PacketChangeWeapon::id, packet, 2);
            }
            hud_select_mode = SELECT_NONE;
        } else if(hud_select_mode == SELECT_TEAM) {
            if(choice == 2) {
                handlers_send_join(TEAM_SPECTATOR, WEAPON_RIFLE);
                hud_select_mode = SELECT_NONE;
            } else {
                hud_selected_team = static_cast<uint8_t>(choice);
                hud_select_mode = SELECT_WEAPON;
            }
        } else {
            handlers_send_join(hud_selected_team, static_cast<uint8_t>(choice));
            hud_select_mode = SELECT_NONE;
        }
        return true;
    }
    if((hud_select_mode == SELECT_TEAM && key == ACTION_CHANGE_TEAM) ||
       (hud_select_mode == SELECT_WEAPON && key == ACTION_CHANGE_WEAPON)) {
        if(!joining)
            hud_select_mode = SELECT_NONE;
        return true;
    }
    return false;
}

} // namespace

void hud_ingame_init() {
    chat_input_mode = 0;
    hud_exit_prompt = 0;
    window_show_cursor(0);
}

void hud_ingame_mouselocation(double x, double y) {
    if(hud_exit_prompt)
        return;
    double dx = x - hud_mouse_last[0];
    double dy = y - hud_mouse_last[1];
    hud_mouse_last[0] = x;
    hud_mouse_last[1] = y;
    const Player* p = &players[local_player_id];
    float f = 1.0f;
    if(camera_mode == CAMERAMODE_FPS && p->held_item == TOOL_GUN &&
       (p->input_buttons & PLAYER_BUTTON_SECONDARY))
        f = 0.5f;
    // Whole pixels only: motion below one pixel turns nothing.
    float s = settings.mouse_sensitivity * 0.0004f * f;
    camera_rot_x -= static_cast<float>(std::trunc(dx)) * s;
    camera_rot_y += static_cast<float>(std::trunc(dy)) * s;
    camera_overflow_adjust();
}

void hud_ingame_keyboard(int key, int action, int mods, int internal) {
    (void)mods;
    (void)internal;
    // While typing the chat line takes the keys; otherwise only releases count.
    if(chat_input_mode != 0 || action != GLFW_RELEASE)
        return;
    if(offline()) {
        switch(key) {
            case ACTION_F1:
                camera_mode = CAMERAMODE_OVERVIEW;
                return;
            case ACTION_F2:
                camera_mode = CAMERAMODE_FPS;
                return;
            case ACTION_F3:
                camera_mode = CAMERAMODE_SPECTATOR;
                return;
            case ACTION_F4:
                camera_mode = CAMERAMODE_BODYVIEW;
                return;
            case ACTION_SNEAK:
                log_debug("%f,%f,%f,%f,%f", camera_x, camera_y, camera_z, camera_rot_x,
                          camera_rot_y);
                players[local_player_id].pos = {MAP_X / 2.0f, MAP_Y - 1.0f, MAP_Z / 2.0f};
                return;
            default:
                break;
        }
    }
    menu_key(key);
}

bool hud_ingame_map_file(const char* path) {
    struct stat info;
    return path && file_present(path) && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool hud_ingame_open_map(const char* path) {
    size_t size = 0;
    uint8_t* data = file_load(path, &size);
    bool loaded = map_vxl_load(std::span<const uint8_t>(data, size), map_colors);
    free(data);
    if(!loaded) {
        log_error("%s is not a map image", path);
        return false;
    }
    chunk_rebuild_all();
    camera_mode = CAMERAMODE_FPS;
    Player* p = &players[local_player_id];
    p->pos = {MAP_X / 2.0f, MAP_Y - 1.0f, MAP_Z / 2.0f};
    p->eye = p->pos;
    p->velocity = {0.0f, 0.0f, 0.0f};
    p->connected = 1;
    p->alive = 1;
    log_info("playing %s offline", path);
    hud_change(&hud_ingame);
    return true;
}
