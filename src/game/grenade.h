// Grenades: the fixed pool of thrown grenades, their flight and bounces against the blocks,
// their drawing and their explosion into debris with a sound.
#pragma once

#include "game/aabb.h"
#include "net/protocol.h"

#include <array>
#include <cstdint>

struct Player;

inline constexpr int GRENADES_MAX = 768;

// Position in the world frame (y up); velocity in blocks per 1/32 s; times in seconds of
// window_time.
struct Grenade {
    uint8_t active;
    uint8_t owner; // thrower's player id
    float fuse;    // seconds from creation to the explosion
    float created;
    Vector3f pos;
    Vector3f velocity;
};

// Lives for a map (grenade_reset); records are freed by their explosion. Main thread only,
// written in grenade.cpp only.
extern std::array<Grenade, GRENADES_MAX> grenades;
// Every record free.
void grenade_reset();

// The first inactive record, marked active and created now; the caller fills owner, fuse,
// position and velocity. With every record in use, the last one, unchanged.
Grenade* grenade_add(float now);
// A grenade as the network sends it (a relayed throw, or the local throw passed to the same
// handler): position and velocity converted from the wire frame, fuse as received. Values
// that are not finite are dropped (nothing is added); returns the record or null.
Grenade* grenade_add_packet(const PacketGrenade& packet, float now);
// The throw of player p (its id given) at now, primed since p->primary_press_time: with
// h seconds held, fuse 3 - h and velocity orientation + velocity; held 3 s or more (or a
// fuse of exactly 0), fuse 0 and no velocity. Starts at p->pos; in wire axes.
PacketGrenade grenade_throw_packet(const Player* p, uint8_t player_id, float now);
// Whether a grenade collides with cell (x, y, z) of the physics frame (depth z = 63 - y):
// x and y wrap around the map, above the map is free, depth 63 reads the block at height 1
// and below that is solid.
bool grenade_clipbox(int x, int y, int z);
// One flight step of dt seconds: gravity, and on entering a solid cell a bounce back to
// the old position with one velocity component flipped and all of them cut to 0.36.
// Returns true for a loud bounce (some speed above 0.1).
bool grenade_move(Grenade* g, float dt);
// Every active grenade: explodes it when its fuse has run out, else moves it (with a bounce
// sound). Once per frame, in the frame's simulation.
void grenade_update(float dt, float now);
// Draws every active grenade where its last update left it (an exploded one is gone),
// tumbling while it flies fast. World matrices set; main thread.
void grenade_render(float now);
// Number of active grenades (tests).
int grenade_count();
