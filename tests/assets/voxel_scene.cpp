// Matrix placement, model bounds and the z-buffered orthographic voxel renderer for tests.
#include "assets/voxel_scene.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

// Places voxel models with 4 x 4 matrices, turns them into coloured quads and rasterises those
// into an image. Matrix calls chain and act in the local axes built so far, so a translate after a
// rotate moves along the turned axes. A loaded model and its matrix go either to the bounds
// measurement or into a scene, and both derive cube corners through the same helper, so measured
// and drawn shapes agree. Rendering reads the finished quad list and leaves the scene unchanged,
// so all quads must be added first.
Mat4& Mat4::translate(float x, float y, float z) {
    for(int r = 0; r < 4; r++)
        m[12 + r] += x * m[r] + y * m[4 + r] + z * m[8 + r];
    return *this;
}

// Builds the axis-angle matrix and mixes the three axis columns by it; the translation column
// stays, so the model turns about its own origin. A zero axis leaves the matrix as it was.
Mat4& Mat4::rotate(float degrees, float x, float y, float z) {
    float len = std::sqrt(x * x + y * y + z * z);
    if(len == 0)
        return *this;
    x /= len, y /= len, z /= len;
    float t = degrees * 0.017453294f, c = std::cos(t), s = std::sin(t);
    float r[3][3] = {{x * x * (1 - c) + c, x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                     {y * x * (1 - c) + z * s, y * y * (1 - c) + c, y * z * (1 - c) - x * s},
                     {x * z * (1 - c) - y * s, y * z * (1 - c) + x * s, z * z * (1 - c) + c}};
    // Each new column needs all three old ones, so they are read from a copy.
    std::array<float, 16> old = m;
    for(int j = 0; j < 3; j++)
        for(int row = 0; row < 4; row++)
            m[4 * j + row] = r[0][j] * old[row] + r[1][j] * old[4 + row] + r[2][j] * old[8 + row];
    return *this;
}

Mat4& Mat4::point_at(float dx, float dy, float dz) {
    float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if(len == 0)
        return *this;
    dx /= len, dy /= len, dz /= len;
    // The sign makes +x swing towards +z: for direction (0, 0, 1) the angle is -90 degrees and the
    // new x column equals the old z column. Straight up or down gives atan2(0, 0) = 0, no turn.
    float a = -std::atan2(dz, dx), c = std::cos(a), s = std::sin(a);
    std::array<float, 16> old = m;
    for(int row = 0; row < 4; row++) {
        m[row] = c * old[row] - s * old[8 + row];
        m[8 + row] = s * old[row] + c * old[8 + row];
    }
    if(dy != 0) {
        float t = dy;
        // This is the arcsine of dy, in degrees because rotate() takes degrees. It has to follow
        // the turn about y, since it tilts about the already turned z axis.
        float phi = std::atan2(t, std::sqrt(1 - t * t)) * 57.29577791868204f;
        rotate(phi, 0, 0, 1);
    }
    return *this;
}

Mat4& Mat4::scale(float s) {
    // Stops before the translation column, so scaling keeps the origin in place.
    for(int i = 0; i < 12; i++)
        m[i] *= s;
    return *this;
}

Vec3 Mat4::apply(Vec3 p) const {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// Leaves out the translation, which must not affect directions. The result is not normalised, so
// scale in the matrix carries over to its length.
Vec3 Mat4::apply_dir(Vec3 d) const {
    return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
            m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

PlacedModel load_model(const std::string& path, float scale) {
    PlacedModel model;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::string error = kv6_parse(bytes, &model.file);
    // A failed expectation does not stop the function; the model is still returned to the caller.
    EXPECT_EQ(error, "") << path;
    model.scale = scale;
    model.xpiv = model.file.xpivot;
    model.ypiv = model.file.ypivot;
    // Measures the pivot from the bottom: with zsiz 9 and zpivot 3, zpiv is 6.
    model.zpiv = float(model.file.zsiz) - model.file.zpivot;
    return model;
}

void Box::add(Vec3 p) {
    // The box starts inside out, so the first point sets both corners. With no points, lo stays
    // above hi.
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

namespace {

// Model-space cube corner of a voxel: X = s(x - xpiv), Y = s(height - zpiv), Z = s(y - ypiv).
Vec3 corner(const PlacedModel& md, const Kv6Voxel& v, int dx, int dy, int dz) {
    float s = md.scale;
    // File z counts downwards. With zsiz 9, layer z = 0 gets height 8, and its cube spans 8 to 9.
    float height = float(md.file.zsiz - 1 - v.z);
    return {s * (v.x + dx - md.xpiv), s * (height + dy - md.zpiv), s * (v.y + dz - md.ypiv)};
}

} // namespace

Box model_bounds(const PlacedModel& md, const Mat4& m) {
    Box b;
    // Takes all voxels, whatever their visible-face bits. All eight corners are needed because a
    // rotation can make any of them the extreme; the bits of i pick them, so i = 5 gives offsets
    // (1, 0, 1).
    for(const Kv6Voxel& v : md.file.voxels)
        for(int i = 0; i < 8; i++)
            b.add(m.apply(corner(md, v, i & 1, (i >> 1) & 1, (i >> 2) & 1)));
    return b;
}

void Scene::add(const PlacedModel& md, const Mat4& m, uint32_t team_rgb) {
    const auto& normals = kv6_normal_table();
    // Corner offsets (dx, dy, dz) per face in the client's order, with its shade factors.
    struct Face {
        // Tested against the voxel's vis mask; faces without their bit produce no quad.
        uint8_t bit;
        float shade;
        // Corners must run around the edge of the face, because the renderer splits each quad
        // along the diagonal from corner 0 to corner 2.
        int c[4][3];
    };
    static const Face faces[6] = {
        {KV6_FACE_TOP, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
        {KV6_FACE_BOTTOM, 0.6f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
        {KV6_FACE_NY, 0.95f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
        {KV6_FACE_PY, 0.9f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
        {KV6_FACE_NX, 0.85f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
        {KV6_FACE_PX, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    };
    for(const Kv6Voxel& v : md.file.voxels) {
        uint32_t rgb = v.colour;
        // Only a colour of exactly 0 is replaced. The default team colour 0x2060E0 becomes
        // 0x1848A8.
        if(rgb == 0)
            rgb = uint32_t(((team_rgb >> 16) & 255) * 0.75f) << 16 |
                  uint32_t(((team_rgb >> 8) & 255) * 0.75f) << 8 |
                  uint32_t((team_rgb & 255) * 0.75f);
        const auto& n = normals[v.dir];
        // Normal in drawing axes, as the client sends it: (nx, -nz, ny).
        Vec3 nw = m.apply_dir({n[0], -n[2], n[1]});
        for(const Face& f : faces) {
            if(!(v.vis & f.bit))
                continue;
            Quad q;
            for(int k = 0; k < 4; k++)
                q.p[k] = m.apply(corner(md, v, f.c[k][0], f.c[k][1], f.c[k][2]));
            // All faces of a voxel share its normal; only the shade factor tells them apart.
            q.normal = nw;
            q.rgb = rgb;
            q.shade = f.shade;
            quads.push_back(q);
        }
    }
}

// Note the argument order: the height y comes after z.
void Scene::ground(float x, float z, float y, float half, uint32_t rgb) {
    Quad q;
    q.p[0] = {x - half, y, z - half};
    q.p[1] = {x - half, y, z + half};
    q.p[2] = {x + half, y, z + half};
    q.p[3] = {x + half, y, z - half};
    q.normal = {0, 1, 0};
    q.rgb = rgb;
    q.shade = 0.8f;
    quads.push_back(q);
}

Image render_scene(const Scene& scene, int w, int h, float yaw, float pitch, float fixed_half,
                   Vec3 centre) {
    // Camera basis: looking along -forward, with right and up spanning the image.
    float ya = yaw * 0.017453294f, pa = pitch * 0.017453294f;
    // Points from the scene towards the viewer. At yaw 0 and pitch 0 it is +z, with right +x and
    // up +y.
    Vec3 fwd = {std::cos(pa) * std::sin(ya), std::sin(pa), std::cos(pa) * std::cos(ya)};
    Vec3 right = {std::cos(ya), 0, -std::sin(ya)};
    Vec3 up = {fwd.y * right.z - fwd.z * right.y, fwd.z * right.x - fwd.x * right.z,
               fwd.x * right.y - fwd.y * right.x};
    auto dot = [](Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    float min_u = 1e9f, max_u = -1e9f, min_v = 1e9f, max_v = -1e9f;
    for(const Quad& q : scene.quads)
        for(const Vec3& p : q.p) {
            min_u = std::min(min_u, dot(p, right)), max_u = std::max(max_u, dot(p, right));
            min_v = std::min(min_v, dot(p, up)), max_v = std::max(max_v, dot(p, up));
        }
    float cu = (min_u + max_u) / 2, cv = (min_v + max_v) / 2;
    // Half the larger extent plus a 5 % margin on each side: an extent of 10 gives 5.5.
    float half = std::max(max_u - min_u, max_v - min_v) * 0.55f;
    if(fixed_half > 0) {
        half = fixed_half;
        cu = dot(centre, right);
        cv = dot(centre, up);
    }
    // The shorter image side spans 2 * half units, so 110 pixels and half 5.5 give 10 pixels per
    // unit. The lower limit avoids dividing by zero for a scene without extent, and also catches
    // the negative half of an empty one.
    float px = std::min(w, h) / (2 * std::max(half, 1e-3f));
    Image img(w, h, 0x30343C);
    std::vector<float> depth(size_t(w) * h, -1e30f);
    const Vec3 light = {0.45f, 0.75f, 0.48f}; // from above, front left
    for(const Quad& q : scene.quads) {
        float sx[4], sy[4], sz[4];
        for(int k = 0; k < 4; k++) {
            sx[k] = w / 2.0f + (dot(q.p[k], right) - cu) * px;
            // Subtracted because image rows run downwards while v runs up.
            sy[k] = h / 2.0f - (dot(q.p[k], up) - cv) * px;
            sz[k] = dot(q.p[k], fwd); // larger is nearer the viewer
        }
        // Faces turned away from the light keep 0.55. The light vector is just under unit length,
        // so a unit normal keeps lit below 1 and the colours within a byte.
        float lit = 0.55f + 0.45f * std::max(0.0f, dot(q.normal, light));
        float f = q.shade * lit;
        uint8_t col[3] = {uint8_t(((q.rgb >> 16) & 255) * f), uint8_t(((q.rgb >> 8) & 255) * f),
                          uint8_t((q.rgb & 255) * f)};
        for(int t = 0; t < 2; t++) {
            // The two triangles are corners 0, 1, 2 and 0, 2, 3.
            int a = 0, b = t ? 2 : 1, c = t ? 3 : 2;
            float area = (sx[b] - sx[a]) * (sy[c] - sy[a]) - (sx[c] - sx[a]) * (sy[b] - sy[a]);
            // Seen edge-on, a triangle covers nothing and would divide by almost zero below.
            if(std::fabs(area) < 1e-6f)
                continue;
            // Clipping to the image keeps the pixel index in range; a triangle wholly outside
            // gives an empty loop.
            int x0 = std::max(0, int(std::floor(std::min({sx[a], sx[b], sx[c]}))));
            int x1 = std::min(w - 1, int(std::ceil(std::max({sx[a], sx[b], sx[c]}))));
            int y0 = std::max(0, int(std::floor(std::min({sy[a], sy[b], sy[c]}))));
            int y1 = std::min(h - 1, int(std::ceil(std::max({sy[a], sy[b], sy[c]}))));
            for(int y = y0; y <= y1; y++)
                for(int x = x0; x <= x1; x++) {
                    float X = x + 0.5f, Y = y + 0.5f;
                    // Dividing by the signed area makes the weights positive inside for either
                    // winding, so quads show from both sides.
                    float w0 = ((sx[b] - X) * (sy[c] - Y) - (sx[c] - X) * (sy[b] - Y)) / area;
                    float w1 = ((sx[c] - X) * (sy[a] - Y) - (sx[a] - X) * (sy[c] - Y)) / area;
                    float w2 = 1 - w0 - w1;
                    if(w0 < 0 || w1 < 0 || w2 < 0)
                        continue;
                    // Linear interpolation is exact here, as the projection has no perspective.
                    float z = w0 * sz[a] + w1 * sz[b] + w2 * sz[c];
                    size_t i = size_t(y) * w + x;
                    // At equal depth the quad added first stays.
                    if(z <= depth[i])
                        continue;
                    depth[i] = z;
                    img.rgba[i * 4] = col[0];
                    img.rgba[i * 4 + 1] = col[1];
                    img.rgba[i * 4 + 2] = col[2];
                }
        }
    }
    return img;
}
