// Axis-aligned boxes against rays and against the block map.
#include "game/aabb.h"

#include "world/map.h"

#include <algorithm>
#include <cmath>

void aabb_set_center(AABB* box, float x, float y, float z) {
    float hx = (box->max.x - box->min.x) / 2;
    float hy = (box->max.y - box->min.y) / 2;
    float hz = (box->max.z - box->min.z) / 2;
    box->min = {x - hx, y - hy, z - hz};
    box->max = {x + hx, y + hy, z + hz};
}

void aabb_set_size(AABB* box, float sx, float sy, float sz) {
    box->max = {box->min.x + sx, box->min.y + sy, box->min.z + sz};
}

bool aabb_intersection_ray(const AABB* box, const Ray* ray) {
    const Vector3f& o = ray->origin;
    const Vector3f& d = ray->direction;
    // A zero component gives ±infinity (or NaN when the origin lies on that slab's face);
    // fminf and fmaxf drop a NaN operand, so such a slab leaves the interval as it is.
    float t1 = (box->min.x - o.x) / d.x;
    float t2 = (box->max.x - o.x) / d.x;
    float tmin = fminf(t1, t2);
    float tmax = fmaxf(t1, t2);

    t1 = (box->min.y - o.y) / d.y;
    t2 = (box->max.y - o.y) / d.y;
    tmin = fmaxf(tmin, fminf(fminf(t1, t2), tmax));
    tmax = fminf(tmax, fmaxf(fmaxf(t1, t2), tmin));

    t1 = (box->min.z - o.z) / d.z;
    t2 = (box->max.z - o.z) / d.z;
    tmin = fmaxf(tmin, fminf(fminf(t1, t2), tmax));
    tmax = fminf(tmax, fmaxf(fmaxf(t1, t2), tmin));

    return fmaxf(tmin, 0.0f) < tmax;
}

namespace {

// floor/ceil of a box coordinate as an int, held inside a range well beyond the map so
// that a far-away box (a spectator high above the map) cannot overflow the conversion.
int floor_clamped(float v) {
    return static_cast<int>(std::clamp(std::floor(v), -1.0e6f, 1.0e6f));
}
int ceil_clamped(float v) {
    return static_cast<int>(std::clamp(std::ceil(v), -1.0e6f, 1.0e6f));
}

} // namespace

bool aabb_intersection_terrain(const AABB* box, int min_y) {
    int x0 = std::max(floor_clamped(box->min.x) - 1, 0);
    int x1 = std::min(ceil_clamped(box->max.x) + 1, MAP_X);
    int y0 = std::max(floor_clamped(box->min.y) - 1, min_y);
    int y1 = std::min(ceil_clamped(box->max.y) + 1, MAP_Y);
    int z0 = std::max(floor_clamped(box->min.z) - 1, 0);
    int z1 = std::min(ceil_clamped(box->max.z) + 1, MAP_Z);
    for(int x = x0; x < x1; x++) {
        for(int z = z0; z < z1; z++) {
            for(int y = y0; y < y1; y++) {
                if(map_get(x, y, z) == MAP_AIR)
                    continue;
                // Touching counts: a face shared with the block is contact.
                if(box->min.x <= x + 1 && x <= box->max.x && box->min.y <= y + 1 &&
                   y <= box->max.y && box->min.z <= z + 1 && z <= box->max.z)
                    return true;
            }
        }
    }
    return false;
}
