// Player drawing: a player assembled from voxel models (or its corpse), the first-person view
// model, name tags, and the ray test of the body parts under the transforms that draw them.
#pragma once

#include "game/aabb.h"
#include "game/player.h"

#include <cstdint>

// Body-part bits returned by player_render.
inline constexpr uint8_t PLAYER_PART_TORSO = 1;
inline constexpr uint8_t PLAYER_PART_HEAD = 2;
inline constexpr uint8_t PLAYER_PART_ARMS = 4;
inline constexpr uint8_t PLAYER_PART_LEGS = 8;

// Id of a record that is not in the table (the selection screens' preview player).
inline constexpr int PLAYER_RENDER_PREVIEW = 256;

// Draws player (when draw is set) under matrix_model with the world's view and projection
// loaded, and tests ray (when given) against the head, torso, arms and legs: in world space
// when only testing, under the caller's model matrix when drawing. Returns the PLAYER_PART_* bits
// hit; a corpse is never hit. id decides whether this is the local player (local_player.id). A
// living player's gun_pos and casing_dir are written. now is the window_time of the frame.
uint8_t player_render(Player* player, int id, const Ray* ray, bool draw, float now);
