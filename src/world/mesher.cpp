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
#include <vector>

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
    int faces;  // exposed faces in the chunk, 0 unless counted
    int height; // highest solid y + 1, 1 when empty
};

// count_faces: fill in faces (the merging mesher sizes its buffers from its rectangles instead).
void exposure(const Snapshot& s, Exposure* e, bool count_faces = true) {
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
            if(count_faces)
                for(int f = 0; f < FACES; f++)
                    e->faces += std::popcount(e->bits[f][k]);
            if(m)
                top = std::max(top, 63 - std::countl_zero(m));
        }
    }
    e->height = top + 1;
}

// Bit y set when block y of column k shows any face.
uint64_t any_face(const Exposure& e, int k) {
    uint64_t any = 0;
    for(int f = 0; f < FACES; f++)
        any |= e.bits[f][k];
    return any;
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

// A sunlit channel value times the per-face factor, truncated: the factors are exact in binary
// (7/8, 5/8, 3/4, 1, 1/2), so integer steps give the same values as the float product. As a
// table: the merging mesher compares these colours many times per face.
using ShadeTable = std::array<std::array<uint8_t, 256>, FACES>;
constexpr ShadeTable make_sunlit_shade() {
    constexpr int eighths[FACES] = {7, 5, 6, 6, 8, 4};
    ShadeTable t{};
    for(int f = 0; f < FACES; f++)
        for(int v = 0; v < 256; v++)
            t[f][v] = uint8_t((v * eighths[f]) >> 3);
    return t;
}
constexpr ShadeTable SUNLIT_SHADE = make_sunlit_shade();

inline uint32_t sunlit_face_colour(int face, uint32_t shaded) {
    const auto& t = SUNLIT_SHADE[face];
    return uint32_t(t[shaded & 0xFF]) | uint32_t(t[(shaded >> 8) & 0xFF]) << 8 |
           uint32_t(t[(shaded >> 16) & 0xFF]) << 16;
}

// Sunlit colour (each channel times map_sunlight, truncated) of every block that shows a face,
// by column lz * 16 + lx and y; other entries are left as they were.
using Shaded = std::array<std::array<uint32_t, MAP_Y>, N * N>;

// Solid bits of the nine rows of columns in front of the chunk (lz = -9 … -1, as sun[9 + lz]),
// air in front of the map.
using SunRows = std::array<std::array<uint64_t, N>, 9>;

// Sunlit colour of block y with word, diagonal[d] the solid bits of the column d back in z
// (d = 1 … 9): each channel times map_sunlight, truncated.
inline uint32_t sunlit_word(uint32_t word, const uint64_t diagonal[10], int y) {
    int c = 127;
    for(int d = 1; d <= 9 && y + d < MAP_Y; d++)
        if(diagonal[d] >> (y + d) & 1)
            c -= 20 - 2 * d;
    const double s = c * double(0.0078740157f); // as map_sunlight: c / 127 a hair low
    const uint32_t r = uint32_t((word & 0xFF) * s);
    const uint32_t g = uint32_t(((word >> 8) & 0xFF) * s);
    const uint32_t b = uint32_t(((word >> 16) & 0xFF) * s);
    return r | g << 8 | b << 16;
}

void sunlit_colours(const Snapshot& snap, const Exposure& e, int x0, int z0, Shaded* out,
                    SunRows* rows = nullptr) {
    // Sunlight looks up to nine columns back in z along the diagonal (x, y + k, z - k), without
    // wrapping: rows in front of the map are air. sun[9 + lz][lx] for lz = -9 … -1.
    SunRows local{};
    SunRows& sun = rows ? *rows : local;
    if(rows)
        sun = {};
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
    for(int lz = 0; lz < N; lz++) {
        for(int lx = 0; lx < N; lx++) {
            const int k = lz * N + lx;
            const uint64_t any = any_face(e, k);
            if(!any)
                continue;
            uint64_t diagonal[10];
            for(int d = 1; d <= 9; d++)
                diagonal[d] = lz - d >= 0 ? snap.solid[column(lx, lz - d)] : sun[9 + lz - d][lx];
            const auto& words = snap.words[column(lx, lz)];
            for(uint64_t rest = any; rest; rest &= rest - 1) {
                const int y = std::countr_zero(rest);
                (*out)[k][y] = sunlit_word(words[y], diagonal, y);
            }
        }
    }
}

// Greedy shading: channel times the face factor, truncated. Taken in double, where c × factor
// truncates exactly as the decimal product does for every c in 0 … 255 (single precision
// would drop 0.585, 0.52 and 0.65 below the integer for one channel value each).
constexpr std::array<double, FACES> GREEDY_FACTOR = {0.455, 0.39, 0.585, 0.52, 0.65, 0.325};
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

// Room for at least quads quads, kept between chunks: exactly the growth by 512 that adding
// the quads one at a time would give.
void reserve_quads(chunk_mesh* mesh, int quads, const char* func, int line) {
    if(mesh->capacity >= quads)
        return;
    int capacity = mesh->capacity;
    while(capacity < quads)
        capacity += 512;
    grow_buffers(mesh, capacity, func, line);
    mesh->capacity = capacity;
}

// ---- merging passes, shared by the flat greedy mesher and the sunlit merging mesher

// A rectangle of equal face cells in chunk-local block bounds: lo ≤ (lx, y, lz) < hi.
struct Rect {
    uint8_t face;
    uint8_t lo[3], hi[3];
    uint32_t colour; // what the cells were compared on
};

// A pass over vertical slices (z slices or x slices): primary axis y, secondary axis s along
// the slice (x for z slices, z for x slices). col(s) gives the columns of position s;
// key(face, s, y) the colour cells merge on; sink(Rect) takes each rectangle.
template <typename Col, typename Key, typename Sink>
void merge_vertical(const Exposure& e, int face_a, int face_b, Col col, int slice, bool z_slices,
                    Key key, Sink sink) {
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
            const uint32_t colour = key(face, s, y0);
            const uint64_t avail = which == 0 ? a0 : a1;
            int y1 = y0 + 1;
            while(y1 < MAP_Y && (avail >> y1 & 1) && key(face, s, y1) == colour)
                y1++;
            const uint64_t range = (y1 - y0 == 64 ? ~0ull : ((1ull << (y1 - y0)) - 1)) << y0;
            int s1 = s + 1;
            while(s1 < N) {
                const uint64_t next = e.bits[face][col.exposure_index(s1)] & ~covered[which][s1];
                if((next & range) != range)
                    break;
                bool same = true;
                for(int y = y0; y < y1 && same; y++)
                    same = key(face, s1, y) == colour;
                if(!same)
                    break;
                s1++;
            }
            for(int t = s; t < s1; t++)
                covered[which][t] |= range;
            Rect r = {uint8_t(face), {}, {}, colour};
            const int across = z_slices ? 0 : 2, along = z_slices ? 2 : 0;
            r.lo[across] = uint8_t(s), r.hi[across] = uint8_t(s1);
            r.lo[along] = uint8_t(slice), r.hi[along] = uint8_t(slice + 1);
            r.lo[1] = uint8_t(y0), r.hi[1] = uint8_t(y1);
            sink(r);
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

// The top and bottom faces by layer: bit lz of [f][y][lx] set when face f (0 top, 1 bottom)
// of block (lx, y, lz) is exposed.
using LayerRows = std::array<std::array<std::array<uint32_t, N>, MAP_Y>, 2>;

// One horizontal slice y: primary axis x, secondary axis z, faces top then bottom;
// key(face, lx, lz) the colour cells merge on.
// strip_last_row: no rectangle reaches into row lz 15 from the rows before it, so that the
// rectangles along that side are the runs of the row alone (see ZSides).
template <typename Key, typename Sink>
void merge_horizontal(const LayerRows& layers, int y, bool strip_last_row, Key key, Sink sink) {
    // rows[f][lx]: bit lz set when face f of block (lx, y, lz) is exposed and not yet covered.
    uint32_t rows[2][N];
    const int faces[2] = {POS_Y, NEG_Y};
    for(int f = 0; f < 2; f++)
        for(int lx = 0; lx < N; lx++)
            rows[f][lx] = layers[f][y][lx];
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
            const uint32_t colour = key(face, lx, lz0);
            uint32_t* avail = rows[which];
            int x1 = lx + 1;
            while(x1 < N && (avail[x1] >> lz0 & 1) && key(face, x1, lz0) == colour)
                x1++;
            int z1 = lz0 + 1;
            const int z_end = strip_last_row && lz0 < N - 1 ? N - 1 : N;
            while(z1 < z_end) {
                bool ok = true;
                for(int x = lx; x < x1 && ok; x++)
                    ok = (avail[x] >> z1 & 1) && key(face, x, z1) == colour;
                if(!ok)
                    break;
                z1++;
            }
            const uint32_t range = ((1u << (z1 - lz0)) - 1) << lz0;
            for(int x = lx; x < x1; x++)
                avail[x] &= ~range;
            sink(Rect{uint8_t(face),
                      {uint8_t(lx), uint8_t(y), uint8_t(lz0)},
                      {uint8_t(x1), uint8_t(y + 1), uint8_t(z1)},
                      colour});
        }
    }
}

// All three passes in the greedy order: z slices, x slices, then the y slices that hold any top
// or bottom face. key(face, lx, y, lz). strip_last_row as merge_horizontal.
template <typename Key, typename Sink>
void merge_chunk(const Exposure& e, bool strip_last_row, Key key, Sink sink) {
    for(int lz = 0; lz < N; lz++)
        merge_vertical(
            e, NEG_Z, POS_Z, ZSliceColumns{lz}, lz, true,
            [&](int face, int s, int y) { return key(face, s, y, lz); }, sink);
    for(int lx = 0; lx < N; lx++)
        merge_vertical(
            e, NEG_X, POS_X, XSliceColumns{lx}, lx, false,
            [&](int face, int s, int y) { return key(face, lx, y, s); }, sink);
    // The layers' rows from the set bits alone (few per column), not layer by layer.
    static thread_local LayerRows rows;
    uint64_t layers = 0;
    for(int k = 0; k < N * N; k++)
        layers |= e.bits[POS_Y][k] | e.bits[NEG_Y][k];
    for(uint64_t rest = layers; rest; rest &= rest - 1) {
        rows[0][std::countr_zero(rest)].fill(0);
        rows[1][std::countr_zero(rest)].fill(0);
    }
    for(int f = 0; f < 2; f++) {
        const int face = f == 0 ? POS_Y : NEG_Y;
        for(int k = 0; k < N * N; k++)
            for(uint64_t rest = e.bits[face][k]; rest; rest &= rest - 1)
                rows[f][std::countr_zero(rest)][k % N] |= 1u << (k / N);
    }
    for(uint64_t rest = layers; rest; rest &= rest - 1) {
        const int y = std::countr_zero(rest);
        merge_horizontal(
            rows, y, strip_last_row, [&](int face, int lx, int lz) { return key(face, lx, y, lz); },
            sink);
    }
}

// ---- corners that meet in a T

// A rasteriser covers the seam between two triangles without gaps only when both have the same
// two vertices there. Where a rectangle's corner lies inside another rectangle's edge (a T),
// that point joins the outline of the rectangle with the long edge, and the outline is cut into
// triangles none of which is flat, so that every piece of the outline is the edge of a triangle
// that draws (a flat one would only fill the seam when its rounding leaves it facing the
// camera, and back faces are culled).
//
// Lattice points (lx 0…16, y 0…64, lz 0…16) that are a rectangle's corner, one set per axis:
// a corner only makes a T on an edge along that axis when its rectangle's plane holds the
// axis (otherwise the two merely touch in a point).
// Kept per lattice line: bit i of a line's mask is set when the point at i along it is a corner.
constexpr int PX_ = N + 1, PY_ = MAP_Y + 1;
struct CornerSet {
    std::array<uint32_t, PY_ * PX_> along_x; // lines along x, by y * 17 + lz
    std::array<uint64_t, PX_ * PX_> along_y; // lines along y, by lz * 17 + lx (y 64 left out)
    std::array<uint32_t, PX_ * PY_> along_z; // lines along z, by y * 17 + lx
    void clear() {
        along_x.fill(0);
        along_y.fill(0);
        along_z.fill(0);
    }
    void set(int axis, const int p[3]) {
        if(axis == 0)
            along_x[p[1] * PX_ + p[2]] |= 1u << p[0];
        else if(axis == 1)
            along_y[p[2] * PX_ + p[0]] |= p[1] < 64 ? 1ull << p[1] : 0;
        else
            along_z[p[1] * PX_ + p[0]] |= 1u << p[2];
    }
    // The corners on the line through p along axis.
    uint64_t line(int axis, const int p[3]) const {
        if(axis == 0)
            return along_x[p[1] * PX_ + p[2]];
        if(axis == 1)
            return along_y[p[2] * PX_ + p[0]];
        return along_z[p[1] * PX_ + p[0]];
    }
};

// The two axes in the plane of a face: z faces hold x and y, x faces y and z, y faces x and z.
constexpr int PLANE_AXES[FACES][2] = {{0, 1}, {0, 1}, {1, 2}, {1, 2}, {0, 2}, {0, 2}};

struct Point {
    int p[3]; // lx, y, lz
};

std::array<Point, 4> rect_corners(const Rect& r) {
    std::array<Point, 4> out;
    for(int v = 0; v < 4; v++) {
        const Corner& k = NAIVE_CORNERS[r.face][v];
        out[v] = {{k.x ? r.hi[0] : r.lo[0], k.y ? r.hi[1] : r.lo[1], k.z ? r.hi[2] : r.lo[2]}};
    }
    return out;
}

// Seams with the chunks in front and behind. Along a line of a z side plane at height y, where
// beside a segment both chunks show only top (or only bottom) faces and none in the side plane
// (the columns on both sides alike: solid below the line and air above, or the reverse), each
// chunk's rectangles there end only where its row of faces along the side changes: the first row
// (lz 0) is merged first and the last row (lz 15) is a strip of its own (merge_horizontal). Both
// chunks read both rows, so both split their edges at the same points: wherever either row
// changes. Segments with other blocks of the neighbour beside them split at every lattice point.
// points[0] for the line at lz 0, [1] at lz 16, by y: bit lx set where an edge is split; only
// for the lines in mirrored (bit y, and bit 0 for y 64), the others split where the neighbour
// has blocks beside them.
struct ZSides {
    std::array<std::array<uint32_t, MAP_Y + 1>, 2> points;
    std::array<uint64_t, 2> mirrored;
};

// The sunlit colour of the neighbour's block (lx, y) in row lz -1 (side 0) or 16 (side 1), lit
// as the neighbour lights it: its own diagonals, wrapping into the map as it does. diagonal
// holds the row's diagonals once *ready is set; in front of the chunk the ninth is read block by
// block (one cell, not the column: few blocks of a row need it).
uint32_t their_colour(const Snapshot& snap, const SunRows& sun, int x0, int z0, int side, int lx,
                      int y, uint64_t diagonal[10], bool* ready) {
    const int across = side == 0 ? -1 : N;
    if(!*ready) {
        *ready = true;
        const int zn = wrap(z0 + across);
        for(int d = 1; d <= 9; d++) {
            const int z = zn - d;
            diagonal[d] = 0;
            if(z < 0)
                continue;
            if(side == 1)
                diagonal[d] = snap.solid[column(lx, N - d)];
            else if(z0 > 0 && d <= 8)
                diagonal[d] = sun[8 - d][lx];
            else if(z0 > 0)
                diagonal[d] = 0; // below, one block at a time
            else {
                std::array<uint32_t, MAP_Y> words;
                map_get_column(x0 + lx, z, words);
                diagonal[d] = solid_bits(words);
            }
        }
    }
    if(side == 0 && z0 > 0 && y + 9 < MAP_Y) {
        const uint64_t bit = 1ull << (y + 9);
        diagonal[9] =
            (diagonal[9] & ~bit) | (map_get(x0 + lx, y + 9, z0 - 10) != MAP_AIR ? bit : 0);
    }
    return sunlit_word(snap.words[column(lx, across)][y], diagonal, y);
}

void z_sides(const Snapshot& snap, const Shaded& shaded, const SunRows& sun, int x0, int z0,
             ZSides* out) {
    constexpr uint32_t SHOWN = 1u << 24;
    for(int side = 0; side < 2; side++) {
        const int across = side == 0 ? -1 : N, own = side == 0 ? 0 : N - 1;
        // Lines y with a segment where both columns are alike, solid on one side of y only.
        uint64_t lines = 0;
        bool top = false; // the line y 64 above two solid blocks at 63
        for(int t = 0; t < N; t++) {
            const uint64_t nb = snap.solid[column(t, across)], ow = snap.solid[column(t, own)];
            lines |= ~((nb ^ ow) | (nb ^ ow) << 1) & (nb ^ nb << 1) & ~1ull;
            top |= (nb & ow) >> 63;
        }
        out->mirrored[side] = lines | uint64_t(top);
        uint64_t diagonal[N][10];
        bool ready[N] = {};
        for(uint64_t rest = out->mirrored[side]; rest; rest &= rest - 1) {
            const int y = (rest & 1) && top ? MAP_Y : std::countr_zero(rest);
            uint32_t mirrored = 0, full = 0, changes = 0;
            uint32_t last[4] = {};
            for(int t = 0; t < N; t++) {
                const uint64_t nb = snap.solid[column(t, across)], ow = snap.solid[column(t, own)];
                const bool a = nb >> (y - 1) & 1, b = y < MAP_Y && (nb >> y & 1);
                const bool c = ow >> (y - 1) & 1, d = y < MAP_Y && (ow >> y & 1);
                const bool alike = a == c && b == d && a != b;
                mirrored |= uint32_t(alike) << t;
                full |= uint32_t((a || b) && !alike) << t;
                const int k = own * N + t;
                auto theirs = [&](int face, int yb) {
                    return SHOWN |
                           sunlit_face_colour(face, their_colour(snap, sun, x0, z0, side, t, yb,
                                                                 diagonal[t], &ready[t]));
                };
                const uint32_t key[4] = {
                    a && !b ? theirs(POS_Y, y - 1) : 0, b && !a ? theirs(NEG_Y, y) : 0,
                    c && !d ? SHOWN | sunlit_face_colour(POS_Y, shaded[k][y - 1]) : 0,
                    d && !c ? SHOWN | sunlit_face_colour(NEG_Y, shaded[k][y]) : 0};
                for(int f = 0; f < 4; f++) {
                    changes |= uint32_t(t > 0 && key[f] != last[f]) << t;
                    last[f] = key[f];
                }
            }
            out->points[side][y] = full | full << 1 | ((mirrored | mirrored << 1) & changes);
        }
    }
}

// An edge inside one of the chunk's four side planes may also meet the faces of the
// neighbouring chunk, whose corners this chunk cannot know. Wherever a block of the neighbour
// lies beside the edge's line, so that the neighbour may have an edge along it, the edge is
// split at every lattice point, and the neighbour, seeing this chunk's blocks beside its own
// edge there, does the same: both sides agree (lines along x in the z sides: see ZSides). The
// result has bit t set when the line through a along axis k is split at t; ~0 on the chunk's
// vertical corner lines, whose diagonal neighbours are not in the snapshot. 0 when the line
// lies in no side plane.
uint64_t side_points(const Snapshot& snap, const ZSides& zs, const Point& a, const Point& b,
                     int k) {
    const bool x_side = a.p[0] == b.p[0] && (a.p[0] == 0 || a.p[0] == N);
    const bool z_side = a.p[2] == b.p[2] && (a.p[2] == 0 || a.p[2] == N);
    if(!x_side && !z_side)
        return 0;
    if(x_side && z_side)
        return ~0ull;
    // Neighbour column index across the side, and the coordinate across the line in the plane.
    const int across = x_side ? (a.p[0] == 0 ? -1 : N) : (a.p[2] == 0 ? -1 : N);
    auto col = [&](int t) { return x_side ? column(across, t) : column(t, across); };
    if(k == 1) { // along y: the neighbour columns on either side of the line
        const int t = x_side ? a.p[2] : a.p[0];
        if(t == 0 || t == N)
            return ~0ull;
        const uint64_t contact = snap.solid[col(t - 1)] | snap.solid[col(t)];
        return contact | contact << 1;
    }
    // Along the side at height y: the neighbour cells below and above the line.
    const int y = a.p[1];
    if(z_side) {
        const int side = a.p[2] == 0 ? 0 : 1;
        if(y > 0 && (zs.mirrored[side] >> (y == MAP_Y ? 0 : y) & 1))
            return zs.points[side][y];
    }
    const uint64_t two = (y > 0 ? 1ull << (y - 1) : 0) | (y < MAP_Y ? 1ull << y : 0);
    uint64_t contact = 0;
    for(int t = 0; t < N; t++)
        contact |= uint64_t((snap.solid[col(t)] & two) != 0) << t;
    return contact | contact << 1;
}

// The lattice points inside edge a → b where it must be split, as bits along its axis.
uint64_t edge_splits(const Snapshot& snap, const ZSides& zs, const CornerSet& corners,
                     const Point& a, const Point& b, int* axis) {
    int k = 0;
    while(a.p[k] == b.p[k])
        k++;
    *axis = k;
    const int lo = std::min(a.p[k], b.p[k]), hi = std::max(a.p[k], b.p[k]);
    if(hi - lo < 2)
        return 0;
    // Points lo + 1 … hi - 1 (at most 63 of them: y runs to 64).
    const uint64_t inside = (~0ull >> (64 - (hi - lo - 1))) << (lo + 1);
    return (corners.line(k, a.p) | side_points(snap, zs, a, b, k)) & inside;
}

// Appends the split points of edge a → b (bits along axis) to out, in order from a.
int put_splits(uint64_t splits, int axis, const Point& a, const Point& b, Point* out) {
    int n = 0;
    Point p = a;
    if(b.p[axis] > a.p[axis]) {
        for(; splits; splits &= splits - 1) {
            p.p[axis] = std::countr_zero(splits);
            out[n++] = p;
        }
    } else {
        for(; splits; splits &= ~(1ull << p.p[axis])) {
            p.p[axis] = 63 - std::countl_zero(splits);
            out[n++] = p;
        }
    }
    return n;
}

// Outlines of this many points or more (corners included), on rectangles at least 2 x 2, are
// cut as a fan from a point inside: measured on the generated maps' views, the cheapest to draw.
constexpr int CENTRE_FAN_POINTS = 8;

// The most quads one rectangle can take: an outline of n = 4 + m points makes m + 2 triangles
// in a zigzag and n in a fan from inside, (n + 1) / 2 quads at most, and a w x h rectangle has
// at most 2 (w - 1) + 2 (h - 1) split points.
int quads_bound(const Rect& r) {
    int sides = 0;
    for(int a = 0; a < 3; a++)
        sides += r.hi[a] - r.lo[a];
    return sides - 1; // w + h: the slice axis adds its extent of 1 to sides
}

// The outline of rectangle r with its split points cut into triangles, counter-clockwise as the
// rectangle. With few points (or one block wide) a zigzag between the two chains from corner 0
// to corner 2, one over corner 1 and one over corner 3: each triangle takes the next point of
// one chain, the one that leaves the shorter diagonal between the chains, which keeps the
// triangles compact. No triangle has its three points on one edge: the chains only meet at
// corners 0 and 2, and those start and end the zigzag.
//
// Consecutive triangles share the diagonal x -> y between the chains (y -> x in the second):
// the pair goes out as the quad (v0, x, v2, y), v0 and v2 their other points, which the chunk
// draw (flat shading) splits into (v0, x, y) and (x, v2, y), the two triangles again. A lone
// last triangle repeats a point. quad(a, b, c, d) takes each quad.
template <typename Quad>
void outline_quads(const Snapshot& snap, const ZSides& zs, const CornerSet& corners, const Rect& r,
                   Quad quad) {
    const std::array<Point, 4> c = rect_corners(r);
    int axis[4];
    const uint64_t splits[4] = {edge_splits(snap, zs, corners, c[0], c[1], &axis[0]),
                                edge_splits(snap, zs, corners, c[1], c[2], &axis[1]),
                                edge_splits(snap, zs, corners, c[0], c[3], &axis[2]),
                                edge_splits(snap, zs, corners, c[3], c[2], &axis[3])};
    if(!(splits[0] | splits[1] | splits[2] | splits[3])) { // most rectangles: one quad
        quad(c[0], c[1], c[2], c[3]);
        return;
    }
    Point up[2 * (N + MAP_Y) + 3], down[2 * (N + MAP_Y) + 3]; // over corner 1, over corner 3
    int m = 0, l = 0;
    up[m++] = c[0];
    m += put_splits(splits[0], axis[0], c[0], c[1], up + m);
    up[m++] = c[1];
    m += put_splits(splits[1], axis[1], c[1], c[2], up + m);
    up[m++] = c[2];
    down[l++] = c[0];
    l += put_splits(splits[2], axis[2], c[0], c[3], down + l);
    down[l++] = c[3];
    l += put_splits(splits[3], axis[3], c[3], c[2], down + l);
    down[l++] = c[2];
    const int a0 = PLANE_AXES[r.face][0], a1 = PLANE_AXES[r.face][1];
    const int w = r.hi[a0] - r.lo[a0], h = r.hi[a1] - r.lo[a1];
    auto distance2 = [](const Point& p, const Point& q) {
        const int dx = p.p[0] - q.p[0], dy = p.p[1] - q.p[1], dz = p.p[2] - q.p[2];
        return dx * dx + dy * dy + dz * dz;
    };
    if(w >= 2 && h >= 2 && m + l - 2 >= CENTRE_FAN_POINTS) {
        // Many points: a fan from a lattice point inside (on no other face's edge), whose
        // triangles, each over one piece of the outline, stay shorter than the zigzag's.
        Point outline[4 + 2 * (N + MAP_Y)];
        int n = 0;
        for(int k = 0; k < m - 1; k++)
            outline[n++] = up[k];
        for(int k = l - 1; k > 0; k--)
            outline[n++] = down[k];
        Point centre = c[0];
        centre.p[a0] = (r.lo[a0] + r.hi[a0]) / 2;
        centre.p[a1] = (r.lo[a1] + r.hi[a1]) / 2;
        for(int k = 0; k + 1 < n; k += 2)
            quad(outline[k], outline[k + 1], outline[(k + 2) % n], centre);
        if(n % 2)
            quad(outline[n - 1], outline[0], centre, centre);
        return;
    }
    // The first triangle (corner 0, up[1], down[1]) waits for its partner across up[1] -> down[1].
    Point waiting = c[0];
    bool pending = true;
    int i = 1, j = 1; // the last points taken on each chain; both chains end at corner 2
    while(i < m - 2 || j < l - 2) {
        const bool take_up = j == l - 2 || (i < m - 2 && distance2(up[i + 1], down[j]) <=
                                                             distance2(up[i], down[j + 1]));
        const Point& next = take_up ? up[i + 1] : down[j + 1];
        if(pending)
            quad(waiting, up[i], next, down[j]);
        else // this triangle waits: its other point, off the next diagonal, is the one left
            waiting = take_up ? up[i] : down[j];
        pending = !pending;
        if(take_up)
            i++;
        else
            j++;
    }
    if(pending)
        quad(waiting, up[i], c[2], down[j]);
    else
        quad(up[i], c[2], down[j], down[j]);
}

} // namespace

void chunk_generate_naive(chunk_mesh* mesh, int x0, int z0) {
    static thread_local Snapshot snap;
    static thread_local Exposure e;
    static thread_local Shaded shaded;
    snapshot_locked(&snap, x0, z0);
    exposure(snap, &e);
    sunlit_colours(snap, e, x0, z0, &shaded);

    reserve_quads(mesh, e.faces, "chunk_generate_naive", __LINE__);

    Writer w = {mesh->vertices, mesh->colors};
    for(int lz = 0; lz < N; lz++) {
        for(int lx = 0; lx < N; lx++) {
            const int k = lz * N + lx;
            const uint64_t any = any_face(e, k);
            const int x = x0 + lx, z = z0 + lz;
            for(uint64_t rest = any; rest; rest &= rest - 1) {
                const int y = std::countr_zero(rest);
                const int lo[3] = {x, y, z};
                const int hi[3] = {x + 1, y + 1, z + 1};
                for(int f = 0; f < FACES; f++)
                    if(e.bits[f][k] >> y & 1)
                        emit(&w, NAIVE_CORNERS[f], lo, hi, sunlit_face_colour(f, shaded[k][y]));
            }
        }
    }
    mesh->vertex_count = 4 * e.faces;
    mesh->height = e.height;
}

void chunk_generate_merged(chunk_mesh* mesh, int x0, int z0) {
    static thread_local Snapshot snap;
    static thread_local Exposure e;
    static thread_local Shaded shaded;
    static thread_local std::vector<Rect> rects;
    static thread_local CornerSet corners;
    static thread_local SunRows sun;
    static thread_local ZSides zs;
    snapshot_locked(&snap, x0, z0);
    exposure(snap, &e, false);
    sunlit_colours(snap, e, x0, z0, &shaded, &sun);
    z_sides(snap, shaded, sun, x0, z0, &zs);

    rects.clear();
    corners.clear();
    int bound = 0;
    merge_chunk(
        e, true,
        [&](int face, int lx, int y, int lz) {
            return sunlit_face_colour(face, shaded[lz * N + lx][y]);
        },
        [&](const Rect& r) {
            rects.push_back(r);
            for(const Point& c : rect_corners(r))
                for(int axis : PLANE_AXES[r.face])
                    corners.set(axis, c.p);
            bound += quads_bound(r);
        });

    reserve_quads(mesh, bound, "chunk_generate_merged", __LINE__);

    Writer w = {mesh->vertices, mesh->colors};
    int quads = 0;
    auto put = [&](const Point& p) {
        w.v[0] = int16_t(x0 + p.p[0]);
        w.v[1] = int16_t(p.p[1]);
        w.v[2] = int16_t(z0 + p.p[2]);
        w.v += 3;
    };
    auto paint = [&](uint32_t rgb, int vertices) {
        for(int v = 0; v < vertices; v++) {
            w.c[0] = rgb & 0xFF;
            w.c[1] = (rgb >> 8) & 0xFF;
            w.c[2] = (rgb >> 16) & 0xFF;
            w.c += 3;
        }
    };
    for(const Rect& r : rects)
        outline_quads(snap, zs, corners, r,
                      [&](const Point& a, const Point& b, const Point& c, const Point& d) {
                          put(a), put(b), put(c), put(d);
                          paint(r.colour, 4);
                          quads++;
                      });
    mesh->vertex_count = 4 * quads;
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
    merge_chunk(
        e, false, [&](int, int lx, int y, int lz) { return snap.words[column(lx, lz)][y] & RGB; },
        [&](const Rect& r) {
            const int lo[3] = {x0 + r.lo[0], r.lo[1], z0 + r.lo[2]};
            const int hi[3] = {x0 + r.hi[0], r.hi[1], z0 + r.hi[2]};
            emit(&w, GREEDY_CORNERS[r.face], lo, hi, greedy_face_colour(r.face, r.colour));
            quads++;
        });
    mesh->vertex_count = 4 * quads;
    mesh->height = e.height;
}

void chunk_mesh_free(chunk_mesh* mesh) {
    free(mesh->vertices);
    free(mesh->colors);
    *mesh = {};
}
