// Grenades: the fixed pool, flight under gravity with bounces off the blocks (stepped in the
// physics frame, height downwards), the spinning model, and the explosion's sound and debris.
#include "game/grenade.h"

#include "audio/sound.h"
#include "core/log.h"
#include "core/window.h"
#include "game/model.h"
#include "game/particle.h"
#include "game/player.h"
#include "net/protocol_bytes.h"
#include "render/matrix.h"
#include "world/map.h"

#include <cmath>

std::array<Grenade, GRENADES_MAX> grenades{};

void grenade_reset() {
    grenades = {};
}

namespace {

bool finite3(const Vector3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Cell of a coordinate (its floor), wrapped onto 0 … size - 1. Works in double so that far
// off values wrap as well instead of overflowing the integer.
int wrap_cell(float v, int size) {
    double c = std::floor(double(v));
    c -= double(size) * std::floor(c / size);
    int cell = static_cast<int>(c);
    return cell >= 0 && cell < size ? cell : 0;
}

// Depth cell (floor), held where it still means "above the map" or "below the bottom".
int depth_cell(float v) {
    double c = std::floor(double(v));
    if(!(c > -1.0))
        return -1;
    if(c > 64.0)
        return 64;
    return static_cast<int>(c);
}

// Truncated coordinate for a map read; -1 (outside, reads as air) when off the map.
int map_index(float v, int size) {
    return v > -1.0f && v < float(size) ? static_cast<int>(v) : -1;
}

struct Cell {
    int x, y, z;
};

Cell cell_of(float x, float y, float z) {
    return {wrap_cell(x, MAP_X), wrap_cell(y, MAP_Z), depth_cell(z)};
}

bool solid(const Cell& c) {
    return grenade_clipbox(c.x, c.y, c.z);
}

void explode(Grenade& g, float now) {
    const bool water = g.pos.y < 1.0f;
    sound_create_velocity(SOUND_WORLD, water ? &sound_waterexplode : &sound_explode, g.pos.x,
                          g.pos.y, g.pos.z, g.velocity.x, g.velocity.y, g.velocity.z);
    uint32_t color = 0x505050;
    if(water) {
        // The water block under the grenade gives the splash its colour.
        color = map_get(map_index(g.pos.x, MAP_X), 0, map_index(g.pos.z, MAP_Z));
    }
    particle_create(color, g.pos.x, g.pos.y + 1.5f, g.pos.z, 20.0f, 1.5f, 64, 0.1f, 0.5f, now);
    g.active = 0;
}

void draw(const Grenade& g, float now) {
    matrix_select(matrix_model);
    matrix_push();
    matrix_identity();
    matrix_translate(
        g.pos.x, g.pos.y + (2.0f * model_grenade.zsiz + model_grenade.zpiv) * model_grenade.scale,
        g.pos.z);
    // A grenade in fast flight tumbles about the horizontal axis across its path.
    if(std::fabs(g.velocity.x) > 0.05f && std::fabs(g.velocity.y) > 0.05f &&
       std::fabs(g.velocity.z) > 0.05f)
        matrix_rotate(-now * 720.0f, -g.velocity.z, 0.0f, g.velocity.x);
    matrix_upload();
    kv6_render(&model_grenade, 0);
    matrix_pop();
}

} // namespace

Grenade* grenade_add(float now) {
    for(Grenade& g : grenades) {
        if(g.active)
            continue;
        g.active = 1;
        g.created = now;
        return &g;
    }
    return &grenades[GRENADES_MAX - 1];
}

Grenade* grenade_add_packet(const PacketGrenade& packet, float now) {
    const std::array<float, 3> pos = wire_pos_to_client(packet.pos);
    const std::array<float, 3> vel = wire_dir_to_client(packet.velocity);
    const Vector3f p = {pos[0], pos[1], pos[2]};
    const Vector3f v = {vel[0], vel[1], vel[2]};
    // A grenade that is not a number anywhere could never land or go off: it is dropped.
    if(!std::isfinite(packet.fuse) || !finite3(p) || !finite3(v)) {
        log_warn("Grenade of player %d with a value that is not finite dropped", packet.player_id);
        return nullptr;
    }
    Grenade* g = grenade_add(now);
    g->owner = packet.player_id;
    g->fuse = packet.fuse;
    g->pos = p;
    g->velocity = v;
    return g;
}

PacketGrenade grenade_throw_packet(const Player* p, uint8_t player_id, float now) {
    PacketGrenade packet;
    packet.player_id = player_id;
    packet.pos = wire_pos_from_client(p->pos.x, p->pos.y, p->pos.z);
    const float held = now - p->primary_press_time;
    if(held < 3.0f) {
        packet.fuse = 3.0f - held;
        // A fuse of exactly 0 goes off in the hand like a cooked one.
        if(packet.fuse != 0.0f)
            packet.velocity = wire_dir_from_client(p->orientation.x + p->velocity.x,
                                                   p->orientation.y + p->velocity.y,
                                                   p->orientation.z + p->velocity.z);
    }
    return packet;
}

bool grenade_clipbox(int x, int y, int z) {
    if(z < 0)
        return false;
    if(z > 63)
        return true;
    x = ((x % MAP_X) + MAP_X) % MAP_X;
    y = ((y % MAP_Z) + MAP_Z) % MAP_Z;
    const int height = z == 63 ? 1 : 63 - z;
    return map_get(x, height, y) != MAP_AIR;
}

bool grenade_move(Grenade* g, float dt) {
    const float f = dt * 32.0f;
    // Physics frame: depth z' = 63 - y, with its velocity -vy.
    const float ox = g->pos.x, oy = g->pos.z, oz = 63.0f - g->pos.y;
    float vx = g->velocity.x, vy = g->velocity.z, vz = -g->velocity.y;
    vz += dt;
    const float px = ox + vx * f, py = oy + vy * f, pz = oz + vz * f;

    const Cell c = cell_of(px, py, pz);
    bool loud = false;
    float nx = px, ny = py, nz = pz;
    if(solid(c)) {
        loud = std::fabs(vx) > 0.1f || std::fabs(vy) > 0.1f || std::fabs(vz) > 0.1f;
        const Cell l = cell_of(ox, oy, oz);
        // Flip the component whose axis the grenade crossed into the block.
        if(c.z != l.z && ((c.x == l.x && c.y == l.y) || !solid({c.x, c.y, l.z})))
            vz = -vz;
        else if(c.x != l.x && ((c.y == l.y && c.z == l.z) || !solid({l.x, c.y, c.z})))
            vx = -vx;
        else if(c.y != l.y && ((c.x == l.x && c.z == l.z) || !solid({c.x, l.y, c.z})))
            vy = -vy;
        nx = ox, ny = oy, nz = oz;
        vx *= 0.36f, vy *= 0.36f, vz *= 0.36f;
    }
    g->pos = {nx, 63.0f - nz, ny};
    g->velocity = {vx, -vz, vy};
    return loud;
}

void grenade_update(float dt, float now) {
    for(Grenade& g : grenades) {
        if(!g.active)
            continue;
        // A record filled with values that are not numbers (or a flight that ran out of
        // them far off the map) could never land or go off: it ends without a trace.
        if(!finite3(g.pos) || !finite3(g.velocity) || !std::isfinite(g.fuse)) {
            g.active = 0;
            continue;
        }
        if(now - g.created > g.fuse) {
            explode(g, now);
            continue;
        }
        if(grenade_move(&g, dt))
            sound_create_velocity(SOUND_WORLD, &sound_grenadebounce, g.pos.x, g.pos.y, g.pos.z,
                                  g.velocity.x, g.velocity.y, g.velocity.z);
    }
}

void grenade_render(float now) {
    for(const Grenade& g : grenades)
        if(g.active)
            draw(g, now);
}

int grenade_count() {
    int n = 0;
    for(const Grenade& g : grenades)
        n += g.active != 0;
    return n;
}
