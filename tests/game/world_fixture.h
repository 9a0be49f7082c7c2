// Test fixture for the gameplay tests: the game at its start (game_state_reset), an all-air
// map to build small scenes in, a loaded gun, and hit scans that find blocks only.
#pragma once

#include "audio/sound.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "support/game_state.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/physics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

class WorldTest : public testing::Test {
  protected:
    void SetUp() override {
        game_state_reset();
        weapon_set(); // a loaded gun, as after joining
        // The hit scans find blocks only, unless a test installs a part test.
        saved_part_test_ = camera_set_part_test(nullptr);
    }
    void TearDown() override {
        camera_set_part_test(saved_part_test_);
        sound_deinit();
        map_collapsing_clear();
        chunk_queue_clear();
    }

  private:
    camera_part_test saved_part_test_ = nullptr;

  public:
    // Solid blocks over the inclusive ranges.
    static void fill(int x0, int x1, int y0, int y1, int z0, int z1, uint32_t color = 0x406080) {
        for(int x = x0; x <= x1; x++)
            for(int y = y0; y <= y1; y++)
                for(int z = z0; z <= z1; z++)
                    map_set(x, y, z, color);
    }
};
