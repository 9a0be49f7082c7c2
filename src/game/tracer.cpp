// Bullet tracers: the fixed pool, their flight with a block test per frame, the impact
// sound, and drawing the bullet models.
#include "game/tracer.h"

#include "audio/sound.h"
#include "core/log.h"
#include "game/aabb.h"
#include "game/camera.h"
#include "game/model.h"
#include "game/player.h"
#include "render/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

Tracer* tracers = nullptr;

namespace {

bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

kv6_model* tracer_model(uint8_t type) {
    switch(type) {
        case 0:
            return &model_semi_tracer;
        case 1:
            return &model_smg_tracer;
        case 2:
            return &model_shotgun_tracer;
        default:
            return nullptr;
    }
}

} // namespace

namespace {

// One past the highest record that may be active: records are taken lowest first and live
// at most half a second, so the per-frame passes stop there instead of walking the whole
// pool. tracer_update lowers it to the last one active.
int tracer_end = 0;

} // namespace

void tracer_init() {
    if(!tracers) {
        tracers = static_cast<Tracer*>(calloc(TRACERS_MAX, sizeof(Tracer)));
        CHECK_ALLOC(tracers);
    }
    for(int i = 0; i < TRACERS_MAX; i++)
        tracers[i] = Tracer{};
    tracer_end = 0;
}

void tracer_pvelocity(Vector3f* d, const Player* p) {
    d->x = d->x * 8.0f + p->velocity.x;
    d->y = d->y * 8.0f + p->velocity.y;
    d->z = d->z * 8.0f + p->velocity.z;
}

void tracer_add(uint8_t weapon, float x, float y, float z, float dx, float dy, float dz,
                float now) {
    if(!tracers || !finite3(x, y, z) || !finite3(dx, dy, dz))
        return;
    for(int i = 0; i < TRACERS_MAX; i++) {
        Tracer& t = tracers[i];
        if(t.active)
            continue;
        t.type = weapon;
        t.x = x + 0.25f * dx, t.y = y + 0.25f * dy, t.z = z + 0.25f * dz;
        t.dx = dx, t.dy = dy, t.dz = dz;
        t.created = now;
        t.active = 1;
        tracer_end = std::max(tracer_end, i + 1);
        return;
    }
}

void tracer_update(float dt, float now) {
    if(!tracers)
        return;
    const float f = dt * 32.0f;
    int end = 0;
    for(int i = 0; i < tracer_end; i++) {
        Tracer& t = tracers[i];
        if(!t.active)
            continue;
        end = i + 1; // one that ends below is inactive by the next pass anyway
        if(now - t.created > 0.5f) {
            t.active = 0;
            continue;
        }
        const float length = std::sqrt(t.dx * t.dx + t.dy * t.dy + t.dz * t.dz);
        // A tracer standing still (zero direction) just waits out its half second.
        if(!(length > 0.0f) || !std::isfinite(length))
            continue;
        CameraHit hit;
        // Mask 0: players do not stop a tracer, the server decides hits.
        camera_hit(&hit, -1, t.x, t.y, t.z, t.dx / length, t.dy / length, t.dz / length, length * f,
                   0);
        if(hit.type == CAMERA_HITTYPE_BLOCK) {
            sound_create(SOUND_WORLD, &sound_impact, t.x, t.y, t.z);
            t.active = 0;
            continue;
        }
        t.x += t.dx * f, t.y += t.dy * f, t.z += t.dz * f;
    }
    tracer_end = end;
}

void tracer_render() {
    if(!tracers)
        return;
    matrix_select(matrix_model);
    for(int i = 0; i < tracer_end; i++) {
        const Tracer& t = tracers[i];
        kv6_model* model = tracer_model(t.type);
        if(!t.active || !model)
            continue;
        matrix_push();
        matrix_translate(t.x, t.y, t.z);
        matrix_point_at(t.dx, t.dy, t.dz);
        matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
        matrix_upload();
        kv6_render(model, 255);
        matrix_pop();
    }
}

int tracer_count() {
    int n = 0;
    if(tracers)
        for(int i = 0; i < tracer_end; i++)
            n += tracers[i].active != 0;
    return n;
}
