// Debris cubes and casings: spawning in the fixed pool, shrinking, falling and bouncing on
// the terrain, and drawing (all cubes of a frame in one array draw).
#include "game/particle.h"

#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/aabb.h"
#include "game/model.h"
#include "game/player.h"
#include "render/matrix.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

Particle* particles = nullptr;

namespace {

constexpr int CUBE_VERTICES = 24; // 6 quads

// Draw buffers for the whole pool, refilled every frame: 3 floats and 3 colour bytes per
// vertex. Allocated with the pool, kept for the process.
float* vertex_buffer = nullptr;
uint8_t* color_buffer = nullptr;

// Corner signs of the six faces in drawing order (bottom, top, −x, +x, −z, +z), each wound
// counter-clockwise seen from outside so back-face culling keeps the outer faces.
constexpr int8_t CUBE[CUBE_VERTICES][3] = {
    {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}, // bottom
    {-1, 1, -1},  {-1, 1, 1},  {1, 1, 1},  {1, 1, -1},  // top
    {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, // x − h
    {1, -1, -1},  {1, 1, -1},  {1, 1, 1},  {1, -1, 1},  // x + h
    {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, // z − h
    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},  // z + h
};

bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Whether a cube of edge s centred on (x, y, z) touches a block above the water layer.
bool collides(float x, float y, float z, float s) {
    AABB box;
    box.min = {x - s * 0.5f, y - s * 0.5f, z - s * 0.5f};
    box.max = {x + s * 0.5f, y + s * 0.5f, z + s * 0.5f};
    return aabb_intersection_terrain(&box, 1);
}

// The shrink factor of a particle whose shrinking started at fade (0: not yet).
float shrink(const Particle& p, float now) {
    return p.fade == 0.0f ? 1.0f : 1.0f - 0.5f * (now - p.fade);
}

kv6_model* casing_model(uint8_t type) {
    switch(type) {
        case 0:
            return &model_semi_casing;
        case 1:
            return &model_smg_casing;
        case 2:
            return &model_shotgun_casing;
        default:
            return nullptr;
    }
}

void render_casing(const Particle& p, float now) {
    kv6_model* model = casing_model(p.type);
    if(!model)
        return;
    // The casing tips over during its first half second.
    float age = now - p.created;
    float t = age < 0.5f ? p.oy * (1.0f - 2.0f * age) : 0.0f;
    matrix_push();
    matrix_identity();
    matrix_translate(p.x, p.y, p.z);
    matrix_point_at(p.ox, t, p.oz);
    matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    kv6_render(model, 0);
    matrix_pop();
}

// Appends the cube of half-size h around p as 24 vertices at vertex index n.
void append_cube(const Particle& p, float h, int n) {
    float* v = vertex_buffer + size_t(n) * 3;
    uint8_t* c = color_buffer + size_t(n) * 3;
    const uint8_t r = p.color & 0xFF, g = (p.color >> 8) & 0xFF, b = (p.color >> 16) & 0xFF;
    for(int k = 0; k < CUBE_VERTICES; k++) {
        v[k * 3 + 0] = p.x + CUBE[k][0] * h;
        v[k * 3 + 1] = p.y + CUBE[k][1] * h;
        v[k * 3 + 2] = p.z + CUBE[k][2] * h;
        c[k * 3 + 0] = r;
        c[k * 3 + 1] = g;
        c[k * 3 + 2] = b;
    }
}

} // namespace

namespace {

// One past the highest record that may be alive: records are taken lowest first and live at
// most two seconds, so the live ones sit below it and the per-frame passes stop there
// instead of walking the whole pool. particle_update lowers it to the last one alive.
int particle_end = 0;

void particle_taken(int i) {
    particle_end = std::max(particle_end, i + 1);
}

} // namespace

void particle_init() {
    if(!particles) {
        particles = static_cast<Particle*>(calloc(PARTICLES_MAX, sizeof(Particle)));
        CHECK_ALLOC(particles);
        vertex_buffer =
            static_cast<float*>(malloc(size_t(PARTICLES_MAX) * CUBE_VERTICES * 3 * sizeof(float)));
        CHECK_ALLOC(vertex_buffer);
        color_buffer = static_cast<uint8_t*>(malloc(size_t(PARTICLES_MAX) * CUBE_VERTICES * 3));
        CHECK_ALLOC(color_buffer);
    }
    for(int i = 0; i < PARTICLES_MAX; i++)
        particles[i] = Particle{};
    particle_end = 0;
}

void particle_create(uint32_t color, float x, float y, float z, float speed, float vy_factor,
                     int count, float size_min, float size_max, float now) {
    if(!particles || !finite3(x, y, z))
        return;
    int made = 0;
    for(int i = 0; i < PARTICLES_MAX && made < count; i++) {
        Particle& p = particles[i];
        if(p.alive)
            continue;
        // game_rand yields 0 … 32767: the factors map it onto [0, 1] and [−1, 1].
        p.size = size_min + float(game_rand()) * (size_max - size_min) * 3.0518509e-05f;
        float vx = float(game_rand()) * 6.1037019e-05f - 1.0f;
        float vy = float(game_rand()) * 6.1037019e-05f - 1.0f;
        float vz = float(game_rand()) * 6.1037019e-05f - 1.0f;
        float length = std::sqrt(vx * vx + vy * vy + vz * vz);
        float k = length > 0.0f ? speed / length : 0.0f;
        p.vx = vx * k;
        p.vy = vy * k * vy_factor;
        p.vz = vz * k;
        p.x = x, p.y = y, p.z = z;
        p.ox = p.oy = p.oz = 0.0f;
        p.created = now;
        p.fade = 0.0f;
        p.color = color;
        p.type = PARTICLE_DEBRIS;
        p.alive = 1;
        particle_taken(i);
        made++;
    }
}

void particle_create_casing(const Player* pl, float now) {
    if(!particles || !finite3(pl->gun_pos.x, pl->gun_pos.y, pl->gun_pos.z))
        return;
    for(int i = 0; i < PARTICLES_MAX; i++) {
        Particle& p = particles[i];
        if(p.alive)
            continue;
        p.x = pl->gun_pos.x, p.y = pl->gun_pos.y, p.z = pl->gun_pos.z;
        p.vx = pl->casing_dir.x * 3.5f;
        p.vy = pl->casing_dir.y * 3.5f;
        p.vz = pl->casing_dir.z * 3.5f;
        p.ox = pl->orientation.x, p.oy = pl->orientation.y, p.oz = pl->orientation.z;
        p.size = 0.1f;
        p.type = pl->weapon;
        p.color = 0xFFFF;
        p.created = now;
        p.fade = 0.0f;
        p.alive = 1;
        particle_taken(i);
        return;
    }
}

void particle_update(float dt, float now) {
    if(!particles)
        return;
    int end = 0;
    for(int i = 0; i < particle_end; i++) {
        Particle& p = particles[i];
        if(!p.alive)
            continue;
        end = i + 1; // a particle that dies below is dead by the next pass anyway
        if(p.fade == 0.0f)
            p.fade = now;
        const float s = p.size * (1.0f - 0.5f * (now - p.fade));
        // The negated test also ends a particle whose values stopped being numbers.
        if(!(s >= 0.01f) || !finite3(p.x, p.y, p.z)) {
            p.alive = 0;
            continue;
        }

        if(!collides(p.x, p.y - 32.0f * dt * dt, p.z, s))
            p.vy -= 32.0f * dt;

        float dx = p.vx * dt, dy = p.vy * dt, dz = p.vz * dt;
        bool bounced = false;
        bool resting = false;
        if(collides(p.x + dx, p.y, p.z, s)) {
            p.vx = -0.6f * p.vx;
            dx = 0.0f;
            bounced = true;
        }
        if(collides(p.x + dx, p.y + dy, p.z, s)) {
            p.vy = -0.6f * p.vy;
            if(collides(p.x + dx, p.y, p.z + dz, s)) {
                p.vz = -0.6f * p.vz;
                dz = 0.0f;
            }
            dy = 0.0f;
            resting = true;
        } else if(collides(p.x + dx, p.y + dy, p.z + dz, s)) {
            p.vz = -0.6f * p.vz;
            dz = 0.0f;
            resting = true;
        } else if(bounced) {
            resting = true;
        } else {
            const float drag = std::pow(0.4f, dt);
            p.vx *= drag, p.vy *= drag, p.vz *= drag;
        }

        if(resting) {
            const float damping = std::pow(0.1f, dt);
            p.vx *= damping, p.vy *= damping, p.vz *= damping;
            // Slow movement stops dead so resting debris does not creep.
            if(std::fabs(p.vx) < 1.0f)
                p.vx = 0.0f;
            if(std::fabs(p.vy) < 1.0f)
                p.vy = 0.0f;
            if(std::fabs(p.vz) < 1.0f)
                p.vz = 0.0f;
        }
        p.x += dx, p.y += dy, p.z += dz;
    }
    particle_end = end;
}

void particle_render(float now) {
    if(!particles)
        return;
    matrix_select(matrix_model);
    int vertices = 0;
    for(int i = 0; i < particle_end; i++) {
        const Particle& p = particles[i];
        if(!p.alive)
            continue;
        if(p.type != PARTICLE_DEBRIS) {
            render_casing(p, now);
            continue;
        }
        const float h = p.size * 0.5f * shrink(p, now);
        append_cube(p, h, vertices);
        vertices += CUBE_VERTICES;
    }
    if(vertices == 0)
        return;
    // The cubes are in world coordinates: drawn under the view alone.
    matrix_push();
    matrix_identity();
    matrix_upload();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertex_buffer);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, color_buffer);
    glDrawArrays(GL_QUADS, 0, vertices);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    matrix_pop();
}

int particle_count() {
    int n = 0;
    if(particles)
        for(int i = 0; i < particle_end; i++)
            n += particles[i].alive != 0;
    return n;
}
