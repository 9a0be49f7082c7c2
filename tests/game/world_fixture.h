// Test fixture for the gameplay tests: an all-air map to build small scenes in, and the
// player table, camera and held keys back at their start values.
#pragma once

#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "game/weapon.h"
#include "world/chunk.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

class WorldTest : public testing::Test {
  protected:
    void SetUp() override {
        map_init();
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        player_init();
        memset(players, 0, sizeof(players));
        player_init();
        local_player_id = 0;
        local_player_eye_y = 0;
        weapon_reset();
        weapon_set(); // a loaded gun, as after joining
        memset(key_state, 0, sizeof(key_state));
        camera_mode = CAMERAMODE_SPECTATOR;
        camera_x = 256, camera_y = 60, camera_z = 256;
        camera_rot_x = 2.04f, camera_rot_y = 1.79f;
        camera_fov = 70;
        camera_movement_x = camera_movement_y = camera_movement_z = 0;
        camera_follow = 0;
        camera_hit_part_test = nullptr;
    }
    void TearDown() override { chunk_queue_clear(); }

  public:
    // Solid blocks over the inclusive ranges.
    static void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t color = 0x406080) {
        for(int x = x0; x <= x1; x++)
            for(int y = y0; y <= y1; y++)
                for(int z = z0; z <= z1; z++)
                    map_set(x, y, z, color);
    }
};
