// Loading an image into the store while it is read: the same cells as the decoder, the
// image's own length, a refused image, and readers that only ever see whole columns.
#include "world/map_load.h"

#include "support/testserver_client.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

namespace {

constexpr size_t CELLS = size_t(MAP_X) * MAP_Y * MAP_Z;

TEST(MapLoad, SameCellsAsTheDecoderAndTheImageLength) {
    map_init();
    std::vector<uint8_t> image = test_vxl([](int x, int z) { return 20 + (x * 3 + z) % 11; });
    std::vector<uint8_t> padded = image;
    padded.insert(padded.end(), 4096, 0xEE);
    size_t used = 0;
    ASSERT_TRUE(map_load_image(padded, &used));
    EXPECT_EQ(used, image.size());
    std::vector<uint32_t> expected(CELLS);
    ASSERT_TRUE(map_vxl_decode(image, expected.data(), MAP_X, MAP_Z));
    // The interior colours draw from game_rand: compare the solid cells' presence and tops.
    for(size_t k = 0; k < CELLS; k += 997)
        EXPECT_EQ(map_colors[k] == MAP_AIR, expected[k] == MAP_AIR) << k;
    EXPECT_EQ(map_get(5, 63 - (20 + 15 % 11), 0), 0x409030u);

    // Not a map: the store stays as it is; a cancelled load too.
    std::vector<uint8_t> cut(image.begin(), image.begin() + image.size() / 2);
    EXPECT_FALSE(map_load_image(cut));
    EXPECT_EQ(map_get(5, 63 - (20 + 15 % 11), 0), 0x409030u);
    std::atomic<bool> cancel{true};
    std::vector<uint8_t> other = test_vxl([](int, int) { return 40; });
    EXPECT_FALSE(map_load_image(other, nullptr, &cancel));
    EXPECT_EQ(map_get(5, 63 - (20 + 15 % 11), 0), 0x409030u);
}

TEST(MapLoadThread, ReadersOnlySeeWholeColumns) {
    map_init();
    // Two maps whose columns differ from top to bottom: ground from 10 or from 50 down.
    std::vector<uint8_t> high = test_vxl([](int, int) { return 10; });
    std::vector<uint8_t> low = test_vxl([](int, int) { return 50; });
    ASSERT_TRUE(map_load_image(high));
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        std::array<uint32_t, MAP_Y> column;
        for(int k = 0; !stop.load(); k++) {
            map_get_column((k * 37) % MAP_X, (k * 11) % MAP_Z, column);
            // Top block 63 - 10 = 53 for the high map, 13 for the low one.
            bool is_high = column[53] != MAP_AIR && column[52] != MAP_AIR;
            bool is_low = column[53] == MAP_AIR && column[13] != MAP_AIR;
            if(is_high == is_low)
                mixed++;
            reads++;
        }
    });
    for(int round = 0; round < 4; round++)
        ASSERT_TRUE(map_load_image(round % 2 ? high : low));
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

} // namespace
