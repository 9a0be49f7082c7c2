// Test helper: every game module the tests share back at its start.
#include "support/game_state.h"

#include "audio/sound.h"
#include "client/handlers.h"
#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/network.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/physics.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

void game_state_reset() {
    settings_set_defaults();
    memset(players, 0, sizeof(players)); // every field, not only those a player reset sets
    // The connection's records (connection, map transfer, local player, game mode), players,
    // teams, the map's effects (grenades, particles, tracers, falling blocks, damage), chat,
    // menus and camera mode, each through its owner's reset.
    network_connection_reset();
    map_init();
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    chunk_queue_clear();
    weapon_reset(); // after the local player's restock: the gun empty
    memset(key_state, 0, sizeof(key_state));
    camera_reset();
    game_rand_seed(1); // the generator's start value
    sound_deinit();
}

bool chunks_settle(float camera_x, float camera_z) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for(;;) {
        chunk_update_all(camera_x, camera_z);
        if(!chunk_work_pending())
            return true;
        if(std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

bool chunks_mesh_anew(float camera_x, float camera_z) {
    chunk_init();
    chunk_rebuild_all();
    return chunks_settle(camera_x, camera_z);
}
