// The world's block store: grid, column locks, block access, VXL decoding, sunlight, lines.
#include "world/map.h"

#include "core/app.h"
#include "core/log.h"
#include "world/chunk.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

// Both live for the process from map_init.
uint32_t* map_colors = nullptr;
std::shared_mutex* map_locks = nullptr;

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

// Walks every column of the image. Without WRITE it only checks the layout; with WRITE it
// also fills target (and draws from game_rand), checking the same way, so the two passes
// cannot disagree about where the data ends. Returns false with *fault set on the first
// malformed span.
template <bool WRITE>
bool vxl_walk(std::span<const uint8_t> data, uint32_t* target, int size_x, int size_z,
              VxlFault* fault) {
    const uint8_t* bytes = data.data();
    const size_t size = data.size();
    const size_t layer = static_cast<size_t>(size_x) * size_z;
    size_t p = 0;
    std::array<uint32_t, MAP_Y> column{}; // by depth, 0 at the top
    for(int z = 0; z < size_z; z++) {
        const int mz = z % 8 - 4;
        const uint32_t green_noise = static_cast<uint32_t>(4 * (mz < 0 ? -mz : mz)) << 8;
        for(int x = 0; x < size_x; x++) {
            if constexpr(WRITE) {
                const int mx = x % 8 - 4;
                const uint32_t base = green_noise + static_cast<uint32_t>(4 * (mx < 0 ? -mx : mx));
                for(int d = 0; d < MAP_Y; d++) {
                    const uint32_t n = static_cast<uint32_t>(game_rand()) & 7u;
                    column[d] = DIRT_RAMP[d] + base + n * 0x010101u;
                }
            }
            auto fail = [&](const char* what) {
                *fault = {static_cast<size_t>(z) * size_x + x, p, what};
                return false;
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
                    for(int d = cursor; d < s; d++)
                        column[d] = MAP_AIR;
                    for(int k = 0; k < top; k++) {
                        const uint8_t* c = bytes + colors + 4 * k;
                        column[s + k] = c[2] | c[1] << 8 | c[0] << 16;
                    }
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
                if constexpr(WRITE) {
                    const uint8_t* c = bytes + colors + 4 * top;
                    for(int k = 0; k < bottom; k++, c += 4)
                        column[a - bottom + k] = c[2] | c[1] << 8 | c[0] << 16;
                }
                cursor = a;
                p = next;
            }
            if constexpr(WRITE) {
                uint32_t* cell = target + x + static_cast<size_t>(size_x) * z;
                for(int d = 0; d < MAP_Y; d++)
                    store_word(cell, layer * (MAP_Y - 1 - d), column[d]);
            }
        }
    }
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
    if(vxl_walk<true>(data, target, size_x, size_z, &fault))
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
    map_locks = new(std::nothrow) std::shared_mutex[MAP_LAYER];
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
