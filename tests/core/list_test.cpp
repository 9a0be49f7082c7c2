// list growth, shrink and element handling.
#include "core/list.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Big {
    uint8_t bytes[52];
};

TEST(List, NotReadyUntilInit) {
    static list l; // static storage is all zero
    EXPECT_EQ(list_is_ready(&l), 0);
    list_init(&l, 4);
    EXPECT_EQ(list_is_ready(&l), 1);
    EXPECT_EQ(list_count(&l), 0);
    EXPECT_EQ(l.data, nullptr);
}

TEST(List, GrowsInStepsOf64Elements) {
    list l;
    list_init(&l, sizeof(Big));
    Big b{};
    list_add(&l, &b);
    EXPECT_EQ(l.allocated, 3328);
    for(int k = 1; k < 64; k++)
        list_add(&l, &b);
    EXPECT_EQ(l.allocated, 3328);
    list_add(&l, &b); // the 65th
    EXPECT_EQ(l.allocated, 6656);
    EXPECT_EQ(list_count(&l), 65);
    list_clear(&l);
    free(l.data);
}

TEST(List, AddCopiesOrZeroFills) {
    list l;
    list_init(&l, sizeof(Big));
    Big b;
    memset(&b, 0xAB, sizeof(b));
    list_add(&l, &b);
    Big* zero = static_cast<Big*>(list_add(&l, nullptr));
    for(uint8_t x : zero->bytes)
        EXPECT_EQ(x, 0);
    EXPECT_EQ(list_get<Big>(&l, 0)->bytes[51], 0xAB);
    free(l.data);
}

TEST(List, RemoveKeepsOrder) {
    list l;
    list_init(&l, sizeof(int));
    for(int k = 0; k < 5; k++)
        list_add(&l, &k);
    list_remove(&l, 1);
    ASSERT_EQ(list_count(&l), 4);
    int expect[] = {0, 2, 3, 4};
    for(int k = 0; k < 4; k++)
        EXPECT_EQ(*list_get<int>(&l, k), expect[k]);
    list_remove(&l, 3); // the last moves nothing
    EXPECT_EQ(list_count(&l), 3);
    EXPECT_EQ(*list_get<int>(&l, 2), 3);
    free(l.data);
}

// Shrinks by one step only when fewer than allocated − 96 elements were in use.
TEST(List, ShrinkRule) {
    list l;
    list_init(&l, sizeof(int));
    for(int k = 0; k < 129; k++)
        list_add(&l, &k); // three steps: 192 elements
    ASSERT_EQ(l.allocated, 192 * 4);
    struct Step {
        int remove_until; // count after removals
        int allocated_elements;
    };
    // 192 − 96 = 96: a removal with old count 96 does not shrink, with old 95 it does.
    const Step steps[] = {{96, 192}, {95, 192}, {94, 128}, {32, 128}, {31, 128}, {30, 64}};
    for(const Step& s : steps) {
        while(list_count(&l) > s.remove_until)
            list_remove(&l, 0);
        EXPECT_EQ(l.allocated, s.allocated_elements * 4) << "count " << s.remove_until;
    }
    // The contents survive the reallocations.
    EXPECT_EQ(*list_get<int>(&l, 0), 99);
    free(l.data);
}

TEST(List, ClearStartsANewGrowthStep) {
    list l;
    list_init(&l, 8);
    for(int k = 0; k < 200; k++)
        list_add(&l, nullptr);
    list_clear(&l);
    EXPECT_EQ(list_count(&l), 0);
    list_add(&l, nullptr);
    EXPECT_EQ(l.allocated, 64 * 8);
    free(l.data);
}

} // namespace
