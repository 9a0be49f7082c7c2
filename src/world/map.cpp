// The world's block store: grid, column locks, block access, VXL decoding, sunlight, lines.
#include "world/map.h"

#include "core/app.h"
#include "core/log.h"
#include "world/chunk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>

// Both live for the process from map_init.
uint32_t* map_colors = nullptr;
map_column_lock* map_locks = nullptr;

namespace {

constexpr size_t MAP_LAYER = static_cast<size_t>(MAP_X) * MAP_Z; // words per layer y
constexpr size_t MAP_CELLS = MAP_LAYER * MAP_Y;

// Interior colours by depth, 0xRRGGBB, one entry per 8 cells plus the end of the ramp.
constexpr std::array<uint32_t, 9> DIRT_COLORS = {0x506050, 0x605848, 0x705040, 0x804838, 0x704030,
                                                 0x603828, 0x503020, 0x402818, 0x302010};

bool inside(int x, int y, int z) {
    return static_cast<unsigned>(x) < MAP_X && static_cast<unsigned>(y) < MAP_Y &&
           static_cast<unsigned>(z) < MAP_Z;
}

size_t cell_index(int x, int y, int z) {
    return static_cast<size_t>(x) + MAP_X * (static_cast<size_t>(z) + MAP_Z * y);
}

void store_word(uint32_t* target, size_t index, uint32_t word) {
    std::atomic_ref<uint32_t>(target[index]).store(word, std::memory_order_relaxed);
}

// ---- VXL decoding

// Interior colour of depth d before the per-column and per-cell noise, as 0x00BBGGRR with
// the depth term of blue included.
constexpr std::array<uint32_t, MAP_Y> make_dirt_ramp() {
    std::array<uint32_t, MAP_Y> ramp{};
    for(int d = 0; d < MAP_Y; d++) {
        const uint32_t c0 = DIRT_COLORS[d / 8];
        const uint32_t c1 = DIRT_COLORS[d / 8 + 1];
        const int f = d % 8;
        int channel[3]; // red, green, blue
        for(int k = 0; k < 3; k++) {
            const int shift = 16 - 8 * k;
            const int a = static_cast<int>((c0 >> shift) & 0xFF);
            const int b = static_cast<int>((c1 >> shift) & 0xFF);
            channel[k] = a + (b - a) * f / 8;
        }
        const int m = d % 8 - 4;
        channel[2] += 4 * (m < 0 ? -m : m);
        ramp[d] = static_cast<uint32_t>(channel[0] + channel[1] * 256 + channel[2] * 65536);
    }
    return ramp;
}
constexpr std::array<uint32_t, MAP_Y> DIRT_RAMP = make_dirt_ramp();

struct VxlFault {
    size_t column; // z * size_x + x
    size_t offset; // byte offset of the span header at fault
    const char* what;
};

// Puts decoded rows of columns (one z at a time) into the target.
//
// The image lists cells column by column, and game_rand must be drawn in that order, but
// a column's cells lie a whole layer apart in the target: storing them as they come
// would miss the cache on every cell. So a row is built in a buffer (by depth, then x)
// and goes out layer by layer, in memory order. Each column starts with the interior
// colour of every cell, one game_rand each, top to bottom; the same loop stores MAP_Y
// cells of the previous row from the other buffer, so that those stores fit in the gaps
// of the chain of game_rand calls, which bounds the decode. The parser then puts air and
// the image's colours over the column while its cache lines are still at hand.
//
// WIDTH, when not 0, fixes size_x at compile time, which keeps the loop's state in
// registers for the map's own size.
constexpr int VXL_PREFETCH = 4;

template <int WIDTH> class VxlWriter {
  public:
    VxlWriter(uint32_t* target, int size_x, int size_z)
        : target_(target), layer_(static_cast<size_t>(size_x) * size_z),
          size_x_(WIDTH ? WIDTH : size_x),
          stride_(static_cast<size_t>(WIDTH ? WIDTH : size_x) + 16),
          rows_(new(std::nothrow) uint32_t[2 * stride_ * MAP_Y]) {
        CHECK_ALLOC(rows_);
    }

    // Distance between depths in a column(); the padding spreads a column's cells over
    // different cache sets.
    size_t stride() const { return st(); }

    void begin_row(int z) {
        z_ = z;
        stored_ = 0;
        const uint32_t green = centre_distance(z) << 8;
        for(int m = 0; m < 8; m++)
            for(int d = 0; d < MAP_Y; d++)
                base_[m][d] = DIRT_RAMP[d] + green + centre_distance(m);
    }

    // Fills column x of the current row with air above depth `air` and interior colours
    // below (drawing MAP_Y times either way) and returns it: depth d is at
    // column(x)[d * stride()]. Most of a column's air lies above its first span, and
    // filling it here saves the parser a second pass over those cells.
    uint32_t* column(int x, int air) {
        const uint32_t* b = base_[x % 8].data();
        uint32_t* const first = row(z_) + x;
        uint32_t* cell = first;
        if(z_ == 0) {
            fill<true, false>(cell, b, nullptr, nullptr, air);
            fill<false, false>(cell, b + air, nullptr, nullptr, MAP_Y - air);
            return first;
        }
        const uint32_t* const done = row(z_ - 1);
        const size_t row_offset = static_cast<size_t>(sx()) * (z_ - 1);
        // The stores jump a layer every sx() cells, which the hardware prefetcher does not
        // foresee: ask for the lines of the cells stored VXL_PREFETCH columns from now.
        if(const size_t ahead = stored_ + VXL_PREFETCH * MAP_Y;
           ahead < static_cast<size_t>(sx()) * MAP_Y) {
            const int x0 = static_cast<int>(ahead % sx());
            const int room = std::min(MAP_Y, sx() - x0);
            const uint32_t* line = target_ + layer_ * (MAP_Y - 1 - ahead / sx()) + row_offset + x0;
            for(int q = 0; q < room; q += 16)
                __builtin_prefetch(line + q, 1);
        }
        for(int k = 0; k < MAP_Y;) {
            const int d = static_cast<int>(stored_ / sx());
            const int x0 = static_cast<int>(stored_ % sx());
            const int run = std::min(MAP_Y - k, sx() - x0);
            uint32_t* out = target_ + layer_ * (MAP_Y - 1 - d) + row_offset + x0;
            const uint32_t* in = done + st() * d + x0;
            const int above = std::clamp(air - k, 0, run); // cells of this run that are air
            fill<true, true>(cell, b + k, in, out, above);
            fill<false, true>(cell, b + k + above, in + above, out + above, run - above);
            k += run;
            stored_ += static_cast<size_t>(run);
        }
        return first;
    }

    // Stores the last row.
    void finish() {
        const size_t row_offset = static_cast<size_t>(sx()) * z_;
        for(int d = 0; d < MAP_Y; d++) {
            uint32_t* out = target_ + layer_ * (MAP_Y - 1 - d) + row_offset;
            const uint32_t* in = row(z_) + st() * d;
            for(int x = 0; x < sx(); x++)
                store_word(out, x, in[x]);
        }
    }

  private:
    // Fills count cells down from cell, air or interior colours from base, drawing once
    // per cell either way; with COPY it also stores count cells from in to out.
    template <bool AIR, bool COPY>
    void fill(uint32_t*& cell, const uint32_t* base, const uint32_t* in, uint32_t* out, int count) {
#pragma GCC unroll 4
        for(int i = 0; i < count; i++, cell += st()) {
            const uint32_t n = noise();
            *cell = AIR ? MAP_AIR : base[i] + n;
            if constexpr(COPY)
                store_word(out, i, in[i]);
        }
    }

    int sx() const {
        return WIDTH ? WIDTH : size_x_;
    }
    size_t st() const {
        return WIDTH ? static_cast<size_t>(WIDTH) + 16 : stride_;
    }
    uint32_t* row(int z) {
        return rows_.get() + st() * MAP_Y * (z & 1);
    }
    // 4 × |v mod 8 − 4|: the interior colour's position term.
    static uint32_t centre_distance(int v) {
        const int m = v % 8 - 4;
        return static_cast<uint32_t>(4 * (m < 0 ? -m : m));
    }
    // One cell's draw, the same in all three channels.
    static uint32_t noise() {
        return (static_cast<uint32_t>(game_rand()) & 7u) * 0x010101u;
    }

    uint32_t* target_;
    size_t layer_;
    const int size_x_;
    const size_t stride_;
    std::unique_ptr<uint32_t[]> rows_; // two rows, alternating by z
    int z_ = 0;                        // the row being filled
    size_t stored_ = 0;                // cells of row z_ - 1 stored, by depth then x
    // Interior colour before the noise, by x mod 8 and depth, for row z_.
    std::array<std::array<uint32_t, MAP_Y>, 8> base_;
};

// Walks every column of the image. Without WRITE it only checks the layout; with WRITE it
// also decodes into target (drawing from game_rand), checking the same way, so the two
// passes cannot disagree about where the data ends. Returns false with *fault set on the
// first malformed span.
template <bool WRITE, int WIDTH = 0>
bool vxl_walk(std::span<const uint8_t> data, uint32_t* target, int size_x, int size_z,
              VxlFault* fault) {
    const uint8_t* bytes = data.data();
    const size_t size = data.size();
    size_t p = 0;
    [[maybe_unused]] std::optional<VxlWriter<WIDTH>> writer;
    if constexpr(WRITE)
        writer.emplace(target, size_x, size_z);
    [[maybe_unused]] const size_t stride = WRITE ? writer->stride() : 0;
    for(int z = 0; z < size_z; z++) {
        if constexpr(WRITE)
            writer->begin_row(z);
        for(int x = 0; x < size_x; x++) {
            auto fail = [&](const char* what) {
                *fault = {static_cast<size_t>(z) * size_x + x, p, what};
                return false;
            };
            // The writer fills the column: air down to the first span's top run, interior
            // colours below, which cells no span covers keep.
            [[maybe_unused]] const int first_air =
                size - p >= 4 ? std::min<int>(bytes[p + 1], MAP_Y) : 0;
            [[maybe_unused]] uint32_t* const column =
                WRITE ? writer->column(x, first_air) : nullptr;
            auto put = [&](int from, int to, uint32_t word) {
                for(int d = from; d < to; d++)
                    column[d * stride] = word;
            };
            // Colours are stored blue, green, red, alpha.
            auto put_colors = [&](int from, int to, const uint8_t* c) {
                for(int d = from; d < to; d++, c += 4) {
                    uint32_t bgra;
                    std::memcpy(&bgra, c, 4);
                    column[d * stride] = __builtin_bswap32(bgra) >> 8;
                }
            };
            int cursor = 0;
            for(;;) {
                if(size - p < 4)
                    return fail("span header cut short");
                const int n = bytes[p];
                const int s = bytes[p + 1];
                const int e = bytes[p + 2];
                const int top = e - s + 1;
                if(s < cursor)
                    return fail("top run starts above the cursor");
                if(e >= MAP_Y || top < 0)
                    return fail("top run ends outside the column");
                const size_t colors = p + 4;
                if((size - colors) / 4 < static_cast<size_t>(top))
                    return fail("top run colours cut short");
                if constexpr(WRITE) {
                    if(cursor > 0)
                        put(cursor, s, MAP_AIR);
                    put_colors(s, e + 1, bytes + colors);
                }
                if(n == 0) {
                    p = colors + 4 * static_cast<size_t>(top);
                    break;
                }
                const int bottom = n - 1 - top;
                if(bottom < 0)
                    return fail("span length shorter than its top run");
                if((size - p) / 4 < static_cast<size_t>(n) + 1)
                    return fail("next span header cut short");
                const size_t next = p + 4 * static_cast<size_t>(n);
                const int a = bytes[next + 3];
                if(a > MAP_Y || a - bottom <= e)
                    return fail("bottom run outside the gap below the top run");
                if constexpr(WRITE)
                    put_colors(a - bottom, a, bytes + colors + 4 * top);
                cursor = a;
                p = next;
            }
        }
    }
    if constexpr(WRITE)
        writer->finish();
    if(p != size)
        log_debug("map: %zu bytes after the last VXL column ignored", size - p);
    return true;
}

bool vxl_check(std::span<const uint8_t> data, int size_x, int size_z) {
    VxlFault fault{};
    if(vxl_walk<false>(data, nullptr, size_x, size_z, &fault))
        return true;
    log_warn("map: malformed VXL image (%zu bytes): %s at column %zu (x %zu, z %zu), byte %zu",
             data.size(), fault.what, fault.column, fault.column % size_x, fault.column / size_x,
             fault.offset);
    return false;
}

bool vxl_fill(std::span<const uint8_t> data, uint32_t* target, int size_x, int size_z) {
    VxlFault fault{};
    const bool ok = size_x == MAP_X ? vxl_walk<true, MAP_X>(data, target, size_x, size_z, &fault)
                                    : vxl_walk<true>(data, target, size_x, size_z, &fault);
    if(ok)
        return true;
    // Unreachable after vxl_check accepted the same bytes.
    log_error("map: VXL decode failed after the image was checked: %s", fault.what);
    return false;
}

} // namespace

void map_init() {
    if(map_colors)
        return;
    map_colors = new(std::nothrow) uint32_t[MAP_CELLS];
    CHECK_ALLOC(map_colors);
    for(size_t k = 0; k < MAP_CELLS; k++)
        map_colors[k] = MAP_AIR;
    map_locks = new(std::nothrow) map_column_lock[MAP_LAYER];
    CHECK_ALLOC(map_locks);
}

uint32_t map_get(int x, int y, int z) {
    if(!inside(x, y, z))
        return MAP_AIR;
    std::shared_lock lock(map_locks[x + MAP_X * z]);
    return map_colors[cell_index(x, y, z)];
}

void map_get_column(int x, int z, std::span<uint32_t, MAP_Y> out) {
    if(!inside(x, 0, z)) {
        for(uint32_t& w : out)
            w = MAP_AIR;
        return;
    }
    const uint32_t* cell = map_colors + cell_index(x, 0, z);
    std::shared_lock lock(map_locks[x + MAP_X * z]);
    for(int y = 0; y < MAP_Y; y++)
        out[y] = cell[MAP_LAYER * y];
}

void map_set(int x, int y, int z, uint32_t word) {
    if(!inside(x, y, z))
        return;
    {
        std::unique_lock lock(map_locks[x + MAP_X * z]);
        store_word(map_colors, cell_index(x, y, z), word);
    }

    // The meshers look one block past a chunk's edge, and across the map edge.
    chunk_block_update(x, y, z);
    const int cx = x % CHUNK_SIZE;
    const int cz = z % CHUNK_SIZE;
    const bool west = cx == 0 && x > 0;
    const bool north = cz == 0 && z > 0;
    const bool east = cx == CHUNK_SIZE - 1 && x < MAP_X - 1;
    const bool south = cz == CHUNK_SIZE - 1 && z < MAP_Z - 1;
    if(west)
        chunk_block_update(x - 1, y, z);
    if(north)
        chunk_block_update(x, y, z - 1);
    if(east)
        chunk_block_update(x + 1, y, z);
    if(south)
        chunk_block_update(x, y, z + 1);
    if(west && north)
        chunk_block_update(x - 1, y, z - 1);
    if(east && south)
        chunk_block_update(x + 1, y, z + 1);
    if(west && south)
        chunk_block_update(x - 1, y, z + 1);
    if(east && north)
        chunk_block_update(x + 1, y, z - 1);
    if(x == 0)
        chunk_block_update(MAP_X - 1, y, z);
    if(x == MAP_X - 1)
        chunk_block_update(0, y, z);
    if(z == 0)
        chunk_block_update(x, y, MAP_Z - 1);
    if(z == MAP_Z - 1)
        chunk_block_update(x, y, 0);
}

double map_sunlight(int x, int y, int z) {
    if(y > MAP_Y - 1)
        return 1.0;
    int c = 127;
    for(int k = 1; k <= 9 && y + k <= MAP_Y - 1; k++) {
        if(map_get(x, y + k, z - k) != MAP_AIR) // air outside the map
            c -= 20 - 2 * k;
    }
    // Exact in double; see the header for why it is not narrowed to float.
    return c * static_cast<double>(0.0078740157f);
}

bool map_vxl_decode(std::span<const uint8_t> data, uint32_t* target, int size_x, int size_z) {
    if(size_x < 1 || size_z < 1 || !target)
        return false;
    return vxl_check(data, size_x, size_z) && vxl_fill(data, target, size_x, size_z);
}

bool map_vxl_load(std::span<const uint8_t> data, uint32_t* target) {
    if(!target || !vxl_check(data, MAP_X, MAP_Z))
        return false;
    for(size_t k = 0; k < MAP_LAYER; k++)
        if(!map_locks[k].try_lock()) // cheaper when, as usual, nobody holds it
            map_locks[k].lock();
    const bool ok = vxl_fill(data, target, MAP_X, MAP_Z);
    for(size_t k = 0; k < MAP_LAYER; k++)
        map_locks[k].unlock();
    return ok;
}

int map_cube_line(int x1, int z1, int d1, int x2, int z2, int d2, map_line_cell* cells) {
    struct Axis {
        int pos, end, sign, step, counter, limit;
    };
    Axis axes[3] = {
        {x1, x2, 1, 0, 0, MAP_X - 1}, {z1, z2, 1, 0, 0, MAP_Z - 1}, {d1, d2, 1, 0, 0, MAP_Y - 1}};
    int diff[3];
    int mag[3];
    for(int k = 0; k < 3; k++) {
        diff[k] = axes[k].end - axes[k].pos;
        axes[k].sign = diff[k] < 0 ? -1 : 1;
        mag[k] = diff[k] < 0 ? -diff[k] : diff[k];
    }
    // Fixed point, 1024 per block along the dominant axis.
    int dominant;
    if(mag[0] >= mag[1] && mag[0] >= mag[2])
        dominant = 0;
    else if(mag[1] < mag[2])
        dominant = 2;
    else
        dominant = 1;
    for(int k = 0; k < 3; k++) {
        int start;
        if(k == dominant) {
            axes[k].step = 1024;
            start = 512;
        } else if(diff[k] == 0) {
            axes[k].step = 0x1FFFFF; // never reached within a line
            start = 0xFFFFF;
        } else {
            const int step = diff[dominant] * 1024 / diff[k];
            axes[k].step = step < 0 ? -step : step;
            start = axes[k].step / 2;
        }
        axes[k].counter = axes[k].sign < 0 ? start : axes[k].step - start;
    }

    Axis& ax = axes[0];
    Axis& az = axes[1];
    Axis& ad = axes[2];
    int count = 0;
    for(;;) {
        if(cells)
            cells[count] = {ax.pos, az.pos, ad.pos};
        count++;
        if(count == MAP_LINE_MAX)
            return count;
        if(ax.pos == ax.end && az.pos == az.end && ad.pos == ad.end)
            return count;
        Axis* a;
        if(ad.counter <= ax.counter && ad.counter <= az.counter)
            a = &ad;
        else if(ax.counter < az.counter)
            a = &ax;
        else
            a = &az;
        a->pos += a->sign;
        if(a->pos < 0 || a->pos > a->limit)
            return count;
        a->counter += a->step;
    }
}
