// VXL decoding: hand-built columns, interior colours, malformed images, whole-map loads.
#include "world/map.h"

#include "common/testmap.h"
#include "common/vxl.h"
#include "core/log.h"
#include "core/shared.h"
#include "world/map_load.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends a colour as the image stores it: blue, green, red, alpha.
void rgb(Bytes& b, uint32_t word, uint8_t alpha = 0x7F) {
    // One at a time: GCC 12 at -O3 misreads the insert of a list as an overflow.
    for(uint8_t byte : {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), alpha})
        b.push_back(byte);
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Interior colour of a cell at depth d with noise n, straight from the colour ramp.
uint32_t interior(int x, int z, int d, int n) {
    static const uint32_t dirt[9] = {0x506050, 0x605848, 0x705040, 0x804838, 0x704030,
                                     0x603828, 0x503020, 0x402818, 0x302010};
    auto ramp = [&](int shift) {
        const int a = (dirt[d / 8] >> shift) & 0xFF, b = (dirt[d / 8 + 1] >> shift) & 0xFF;
        return a + (b - a) * (d % 8) / 8;
    };
    const int r = ramp(16) + n + 4 * std::abs(x % 8 - 4);
    const int g = ramp(8) + n + 4 * std::abs(z % 8 - 4);
    const int b = ramp(0) + n + 4 * std::abs(d % 8 - 4);
    return uint32_t(r + g * 256 + b * 65536);
}

// The first count draws of game_rand after seeding, then the seed again.
std::vector<int> draws(int seed, size_t count) {
    game_rand_seed(seed);
    std::vector<int> out(count);
    for(int& v : out)
        v = game_rand();
    game_rand_seed(seed);
    return out;
}

// A copy of the bytes ending right at an unreadable page, so any read past the end faults.
class Guarded {
  public:
    explicit Guarded(const Bytes& bytes) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        pages_ = (bytes.size() + page_ - 1) / page_ + 1;
        base_ = static_cast<uint8_t*>(mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
        data_ = base_ + (pages_ - 1) * page_ - bytes.size();
        if(!bytes.empty())
            std::memcpy(data_, bytes.data(), bytes.size());
        size_ = bytes.size();
    }
    ~Guarded() { munmap(base_, pages_ * page_); }
    std::span<const uint8_t> span() const { return {data_, size_}; }

  private:
    size_t page_, pages_, size_;
    uint8_t* base_;
    uint8_t* data_;
};

// The decode written the plain way: each column filled with interior colours, one draw
// per cell, then its spans applied; the image is trusted.
std::vector<uint32_t> reference_decode(const Bytes& img, int sx, int sz) {
    std::vector<uint32_t> out(size_t(sx) * sz * MAP_Y);
    size_t p = 0;
    for(int z = 0; z < sz; z++)
        for(int x = 0; x < sx; x++) {
            auto cell = [&](int d) -> uint32_t& {
                return out[x + size_t(sx) * (z + size_t(sz) * (MAP_Y - 1 - d))];
            };
            for(int d = 0; d < MAP_Y; d++)
                cell(d) = interior(x, z, d, game_rand() % 8);
            auto color = [&](size_t at) {
                return uint32_t(img[at + 2] | img[at + 1] << 8 | img[at] << 16);
            };
            int d = 0;
            for(;;) {
                const int n = img[p], s = img[p + 1], e = img[p + 2];
                for(; d < s; d++)
                    cell(d) = MAP_AIR;
                for(int k = s; k <= e; k++)
                    cell(k) = color(p + 4 + 4 * (k - s));
                if(n == 0) {
                    p += 4 + 4 * (e - s + 1);
                    break;
                }
                const int count = n - 1 - (e - s + 1);
                const int a = img[p + 4 * n + 3];
                for(int k = 0; k < count; k++)
                    cell(a - count + k) = color(p + 4 * (1 + e - s + 1 + k));
                d = a;
                p += 4 * n;
            }
        }
    return out;
}

// Ground of random height with holes through it, so columns have several spans, encoded.
Bytes random_image(int sx, int sz, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> cells(size_t(sx) * sz * MAP_Y, MAP_AIR);
    for(int z = 0; z < sz; z++)
        for(int x = 0; x < sx; x++) {
            const int ground = int(rng() % 65);
            for(int y = 0; y < ground; y++)
                if(rng() % 6)
                    cells[x + size_t(sx) * (z + size_t(sz) * y)] = rng() & 0xFFFFFF;
        }
    return vxl_encode(cells, sx, sz, MAP_Y);
}

TEST(MapVxl, MatchesTheStraightforwardDecoderAtEverySize) {
    struct Size {
        int sx, sz;
    };
    // Widths below, at and past the block and piece sizes the decoder works in (200: streamed,
    // with a last piece of 8 columns), and the map's own.
    const Size sizes[] = {{1, 1}, {3, 2}, {17, 3}, {64, 2}, {100, 3}, {200, 3}, {512, 4}};
    for(const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.sx << "x" << size.sz);
        const Bytes img = random_image(size.sx, size.sz, uint32_t(size.sx * 31 + size.sz));
        game_rand_seed(size.sx);
        const auto want = reference_decode(img, size.sx, size.sz);
        const int next = game_rand();
        game_rand_seed(size.sx);
        std::vector<uint32_t> got(want.size(), 0);
        ASSERT_TRUE(map_vxl_decode(img, got.data(), size.sx, size.sz));
        EXPECT_EQ(game_rand(), next);
        ASSERT_EQ(got, want);
    }
}

// map_colors holds want, cell for cell (the first few differences reported).
void expect_store_is(const std::vector<uint32_t>& want) {
    size_t bad = 0;
    for(size_t k = 0; k < want.size(); k++)
        if(map_colors[k] != want[k] && bad++ < 5)
            ADD_FAILURE() << "cell " << k << ": " << std::hex << map_colors[k] << " not "
                          << want[k];
    EXPECT_EQ(bad, 0u);
}

TEST(MapVxl, WholeMapLoadMatchesTheStraightforwardDecoder) {
    map_init();
    const Bytes img = random_image(MAP_X, MAP_Z, 3);
    game_rand_seed(8);
    const auto want = reference_decode(img, MAP_X, MAP_Z);
    const int next = game_rand();
    game_rand_seed(8);
    ASSERT_TRUE(map_vxl_load(img, map_colors));
    EXPECT_EQ(game_rand(), next);
    expect_store_is(want);
}

// The load a join runs (straight into the store, a few columns at a time under their
// locks) gives the cells and the generator state of the plain decoder, on random ground and
// on the dense generated map, and the image's length.
TEST(MapVxl, LiveLoadMatchesTheStraightforwardDecoder) {
    map_init();
    struct Case {
        const char* name;
        Bytes image;
    };
    const Case cases[] = {{"random", random_image(MAP_X, MAP_Z, 5)},
                          {"dense generated", testmap_hills_image(true)}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game_rand_seed(11);
        const auto want = reference_decode(c.image, MAP_X, MAP_Z);
        const int next = game_rand();
        game_rand_seed(11);
        Bytes padded = c.image;
        padded.insert(padded.end(), 100, 0xEE);
        size_t used = 0;
        ASSERT_TRUE(map_load_image(padded, &used));
        EXPECT_EQ(used, c.image.size());
        EXPECT_EQ(game_rand(), next);
        expect_store_is(want);
    }
}

// Rejected images log a warning each; keep the test output readable.
class QuietLog {
  public:
    QuietLog() : level_(log_get_level()) { log_set_level(LOG_ERROR); }
    ~QuietLog() { log_set_level(level_); }

  private:
    int level_;
};

// One expected cell: air, a stored colour, or interior (computed from the noise).
constexpr uint32_t IN = 0xFEFEFEFEu;

struct ColumnCase {
    const char* name;
    Bytes bytes;
    std::vector<std::pair<int, uint32_t>> runs; // (first depth, word) until the next entry
};

// The columns of a 3 x 2 test map, z outer, x inner.
std::vector<ColumnCase> column_cases() {
    std::vector<ColumnCase> cases;
    {
        Bytes b = {0, 10, 12, 0};
        rgb(b, 0x0000A1), rgb(b, 0x0000A2), rgb(b, 0x0000A3);
        cases.push_back({"top run over interior",
                         b,
                         {{0, MAP_AIR}, {10, 0xA1}, {11, 0xA2}, {12, 0xA3}, {13, IN}}});
    }
    {
        Bytes b = {6, 5, 7, 0};
        rgb(b, 0x0B0001), rgb(b, 0x0B0002), rgb(b, 0x0B0003); // top run 5 … 7
        rgb(b, 0x0C0001), rgb(b, 0x0C0002);                   // bottom run 18 … 19
        b = b + Bytes{0, 30, 31, 20};
        rgb(b, 0x0D0001), rgb(b, 0x0D0002);
        cases.push_back({"bottom run above an air gap",
                         b,
                         {{0, MAP_AIR},
                          {5, 0x0B0001},
                          {6, 0x0B0002},
                          {7, 0x0B0003},
                          {8, IN},
                          {18, 0x0C0001},
                          {19, 0x0C0002},
                          {20, MAP_AIR},
                          {30, 0x0D0001},
                          {31, 0x0D0002},
                          {32, IN}}});
    }
    {
        Bytes b = {0, 60, 63, 0};
        for(uint32_t k = 0; k < 4; k++)
            rgb(b, 0xE0 + k, uint8_t(k)); // alpha is dropped
        cases.push_back({"last span ends at 63",
                         b,
                         {{0, MAP_AIR}, {60, 0xE0}, {61, 0xE1}, {62, 0xE2}, {63, 0xE3}}});
    }
    {
        Bytes b = {3, 20, 19, 0}; // no top colours
        rgb(b, 0x0F0001), rgb(b, 0x0F0002);
        b = b + Bytes{0, 40, 40, 25};
        rgb(b, 0x0F0003);
        cases.push_back({"empty top run",
                         b,
                         {{0, MAP_AIR},
                          {20, IN},
                          {23, 0x0F0001},
                          {24, 0x0F0002},
                          {25, MAP_AIR},
                          {40, 0x0F0003},
                          {41, IN}}});
    }
    cases.push_back({"all air", {0, 64, 63, 0}, {{0, MAP_AIR}}});
    {
        Bytes b = {3, 0, 0, 0};
        rgb(b, 0x110001, 0xFF), rgb(b, 0x110002, 0xFF);
        b = b + Bytes{0, 10, 11, 10}; // no air: the run goes on
        rgb(b, 0x110003), rgb(b, 0x110004);
        cases.push_back(
            {"span without air",
             b,
             {{0, 0x110001}, {1, IN}, {9, 0x110002}, {10, 0x110003}, {11, 0x110004}, {12, IN}}});
    }
    return cases;
}

void expect_column(const uint32_t* target, int sx, int sz, int x, int z,
                   const std::vector<int>& noise, const ColumnCase& c) {
    SCOPED_TRACE(c.name);
    const size_t column = size_t(z) * sx + x;
    size_t run = 0;
    for(int d = 0; d < MAP_Y; d++) {
        while(run + 1 < c.runs.size() && c.runs[run + 1].first <= d)
            run++;
        uint32_t want = c.runs[run].second;
        if(want == IN)
            want = interior(x, z, d, noise[column * MAP_Y + d] % 8);
        const uint32_t got = target[x + sx * (z + size_t(sz) * (MAP_Y - 1 - d))];
        EXPECT_EQ(got, want) << "depth " << d;
    }
}

TEST(MapVxl, InteriorColourRamp) {
    EXPECT_EQ(interior(0, 0, 0, 0), 0x607060u);
    EXPECT_EQ(interior(3, 9, 13, 5), 115u + 100u * 256 + 76u * 65536);
}

TEST(MapVxl, HandBuiltColumnsDecode) {
    const auto cases = column_cases();
    Bytes image;
    for(const auto& c : cases)
        image = image + c.bytes;
    const auto noise = draws(1234, cases.size() * MAP_Y + 1);
    std::vector<uint32_t> target(3 * 2 * MAP_Y, 0);
    Guarded data(image);
    ASSERT_TRUE(map_vxl_decode(data.span(), target.data(), 3, 2));
    for(size_t k = 0; k < cases.size(); k++)
        expect_column(target.data(), 3, 2, int(k % 3), int(k / 3), noise, cases[k]);
    // One draw per cell, no more.
    EXPECT_EQ(game_rand(), noise[cases.size() * MAP_Y]);
}

TEST(MapVxl, InteriorNoiseFollowsTheSharedGenerator) {
    const Bytes image = {0, 10, 10, 0, 1, 2, 3, 4};
    std::vector<uint32_t> a(MAP_Y), b(MAP_Y), c(MAP_Y);
    game_rand_seed(99);
    ASSERT_TRUE(map_vxl_decode(image, a.data(), 1, 1));
    ASSERT_TRUE(map_vxl_decode(image, b.data(), 1, 1)); // generator moved on
    game_rand_seed(99);
    ASSERT_TRUE(map_vxl_decode(image, c.data(), 1, 1));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
}

TEST(MapVxl, EveryTruncationIsRejectedWithoutReadingPastTheEnd) {
    Bytes image;
    for(const auto& c : column_cases())
        image = image + c.bytes;
    std::vector<uint32_t> target(3 * 2 * MAP_Y);
    QuietLog quiet;
    for(size_t len = 0; len < image.size(); len++) {
        Guarded data(Bytes(image.begin(), image.begin() + len));
        EXPECT_FALSE(map_vxl_decode(data.span(), target.data(), 3, 2)) << len << " bytes";
    }
    Guarded whole(image + Bytes{9, 9, 9}); // trailing bytes are ignored
    EXPECT_TRUE(map_vxl_decode(whole.span(), target.data(), 3, 2));
}

TEST(MapVxl, MalformedImagesLeaveTargetAndGeneratorUntouched) {
    Bytes good = {0, 62, 63, 0};
    rgb(good, 0x010203), rgb(good, 0x040506);
    auto colours = [](int n) {
        Bytes b;
        for(int k = 0; k < n; k++)
            rgb(b, 0x202020);
        return b;
    };
    struct Case {
        const char* name;
        Bytes image; // two columns; the first is always sound
    };
    const Case cases[] = {
        {"empty image", {}},
        {"column missing", good},
        {"header cut short", good + Bytes{0, 10}},
        {"top colours cut short", good + Bytes{0, 10, 12, 0} + colours(2)},
        {"top run above the cursor",
         good + Bytes{2, 5, 5, 0} + colours(1) + Bytes{0, 3, 4, 10} + colours(2)},
        {"top run below the bottom", good + Bytes{0, 60, 64, 0} + colours(5)},
        {"top run ends before it starts", good + Bytes{0, 10, 8, 0}},
        {"first span starts past the bottom", good + Bytes{0, 65, 64, 0}},
        {"N smaller than the top run", good + Bytes{1, 10, 11, 0} + colours(2)},
        {"next span header cut short", good + Bytes{5, 10, 10, 0} + colours(4)},
        {"air start past the bottom",
         good + Bytes{2, 10, 10, 0} + colours(1) + Bytes{0, 64, 63, 65}},
        {"bottom run overlaps the top run",
         good + Bytes{5, 10, 10, 0} + colours(4) + Bytes{0, 20, 20, 12} + colours(1)},
        {"air start inside the top run",
         good + Bytes{4, 10, 12, 0} + colours(3) + Bytes{0, 20, 20, 11} + colours(1)},
    };
    QuietLog quiet;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> target(2 * MAP_Y, 0x11223344u);
        const int next = draws(77, 1)[0];
        Guarded data(c.image);
        EXPECT_FALSE(map_vxl_decode(data.span(), target.data(), 2, 1));
        EXPECT_TRUE(
            std::all_of(target.begin(), target.end(), [](uint32_t w) { return w == 0x11223344u; }));
        EXPECT_EQ(game_rand(), next);
    }
}

// A whole-map image: column (0, 0) from the first hand-built case, every other column a
// single bottom block.
Bytes full_image(const Bytes& first) {
    Bytes image = first;
    image.reserve(first.size() + size_t(MAP_X) * MAP_Z * 8);
    for(size_t k = 1; k < size_t(MAP_X) * MAP_Z; k++) {
        image.insert(image.end(), {0, 63, 63, 0});
        rgb(image, 0x00305070);
    }
    return image;
}

TEST(MapVxl, LoadFillsTheWholeMapAndReleasesEveryLock) {
    map_init();
    const auto cases = column_cases();
    const Bytes image = full_image(cases[0].bytes);
    const auto noise = draws(5, MAP_Y);
    ASSERT_TRUE(map_vxl_load(image, map_colors));
    expect_column(map_colors, MAP_X, MAP_Z, 0, 0, noise, cases[0]);
    for(int y = 0; y < MAP_Y; y++)
        ASSERT_EQ(map_get(511, y, 511), y == 0 ? 0x00305070u : MAP_AIR) << y;
    for(int k = 0; k < MAP_X * MAP_Z; k++) {
        ASSERT_TRUE(map_locks[k].try_lock()) << k;
        map_locks[k].unlock();
    }

    // One column short, or a fault in the middle of the map: rejected, the map keeps the
    // last good one, and the locks taken while the image was checked are all given back.
    map_set(7, 7, 7, 0xABCDEF);
    const std::vector<uint32_t> before(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z);
    Bytes middle = image;
    const size_t half = size_t(MAP_X) * MAP_Z / 2;
    middle[cases[0].bytes.size() + 8 * (half - 1) + 2] = 64; // its top run ends below the map
    for(const Bytes& bad : {Bytes(image.begin(), image.end() - 8), middle}) {
        Guarded cut(bad);
        QuietLog quiet;
        EXPECT_FALSE(map_vxl_load(cut.span(), map_colors));
        EXPECT_TRUE(std::equal(before.begin(), before.end(), map_colors));
        for(int k = 0; k < MAP_X * MAP_Z; k++) {
            ASSERT_TRUE(map_locks[k].try_lock()) << k;
            map_locks[k].unlock();
        }
    }
}

} // namespace
