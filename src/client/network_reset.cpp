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

void network_connection_reset() {
    connection = {};
    network_map_reset();
    map_transfer = {};

    player_init();
    player_teams_reset();
    local_player_reset();
    handlers_reset();

    // The map store is not cleared: every recorded session begins with a map transfer that
    // rewrites all of it, and a live connection does the same.
    grenade_reset();
    particle_init();
    tracer_init();
    map_collapsing_clear();
    map_damage_clear();

    chat_clear();
    hud_ingame_close_menu();
    camera_set_mode(CAMERAMODE_OVERVIEW);
}
