// Block physics: floating structures lifted out of the map as falling, tumbling pieces, and
// the short memory of damaged blocks with its darkening overlay. Main thread only.
#pragma once

#include "render/glx.h"

#include <array>
#include <cstdint>

// ---- floating structures

inline constexpr int MAP_COLLAPSING_MAX = 32;

// One block of a structure search, in map coordinates.
struct map_physics_block {
    int32_t x, y, z;
    uint8_t visited; // the search has stood on it; every block of a falling piece is visited
};

// A structure that broke off and falls. Records are reused, never reallocated.
struct map_collapsing_structure {
    map_physics_block* blocks; // count blocks, malloc'd, owned; their places in the map
    uint32_t* colors;          // count words 0x00BBGGRR, in the order of blocks; owned
    int32_t count;
    float velocity[3]; // blocks per 1/32 second
    float position[3]; // current world position of the pivot
    float pivot[3];    // centre of the blocks when the structure broke off (fixed)
    float rotation[2]; // tumble in degrees about the x axis and about the y axis
    uint8_t active;
    uint8_t tumble;   // bit 0: sign of the x tumble, bit 1: of the y tumble (set: positive)
    uint8_t built;    // mesh exists (made on the first drawn frame)
    displaylist mesh; // DISPLAYLIST_FLOAT, vertices relative to the pivot
};
// Lives for the process; main thread only.
extern std::array<map_collapsing_structure, MAP_COLLAPSING_MAX> map_collapsing;

// Call after the block at (x, y, z) became air: every structure holding one of its six
// solid neighbours that no longer reaches the ground is lifted out of the map (its blocks
// become air, their chunks are queued) and starts to fall. The search goes down first and
// finds the ground when it stands on a block at height 1 or 2 above a solid block it has not
// seen yet; a search that starts on the bottom layer (height 0) is grounded at once. With
// all MAP_COLLAPSING_MAX pieces falling, a floating structure stays where it is.
void map_update_physics(int x, int y, int z);
// The search of map_update_physics for the structure holding the solid block (x, y, z);
// lifts it out when it floats. Does nothing for air or a block outside the map.
void map_update_physics_sub(int x, int y, int z);

// What one frame of motion did to a falling piece.
enum map_collapsing_motion {
    MAP_COLLAPSING_MOVED = 0,   // moved (or fell freely outside the map)
    MAP_COLLAPSING_BOUNCED = 1, // its centre met a solid block: bounced, did not move
    MAP_COLLAPSING_REST = 2,    // bounced with under 0.1 vertical speed left: it comes to rest
    MAP_COLLAPSING_GONE = 3,    // fell below the bottom of the map, where nothing can stop it
};
// Advances one piece by dt seconds: gravity, the move or bounce of its centre, the tumble
// angles. No GL; map_collapsing_render calls it before drawing.
map_collapsing_motion map_collapsing_move(map_collapsing_structure* s, float dt);
// Writes the piece's mesh: every block face whose neighbour is not part of the piece, with
// the faces of each direction that meet edge to edge in one plane and share a colour
// (low 24 bits) merged into rectangles, one quad each; pivot-relative positions (3 floats per
// vertex) and colours (r, g, b, a bytes per vertex, shaded per face direction, alpha 204). A
// lone face gives the quad a single block's face would. The arrays hold 24 vertices per
// block. Returns the number of vertices. No GL. Main thread.
int map_collapsing_mesh(const map_collapsing_structure* s, float* positions, uint8_t* colours);
// Moves and draws every falling piece (main thread, world matrices set, matrix_model
// current): builds a piece's mesh on its first frame, and frees the piece with its mesh in
// the frame it comes to rest or falls out of the map (a landed piece's debris starts at now).
void map_collapsing_render(float dt, float now);
// Where a piece that comes to rest bursts into debris (colour, world position, then the
// particle pool's speed, vertical factor, count, size range and start time). The particles
// live above the world; app/hooks.cpp points this at them. Null: no debris.
using map_debris_fn = void (*)(uint32_t color, float x, float y, float z, float speed,
                               float vy_factor, int count, float size_min, float size_max,
                               float now);
extern map_debris_fn map_collapsing_debris;
// Frees every falling piece and its mesh (a new map, tests). Main thread.
void map_collapsing_clear();

// ---- damaged blocks

inline constexpr int MAP_DAMAGE_SLOTS = 8;
inline constexpr float MAP_DAMAGE_MEMORY = 10.0f; // seconds a record lives after its last hit

struct map_damage_record {
    int32_t x, y, z;
    uint8_t damage; // 0 … 100; 100 means the block breaks
    float time;     // window_time of the last hit
};
// A record is live while now - time <= MAP_DAMAGE_MEMORY. Lives for the process; main thread.
extern std::array<map_damage_record, MAP_DAMAGE_SLOTS> map_damage_records;

// Adds amount to the damage of block (x, y, z) at window_time now and returns its new total,
// capped at 100; a block without a live record starts from amount in the first free record
// (record 0 when all are live). 100 means the caller treats the block as destroyed.
int map_damage_at(int x, int y, int z, int amount, float now);
// Darkens every live damaged block with a black, translucent cube (alpha grows with the
// damage); frees records whose block has become air. Main thread, world matrices set.
void map_damage_render(float now);
// Forgets all damage (tests, a new map).
void map_damage_clear();
