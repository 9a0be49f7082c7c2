// Block store: access at the edges, chunk dirtying, sunlight, block lines.
#include "world/map.h"

#include "world/chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

// Store and dirty queue are globals shared by the tests, so each test starts from an all-air map
// and an empty queue. No GL context or workers are set up: queued chunks stay queued until a test
// takes them.
class MapTest : public testing::Test {
  protected:
    void SetUp() override {
        map_init();
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        chunk_queue_clear();
    }
};

// Index of the chunk holding a block column, row by row: (40, 40) lies in chunk (2, 2), so 2 * 32
// + 2 = 66. Only for coordinates inside the map.
int chunk_of(int x, int z) {
    return (z / CHUNK_SIZE) * CHUNKS_PER_SIDE + x / CHUNK_SIZE;
}

// Copies just the first count entries, in queue order; whatever the array holds past count is not
// part of the queue.
std::vector<int> queued() {
    return {chunk_queue.entries.begin(), chunk_queue.entries.begin() + chunk_queue.count};
}

TEST_F(MapTest, OutsideTheMapIsAirAndWritesThereAreIgnored) {
    struct Cell {
        int x, y, z;
    };
    // Most of these would hit a real cell or chunk if only the flat index were computed: (512, 5,
    // 5) has the index of (0, 5, 6), and (0, 0, 512) that of (0, 1, 0). Each axis therefore needs
    // its own range check.
    const Cell outside[] = {{0, 64, 0}, {-1, 0, 0}, {0, 0, 512},         {512, 5, 5},
                            {5, -1, 5}, {0, 0, -1}, {-2147483647, 0, 0}, {0, 100000, 0}};
    for(const Cell& c : outside) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        map_set(c.x, c.y, c.z, 0x123456);
        EXPECT_EQ(map_get(c.x, c.y, c.z), MAP_AIR);
    }
    EXPECT_EQ(chunk_queue.count, 0);
    // Counts the whole store, because a write that slipped through could have landed in a cell
    // other than the one read back above.
    EXPECT_EQ(std::count(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR),
              ptrdiff_t(MAP_X) * MAP_Y * MAP_Z);

    std::array<uint32_t, MAP_Y> column;
    column.fill(0);
    map_get_column(-1, 0, column);
    EXPECT_TRUE(std::all_of(column.begin(), column.end(), [](uint32_t w) { return w == MAP_AIR; }));
}

TEST_F(MapTest, WordsAreStoredAsGivenAtTheCorners) {
    const int xs[] = {0, 511};
    const int ys[] = {0, 63};
    // The word grows by one per corner, so a value left from the previous corner cannot pass for
    // the new one.
    uint32_t word = 0xAB000001u; // the top byte is kept
    for(int x : xs)
        for(int y : ys)
            for(int z : xs) {
                map_set(x, y, z, word);
                EXPECT_EQ(map_get(x, y, z), word);
                // Pins the layout that code indexing map_colors directly relies on: x runs
                // fastest, then z, then y. Corner (511, 63, 511) is the last cell, 16777215.
                EXPECT_EQ(map_colors[x + MAP_X * (z + MAP_Z * y)], word);
                word++;
            }
    map_set(0, 0, 0, MAP_AIR);
    EXPECT_EQ(map_get(0, 0, 0), MAP_AIR);
}

TEST_F(MapTest, ColumnReadEqualsCellReads) {
    std::mt19937 rng(7);
    // Two opposite corners, then a pair with x and z swapped, which would expose a read that mixes
    // up the two axes.
    const int columns[][2] = {{0, 0}, {511, 511}, {200, 3}, {3, 200}};
    for(auto [x, z] : columns) {
        for(int y = 0; y < MAP_Y; y++)
            if(rng() % 2)
                map_set(x, y, z, rng() & 0xFFFFFF);
        // Neighbours that must not leak into the column.
        map_set((x + 1) % MAP_X, 10, z, 1);
        map_set(x, 10, (z + 1) % MAP_Z, 2);
        std::array<uint32_t, MAP_Y> column;
        map_get_column(x, z, column);
        for(int y = 0; y < MAP_Y; y++)
            EXPECT_EQ(column[y], map_get(x, y, z)) << x << "," << y << "," << z;
    }
}

TEST_F(MapTest, SetQueuesTheChunksThatShowTheBlock) {
    struct Case {
        int x, z;
        std::vector<std::pair<int, int>> chunks; // a block column in each, in queue order
    };
    // The block's own chunk comes first. A block on a chunk border also queues the chunks across
    // it: (16, 16) gives 33, 32, 1, 0. The shade reaches z + 9, so z = 5 stays in its row (14)
    // while z = 8 reaches row 1 (17).
    const Case cases[] = {
        {16, 16, {{16, 16}, {15, 16}, {16, 15}, {15, 15}}},
        {0, 0, {{0, 0}, {511, 0}, {0, 511}}}, // wraps, but not diagonally
        {15, 15, {{15, 15}, {16, 15}, {15, 16}, {16, 16}}},
        {16, 31, {{16, 31}, {15, 31}, {16, 32}, {15, 32}}},
        {31, 16, {{31, 16}, {31, 15}, {32, 16}, {32, 15}}},
        {511, 511, {{511, 511}, {0, 511}, {511, 0}}},
        {0, 16, {{0, 16}, {0, 15}, {511, 16}}},
        {511, 100, {{511, 100}, {0, 100}}},
        {100, 511, {{100, 511}, {100, 0}}},
        {5, 5, {{5, 5}}},
        // The shade of blocks up to nine rows on in z follows the block: the next chunk row.
        {5, 8, {{5, 8}, {5, 17}}},
        {17, 30, {{17, 30}, {17, 39}}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.x << ",5," << c.z);
        chunk_queue_clear();
        map_set(c.x, 5, c.z, 0x10);
        std::vector<int> expected;
        for(auto [x, z] : c.chunks)
            expected.push_back(chunk_of(x, z));
        // Comparing whole vectors checks the order and rules out extra chunks as well as missing
        // ones.
        EXPECT_EQ(queued(), expected);
        // Setting it again queues nothing new.
        map_set(c.x, 6, c.z, MAP_AIR);
        EXPECT_EQ(queued(), expected);
    }
}

TEST_F(MapTest, DirtyQueueKeepsOneEntryPerChunkInOrder) {
    chunk_block_update(40, 0, 40);
    chunk_block_update(0, 0, 0);
    chunk_block_update(47, 63, 33); // same chunk as the first
    chunk_block_update(-1, 0, 0);   // outside: ignored
    // Chunk row 32 would give index 32 * 32 = 1024, one past the last chunk.
    chunk_block_update(0, 0, 512);
    EXPECT_EQ(queued(), (std::vector<int>{chunk_of(40, 40), 0}));

    int32_t taken = -1;
    // The corner of chunk 66 is (32, 32), at squared distance 128 from the camera; that of chunk 0
    // is at 3200.
    ASSERT_EQ(chunk_queue_take_nearest(40, 40, 1, &taken), 1);
    EXPECT_EQ(taken, chunk_of(40, 40));
    EXPECT_EQ(queued(), std::vector<int>{0});
    chunk_block_update(40, 0, 40); // may be queued again once removed
    EXPECT_EQ(queued(), (std::vector<int>{0, chunk_of(40, 40)}));

    chunk_rebuild_all();
    std::vector<int> all(CHUNK_COUNT);
    for(int k = 0; k < CHUNK_COUNT; k++)
        all[k] = k;
    // Chunks 0 and 66 were queued before the rebuild, yet they appear once and in index order like
    // the rest.
    EXPECT_EQ(queued(), all);
    // With every chunk queued already, an edit must not add an entry.
    map_set(300, 1, 300, 0x20);
    EXPECT_EQ(chunk_queue.count, CHUNK_COUNT);
    ASSERT_EQ(chunk_queue_take_nearest(16, 0, 1, &taken), 1); // chunk 1's corner
    ASSERT_EQ(chunk_queue_take_nearest(496, 496, 1, &taken), 1);
    EXPECT_EQ(taken, CHUNK_COUNT - 1);
    // Taking an entry from the middle keeps the order of those behind it: 0, 2, 3 and so on, not
    // the last entry moved into the gap.
    all.erase(all.begin() + 1);
    all.pop_back();
    EXPECT_EQ(queued(), all);
}

TEST_F(MapTest, SunlightFromTheDiagonalAbove) {
    // Multiplying this float by an integer up to 127 is exact in double, so the results can be
    // compared with EXPECT_EQ.
    const double unit = 0.0078740157f; // single-precision 1/127
    struct Case {
        const char* name;
        std::vector<int> blockers; // k of each solid block at (x, y + k, z - k)
        int x, y, z;
        double expected;
    };
    // Light starts at 127 and a solid block at step k takes away 20 - 2k: 18 for k = 1, 2 for k =
    // 9, and 90 for all nine, leaving 37. Blockers placed outside the map are dropped by map_set,
    // so at y = 62 or z = 1 only k = 1 counts.
    const Case cases[] = {
        {"open sky", {}, 100, 10, 100, 127 * unit},
        {"one block above the diagonal", {1}, 100, 10, 100, 109 * unit},
        {"the farthest look", {9}, 100, 10, 100, 125 * unit},
        {"every look shaded", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 100, 10, 100, 37 * unit},
        {"two blocks", {2, 5}, 100, 10, 100, (127 - 16 - 10) * unit},
        {"looks stop at the top", {1, 2}, 100, 62, 100, (127 - 18) * unit},
        {"looks past z = 0 see air", {1, 2, 3}, 100, 10, 1, (127 - 18) * unit},
        {"above the map", {}, 100, 64, 100, 1.0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most cases share one column, so blockers of the previous case would still shade this
        // one.
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
        for(int k : c.blockers)
            map_set(c.x, c.y + k, c.z - k, 0x808080);
        map_set(c.x, c.y + 1, c.z, 0x808080); // straight above does not shade
        map_set(c.x, c.y, c.z, 0x808080);
        EXPECT_EQ(map_sunlight(c.x, c.y, c.z), c.expected);
    }
    // Full light is a hair under 1: every channel loses one step when truncated.
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    const double full = map_sunlight(3, 3, 3);
    EXPECT_LT(full, 1.0);
    // Starts at 1 because 0 has no step to lose: 255 becomes 254 and 1 becomes 0, but 0 stays 0.
    for(int v = 1; v < 256; v++)
        ASSERT_EQ(static_cast<int>(v * full), v - 1) << v;
}

TEST_F(MapTest, CubeLineExampleAndLimits) {
    std::array<map_line_cell, MAP_LINE_MAX> cells;
    // Runs each line twice: without an output array the call must still return the same number of
    // cells.
    auto line = [&](int x1, int z1, int d1, int x2, int z2, int d2) {
        const int n = map_cube_line(x1, z1, d1, x2, z2, d2, cells.data());
        EXPECT_EQ(map_cube_line(x1, z1, d1, x2, z2, d2, nullptr), n);
        std::vector<std::array<int, 3>> out;
        for(int k = 0; k < n; k++)
            out.push_back({cells[k].x, cells[k].z, cells[k].d});
        return out;
    };
    using Cells = std::vector<std::array<int, 3>>;
    // The distances are 4, 1 and 2, so the line has 4 + 1 + 2 steps plus the starting cell: 8
    // cells, each differing from the one before along a single axis.
    EXPECT_EQ(line(10, 10, 10, 14, 11, 12), (Cells{{10, 10, 10},
                                                   {11, 10, 10},
                                                   {11, 10, 11},
                                                   {12, 10, 11},
                                                   {12, 11, 11},
                                                   {13, 11, 11},
                                                   {13, 11, 12},
                                                   {14, 11, 12}}));
    EXPECT_EQ(line(7, 8, 9, 7, 8, 9), (Cells{{7, 8, 9}}));
    EXPECT_EQ(line(5, 5, 0, 5, 5, 63).size(), 64u);  // exactly 64 cells along d
    EXPECT_EQ(line(0, 0, 0, 200, 3, 1).size(), 64u); // cut at 64
    EXPECT_EQ(line(0, 0, 0, 0, 70, 0).size(), 64u);
    EXPECT_EQ(line(0, 5, 5, -5, 5, 5), (Cells{{0, 5, 5}})); // stops leaving the map
    EXPECT_EQ(line(3, 511, 5, 3, 515, 5), (Cells{{3, 511, 5}}));
    // An end point outside the map is allowed; the line keeps the cells up to the edge, here d = 1
    // and d = 0.
    EXPECT_EQ(line(3, 3, 1, 3, 3, -3), (Cells{{3, 3, 1}, {3, 3, 0}}));
}

TEST_F(MapTest, CubeLinesStepOneAxisAtATimeToTheirEnd) {
    std::mt19937 rng(11);
    std::array<map_line_cell, MAP_LINE_MAX> cells;
    for(int trial = 0; trial < 2000; trial++) {
        const int x1 = rng() % 512, z1 = rng() % 512, d1 = rng() % 64;
        // Each axis moves by at most 20 and is clamped to the map, so a line has at most 20 + 20 +
        // 20 + 1 = 61 cells and is cut neither by the limit of 64 nor by the edge.
        const int x2 = std::clamp(x1 + int(rng() % 41) - 20, 0, 511);
        const int z2 = std::clamp(z1 + int(rng() % 41) - 20, 0, 511);
        const int d2 = std::clamp(d1 + int(rng() % 41) - 20, 0, 63);
        const int n = map_cube_line(x1, z1, d1, x2, z2, d2, cells.data());
        // Must hold before cells[0] and cells[n - 1] are read.
        ASSERT_GE(n, 1);
        EXPECT_EQ(cells[0].x, x1);
        for(int k = 1; k < n; k++) {
            const int moved = std::abs(cells[k].x - cells[k - 1].x) +
                              std::abs(cells[k].z - cells[k - 1].z) +
                              std::abs(cells[k].d - cells[k - 1].d);
            // A sum of 1 rules out diagonal steps as well as a cell repeated in a row.
            ASSERT_EQ(moved, 1);
        }
        const int length = std::abs(x2 - x1) + std::abs(z2 - z1) + std::abs(d2 - d1) + 1;
        if(length <= MAP_LINE_MAX) {
            // With single steps, reaching the end in exactly this many cells means that no step
            // ever led away from it.
            EXPECT_EQ(n, length);
            EXPECT_EQ(cells[n - 1].x, x2);
            EXPECT_EQ(cells[n - 1].z, z2);
            EXPECT_EQ(cells[n - 1].d, d2);
        }
    }
}

} // namespace
