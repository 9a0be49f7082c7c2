// The generated maps: their VXL structure walks to exactly 512 x 512 columns, they decode,
// and what they hold (flat ground; water, hills, cliffs, bases, bridge and trees).
// TORVANE_ASSET_SHOTS also gets a shaded top view of the demo map.
#include "assets/voxel_scene.h"
#include "support/harness.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> read_map(const char* name) {
    std::ifstream in(run_dir() + "/maps/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Walks the span headers column by column; returns the number of columns and where the
// walk ended, without decoding colours.
std::pair<int, size_t> walk_columns(const std::vector<uint8_t>& d) {
    size_t p = 0;
    int columns = 0;
    while(p + 4 <= d.size()) {
        while(true) {
            if(p + 4 > d.size())
                return {columns, p};
            int n = d[p], s = d[p + 1], e = d[p + 2];
            if(n == 0) {
                p += 4 + 4 * size_t(e - s + 1);
                break;
            }
            p += 4 * size_t(n);
        }
        columns++;
    }
    return {columns, p};
}

struct Decoded {
    std::vector<uint32_t> cells = std::vector<uint32_t>(size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    uint32_t at(int x, int y, int z) const {
        return cells[size_t(x) + size_t(MAP_X) * (size_t(z) + size_t(MAP_Z) * y)];
    }
    int top(int x, int z) const {
        for(int y = MAP_Y - 1; y >= 0; y--)
            if(at(x, y, z) != MAP_AIR)
                return y;
        return -1;
    }
};

TEST(AssetMaps, FlatMapIsOneLevelEverywhere) {
    std::vector<uint8_t> vxl = read_map("flat.vxl");
    auto [columns, end] = walk_columns(vxl);
    EXPECT_EQ(columns, MAP_X * MAP_Z);
    EXPECT_EQ(end, vxl.size());
    Decoded m;
    ASSERT_TRUE(map_vxl_decode(vxl, m.cells.data(), MAP_X, MAP_Z));
    for(int z = 0; z < MAP_Z; z += 7)
        for(int x = 0; x < MAP_X; x += 5) {
            ASSERT_EQ(m.top(x, z), 31) << x << "," << z;
            ASSERT_NE(m.at(x, 0, z), MAP_AIR);
        }
}

TEST(AssetMaps, DemoMapHasWaterHillsCliffsBasesAndTrees) {
    std::vector<uint8_t> vxl = read_map("demo.vxl");
    auto [columns, end] = walk_columns(vxl);
    EXPECT_EQ(columns, MAP_X * MAP_Z);
    EXPECT_EQ(end, vxl.size());
    Decoded m;
    ASSERT_TRUE(map_vxl_decode(vxl, m.cells.data(), MAP_X, MAP_Z));
    int water = 0, highest = 0, cliffs = 0, bark = 0;
    int marks[2] = {0, 0};
    for(int z = 0; z < MAP_Z; z++)
        for(int x = 0; x < MAP_X; x++) {
            int t = m.top(x, z);
            ASSERT_GE(t, 0) << "a hole to the bottom at " << x << "," << z;
            water += t == 0;
            highest = std::max(highest, t);
            if(x + 1 < MAP_X && std::abs(m.top(x + 1, z) - t) >= 4)
                cliffs++;
            for(int y = 1; y <= t; y++) {
                uint32_t w = m.at(x, y, z);
                bark += w == 0x284260u; // trunk colour
                marks[0] += w == 0xC84628u;
                marks[1] += w == 0x3CAA32u;
            }
        }
    EXPECT_GT(water, MAP_X * MAP_Z / 10) << "sea and river at height 0";
    EXPECT_GE(highest, 30);
    EXPECT_LE(highest, 56) << "room left above the hills to build";
    EXPECT_GT(cliffs, 500);
    EXPECT_GT(bark, 200) << "trees";
    EXPECT_GT(marks[0], 20) << "first team's base";
    EXPECT_GT(marks[1], 20) << "second team's base";
    // Offline play drops the player at the map's centre: it lands on the bridge deck.
    EXPECT_EQ(m.top(256, 256), 8);
    // The map edge is sea on every side.
    for(int i = 0; i < MAP_X; i += 16) {
        EXPECT_EQ(m.top(i, 0), 0);
        EXPECT_EQ(m.top(0, i), 0);
        EXPECT_EQ(m.top(i, MAP_Z - 1), 0);
        EXPECT_EQ(m.top(MAP_X - 1, i), 0);
    }

    const char* dir = getenv("TORVANE_ASSET_SHOTS");
    if(!dir || !*dir)
        return;
    // Top view, lit from the north-west by the height difference to the neighbour.
    Image img(MAP_X, MAP_Z, 0);
    for(int z = 0; z < MAP_Z; z++)
        for(int x = 0; x < MAP_X; x++) {
            int t = m.top(x, z);
            uint32_t w = m.at(x, t, z);
            int prev = m.top(std::max(0, x - 1), std::max(0, z - 1));
            float f = std::clamp(1.0f + 0.12f * float(t - prev), 0.6f, 1.3f);
            uint8_t* p = &img.rgba[(size_t(z) * MAP_X + x) * 4];
            p[0] = uint8_t(std::min(255.0f, (w & 255) * f));
            p[1] = uint8_t(std::min(255.0f, ((w >> 8) & 255) * f));
            p[2] = uint8_t(std::min(255.0f, ((w >> 16) & 255) * f));
        }
    EXPECT_TRUE(img.save(std::string(dir) + "/demo_map.png"));
}

} // namespace
