// Column locks under load: reader threads and the main thread's writes and map decode.
#include "world/map.h"

#include "world/chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t V1 = 0xAA000001u; // written by map_set; never a decoded word
constexpr uint32_t V2 = 0xBB000002u;
constexpr uint32_t TOP = 0x00FFFFFFu; // decoded top colour; no interior colour is this bright
constexpr int TOP_Y = MAP_Y - 1 - 10;
constexpr std::array<std::array<int, 2>, 6> COLUMNS = {
    {{0, 0}, {1, 0}, {511, 511}, {100, 200}, {255, 256}, {300, 3}}};

bool is_test_column(int x, int z) {
    return std::any_of(COLUMNS.begin(), COLUMNS.end(),
                       [&](const auto& c) { return c[0] == x && c[1] == z; });
}

// The test columns hold one top colour at depth 10 over interior; every other column a
// single bottom block.
std::vector<uint8_t> image() {
    std::vector<uint8_t> out;
    for(int z = 0; z < MAP_Z; z++)
        for(int x = 0; x < MAP_X; x++) {
            if(is_test_column(x, z))
                out.insert(out.end(), {0, 10, 10, 0, 0xFF, 0xFF, 0xFF, 0});
            else
                out.insert(out.end(), {0, 63, 63, 0, 0x10, 0x20, 0x30, 0});
        }
    return out;
}

enum Seen { BEFORE, AFTER, TORN };

// A column read under one lock hold is either all map_set words or all decoded ones.
Seen classify(const std::array<uint32_t, MAP_Y>& col) {
    const bool before = std::all_of(col.begin(), col.end(),
                                    [](uint32_t w) { return w == MAP_AIR || w == V1 || w == V2; });
    if(before)
        return BEFORE;
    for(int y = 0; y < MAP_Y; y++) {
        const uint32_t w = col[y];
        const bool ok = y > TOP_Y    ? w == MAP_AIR
                        : y == TOP_Y ? w == TOP
                                     : (w >> 24) == 0 && w != TOP;
        if(!ok)
            return TORN;
    }
    return AFTER;
}

TEST(MapThread, ReadersAndWriterOnSameColumns) {
    map_init();
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    const std::vector<uint8_t> img = image();

    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::array<std::atomic<long>, 3> passes{};
    std::array<long, 3> torn{}, bad_cells{}, back_in_time{};
    std::vector<std::thread> readers;
    for(int r = 0; r < 3; r++) {
        readers.emplace_back([&, r] {
            started++;
            bool seen_after = false;
            std::array<uint32_t, MAP_Y> col;
            while(!stop.load()) {
                for(size_t k = 0; k < COLUMNS.size(); k++) {
                    const auto [x, z] = COLUMNS[(k + r) % COLUMNS.size()];
                    map_get_column(x, z, col);
                    const Seen s = classify(col);
                    torn[r] += s == TORN;
                    // Once one column shows the new map the decode is over: no column
                    // may show the old one again.
                    back_in_time[r] += s == BEFORE && seen_after;
                    seen_after |= s == AFTER;
                    const uint32_t w = map_get(x, (r * 17 + int(passes[r])) % MAP_Y, z);
                    bad_cells[r] += w != MAP_AIR && w != V1 && w != V2 && (w >> 24) != 0;
                }
                passes[r]++;
            }
        });
    }
    while(started.load() < 3)
        std::this_thread::yield();

    for(int round = 0; round < 150; round++)
        for(auto [x, z] : COLUMNS)
            for(int y = 0; y < MAP_Y; y++)
                map_set(x, y, z, (round + y) % 3 == 0 ? MAP_AIR : round % 2 ? V1 : V2);
    ASSERT_TRUE(map_vxl_load(img, map_colors));
    chunk_rebuild_all();

    // Let every reader finish a few passes over the decoded map.
    std::array<long, 3> at_load;
    for(int r = 0; r < 3; r++)
        at_load[r] = passes[r].load();
    for(int r = 0; r < 3; r++)
        while(passes[r].load() < at_load[r] + 3)
            std::this_thread::yield();
    stop = true;
    for(auto& t : readers)
        t.join();

    for(int r = 0; r < 3; r++) {
        SCOPED_TRACE(r);
        EXPECT_EQ(torn[r], 0);
        EXPECT_EQ(back_in_time[r], 0);
        EXPECT_EQ(bad_cells[r], 0);
    }
    std::array<uint32_t, MAP_Y> col;
    for(auto [x, z] : COLUMNS) {
        map_get_column(x, z, col);
        EXPECT_EQ(classify(col), AFTER);
    }
}

} // namespace
