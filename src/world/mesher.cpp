// Chunk meshers: per-face quads with sunlight, and greedy rectangles with fixed shading.
#include "world/mesher.h"

#include "core/log.h"
#include "world/chunk.h"
#include "world/map.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <span>

namespace {

constexpr int N = CHUNK_SIZE;
constexpr int W = N + 2; // snapshot columns per axis: the chunk and one neighbour on each side
constexpr size_t LAYER = size_t(MAP_X) * MAP_Z;
constexpr uint32_t RGB = 0x00FFFFFFu; // the colour bits the meshers compare

enum Face { NEG_Z, POS_Z, NEG_X, POS_X, POS_Y, NEG_Y, FACES };

// The blocks a mesher looks at, copied once: the chunk's 16 x 16 columns and the columns next
// to them in x and z (the four corner columns are not needed and stay unread). Neighbours
// beyond the map edge are the columns of the opposite edge.
struct Snapshot {
    std::array<std::array<uint32_t, MAP_Y>, W * W> words; // by column, then y
    std::array<uint64_t, W * W> solid;                    // bit y set when the cell is solid
};

// lx, lz from -1 to 16, relative to the chunk's first column.
constexpr int column(int lx, int lz) {
    return (lz + 1) * W + lx + 1;
}

constexpr int wrap(int v) {
    return v & (MAP_X - 1);
}

uint64_t solid_bits(const std::array<uint32_t, MAP_Y>& words) {
    uint64_t bits = 0;
    for(int y = 0; y < MAP_Y; y++)
        bits |= uint64_t(words[y] != MAP_AIR) << y;
    return bits;
}

bool snapshot_column_wanted(int lx, int lz) {
    const bool edge_x = lx < 0 || lx >= N;
    const bool edge_z = lz < 0 || lz >= N;
    return !(edge_x && edge_z);
}

// Through the column locks, one hold per column.
void snapshot_locked(Snapshot* s, int x0, int z0) {
    for(int lz = -1; lz <= N; lz++) {
        for(int lx = -1; lx <= N; lx++) {
            if(!snapshot_column_wanted(lx, lz))
                continue;
            auto& words = s->words[column(lx, lz)];
            map_get_column(wrap(x0 + lx), wrap(z0 + lz), words);
            s->solid[column(lx, lz)] = solid_bits(words);
        }
    }
}

// Without locks, layer by layer so that the reads walk memory in x order. Each word is one
// atomic load: a racing write gives either the old or the new block, never a torn word.
void snapshot_unlocked(Snapshot* s, int x0, int z0) {
    s->solid.fill(0);
    for(int y = 0; y < MAP_Y; y++) {
        const uint32_t* layer = map_colors + LAYER * y;
        for(int lz = -1; lz <= N; lz++) {
            const uint32_t* row = layer + size_t(MAP_X) * wrap(z0 + lz);
            for(int lx = -1; lx <= N; lx++) {
                if(!snapshot_column_wanted(lx, lz))
                    continue;
                const uint32_t word = std::atomic_ref<const uint32_t>(row[wrap(x0 + lx)])
                                          .load(std::memory_order_relaxed);
                s->words[column(lx, lz)][y] = word;
                s->solid[column(lx, lz)] |= uint64_t(word != MAP_AIR) << y;
            }
        }
    }
}

// Exposed faces of the chunk's columns, by face and column lz * 16 + lx: bit y is set when the
// block at y is solid and the cell beside that face is air.
struct Exposure {
    std::array<std::array<uint64_t, N * N>, FACES> bits;
    int faces;  // exposed faces in the chunk
    int height; // highest solid y + 1, 1 when empty
};

void exposure(const Snapshot& s, Exposure* e) {
    e->faces = 0;
    int top = 0;
    for(int lz = 0; lz < N; lz++) {
        for(int lx = 0; lx < N; lx++) {
            const uint64_t m = s.solid[column(lx, lz)];
            const int k = lz * N + lx;
            e->bits[NEG_Z][k] = m & ~s.solid[column(lx, lz - 1)];
            e->bits[POS_Z][k] = m & ~s.solid[column(lx, lz + 1)];
            e->bits[NEG_X][k] = m & ~s.solid[column(lx - 1, lz)];
            e->bits[POS_X][k] = m & ~s.solid[column(lx + 1, lz)];
            e->bits[POS_Y][k] = m & ~(m >> 1);         // the cell above y = 63 counts as air
            e->bits[NEG_Y][k] = m & ~(m << 1) & ~1ull; // nothing below y = 0 is ever shown
            for(int f = 0; f < FACES; f++)
                e->faces += std::popcount(e->bits[f][k]);
            if(m)
                top = std::max(top, 63 - std::countl_zero(m));
        }
    }
    e->height = top + 1;
}

// Quad corners as a choice of the low or high bound on each axis, counter-clockwise seen from
// outside. For a single block the bounds are (x, y, z) and (x + 1, y + 1, z + 1).
struct Corner {
    uint8_t x, y, z;
};
using Corners = std::array<std::array<Corner, 4>, FACES>;

constexpr Corners NAIVE_CORNERS = {{
    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}, // -z
    {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}, // +z
    {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}, // -x
    {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}}, // +x
    {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}}, // +y
    {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, // -y
}};

constexpr Corners GREEDY_CORNERS = {{
    {{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}}, // -z
    {{{1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}}}, // +z
    {{{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}}}, // -x
    {{{1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}}}, // +x
    {{{0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}}}, // +y
    {{{1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}}}, // -y
}};

struct Writer {
    int16_t* v;
    uint8_t* c;
};

inline void emit(Writer* w, const std::array<Corner, 4>& corners, const int lo[3], const int hi[3],
                 uint32_t rgb) {
    const uint8_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    for(const Corner& k : corners) {
        w->v[0] = int16_t(k.x ? hi[0] : lo[0]);
        w->v[1] = int16_t(k.y ? hi[1] : lo[1]);
        w->v[2] = int16_t(k.z ? hi[2] : lo[2]);
        w->c[0] = r;
        w->c[1] = g;
        w->c[2] = b;
        w->v += 3;
        w->c += 3;
    }
}

// Channel v times a face factor, truncated: the factors are exact in binary for the per-face
// mesher (7/8, 5/8, 3/4, 1, 1/2), so integer steps give the same values.
inline uint32_t naive_face_colour(int face, int r, int g, int b) {
    auto f = [face](int v) {
        switch(face) {
            case NEG_Z:
                return (v * 7) >> 3;
            case POS_Z:
                return (v * 5) >> 3;
            case NEG_X:
            case POS_X:
                return (v * 3) >> 2;
            case POS_Y:
                return v;
            default:
                return v >> 1;
        }
    };
    return uint32_t(f(r)) | uint32_t(f(g)) << 8 | uint32_t(f(b)) << 16;
}

// Greedy shading: channel times the face factor, truncated. Taken in double, where c × factor
// truncates exactly as the decimal product does for every c in 0 … 255 (single precision
// would drop 0.585, 0.52 and 0.65 below the integer for one channel value each).
constexpr std::array<double, FACES> GREEDY_FACTOR = {0.455, 0.39, 0.585, 0.52, 0.65, 0.325};
using ShadeTable = std::array<std::array<uint8_t, 256>, FACES>;
constexpr ShadeTable make_greedy_shade() {
    ShadeTable t{};
    for(int f = 0; f < FACES; f++)
        for(int v = 0; v < 256; v++)
            t[f][v] = uint8_t(int(v * GREEDY_FACTOR[f]));
    return t;
}
constexpr ShadeTable GREEDY_SHADE = make_greedy_shade();

inline uint32_t greedy_face_colour(int face, uint32_t word) {
    const auto& t = GREEDY_SHADE[face];
    return uint32_t(t[word & 0xFF]) | uint32_t(t[(word >> 8) & 0xFF]) << 8 |
           uint32_t(t[(word >> 16) & 0xFF]) << 16;
}

void grow_buffers(chunk_mesh* mesh, int quads, const char* func, int line) {
    void* v = realloc(mesh->vertices, size_t(quads) * 24);
    if(!v)
        fatal_out_of_memory(func, line);
    mesh->vertices = static_cast<int16_t*>(v);
    void* c = realloc(mesh->colors, size_t(quads) * 12);
    if(!c)
        fatal_out_of_memory(func, line);
    mesh->colors = static_cast<uint8_t*>(c);
}

// ---- greedy passes

// A pass over vertical slices (z slices or x slices): primary axis y, secondary axis s along
// the slice (x for z slices, z for x slices). col(s) gives the snapshot column of position s.
template <typename Col>
void greedy_vertical(const Snapshot& snap, const Exposure& e, int face_a, int face_b, Col col,
                     Writer* w, int* quads, int x0, int z0, int slice, bool z_slices) {
    uint64_t covered[2][N] = {};
    const int faces[2] = {face_a, face_b};
    for(int s = 0; s < N; s++) {
        for(;;) {
            const int k = col.exposure_index(s);
            const uint64_t a0 = e.bits[face_a][k] & ~covered[0][s];
            const uint64_t a1 = e.bits[face_b][k] & ~covered[1][s];
            if(!(a0 | a1))
                break;
            const int y0a = a0 ? std::countr_zero(a0) : MAP_Y;
            const int y0b = a1 ? std::countr_zero(a1) : MAP_Y;
            const int which = y0a <= y0b ? 0 : 1; // the first face of the pair wins a tie
            const int face = faces[which];
            const int y0 = which == 0 ? y0a : y0b;
            const auto& words = snap.words[col.snapshot_index(s)];
            const uint32_t colour = words[y0] & RGB;
            const uint64_t avail = which == 0 ? a0 : a1;
            int y1 = y0 + 1;
            while(y1 < MAP_Y && (avail >> y1 & 1) && (words[y1] & RGB) == colour)
                y1++;
            const uint64_t range = (y1 - y0 == 64 ? ~0ull : ((1ull << (y1 - y0)) - 1)) << y0;
            int s1 = s + 1;
            while(s1 < N) {
                const uint64_t next = e.bits[face][col.exposure_index(s1)] & ~covered[which][s1];
                if((next & range) != range)
                    break;
                const auto& nw = snap.words[col.snapshot_index(s1)];
                bool same = true;
                for(int y = y0; y < y1 && same; y++)
                    same = (nw[y] & RGB) == colour;
                if(!same)
                    break;
                s1++;
            }
            for(int t = s; t < s1; t++)
                covered[which][t] |= range;
            int lo[3], hi[3];
            if(z_slices) {
                lo[0] = x0 + s, hi[0] = x0 + s1;
                lo[2] = z0 + slice, hi[2] = z0 + slice + 1;
            } else {
                lo[0] = x0 + slice, hi[0] = x0 + slice + 1;
                lo[2] = z0 + s, hi[2] = z0 + s1;
            }
            lo[1] = y0, hi[1] = y1;
            emit(w, GREEDY_CORNERS[face], lo, hi, greedy_face_colour(face, colour));
            (*quads)++;
        }
    }
}

struct ZSliceColumns { // slice lz, position s = lx
    int lz;
    int exposure_index(int s) const { return lz * N + s; }
    int snapshot_index(int s) const { return column(s, lz); }
};
struct XSliceColumns { // slice lx, position s = lz
    int lx;
    int exposure_index(int s) const { return s * N + lx; }
    int snapshot_index(int s) const { return column(lx, s); }
};

// One horizontal slice y: primary axis x, secondary axis z, faces top then bottom.
void greedy_horizontal(const Snapshot& snap, const Exposure& e, int y, Writer* w, int* quads,
                       int x0, int z0) {
    // rows[f][lx]: bit lz set when face f of block (lx, y, lz) is exposed and not yet covered.
    uint32_t rows[2][N] = {};
    const int faces[2] = {POS_Y, NEG_Y};
    for(int f = 0; f < 2; f++)
        for(int lz = 0; lz < N; lz++)
            for(int lx = 0; lx < N; lx++)
                rows[f][lx] |= uint32_t(e.bits[faces[f]][lz * N + lx] >> y & 1) << lz;
    auto colour_at = [&](int lx, int lz) { return snap.words[column(lx, lz)][y] & RGB; };
    for(int lx = 0; lx < N; lx++) {
        for(;;) {
            const uint32_t a0 = rows[0][lx], a1 = rows[1][lx];
            if(!(a0 | a1))
                break;
            const int z0a = a0 ? std::countr_zero(a0) : N;
            const int z0b = a1 ? std::countr_zero(a1) : N;
            const int which = z0a <= z0b ? 0 : 1;
            const int face = faces[which];
            const int lz0 = which == 0 ? z0a : z0b;
            const uint32_t colour = colour_at(lx, lz0);
            uint32_t* avail = rows[which];
            int x1 = lx + 1;
            while(x1 < N && (avail[x1] >> lz0 & 1) && colour_at(x1, lz0) == colour)
                x1++;
            int z1 = lz0 + 1;
            while(z1 < N) {
                bool ok = true;
                for(int x = lx; x < x1 && ok; x++)
                    ok = (avail[x] >> z1 & 1) && colour_at(x, z1) == colour;
                if(!ok)
                    break;
                z1++;
            }
            const uint32_t range = ((1u << (z1 - lz0)) - 1) << lz0;
            for(int x = lx; x < x1; x++)
                avail[x] &= ~range;
            const int lo[3] = {x0 + lx, y, z0 + lz0};
            const int hi[3] = {x0 + x1, y + 1, z0 + z1};
            emit(w, GREEDY_CORNERS[face], lo, hi, greedy_face_colour(face, colour));
            (*quads)++;
        }
    }
}

} // namespace

void chunk_generate_naive(chunk_mesh* mesh, int x0, int z0) {
    static thread_local Snapshot snap;
    static thread_local Exposure e;
    snapshot_locked(&snap, x0, z0);
    exposure(snap, &e);

    // Sunlight looks up to nine columns back in z along the diagonal (x, y + k, z - k), without
    // wrapping: rows in front of the map are air. sun[9 + lz][lx] for lz = -9 … -1.
    std::array<std::array<uint64_t, N>, 9> sun{};
    for(int lz = -9; lz < 0; lz++) {
        if(z0 + lz < 0)
            continue;
        for(int lx = 0; lx < N; lx++) {
            if(lz == -1) {
                sun[9 + lz][lx] = snap.solid[column(lx, -1)];
                continue;
            }
            std::array<uint32_t, MAP_Y> words;
            map_get_column(x0 + lx, z0 + lz, words);
            sun[9 + lz][lx] = solid_bits(words);
        }
    }

    // Exactly the growth by 512 that adding the quads one at a time would give.
    if(mesh->capacity < e.faces) {
        int capacity = mesh->capacity;
        while(capacity < e.faces)
            capacity += 512;
        grow_buffers(mesh, capacity, "chunk_generate_naive", __LINE__);
        mesh->capacity = capacity;
    }

    Writer w = {mesh->vertices, mesh->colors};
    const double unit = double(0.0078740157f); // as map_sunlight: c / 127 a hair low
    for(int lz = 0; lz < N; lz++) {
        for(int lx = 0; lx < N; lx++) {
            const int k = lz * N + lx;
            uint64_t any = 0;
            for(int f = 0; f < FACES; f++)
                any |= e.bits[f][k];
            if(!any)
                continue;
            uint64_t diagonal[10];
            for(int d = 1; d <= 9; d++)
                diagonal[d] = lz - d >= 0 ? snap.solid[column(lx, lz - d)] : sun[9 + lz - d][lx];
            const auto& words = snap.words[column(lx, lz)];
            const int x = x0 + lx, z = z0 + lz;
            for(uint64_t rest = any; rest; rest &= rest - 1) {
                const int y = std::countr_zero(rest);
                int c = 127;
                for(int d = 1; d <= 9 && y + d < MAP_Y; d++)
                    if(diagonal[d] >> (y + d) & 1)
                        c -= 20 - 2 * d;
                const double s = c * unit;
                const uint32_t word = words[y];
                const int r = int((word & 0xFF) * s);
                const int g = int(((word >> 8) & 0xFF) * s);
                const int b = int(((word >> 16) & 0xFF) * s);
                const int lo[3] = {x, y, z};
                const int hi[3] = {x + 1, y + 1, z + 1};
                for(int f = 0; f < FACES; f++)
                    if(e.bits[f][k] >> y & 1)
                        emit(&w, NAIVE_CORNERS[f], lo, hi, naive_face_colour(f, r, g, b));
            }
        }
    }
    mesh->vertex_count = 4 * e.faces;
    mesh->height = e.height;
}

void chunk_generate_greedy(chunk_mesh* mesh, int x0, int z0) {
    static thread_local Snapshot snap;
    static thread_local Exposure e;
    snapshot_unlocked(&snap, x0, z0);
    exposure(snap, &e);

    // Buffers for the worst case, one quad per exposed face; the old ones go.
    free(mesh->vertices);
    free(mesh->colors);
    mesh->vertices = nullptr;
    mesh->colors = nullptr;
    mesh->capacity = 0;
    if(e.faces > 0) {
        grow_buffers(mesh, e.faces, "chunk_generate_greedy", __LINE__);
        mesh->capacity = e.faces;
    }

    Writer w = {mesh->vertices, mesh->colors};
    int quads = 0;
    for(int lz = 0; lz < N; lz++)
        greedy_vertical(snap, e, NEG_Z, POS_Z, ZSliceColumns{lz}, &w, &quads, x0, z0, lz, true);
    for(int lx = 0; lx < N; lx++)
        greedy_vertical(snap, e, NEG_X, POS_X, XSliceColumns{lx}, &w, &quads, x0, z0, lx, false);
    uint64_t layers = 0; // y slices with any top or bottom face
    for(int k = 0; k < N * N; k++)
        layers |= e.bits[POS_Y][k] | e.bits[NEG_Y][k];
    for(uint64_t rest = layers; rest; rest &= rest - 1)
        greedy_horizontal(snap, e, std::countr_zero(rest), &w, &quads, x0, z0);
    mesh->vertex_count = 4 * quads;
    mesh->height = e.height;
}

void chunk_mesh_free(chunk_mesh* mesh) {
    free(mesh->vertices);
    free(mesh->colors);
    *mesh = {};
}
