// Bullet tracers: the fixed pool of flying bullet models that vanish at the first block.
#pragma once

#include <cstdint>

struct Player;
struct Vector3f;

inline constexpr int TRACERS_MAX = 1280;

// Position in the world frame; direction in blocks per 1/32 s; created is a window_time.
struct Tracer {
    float x, y, z;
    float dx, dy, dz;
    uint8_t type; // weapon 0 … 2
    float created;
    uint8_t active;
};

// The pool (TRACERS_MAX records, zero-filled by tracer_init, kept for the process); null
// before tracer_init.
extern Tracer* tracers;

// Allocates the pool on the first call (out of memory ends the process); every call leaves
// all records inactive.
void tracer_init();
// direction = direction × 8 + the player's velocity, in place: a shot's tracer speed.
void tracer_pvelocity(Vector3f* direction, const Player* p);
// Starts a tracer of the weapon at p + 0.25 · d flying along d, in the first inactive
// record; none when the pool is full or a value is not finite.
void tracer_add(uint8_t weapon, float x, float y, float z, float dx, float dy, float dz, float now);
// Moves every tracer by dt seconds; one that reaches a block plays the impact sound there
// and ends, one older than half a second ends silently.
void tracer_update(float dt, float now);
// Draws the bullet model of every active tracer along its direction.
void tracer_render();
// Number of active tracers (tests).
int tracer_count();
