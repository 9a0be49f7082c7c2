// Boxes: centring and sizing, the ray slab test and contact with the terrain.
#include "world_fixture.h"

#include "game/aabb.h"

namespace {

TEST(AabbTest, CentreAndSize) {
    AABB box = {{1, 2, 3}, {1, 2, 3}};
    // The size is measured from min, so max becomes min plus size on each axis: x 1 + 0.8 = 1.8, y
    // 2 + 2 = 4, z 3 + 0.4 = 3.4.
    aabb_set_size(&box, 0.8f, 2.0f, 0.4f);
    EXPECT_FLOAT_EQ(box.max.x, 1.8f);
    EXPECT_FLOAT_EQ(box.max.y, 4.0f);
    EXPECT_FLOAT_EQ(box.max.z, 3.4f);
    // Centring keeps the size set above, half on either side: x 10 ∓ 0.4, y 20 ∓ 1, z 30 ∓ 0.2.
    // The box started with no extent, so these values depend on the sizing call coming first.
    aabb_set_center(&box, 10, 20, 30);
    EXPECT_FLOAT_EQ(box.min.x, 9.6f);
    EXPECT_FLOAT_EQ(box.max.x, 10.4f);
    EXPECT_FLOAT_EQ(box.min.y, 19.0f);
    EXPECT_FLOAT_EQ(box.max.y, 21.0f);
    EXPECT_FLOAT_EQ(box.min.z, 29.8f);
    EXPECT_FLOAT_EQ(box.max.z, 30.2f);
}

TEST(AabbTest, RaySlabTest) {
    const AABB box = {{0, 0, 0}, {1, 2, 1}};
    struct Case {
        const char* name;
        Ray ray;
        bool hit;
    };
    // Each ray is an origin and a direction, and only what lies forward of the origin counts.
    // "Wholly behind" would be inside the x slab at t -3 to -2, so it misses. "Passes a corner" is
    // within x at t 1 to 2 but within z at t -1.2 to -0.2; the spans never overlap. A zero
    // component leaves that axis to the origin alone.
    const Case cases[] = {
        {"from inside", {{0.5f, 1, 0.5f}, {0.3f, -0.2f, 0.9f}}, true},
        {"from inside, axis-parallel", {{0.5f, 1, 0.5f}, {0, 0, -1}}, true},
        {"ahead", {{-3, 1, 0.5f}, {1, 0, 0}}, true},
        {"wholly behind", {{3, 1, 0.5f}, {1, 0, 0}}, false},
        {"behind, diagonal", {{2, 3, 2}, {1, 1, 1}}, false},
        {"ahead, diagonal", {{-1, -1, -1}, {1, 1.5f, 1}}, true},
        {"axis-parallel beside the box", {{-3, 1, 1.5f}, {1, 0, 0}}, false},
        {"axis-parallel above the box", {{0.5f, 5, 0.5f}, {0, 0, 1}}, false},
        {"straight down onto it", {{0.5f, 5, 0.5f}, {0, -1, 0}}, true},
        {"passes a corner", {{-1, 0.5f, 1.2f}, {1, 0, 1}}, false},
        {"unnormalised direction", {{-30, 1, 0.5f}, {50, 0, 0}}, true},
    };
    for(const Case& c : cases)
        EXPECT_EQ(aabb_intersection_ray(&box, &c.ray), c.hit) << c.name;
}

using AabbTerrainTest = WorldTest;

TEST_F(AabbTerrainTest, ContactWithBlocks) {
    map_set(10, 5, 10, 1); // the block fills [10, 11) × [5, 6) × [10, 11)
    map_set(30, 0, 30, 1); // on the water layer
    struct Case {
        const char* name;
        AABB box;
        int min_y;
        bool touches;
    };
    // Contact includes shared faces, edges and corners: a box starting at y 6 touches the block's
    // top, one at 6.01 does not, and the diagonal case shares just the point 11, 6, 11. min_y is
    // the lowest layer looked at, so 1 ignores the water block that the same box meets with 0.
    const Case cases[] = {
        {"face on the block's top", {{10.2f, 6, 10.2f}, {10.8f, 7, 10.8f}}, 0, true},
        {"face on the block's side", {{11, 5.2f, 10.2f}, {12, 5.8f, 10.8f}}, 0, true},
        {"face on the block's low x side", {{9, 5.2f, 10.2f}, {10, 5.8f, 10.8f}}, 0, true},
        {"a hair above", {{10.2f, 6.01f, 10.2f}, {10.8f, 7, 10.8f}}, 0, false},
        {"overlapping", {{10.5f, 5.5f, 10.5f}, {11.5f, 6.5f, 11.5f}}, 0, true},
        {"edge to edge diagonally", {{11, 6, 11}, {12, 7, 12}}, 0, true},
        {"far away", {{100, 5, 100}, {101, 6, 101}}, 0, false},
        {"water layer counted", {{30.2f, 0.5f, 30.2f}, {30.8f, 1.5f, 30.8f}}, 0, true},
        {"water layer skipped", {{30.2f, 0.5f, 30.2f}, {30.8f, 1.5f, 30.8f}}, 1, false},
        {"outside the map", {{-5, 5, -5}, {-4, 6, -4}}, 0, false},
        {"far above the map", {{10, 1e9f, 10}, {11, 1e9f, 11}}, 0, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(aabb_intersection_terrain(&c.box, c.min_y), c.touches) << c.name;
}

} // namespace
