// KV6 voxel models for the tools: the 256-entry normal table, a writer from a dense grid
// (visible faces and normal indices computed here) and a strict reader for checking files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Grid cell that holds no voxel. Any other value is a colour 0x00RRGGBB; colour 0 (black)
// is the team colour that the client substitutes.
constexpr uint32_t KV6_EMPTY = 0xFFFFFFFFu;

// Visible-face bits of a voxel, in file axes (z counts down from the top of the model).
enum : uint8_t {
    KV6_FACE_NX = 1,      // -x
    KV6_FACE_PX = 2,      // +x
    KV6_FACE_NY = 4,      // -y
    KV6_FACE_PY = 8,      // +y
    KV6_FACE_TOP = 16,    // -z in the file, up when drawn
    KV6_FACE_BOTTOM = 32, // +z in the file
};

// A model being built. Cells are addressed (x, y, h) with h the height from the bottom, so
// that drawn up is +h; the writer flips h into the file's top-down z. When drawn, x runs
// to the model's left, y forward and h up.
struct Kv6Grid {
    int xsiz = 0, ysiz = 0, zsiz = 0;
    // Pivot in voxel units; zpiv is measured from the bottom (the file stores zsiz - zpiv).
    float xpiv = 0, ypiv = 0, zpiv = 0;
    std::vector<uint32_t> cells; // x + y * xsiz + h * xsiz * ysiz

    Kv6Grid() = default;
    Kv6Grid(int xs, int ys, int zs);
    bool inside(int x, int y, int h) const {
        return x >= 0 && y >= 0 && h >= 0 && x < xsiz && y < ysiz && h < zsiz;
    }
    uint32_t get(int x, int y, int h) const {
        return inside(x, y, h) ? cells[x + y * xsiz + h * xsiz * ysiz] : KV6_EMPTY;
    }
    void set(int x, int y, int h, uint32_t colour) {
        if(inside(x, y, h))
            cells[x + y * xsiz + h * xsiz * ysiz] = colour;
    }
    // Fills the inclusive box [x0, x1] x [y0, y1] x [h0, h1] (clipped to the grid).
    void box(int x0, int y0, int h0, int x1, int y1, int h1, uint32_t colour);
};

// The client's normal table, in file axes (z down), each component rounded to five decimals.
const std::array<std::array<float, 3>, 256>& kv6_normal_table();
// Index of the table entry nearest to a direction given in file axes (need not be unit).
int kv6_nearest_normal(float x, float y, float z);

// Encodes a grid as a KV6 file: only surface voxels are stored (voxels with at least one
// face next to empty space or the grid's edge), with their visible-face bits and the index
// of the normal nearest to the outward surface direction.
std::vector<uint8_t> kv6_encode(const Kv6Grid& grid);

struct Kv6Voxel {
    uint16_t x, y, z; // z as in the file: 0 is the top layer
    uint32_t colour;  // 0x00RRGGBB (top byte dropped)
    uint8_t vis;
    uint8_t dir;
};

struct Kv6File {
    uint32_t xsiz = 0, ysiz = 0, zsiz = 0;
    float xpivot = 0, ypivot = 0, zpivot = 0; // as stored: zpivot counts from the top
    std::vector<Kv6Voxel> voxels;             // in file order (column by column)
    std::vector<uint32_t> xcounts;
    std::vector<uint16_t> column_counts; // x outer, y inner
};

// Parses a KV6 image and checks that it is self-consistent: magic, sizes, exact length,
// column counts adding up to the voxel count, per-x counts matching, voxels inside the
// box and sorted top-down within each column. Returns an empty string or what is wrong.
std::string kv6_parse(std::span<const uint8_t> data, Kv6File* out);

// Rebuilds the solid cells of a parsed model (stored voxels plus the interior runs a column
// implies: below a voxel whose bottom face is hidden, down to the next stored voxel) and
// checks every voxel's face bits against them: a set bit must face empty space, a clear
// bit a solid neighbour, and no implied interior cell may touch empty space. Returns an
// empty string or the first fault.
std::string kv6_check_faces(const Kv6File& file);
