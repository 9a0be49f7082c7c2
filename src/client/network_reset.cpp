// What a connection builds up, taken back to the state of a fresh start: players, teams, the
// game mode, the transfer, the chat, the camera and the short-lived world effects.
#include "net/network.h"

#include "client/handlers.h"
#include "core/shared.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "world/physics.h"

#include <cstring>

void network_connection_reset() {
    network_connected = 0;
    network_logged_in = 0;
    network_map_loading = 0;
    network_map_cached = 0;
    network_map_size = 0;
    network_map_received = 0;
    network_map_reset();

    player_init();
    memset(teams, 0, sizeof(teams));
    local_player_id = 0;
    local_player_restock();
    local_player_death_time = 0;
    local_player_respawn_time = 0;
    local_player_respawn_beep = 255;
    damage_source = {.time = -1000.0f, .x = 0, .y = 0, .z = 0};
    gamemode = GAMEMODE_CTF;
    gamestate = {};
    progressbar = {};

    // The map store is not cleared: every recorded session begins with a map transfer that
    // rewrites all of it, and a live connection does the same.
    grenades = {};
    particle_init();
    tracer_init();
    map_collapsing_clear();
    map_damage_clear();

    memset(chat, 0, sizeof(chat));
    memset(chat_color, 0, sizeof(chat_color));
    memset(chat_timer, 0, sizeof(chat_timer));
    chat_input_mode = 0;
    centre_message = {};
    hud_select_mode = SELECT_NONE;
    camera_mode = CAMERAMODE_OVERVIEW;
}
