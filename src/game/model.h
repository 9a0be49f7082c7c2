// KV6 voxel models: the table of 21 model files, loading, lazily built team-coloured geometry,
// the recoloured held block, model lighting and the ray test of a model's bounding box.
#pragma once

#include "render/glx.h"

#include <cstddef>
#include <cstdint>
#include <span>

struct Ray;

// One surface voxel in model axes: x, y across, z the height from the model's bottom.
struct kv6_voxel {
    uint16_t x, y, z;
    uint8_t vis;     // visible faces: 1 −x, 2 +x, 4 −y, 8 +y, 16 top, 32 bottom
    uint32_t colour; // bits 0–23 0xRRGGBB as in the file, bits 24–31 the kv6_normals index
};

struct kv6_model {
    uint16_t xsiz, ysiz, zsiz; // voxels per axis
    float xpiv, ypiv;          // pivot in voxels, file axes
    float zpiv;                // pivot height measured from the model's bottom
    uint8_t built;             // the geometry cache below is valid
    uint8_t colorize;          // recoloured at every draw instead of using the lists
    displaylist lists[3];      // colour variants: team 1, team 2, black kept
    kv6_voxel* voxels;         // malloc'd, voxel_count entries
    int voxel_count;
    float scale; // world units per voxel edge
    // Kept only for colorize models: vertex_count vertices, then behind the colours the
    // saved base colours (another vertex_count · 4 bytes).
    uint8_t* colours;
    float* vertices;
    int8_t* normals;
    int vertex_count;
    float red, green, blue; // colorize multipliers, set by the drawing code before each draw
};

// Unit normals in file axes (z down), five decimals; indexed by a voxel's normal index.
extern float kv6_normals[256][3];

// The model table, loaded in this order by kv6_init. The first nine are team coloured.
extern kv6_model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc,
    model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp, model_semi,
    model_smg, model_shotgun, model_spade, model_block, model_grenade, model_semi_tracer,
    model_smg_tracer, model_shotgun_tracer, model_semi_casing, model_smg_casing,
    model_shotgun_casing;

// Loads the 21 files from kv6/ (a missing file ends the process). Needs no GL: geometry is
// built on first draw. Called again it releases what the models held first.
void kv6_init();

// Fills model from a KV6 file image. A malformed image (wrong magic, sizes or counts that do
// not fit the bytes, column counts that do not add up to the voxel count, a voxel below the
// model's bottom) is rejected without reading outside data: the model is left empty (no
// voxels, sizes 0) and a warning names the file. The model must not be built.
bool kv6_load(kv6_model* model, std::span<const uint8_t> data, const char* name);
// Frees the voxels and kept arrays and, if built, the lists (GL context needed then); the
// model is left empty with its scale and colorize flag.
void kv6_release(kv6_model* model);

// Draws the model under the uploaded matrices with the light set by kv6_set_light. team is 0
// (team 1 colouring), 1 (team 2), 2 (black kept); other values take team mod 3. The first
// call builds the geometry, with the colours then in teams, and draws nothing.
void kv6_render(kv6_model* model, uint8_t team);
// Drops the geometry of the nine team-coloured models, to rebuild with new team colours
// (after the state packet has stored them in teams).
void kv6_rebuild_player_models();
// Whether the ray hits the box enclosing the model under the current matrix.
bool kv6_intersect(const kv6_model* model, const Ray* ray);
// That box: the per-axis extremes of the model's eight corners under the current matrix.
void kv6_bounds(const kv6_model* model, float min[3], float max[3]);
// Light 0 for the next models, from the sunlight at a block; 0.5 for negative coordinates.
void kv6_set_light(int x, int y, int z);

// Geometry of one colour variant, without GL: quads of 4 vertices, 3 floats, 4 colour bytes
// and 3 normal bytes each. The arrays hold voxel_count · 24 vertices; returns the count.
// Exposed for tests and the fuzzer.
int kv6_emit(const kv6_model* model, int variant, const uint8_t team_rgb[2][3], float* vertices,
             uint8_t* colours, int8_t* normals);
