// VXL writer: images read back cell for cell by a strict reader and by the client's
// decoder, and compact where cells are enclosed.
#include "common/vxl.h"

#include "world/map.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>

namespace {

// Marks cells the image leaves to the reader's interior colour.
constexpr uint32_t INTERIOR = 0xFEFEFEFEu;

// A strict, slow reader of the span layout, independent of the client's decoder: cells
// come back as VXL_AIR, their stored colour (alpha in the top byte) or INTERIOR. Returns
// nothing when the image does not have exactly the layout the client expects.
std::optional<std::vector<uint32_t>> read_back(const std::vector<uint8_t>& img, int sx, int sz,
                                               int h) {
    std::vector<uint32_t> cells(static_cast<size_t>(sx) * sz * h, VXL_AIR);
    size_t p = 0;
    auto color = [&](size_t at) {
        return img[at + 2] | img[at + 1] << 8 | img[at] << 16 | uint32_t(img[at + 3]) << 24;
    };
    for(int z = 0; z < sz; z++) {
        for(int x = 0; x < sx; x++) {
            auto cell = [&](int d) -> uint32_t& {
                return cells[x + z * sx + static_cast<size_t>(h - 1 - d) * sx * sz];
            };
            for(int d = 0; d < h; d++)
                cell(d) = INTERIOR;
            int cursor = 0;
            for(;;) {
                if(p + 4 > img.size())
                    return std::nullopt;
                const int n = img[p], s = img[p + 1], e = img[p + 2];
                const int top = e - s + 1;
                if(s < cursor || s > h || e > h - 1 || top < 0)
                    return std::nullopt;
                if(p + 4 + 4 * top > img.size())
                    return std::nullopt;
                for(int d = cursor; d < s; d++)
                    cell(d) = VXL_AIR;
                for(int k = 0; k < top; k++)
                    cell(s + k) = color(p + 4 + 4 * k);
                if(n == 0) {
                    p += 4 + 4 * top;
                    break;
                }
                const int bottom = n - 1 - top;
                const size_t next = p + 4 * n;
                if(bottom < 0 || next + 4 > img.size())
                    return std::nullopt;
                const int a = img[next + 3];
                if(a > h || a - bottom < e + 1)
                    return std::nullopt;
                for(int k = 0; k < bottom; k++)
                    cell(a - bottom + k) = color(p + 4 + 4 * (top + k));
                cursor = a;
                p = next;
            }
        }
    }
    if(p != img.size())
        return std::nullopt;
    return cells;
}

struct World {
    int sx, sz, h;
    std::vector<uint32_t> cells;
    uint32_t& at(int x, int y, int z) {
        return cells[x + z * sx + static_cast<size_t>(y) * sx * sz];
    }
    bool air(int x, int y, int z) {
        if(y >= h)
            return true;
        if(y < 0)
            return false;
        return at((x + sx) % sx, y, (z + sz) % sz) == VXL_AIR;
    }
    bool visible(int x, int y, int z) {
        return air(x, y + 1, z) || air(x, y - 1, z) || air(x - 1, y, z) || air(x + 1, y, z) ||
               air(x, y, z - 1) || air(x, y, z + 1);
    }
};

// Random cells with colour noise in all four bytes; fill is the chance of a solid cell.
World random_world(int sx, int sz, int h, double fill, uint32_t seed) {
    World w{sx, sz, h, std::vector<uint32_t>(static_cast<size_t>(sx) * sz * h)};
    std::mt19937 rng(seed);
    std::bernoulli_distribution solid(fill);
    for(auto& c : w.cells)
        c = solid(rng) ? rng() & 0xFEFFFFFFu : VXL_AIR; // never the air word itself
    return w;
}

// Rolling ground with a floating slab, a cave and air at the bottom of some columns.
World terrain_world(int sx, int sz) {
    World w{sx, sz, 64, std::vector<uint32_t>(static_cast<size_t>(sx) * sz * 64, VXL_AIR)};
    for(int z = 0; z < sz; z++) {
        for(int x = 0; x < sx; x++) {
            const int ground = 20 + (x * 7 + z * 3) % 23;
            for(int y = 0; y < ground; y++)
                w.at(x, y, z) = 0x00102030u + static_cast<uint32_t>(y * 3 + x);
            for(int y = 8; y < 12 && y < ground; y++) // cave
                if(x % 9 < 5)
                    w.at(x, y, z) = VXL_AIR;
            if(z % 7 == 0) // floating slab
                for(int y = 55; y < 58; y++)
                    w.at(x, y, z) = 0x00C0A080u;
            if(x % 13 == 0 && z % 5 == 0) // pits open at the bottom
                for(int y = 0; y < 5; y++)
                    w.at(x, y, z) = VXL_AIR;
        }
    }
    return w;
}

// Solid and air agree everywhere, visible cells keep their colour, and cells the image
// leaves as interior are enclosed ones.
void expect_same_world(World& w, const std::vector<uint32_t>& back, bool with_alpha) {
    int bad = 0;
    for(int y = 0; y < w.h; y++) {
        for(int z = 0; z < w.sz; z++) {
            for(int x = 0; x < w.sx; x++) {
                uint32_t in = w.at(x, y, z);
                const uint32_t out = back[x + z * w.sx + static_cast<size_t>(y) * w.sx * w.sz];
                if(in != VXL_AIR && !with_alpha)
                    in &= 0xFFFFFF; // the decoder drops the alpha byte
                bool ok;
                if(in == VXL_AIR)
                    ok = out == VXL_AIR;
                else if(w.visible(x, y, z))
                    ok = out == in;
                else
                    ok = out != VXL_AIR;
                if(!ok && bad++ < 5)
                    ADD_FAILURE() << "cell " << x << "," << y << "," << z << " in " << std::hex
                                  << in << " out " << out;
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

void expect_round_trip(World& w) {
    const auto img = vxl_encode(w.cells, w.sx, w.sz, w.h);
    ASSERT_FALSE(img.empty());
    const auto back = read_back(img, w.sx, w.sz, w.h);
    ASSERT_TRUE(back.has_value()) << "layout the client cannot read";
    expect_same_world(w, *back, true);
    if(w.h != MAP_Y)
        return;
    std::vector<uint32_t> decoded(w.cells.size());
    ASSERT_TRUE(map_vxl_decode(img, decoded.data(), w.sx, w.sz));
    expect_same_world(w, decoded, false);
}

TEST(VxlEncode, RandomWorldsReadBackCellForCell) {
    struct Case {
        int sx, sz, h;
        double fill;
    };
    const Case cases[] = {{1, 1, 64, 0.5},    {3, 2, 64, 0.9}, {16, 16, 64, 0.3},
                          {16, 16, 64, 0.97}, {5, 7, 1, 0.5},  {4, 4, 254, 0.6}};
    uint32_t seed = 1;
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << "x" << c.sz << "x" << c.h << " " << c.fill);
        World w = random_world(c.sx, c.sz, c.h, c.fill, seed++);
        expect_round_trip(w);
    }
}

TEST(VxlEncode, TerrainReadsBackAndLeavesEnclosedCellsOut) {
    World w = terrain_world(40, 24);
    expect_round_trip(w);
    const auto back = read_back(vxl_encode(w.cells, 40, 24, 64), 40, 24, 64);
    ASSERT_TRUE(back.has_value());
    // Deep inside the ground, away from the cave and pits: not stored.
    EXPECT_EQ((*back)[1 + 1 * 40 + 15 * 40 * 24], INTERIOR);
    // The only cells the reader marks interior are enclosed ones.
    for(int y = 0; y < 64; y++)
        for(int z = 0; z < 24; z++)
            for(int x = 0; x < 40; x++) {
                if((*back)[x + z * 40 + y * 40 * 24] == INTERIOR) {
                    ASSERT_FALSE(w.at(x, y, z) == VXL_AIR || w.visible(x, y, z));
                }
            }
}

TEST(VxlEncode, FullSizeTerrainLoadsIntoTheMap) {
    World w = terrain_world(512, 512);
    const auto img = vxl_encode(w.cells);
    map_init();
    ASSERT_TRUE(map_vxl_load(img, map_colors));
    expect_same_world(w, std::vector<uint32_t>(map_colors, map_colors + w.cells.size()), false);
}

TEST(VxlEncode, ColumnShapes) {
    // One column; words listed from the top (depth 0) down.
    struct Case {
        const char* name;
        std::vector<uint8_t> expected;
    };
    auto column = [](std::initializer_list<std::pair<int, uint32_t>> solid) {
        World w{1, 1, 64, std::vector<uint32_t>(64, VXL_AIR)};
        for(auto [d, c] : solid)
            w.at(0, 63 - d, 0) = c;
        return vxl_encode(w.cells, 1, 1, 64);
    };
    // All air: one empty span below the bottom.
    EXPECT_EQ(column({}), (std::vector<uint8_t>{0, 64, 63, 0}));
    // Bottom cell only.
    EXPECT_EQ(column({{63, 0x01020304u}}), (std::vector<uint8_t>{0, 63, 63, 0, 2, 3, 4, 1}));
    // A floating cell above air: its span ends in air, then the empty span.
    EXPECT_EQ(column({{10, 0x00A0B0C0u}}),
              (std::vector<uint8_t>{2, 10, 10, 0, 0xA0, 0xB0, 0xC0, 0, 0, 64, 63, 11}));
    // In a 1 x 1 map the sides wrap onto the column itself, so a block of cells keeps only
    // its top and bottom colours; the bottom one is stored before the closing span.
    std::initializer_list<std::pair<int, uint32_t>> block = {
        {10, 0x0A}, {11, 0x0B}, {12, 0x0C}, {13, 0x0D}, {14, 0x0E}};
    EXPECT_EQ(column(block),
              (std::vector<uint8_t>{3, 10, 10, 0, 0, 0, 0x0A, 0, 0, 0, 0x0E, 0, 0, 64, 63, 15}));
    // Solid from depth 30 to the bottom: only the top colour.
    World w{1, 1, 64, std::vector<uint32_t>(64, VXL_AIR)};
    for(int d = 30; d < 64; d++)
        w.at(0, 63 - d, 0) = 0x00445566u;
    EXPECT_EQ(vxl_encode(w.cells, 1, 1, 64),
              (std::vector<uint8_t>{0, 30, 30, 0, 0x44, 0x55, 0x66, 0}));
}

TEST(VxlEncode, RejectsBadSizes) {
    std::vector<uint32_t> cells(4 * 4 * 64, VXL_AIR);
    EXPECT_TRUE(vxl_encode(cells, 4, 4, 63).empty());
    EXPECT_TRUE(vxl_encode(cells, 0, 4, 64).empty());
    EXPECT_TRUE(vxl_encode(cells, 4, 4, 0).empty());
    std::vector<uint32_t> tall(1 * 1 * 255, VXL_AIR);
    EXPECT_TRUE(vxl_encode(tall, 1, 1, 255).empty());
    EXPECT_FALSE(vxl_encode(cells, 4, 4, 64).empty());
}

} // namespace
