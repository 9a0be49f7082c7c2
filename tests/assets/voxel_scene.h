// Test-side model placement and a small software renderer: transforms models the way the
// player drawing code does (column-major matrices, post-multiplied) and draws their voxel
// faces into an image, so assembled bodies can be measured and looked at without a client.
#pragma once

#include "common/image.h"
#include "common/kv6.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// 4 x 4 column-major matrix; every operation multiplies on the right, as GL does.
struct Mat4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Mat4& translate(float x, float y, float z);
    Mat4& rotate(float degrees, float x, float y, float z);
    // Turns the local +x axis along the direction (rotation about y, then about z).
    Mat4& point_at(float dx, float dy, float dz);
    Mat4& scale(float s);
    Vec3 apply(Vec3 p) const;
    Vec3 apply_dir(Vec3 d) const;
};

// A model as the client keeps it: zpiv measured from the bottom, heights flipped.
struct PlacedModel {
    Kv6File file;
    float scale = 0.1f;
    float xpiv = 0, ypiv = 0, zpiv = 0;
};

// Loads and parses; fails the calling test on a bad file.
PlacedModel load_model(const std::string& path, float scale);

struct Box {
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    void add(Vec3 p);
};

// The world-space box around every voxel cube of the model under the matrix.
Box model_bounds(const PlacedModel& model, const Mat4& m);

struct Quad {
    Vec3 p[4];
    Vec3 normal; // world space, from the voxel's normal index
    uint32_t rgb;
    float shade; // the face's fixed shade factor
};

struct Scene {
    std::vector<Quad> quads;
    // Adds the visible faces; black voxels take team_rgb at 75 %, as in the client.
    void add(const PlacedModel& model, const Mat4& m, uint32_t team_rgb = 0x2060E0);
    // A flat square of ground at height y around (x, z).
    void ground(float x, float z, float y, float half, uint32_t rgb);
};

// Orthographic view from yaw/pitch (degrees); the scene's box is fitted to the image
// unless fixed_half (world units shown from the centre to the edge) is given.
Image render_scene(const Scene& scene, int w, int h, float yaw, float pitch, float fixed_half = 0,
                   Vec3 centre = {});
