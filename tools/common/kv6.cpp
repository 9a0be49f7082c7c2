// KV6 writer, reader and normal table shared by the asset generator and its tests.
#include "common/kv6.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Turns a dense grid of coloured cells into KV6 bytes and reads such bytes back with checks. The
// encoder walks each column from the top, drops cells without an open face and picks each normal
// from the empty cells nearby, as an index into one shared table of directions. The file keeps x
// and y only as counts, so the parser recovers them from the voxel order. The face check indexes
// its cells with those positions unchecked, so it needs a file that kv6_parse accepted.
Kv6Grid::Kv6Grid(int xs, int ys, int zs)
    : xsiz(xs), ysiz(ys), zsiz(zs), cells(size_t(xs) * ys * zs, KV6_EMPTY) {}

// Swapped bounds leave a loop empty, so nothing is drawn. KV6_EMPTY as the colour carves the box
// out.
void Kv6Grid::box(int x0, int y0, int h0, int x1, int y1, int h1, uint32_t colour) {
    for(int h = std::max(h0, 0); h <= std::min(h1, zsiz - 1); h++)
        for(int y = std::max(y0, 0); y <= std::min(y1, ysiz - 1); y++)
            for(int x = std::max(x0, 0); x <= std::min(x1, xsiz - 1); x++)
                set(x, y, h, colour);
}

// Built on the first call and then shared, so the returned reference stays valid for the rest of
// the program.
const std::array<std::array<float, 3>, 256>& kv6_normal_table() {
    static const std::array<std::array<float, 3>, 256> table = [] {
        std::array<std::array<float, 3>, 256> t{};
        // Points spread evenly over the sphere along a golden-angle spiral, z from -1 to 1.
        const double golden = M_PI * (3.0 - std::sqrt(5.0));
        auto round5 = [](double v) { return float(std::round(v * 100000.0) / 100000.0); };
        for(int i = 0; i < 255; i++) {
            // Takes the middles of 255 equal slices of z: i = 0 gives -254/255, i = 127 gives 0
            // and i = 254 gives 254/255. The poles are never hit, so r stays above zero.
            double z = (2.0 * i + 1.0) / 255.0 - 1.0;
            double r = std::sqrt(1.0 - z * z);
            double phi = i * golden;
            t[i] = {round5(r * std::cos(phi)), round5(r * std::sin(phi)), round5(z)};
        }
        // The spiral fills indices 0 to 254; the last entry is exactly +z, which points down in
        // file axes.
        t[255] = {0.0f, 0.0f, 1.0f};
        return t;
    }();
    return table;
}

// The entries have almost unit length, so the largest dot product marks the smallest angle,
// whatever the length of the input. Ties keep the lowest index, and a zero vector yields index 0.
int kv6_nearest_normal(float x, float y, float z) {
    const auto& table = kv6_normal_table();
    int best = 0;
    float best_dot = -1e30f;
    for(int i = 0; i < 256; i++) {
        float d = table[i][0] * x + table[i][1] * y + table[i][2] * z;
        if(d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return best;
}

namespace {

// Low byte first on any host: 0x1234 goes out as 34 12.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for(int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

void put_f32(std::vector<uint8_t>& out, float f) {
    // Copying the bits with memcpy avoids the undefined behaviour of reading a float through an
    // integer pointer.
    uint32_t v;
    memcpy(&v, &f, 4);
    put_u32(out, v);
}

// The span does not check its index, so the caller must know that at + 3 lies inside; kv6_parse
// settles this with its two length tests.
uint32_t get_u32(std::span<const uint8_t> d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
           uint32_t(d[at + 3]) << 24;
}

uint16_t get_u16(std::span<const uint8_t> d, size_t at) {
    return uint16_t(d[at] | d[at + 1] << 8);
}

float get_f32(std::span<const uint8_t> d, size_t at) {
    uint32_t v = get_u32(d, at);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

bool solid(const Kv6Grid& g, int x, int y, int h) {
    // get returns KV6_EMPTY outside the grid, so cells on the border have open faces there.
    return g.get(x, y, h) != KV6_EMPTY;
}

// Visible faces of a solid cell, in file bits (top is +h, i.e. the file's -z).
uint8_t visible_faces(const Kv6Grid& g, int x, int y, int h) {
    uint8_t vis = 0;
    if(!solid(g, x - 1, y, h))
        vis |= KV6_FACE_NX;
    if(!solid(g, x + 1, y, h))
        vis |= KV6_FACE_PX;
    if(!solid(g, x, y - 1, h))
        vis |= KV6_FACE_NY;
    if(!solid(g, x, y + 1, h))
        vis |= KV6_FACE_PY;
    if(!solid(g, x, y, h + 1))
        vis |= KV6_FACE_TOP;
    if(!solid(g, x, y, h - 1))
        vis |= KV6_FACE_BOTTOM;
    return vis;
}

// Outward surface direction in (x, y, h) axes: the sum of the offsets towards every empty
// cell within a small sphere, which smooths over single-voxel steps. A thin plate whose
// two sides cancel falls back to the sum of its visible face directions.
void surface_normal(const Kv6Grid& g, int x, int y, int h, uint8_t vis, float n[3]) {
    n[0] = n[1] = n[2] = 0;
    for(int dh = -2; dh <= 2; dh++)
        for(int dy = -2; dy <= 2; dy++)
            for(int dx = -2; dx <= 2; dx++) {
                int r2 = dx * dx + dy * dy + dh * dh;
                // The limit of 5 admits offsets such as (2, 1, 0) but not (2, 1, 1), whose squared
                // length is 6.
                if(r2 == 0 || r2 > 5 || solid(g, x + dx, y + dy, h + dh))
                    continue;
                // Scales each offset to unit length, so near and far empty cells pull equally
                // hard.
                float w = 1.0f / std::sqrt(float(r2));
                n[0] += dx * w;
                n[1] += dy * w;
                n[2] += dh * w;
            }
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Rounding can leave a small remainder where opposite pulls cancel, so a short sum counts as
    // no direction. In the middle of a wide plate one layer thick, the cells above and below
    // cancel, the top and bottom faces cancel again below, and the normal ends up facing up.
    if(len > 0.5f)
        return;
    n[0] = float(((vis & KV6_FACE_PX) ? 1 : 0) - ((vis & KV6_FACE_NX) ? 1 : 0));
    n[1] = float(((vis & KV6_FACE_PY) ? 1 : 0) - ((vis & KV6_FACE_NY) ? 1 : 0));
    n[2] = float(((vis & KV6_FACE_TOP) ? 1 : 0) - ((vis & KV6_FACE_BOTTOM) ? 1 : 0));
    if(n[0] == 0 && n[1] == 0 && n[2] == 0)
        n[2] = 1; // a lone voxel or a symmetric sliver: call it facing up
}

} // namespace

std::vector<uint8_t> kv6_encode(const Kv6Grid& g) {
    std::vector<uint8_t> voxels;
    std::vector<uint32_t> xcounts(g.xsiz, 0);
    std::vector<uint16_t> columns(size_t(g.xsiz) * g.ysiz, 0);
    uint32_t total = 0;
    // This order is part of the format: x outer, y inner, top down. The voxels carry no x or y, so
    // another order would put them in the wrong columns when read.
    for(int x = 0; x < g.xsiz; x++)
        for(int y = 0; y < g.ysiz; y++)
            // File z = 0 is the top layer: walk down from the top.
            for(int h = g.zsiz - 1; h >= 0; h--) {
                uint32_t colour = g.get(x, y, h);
                if(colour == KV6_EMPTY)
                    continue;
                uint8_t vis = visible_faces(g, x, y, h);
                if(vis == 0)
                    continue; // interior: implied by the column's surface voxels
                float n[3];
                surface_normal(g, x, y, h, vis, n);
                // File axes point z down, so the upward h component changes sign.
                int dir = kv6_nearest_normal(n[0], n[1], -n[2]);
                // Top byte 0x80: the customary neutral brightness; readers ignore it.
                put_u32(voxels, 0x80000000u | (colour & 0xFFFFFFu));
                // Flips a cell index: with zsiz 10, h = 9 becomes z = 0 and h = 3 becomes z = 6.
                put_u16(voxels, uint16_t(g.zsiz - 1 - h));
                voxels.push_back(vis);
                voxels.push_back(uint8_t(dir));
                xcounts[x]++;
                columns[size_t(x) * g.ysiz + y]++;
                total++;
            }
    std::vector<uint8_t> out;
    // A 32-byte header, 8 bytes a voxel, 4 for each x and 2 for each column; kv6_parse expects the
    // same sum.
    out.reserve(32 + voxels.size() + 4 * xcounts.size() + 2 * columns.size());
    put_u32(out, 0x6C78764Bu); // "Kvxl"
    put_u32(out, uint32_t(g.xsiz));
    put_u32(out, uint32_t(g.ysiz));
    put_u32(out, uint32_t(g.zsiz));
    put_f32(out, g.xpiv);
    put_f32(out, g.ypiv);
    // The pivot is a distance from an edge and not a cell index, so there is no - 1 here: with
    // zsiz 10, a pivot at the bottom (0) is stored as 10.
    put_f32(out, float(g.zsiz) - g.zpiv);
    put_u32(out, total);
    out.insert(out.end(), voxels.begin(), voxels.end());
    for(uint32_t c : xcounts)
        put_u32(out, c);
    for(uint16_t c : columns)
        put_u16(out, c);
    return out;
}

// Writes *out only when every check has passed; out may be null when only the verdict matters.
std::string kv6_parse(std::span<const uint8_t> d, Kv6File* out) {
    if(d.size() < 32)
        return "shorter than the header";
    if(get_u32(d, 0) != 0x6C78764Bu)
        return "bad magic";
    Kv6File f;
    f.xsiz = get_u32(d, 4);
    f.ysiz = get_u32(d, 8);
    f.zsiz = get_u32(d, 12);
    f.xpivot = get_f32(d, 16);
    f.ypivot = get_f32(d, 20);
    f.zpivot = get_f32(d, 24);
    uint32_t n = get_u32(d, 28);
    // The cap also keeps xsiz * ysiz within 32 bits and every coordinate within the 16 bits of
    // Kv6Voxel.
    if(f.xsiz == 0 || f.ysiz == 0 || f.zsiz == 0 || f.xsiz > 1024 || f.ysiz > 1024 || f.zsiz > 1024)
        return "implausible size";
    // Computed in 64 bits so that a huge n cannot wrap round to a matching length. Once the length
    // matches, the reads below stay inside d. For 2 x 3 columns and 4 voxels: 32 + 32 + 8 + 12 =
    // 84.
    uint64_t expect = 32 + 8ull * n + 4ull * f.xsiz + 2ull * f.xsiz * f.ysiz;
    if(d.size() != expect)
        return "length " + std::to_string(d.size()) + " but the header implies " +
               std::to_string(expect);
    size_t at = 32;
    for(uint32_t i = 0; i < n; i++, at += 8) {
        Kv6Voxel v{};
        v.colour = get_u32(d, at) & 0xFFFFFFu;
        v.z = get_u16(d, at + 4);
        v.vis = d[at + 6];
        v.dir = d[at + 7];
        f.voxels.push_back(v);
    }
    uint64_t sum_x = 0;
    for(uint32_t x = 0; x < f.xsiz; x++, at += 4) {
        f.xcounts.push_back(get_u32(d, at));
        sum_x += f.xcounts.back();
    }
    for(uint32_t i = 0; i < f.xsiz * f.ysiz; i++, at += 2)
        f.column_counts.push_back(get_u16(d, at));
    if(sum_x != n)
        return "per-x counts add up to " + std::to_string(sum_x);
    // Runs on across all columns and hands out positions: for x = 0, counts 2, 0, 1 give voxels 0
    // and 1 to y = 0 and voxel 2 to y = 2.
    size_t next = 0;
    for(uint32_t x = 0; x < f.xsiz; x++) {
        uint32_t in_x = 0;
        for(uint32_t y = 0; y < f.ysiz; y++) {
            uint16_t count = f.column_counts[x * f.ysiz + y];
            in_x += count;
            // Starting at -1 admits a voxel in layer 0; the strict comparison below also rejects
            // two voxels in the same cell.
            int last_z = -1;
            for(uint16_t k = 0; k < count; k++, next++) {
                if(next >= n)
                    return "column counts exceed the voxel count";
                Kv6Voxel& v = f.voxels[next];
                v.x = uint16_t(x);
                v.y = uint16_t(y);
                if(v.z >= f.zsiz)
                    return "voxel below the model's box";
                if(int(v.z) <= last_z)
                    return "column not sorted top-down";
                if(v.vis & 0xC0)
                    return "unknown face bits";
                last_z = v.z;
            }
        }
        // The totals can agree while single entries do not, so each x is compared on its own.
        if(in_x != f.xcounts[x])
            return "per-x count " + std::to_string(x) + " disagrees with its columns";
    }
    if(next != n)
        return "column counts add up to " + std::to_string(next);
    if(out)
        *out = std::move(f);
    return "";
}

std::string kv6_check_faces(const Kv6File& f) {
    const int xs = int(f.xsiz), ys = int(f.ysiz), zs = int(f.zsiz);
    // 0 empty, 1 stored voxel, 2 implied interior.
    std::vector<uint8_t> cell(size_t(xs) * ys * zs, 0);
    auto idx = [&](int x, int y, int z) {
        return size_t(x) + size_t(y) * xs + size_t(z) * xs * ys;
    };
    auto solid = [&](int x, int y, int z) {
        // Outside the box counts as empty, as in the encoder, so faces on the border must be
        // marked visible.
        return x >= 0 && y >= 0 && z >= 0 && x < xs && y < ys && z < zs && cell[idx(x, y, z)];
    };
    for(size_t i = 0; i < f.voxels.size(); i++) {
        const Kv6Voxel& v = f.voxels[i];
        cell[idx(v.x, v.y, v.z)] = 1;
    }
    for(size_t i = 0; i < f.voxels.size(); i++) {
        const Kv6Voxel& v = f.voxels[i];
        // An open bottom face means that air follows, so no interior run starts here.
        if(v.vis & KV6_FACE_BOTTOM)
            continue;
        bool last_in_column =
            i + 1 == f.voxels.size() || f.voxels[i + 1].x != v.x || f.voxels[i + 1].y != v.y;
        // Voxels at z = 2 and z = 6 imply cells 3, 4 and 5. With no voxel further down, the run
        // reaches the edge of the box, and the checks below then reject the model.
        int end = last_in_column ? zs : f.voxels[i + 1].z;
        for(int z = v.z + 1; z < end; z++)
            cell[idx(v.x, v.y, z)] = 2;
    }
    // Row k must match face bit 1 << k, because the loop below reads bit k for the neighbour in
    // row k.
    const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for(const Kv6Voxel& v : f.voxels)
        for(int k = 0; k < 6; k++) {
            bool open = !solid(v.x + d[k][0], v.y + d[k][1], v.z + d[k][2]);
            bool bit = (v.vis >> k) & 1;
            if(open != bit)
                return "voxel (" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " +
                       std::to_string(v.z) + ") face " + std::to_string(k) +
                       (bit ? " is marked visible but touches a solid cell"
                            : " is hidden but touches empty space");
        }
    // The voxel loop looks only from stored voxels. An implied cell beside an empty column has no
    // face bits of its own, so it is tested here.
    for(int z = 0; z < zs; z++)
        for(int y = 0; y < ys; y++)
            for(int x = 0; x < xs; x++) {
                if(cell[idx(x, y, z)] != 2)
                    continue;
                for(int k = 0; k < 6; k++)
                    if(!solid(x + d[k][0], y + d[k][1], z + d[k][2]))
                        return "implied interior cell (" + std::to_string(x) + ", " +
                               std::to_string(y) + ", " + std::to_string(z) +
                               ") touches empty space: a surface voxel is missing";
            }
    return "";
}
