// Axis-aligned boxes and rays: centring and sizing, the ray slab test and terrain contact.
#pragma once

// Three floats; world frame unless a function says otherwise.
struct Vector3f {
    float x, y, z;
};

// A box from min to max, world frame; valid when min <= max on each axis.
struct AABB {
    Vector3f min;
    Vector3f max;
};

// A ray; the direction need not be of unit length.
struct Ray {
    Vector3f origin;
    Vector3f direction;
};

// Keeps the size and centres the box on (x, y, z).
void aabb_set_center(AABB* box, float x, float y, float z);
// Keeps min; max = min + size.
void aabb_set_size(AABB* box, float sx, float sy, float sz);
// Slab test: true when the ray meets the box at or ahead of its origin. A box that holds
// the origin counts; one wholly behind it does not. Zero direction components work through
// infinite slab values.
bool aabb_intersection_ray(const AABB* box, const Ray* ray);
// True when a solid block touches the box (a shared face counts). Blocks below min_y are
// not looked at: the camera passes 0, particles 1 (they ignore the water layer).
bool aabb_intersection_terrain(const AABB* box, int min_y);
