// KV6 models: file validation and loading, cube geometry with team colour variants cached in
// displaylists, the per-draw recolouring of the held block, model light and box ray test.
#include "game/model.h"

#include "core/file.h"
#include "core/log.h"
#include "core/paths.h"
#include "game/aabb.h"
#include "game/player.h"
#include "render/matrix.h"
#include "world/map.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

float kv6_normals[256][3];

kv6_model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc,
    model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp, model_semi,
    model_smg, model_shotgun, model_spade, model_block, model_grenade, model_semi_tracer,
    model_smg_tracer, model_shotgun_tracer, model_semi_casing, model_smg_casing,
    model_shotgun_casing;

namespace {

constexpr uint32_t KV6_MAGIC = 0x6C78764B; // "Kvxl"
constexpr size_t KV6_HEADER = 32;          // bytes before the voxel entries
constexpr size_t KV6_ENTRY = 8;            // bytes per voxel entry
constexpr int VERTICES_PER_VOXEL = 24;     // six faces of four corners
// Headroom for the held block's recolouring: saved channel × multiplier × this, capped.
constexpr float COLORIZE_GAIN = 2.3068051f;

struct model_row {
    kv6_model* model;
    const char* file;
    float scale; // world units per voxel edge
    bool colorize;
};

const model_row MODEL_TABLE[] = {
    {&model_playerdead, "kv6/playerdead.kv6", 0.1f, false},
    {&model_playerhead, "kv6/playerhead.kv6", 0.1f, false},
    {&model_playertorso, "kv6/playertorso.kv6", 0.1f, false},
    {&model_playertorsoc, "kv6/playertorsoc.kv6", 0.1f, false},
    {&model_playerarms, "kv6/playerarms.kv6", 0.1f, false},
    {&model_playerleg, "kv6/playerleg.kv6", 0.1f, false},
    {&model_playerlegc, "kv6/playerlegc.kv6", 0.1f, false},
    {&model_intel, "kv6/intel.kv6", 0.2f, false},
    {&model_cp, "kv6/cp.kv6", 0.278f, false},
    {&model_semi, "kv6/semi.kv6", 0.05f, false},
    {&model_smg, "kv6/smg.kv6", 0.05f, false},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05f, false},
    {&model_spade, "kv6/spade.kv6", 0.05f, false},
    {&model_block, "kv6/block.kv6", 0.05f, true},
    {&model_grenade, "kv6/grenade.kv6", 0.05f, false},
    {&model_semi_tracer, "kv6/semitracer.kv6", 0.05f, false},
    {&model_smg_tracer, "kv6/smgtracer.kv6", 0.05f, false},
    {&model_shotgun_tracer, "kv6/shotguntracer.kv6", 0.05f, false},
    {&model_semi_casing, "kv6/semicasing.kv6", 0.0125f, false},
    {&model_smg_casing, "kv6/smgcasing.kv6", 0.0125f, false},
    {&model_shotgun_casing, "kv6/shotguncasing.kv6", 0.0125f, false},
};
static_assert(std::size(MODEL_TABLE) == 21);
constexpr int TEAM_COLOURED_MODELS = 9; // the first rows of the table

// Spiral of 255 points over the sphere plus straight down in file axes (z is down there),
// rounded to five decimals as the model files expect.
bool fill_normals() {
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for(int i = 0; i < 255; i++) {
        double z = (2.0 * i + 1.0) / 255.0 - 1.0;
        double r = std::sqrt(1.0 - z * z);
        double phi = i * golden;
        const double v[3] = {r * std::cos(phi), r * std::sin(phi), z};
        for(int k = 0; k < 3; k++)
            kv6_normals[i][k] = float(std::round(v[k] * 1e5) / 1e5);
    }
    kv6_normals[255][0] = 0;
    kv6_normals[255][1] = 0;
    kv6_normals[255][2] = 1;
    return true;
}
const bool normals_filled = fill_normals();

void* alloc_or_die(size_t bytes, const char* operation, int line) {
    void* p = malloc(bytes ? bytes : 1);
    if(!p)
        fatal_out_of_memory(operation, line);
    return p;
}

void free_kept_arrays(kv6_model* model) {
    free(model->colours);
    free(model->vertices);
    free(model->normals);
    model->colours = nullptr;
    model->vertices = nullptr;
    model->normals = nullptr;
    model->vertex_count = 0;
}

// Drops the geometry cache (GL lists or kept arrays).
void unbuild(kv6_model* model) {
    if(!model->built)
        return;
    if(model->colorize) {
        free_kept_arrays(model);
    } else {
        for(displaylist& dl : model->lists)
            displaylist_destroy(&dl);
    }
    model->built = 0;
}

int8_t normal_byte(float v) {
    // Components of exactly ±1 give ±128; the top one does not fit a signed byte.
    return int8_t(std::clamp(int(v * 128.0f), -128, 127));
}

uint8_t shaded(uint8_t c, float shade) {
    return uint8_t(float(c) * shade);
}

void build(kv6_model* model) {
    const size_t vertices = size_t(model->voxel_count) * VERTICES_PER_VOXEL;
    float* pos =
        static_cast<float*>(alloc_or_die(vertices * 3 * sizeof(float), "kv6_render", __LINE__));
    // Twice the room: a colorize model keeps its base colours behind the drawn ones.
    uint8_t* col = static_cast<uint8_t*>(alloc_or_die(vertices * 4 * 2, "kv6_render", __LINE__));
    int8_t* nrm = static_cast<int8_t*>(alloc_or_die(vertices * 3, "kv6_render", __LINE__));
    if(!model->colorize) {
        for(displaylist& dl : model->lists)
            displaylist_create(&dl);
    }
    const uint8_t team_colours[2][3] = {{teams[0].red, teams[0].green, teams[0].blue},
                                        {teams[1].red, teams[1].green, teams[1].blue}};
    int count = 0;
    for(int v = 0; v < 3; v++) {
        // A colorize model draws from its own arrays, which end up holding variant 2.
        if(model->colorize && v < 2)
            continue;
        count = kv6_emit(model, v, team_colours, pos, col, nrm);
        if(!model->colorize)
            displaylist_update(&model->lists[v], count, DISPLAYLIST_FLOAT, col, pos, nrm);
    }
    if(model->colorize) {
        memcpy(col + size_t(count) * 4, col, size_t(count) * 4);
        model->colours = col;
        model->vertices = pos;
        model->normals = nrm;
        model->vertex_count = count;
    } else {
        free(pos);
        free(col);
        free(nrm);
    }
    model->built = 1;
}

void draw_colorized(kv6_model* model) {
    const int n = model->vertex_count;
    const uint8_t* saved = model->colours + size_t(n) * 4;
    const float gain[3] = {model->red * COLORIZE_GAIN, model->green * COLORIZE_GAIN,
                           model->blue * COLORIZE_GAIN};
    for(int i = 0; i < n; i++) {
        for(int k = 0; k < 3; k++)
            model->colours[i * 4 + k] =
                uint8_t(std::clamp(float(saved[i * 4 + k]) * gain[k], 0.0f, 255.0f));
        model->colours[i * 4 + 3] = 255;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, model->vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, model->colours);
    glNormalPointer(GL_BYTE, 0, model->normals);
    glDrawArrays(GL_QUADS, 0, n);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Back to no voxels and no geometry, keeping what the table row set.
void make_empty(kv6_model* model) {
    const float scale = model->scale;
    const uint8_t colorize = model->colorize;
    *model = kv6_model{};
    model->scale = scale;
    model->colorize = colorize;
}

bool reject(kv6_model* model, const char* name, const char* why) {
    log_warn("KV6 model '%s' rejected: %s", name ? name : "(unnamed)", why);
    make_empty(model);
    return false;
}

} // namespace

bool kv6_load(kv6_model* model, std::span<const uint8_t> data, const char* name) {
    free(model->voxels);
    model->voxels = nullptr;
    model->voxel_count = 0;
    const uint8_t* b = data.data();
    const size_t size = data.size();
    if(size < KV6_HEADER || bytes_get_u32(b, 0) != KV6_MAGIC)
        return reject(model, name, "no KV6 header");
    const uint32_t xs = bytes_get_u32(b, 4), ys = bytes_get_u32(b, 8), zs = bytes_get_u32(b, 12);
    if(xs > UINT16_MAX || ys > UINT16_MAX || zs > UINT16_MAX)
        return reject(model, name, "size above 65535 voxels");
    const uint32_t numvoxs = bytes_get_u32(b, 28);
    // Every vertex count of the geometry must fit an int.
    if(numvoxs > uint32_t(INT_MAX / VERTICES_PER_VOXEL))
        return reject(model, name, "too many voxels");
    // 64-bit sums cannot overflow with these bounds (numvoxs < 2^27, sizes < 2^16).
    const uint64_t entries = KV6_HEADER;
    const uint64_t xcounts = entries + uint64_t(numvoxs) * KV6_ENTRY;
    const uint64_t columns = xcounts + uint64_t(xs) * 4;
    const uint64_t end = columns + uint64_t(xs) * ys * 2;
    if(end > size)
        return reject(model, name, "file shorter than its sizes and voxel count");
    uint64_t sum = 0;
    for(uint64_t c = 0; c < uint64_t(xs) * ys; c++)
        sum += bytes_get_u16(b, columns + c * 2);
    if(sum != numvoxs)
        return reject(model, name, "column counts do not add up to the voxel count");
    for(uint32_t i = 0; i < numvoxs; i++) {
        if(bytes_get_u16(b, entries + i * KV6_ENTRY + 4) >= zs)
            return reject(model, name, "voxel outside the model's height");
    }

    model->xsiz = uint16_t(xs);
    model->ysiz = uint16_t(ys);
    model->zsiz = uint16_t(zs);
    model->xpiv = bytes_get_f32(b, 16);
    model->ypiv = bytes_get_f32(b, 20);
    // Heights are flipped to count from the bottom, so the pivot is too.
    model->zpiv = float(zs) - bytes_get_f32(b, 24);
    model->voxels = static_cast<kv6_voxel*>(
        alloc_or_die(size_t(numvoxs) * sizeof(kv6_voxel), "kv6_load", __LINE__));
    uint32_t i = 0;
    for(uint32_t x = 0; x < xs; x++) {
        for(uint32_t y = 0; y < ys; y++) {
            const uint16_t count = bytes_get_u16(b, columns + (uint64_t(x) * ys + y) * 2);
            for(uint16_t k = 0; k < count; k++, i++) {
                const size_t e = entries + size_t(i) * KV6_ENTRY;
                const uint32_t colour = bytes_get_u32(b, e);
                const uint16_t z = bytes_get_u16(b, e + 4);
                model->voxels[i] = kv6_voxel{
                    .x = uint16_t(x),
                    .y = uint16_t(y),
                    .z = uint16_t(zs - 1 - z),
                    .vis = bytes_get_u8(b, e + 6),
                    .colour = (uint32_t(bytes_get_u8(b, e + 7)) << 24) | (colour & 0xFFFFFF),
                };
            }
        }
    }
    model->voxel_count = int(numvoxs);
    return true;
}

void kv6_release(kv6_model* model) {
    unbuild(model);
    free(model->voxels);
    make_empty(model);
}

void kv6_init() {
    for(const model_row& row : MODEL_TABLE) {
        size_t size = 0;
        uint8_t* data = file_load(paths_asset(row.file).c_str(), &size);
        kv6_release(row.model);
        row.model->built = 0;
        row.model->colorize = 0;
        row.model->scale = row.scale;
        kv6_load(row.model, std::span<const uint8_t>(data, size), row.file);
        free(data);
        row.model->colorize = row.colorize;
    }
    log_info("Loaded %zu models", std::size(MODEL_TABLE));
}

int kv6_emit(const kv6_model* model, int variant, const uint8_t team_rgb[2][3], float* vertices,
             uint8_t* colours, int8_t* normals) {
    // Faces in drawing order: visible bit, shade, corners as (dx, dy, dz) in {0, 1} steps of
    // one voxel, counter-clockwise seen from outside.
    struct face {
        uint8_t bit;
        float shade;
        uint8_t corners[4][3];
    };
    static const face FACES[6] = {
        {16, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}}, // top
        {32, 0.6f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, // bottom
        {4, 0.95f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}, // −y of the file: −z here
        {8, 0.9f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},  // +y of the file
        {1, 0.85f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}, // −x
        {2, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},  // +x
    };
    const float s = model->scale;
    int n = 0;
    for(int i = 0; i < model->voxel_count; i++) {
        const kv6_voxel& vx = model->voxels[i];
        uint8_t rgb[3] = {uint8_t(vx.colour >> 16), uint8_t(vx.colour >> 8), uint8_t(vx.colour)};
        if((vx.colour & 0xFFFFFF) == 0 && variant < 2) {
            // Black marks the parts painted in the owning team's colour, a little darker.
            for(int k = 0; k < 3; k++)
                rgb[k] = uint8_t(float(team_rgb[variant][k]) * 0.75f);
        }
        const float* nv = kv6_normals[vx.colour >> 24];
        const int8_t nb[3] = {normal_byte(nv[0]), normal_byte(-nv[2]), normal_byte(nv[1])};
        const float X = s * (float(vx.x) - model->xpiv);
        const float Y = s * (float(vx.z) - model->zpiv);
        const float Z = s * (float(vx.y) - model->ypiv);
        for(const face& f : FACES) {
            if(!(vx.vis & f.bit))
                continue;
            for(const auto& c : f.corners) {
                vertices[n * 3 + 0] = X + (c[0] ? s : 0.0f);
                vertices[n * 3 + 1] = Y + (c[1] ? s : 0.0f);
                vertices[n * 3 + 2] = Z + (c[2] ? s : 0.0f);
                for(int k = 0; k < 3; k++)
                    colours[n * 4 + k] = shaded(rgb[k], f.shade);
                colours[n * 4 + 3] = 255;
                memcpy(normals + n * 3, nb, 3);
                n++;
            }
        }
    }
    return n;
}

void kv6_render(kv6_model* model, uint8_t team) {
    if(!model->built) {
        // Building is the whole work of this call; the model shows from the next one.
        build(model);
        return;
    }
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_RESCALE_NORMAL);
    if(model->colorize)
        draw_colorized(model);
    else
        displaylist_render(&model->lists[team % 3], DISPLAYLIST_FLOAT);
    glDisable(GL_RESCALE_NORMAL);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

void kv6_rebuild_player_models() {
    for(int i = 0; i < TEAM_COLOURED_MODELS; i++)
        unbuild(MODEL_TABLE[i].model);
}

void kv6_bounds(const kv6_model* model, float min[3], float max[3]) {
    const float s = model->scale;
    for(int i = 0; i < 8; i++) {
        float v[4] = {s * (float((i & 1) ? model->xsiz : 0) - model->xpiv),
                      s * (float((i & 2) ? model->zsiz : 0) - model->zpiv),
                      s * (float((i & 4) ? model->ysiz : 0) - model->ypiv), 1.0f};
        matrix_vector(v);
        for(int k = 0; k < 3; k++) {
            min[k] = i == 0 ? v[k] : std::min(min[k], v[k]);
            max[k] = i == 0 ? v[k] : std::max(max[k], v[k]);
        }
    }
}

bool kv6_intersect(const kv6_model* model, const Ray* ray) {
    float lo[3], hi[3];
    kv6_bounds(model, lo, hi);
    const AABB box{{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}};
    return aabb_intersection_ray(&box, ray);
}

void kv6_set_light(int x, int y, int z) {
    float f = 0.5f;
    if(x >= 0 && y >= 0 && z >= 0) {
        // The sunlight factor is kept in a double because full light lies a hair below 1;
        // narrowing toward zero keeps the light below 0.5 there instead of rounding up.
        const double light = 0.5 * map_sunlight(x, y, z);
        f = float(light);
        if(double(f) > light)
            f = std::nextafter(f, 0.0f);
    }
    const float light[4] = {f, f, f, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}
