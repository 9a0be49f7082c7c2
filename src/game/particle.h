// Short-lived debris cubes and ejected casings: the fixed particle pool, its motion against
// the terrain and its batched drawing.
#pragma once

#include <cstdint>

struct Player;

inline constexpr int PARTICLES_MAX = 8192;
inline constexpr uint8_t PARTICLE_DEBRIS = 255; // other types are casings, by weapon 0 … 2

// Positions in the world frame; velocities in blocks per second; times are window_time.
struct Particle {
    float x, y, z;
    float vx, vy, vz;
    float ox, oy, oz; // casings only: the direction the casing points
    uint8_t type;     // PARTICLE_DEBRIS, or the weapon whose casing this is
    float size;       // cube edge, world units
    float created;
    float fade;     // time the shrinking started; 0 until the first update
    uint32_t color; // 0x00BBGGRR
    int alive;
};

// The pool (PARTICLES_MAX records, allocated by particle_init and kept for the process);
// null before particle_init.
extern Particle* particles;

// Allocates the pool and the draw buffers on the first call (out of memory ends the
// process); every call leaves all records dead.
void particle_init();
// Spawns up to count debris cubes at (x, y, z) in the lowest free records, each flying off
// in a random direction at speed (blocks per second, the vertical part scaled by
// vy_factor), with an edge between size_min and size_max. Fewer or none when the pool is
// full. A position that is not finite spawns nothing.
void particle_create(uint32_t color, float x, float y, float z, float speed, float vy_factor,
                     int count, float size_min, float size_max, float now);
// One casing from the player's gun (gun_pos, casing_dir, weapon, orientation); none when
// the pool is full or the gun position is not finite.
void particle_create_casing(const Player* p, float now);
// Shrinks, falls and bounces every particle by dt seconds; dead ones free their record.
void particle_update(float dt, float now);
// Draws every particle: casings one by one, all debris cubes in one array draw.
void particle_render(float now);
// Number of living particles (tests, the debug overlay).
int particle_count();
