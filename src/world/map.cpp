// The world's block store: grid, column locks, block access, VXL decoding (in place and live),
// sunlight, lines.
#include "world/map.h"

#include "core/log.h"
#include "core/shared.h"
#include "world/chunk.h"
#include "world/map_load.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

// Both live for the process from map_init.
uint32_t* map_colors = nullptr;
map_column_lock* map_locks = nullptr;

namespace {

constexpr size_t MAP_LAYER = static_cast<size_t>(MAP_X) * MAP_Z; // words per layer y
constexpr size_t MAP_CELLS = MAP_LAYER * MAP_Y;
static_assert(MAP_LOAD_COLUMNS % 16 == 0, "a live group's layers are whole 64-byte lines");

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

// The shared generator as an affine step s -> a * s + c (mod 2^32); n steps compose into
// one such step, so the state after any number of draws is known without drawing them.
struct RandJump {
    uint32_t a;
    uint32_t c;
};
constexpr RandJump RAND_STEP = {214013u, 2531011u};
// first, then second.
constexpr RandJump rand_then(RandJump first, RandJump second) {
    return {second.a * first.a, second.a * first.c + second.c};
}
constexpr RandJump rand_jump(uint64_t steps) {
    RandJump result = {1, 0};
    for(RandJump power = RAND_STEP; steps; steps >>= 1, power = rand_then(power, power))
        if(steps & 1)
            result = rand_then(result, power);
    return result;
}
constexpr uint32_t rand_apply(RandJump f, uint32_t state) {
    return f.a * state + f.c;
}

// Eight cells at a time; the generator's steps are the same in every lane.
constexpr int LANES = 8;
using lanes_u32 = uint32_t __attribute__((vector_size(4 * LANES)));

// A decoded row (or piece of one) on its way to the target: its cells by depth (in[d * stride +
// x]), the depth of the first non-air cell of each column (air above it), and where its layer 0 row
// goes. Aligned rows of a width divisible by 4 are stored with streaming stores, which do not fetch
// the lines first; each 16-byte store writes its four aligned words whole, as the relaxed
// single-word stores of the other path do.
struct row_store {
    const uint32_t* in;
    const int32_t* air;
    uint32_t* out;
    size_t layer; // words between layers of the target
    size_t stride;
    int size_x;
    bool stream;
};

// Stores depth d of the row's columns x0 … x1 - 1 (x0 and x1 divisible by 4 when streaming):
// layer MAP_Y - 1 - d.
[[gnu::always_inline]] inline void store_layer(const row_store& r, int d, int x0, int x1) {
    uint32_t* out = r.out + r.layer * (MAP_Y - 1 - d);
    const uint32_t* in = r.in + r.stride * d;
    if(r.stream) {
        const __m128i depth = _mm_set1_epi32(d);
        for(int x = x0; x < x1; x += 4) {
            const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128i air = _mm_cmpgt_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.air + x)), depth);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(word, air));
        }
    } else {
        for(int x = x0; x < x1; x++)
            store_word(out, x, d < r.air[x] ? MAP_AIR : in[x]);
    }
}
[[gnu::always_inline]] inline void store_layer(const row_store& r, int d) {
    store_layer(r, d, 0, r.size_x);
}

// Fills a row of cells (one z, or a piece of one) with their interior colours: row[d * stride + x]
// for depth d and x < size_x, plus up to FILL_BLOCK - 1 cells past size_x into the padding. The
// cell (x, d) takes the draw 64 x + d + 1 after state, the image's column order, so depth d of the
// row is one sequence with a step of 64 draws between neighbours in x: LANES neighbours step
// together by 64 LANES draws, and CHAINS such groups side by side keep the multiplier busy instead
// of waiting on one chain. base[d][m] is the colour before noise for x mod 8 = m. When prev is
// given, each depth's fill also stores that depth of the previous piece, so that the stores,
// bound by memory, overlap the arithmetic of the fill instead of following it.
constexpr int CHAINS = 4;
constexpr int FILL_BLOCK = LANES * CHAINS;
// The jumps from the row's state to depth 0 of x = 0 … FILL_BLOCK - 1, by chain and lane.
struct FirstJumps {
    uint32_t a[CHAINS][LANES];
    uint32_t c[CHAINS][LANES];
};
constexpr FirstJumps make_first_jumps() {
    FirstJumps f{};
    for(int c = 0; c < CHAINS; c++)
        for(int l = 0; l < LANES; l++) {
            const RandJump j = rand_jump(uint64_t(MAP_Y) * (LANES * c + l) + 1);
            f.a[c][l] = j.a;
            f.c[c][l] = j.c;
        }
    return f;
}
constexpr FirstJumps FIRST_JUMPS = make_first_jumps();
[[gnu::always_inline]] inline void fill_row_body(uint32_t* row, size_t stride, int size_x,
                                                 uint32_t state, const lanes_u32* base,
                                                 const row_store* prev) {
    static_assert(LANES == 8, "base is indexed by x mod 8 = lane");
    constexpr RandJump across = rand_jump(uint64_t(MAP_Y) * FILL_BLOCK);
    lanes_u32 first[CHAINS]; // depth 0 of x = 0 … FILL_BLOCK - 1
#pragma GCC unroll 4
    for(int c = 0; c < CHAINS; c++) {
        lanes_u32 a;
        lanes_u32 add;
        std::memcpy(&a, FIRST_JUMPS.a[c], sizeof a);
        std::memcpy(&add, FIRST_JUMPS.c[c], sizeof add);
        first[c] = a * state + add;
    }
    const int blocks = (size_x + FILL_BLOCK - 1) / FILL_BLOCK;
    for(int d = 0; d < MAP_Y; d++) {
        const lanes_u32 b = base[d];
        lanes_u32 v[CHAINS];
#pragma GCC unroll 4
        for(int c = 0; c < CHAINS; c++)
            v[c] = first[c];
        uint32_t* out = row + stride * d;
        for(int k = 0; k < blocks; k++, out += FILL_BLOCK) {
#pragma GCC unroll 4
            for(int c = 0; c < CHAINS; c++) {
                const lanes_u32 word = b + ((v[c] >> 16) & 7u) * 0x010101u;
                std::memcpy(out + LANES * c, &word, sizeof word);
                v[c] = v[c] * across.a + across.c;
            }
        }
#pragma GCC unroll 4
        for(int c = 0; c < CHAINS; c++)
            first[c] = first[c] * RAND_STEP.a + RAND_STEP.c;
        if(prev)
            store_layer(*prev, d);
    }
}

[[gnu::target("avx2")]] void fill_row_avx2(uint32_t* row, size_t stride, int size_x, uint32_t state,
                                           const lanes_u32* base, const row_store* prev) {
    fill_row_body(row, stride, size_x, state, base, prev);
}
void fill_row_plain(uint32_t* row, size_t stride, int size_x, uint32_t state, const lanes_u32* base,
                    const row_store* prev) {
    fill_row_body(row, stride, size_x, state, base, prev);
}
using fill_row_fn = void (*)(uint32_t*, size_t, int, uint32_t, const lanes_u32*, const row_store*);
fill_row_fn pick_fill_row() {
    return __builtin_cpu_supports("avx2") ? fill_row_avx2 : fill_row_plain;
}

// The locks span 1 MiB: taking or releasing them in order, each is fetched 32 columns ahead.
void fetch_lock_ahead(size_t k) {
    __builtin_prefetch(&map_locks[std::min<size_t>(k + 32, MAP_LAYER - 1)], 1);
}

// Takes the write lock of column k.
void lock_column(size_t k) {
    fetch_lock_ahead(k);
    if(!map_locks[k].try_lock()) // cheaper when, as usual, nobody holds it
        map_locks[k].lock();
}

// Puts decoded pieces of rows (one z, PIECE columns at most) into the target.
//
// The image lists cells column by column, but a column's cells lie a whole layer apart in
// the target: storing them as they come would miss the cache on every cell. So a piece is
// built in a buffer (by depth, then x) and goes out layer by layer, in memory order. The
// interior colours of the whole piece come first, their game_rand noise computed by jumping
// the generator ahead (the values a serial decode would draw, eight cells at a time); the
// parser then puts air and the image's colours over each column, and the piece is stored
// while the next one is filled (two buffers, alternating). Pieces rather than whole rows, so
// that both buffers stay in the first-level cache through fill, parse and store. game_rand
// is left where a serial decode leaves it: one draw per cell.
//
// Live (into map_colors while others read it, no column lock held before): each piece is
// stored after the next one is filled, MAP_LOAD_COLUMNS columns at a time, each group under
// its column locks, so a reader waits microseconds and never sees a half-written column.
constexpr int PIECE = 64;
static_assert(PIECE % FILL_BLOCK == 0 && PIECE % MAP_LOAD_COLUMNS == 0,
              "a piece's fill stays in its buffer, its live groups are whole");
class VxlWriter {
  public:
    VxlWriter(uint32_t* target, int size_x, int size_z, bool live)
        : target_(target), live_(live), layer_(static_cast<size_t>(size_x) * size_z),
          size_x_(size_x), state_(static_cast<uint32_t>(game_rand_state())),
          fill_row_(pick_fill_row()),
          stream_(size_x % 4 == 0 && reinterpret_cast<uintptr_t>(target) % 16 == 0) {}

    // Distance between depths in a column().
    static constexpr size_t stride() { return PIECE; }
    // Columns of a piece (the last of a row may be narrower): a live piece is one group.
    int piece_width() const { return live_ ? int(MAP_LOAD_COLUMNS) : PIECE; }

    // Fills the piece of row z from column x0 (a multiple of piece_width()) with interior colours
    // and stores the piece before it on the way.
    void begin_piece(int z, int x0) {
        if(x0 == 0) {
            const uint32_t green = centre_distance(z) << 8;
            for(int d = 0; d < MAP_Y; d++)
                for(int m = 0; m < LANES; m++)
                    base_[d][m] = DIRT_RAMP[d] + green + centre_distance(m);
        }
        const bool first = pieces_ == 0;
        pieces_++;
        x0_ = x0;
        const int width = std::min(piece_width(), size_x_ - x0);
        out_[slot()] = target_ + static_cast<size_t>(size_x_) * z + x0;
        width_[slot()] = width;
        if(first) {
            fill_row_(cells(slot()), PIECE, width, state_, base_, nullptr);
        } else if(live_) {
            // The previous piece is one group: stored under its locks during this fill.
            const row_store prev = store_of(slot() ^ 1);
            const size_t first_column = static_cast<size_t>(prev.out - target_);
            for(size_t k = first_column; k < first_column + prev.size_x; k++)
                lock_column(k);
            fill_row_(cells(slot()), PIECE, width, state_, base_, &prev);
            _mm_sfence();
            for(size_t k = first_column; k < first_column + prev.size_x; k++)
                map_locks[k].unlock();
        } else {
            const row_store prev = store_of(slot() ^ 1);
            fill_row_(cells(slot()), PIECE, width, state_, base_, &prev);
        }
        state_ = rand_apply(rand_jump(uint64_t(width) * MAP_Y), state_);
    }

    // Column x of the current piece, every cell interior: depth d is at column(x)[d * stride()].
    // Cells above depth `air` are air (the air above the first span); the piece's store puts
    // it there, which spares the parser a pass down most of every column.
    uint32_t* column(int x, int air) {
        air_[slot()][x - x0_] = air;
        return cells(slot()) + (x - x0_);
    }

    // Stores the last piece; the streamed stores made visible; the generator's state after
    // the whole image.
    void finish() {
        if(live_) {
            store_live(slot());
        } else {
            const row_store last = store_of(slot());
            for(int d = 0; d < MAP_Y; d++)
                store_layer(last, d);
        }
        _mm_sfence();
        game_rand_seed(static_cast<int>(state_));
    }

  private:
    // 4 × |v mod 8 − 4|: the interior colour's position term.
    static uint32_t centre_distance(int v) {
        const int m = v % 8 - 4;
        return static_cast<uint32_t>(4 * (m < 0 ? -m : m));
    }
    int slot() const { return (pieces_ - 1) & 1; } // the current piece's buffer
    uint32_t* cells(int s) { return cells_[s][0]; }
    // Stores slot s's piece group by group under the groups' column locks; the streamed
    // stores are made visible before a group's locks go.
    void store_live(int s) {
        const row_store r = store_of(s);
        const size_t first_column = static_cast<size_t>(out_[s] - target_);
        for(int x0 = 0; x0 < r.size_x; x0 += int(MAP_LOAD_COLUMNS)) {
            const int x1 = std::min(x0 + int(MAP_LOAD_COLUMNS), r.size_x);
            const size_t first = first_column + x0;
            for(size_t k = first; k < first + (x1 - x0); k++)
                lock_column(k);
            for(int d = 0; d < MAP_Y; d++)
                store_layer(r, d, x0, x1);
            _mm_sfence();
            for(size_t k = first; k < first + (x1 - x0); k++)
                map_locks[k].unlock();
        }
    }
    row_store store_of(int s) {
        return {cells(s), air_[s], out_[s], layer_, PIECE, width_[s], stream_};
    }

    uint32_t* target_;
    const bool live_;
    size_t layer_;
    const int size_x_;
    uint32_t state_; // game_rand's state before the piece at hand is filled
    const fill_row_fn fill_row_;
    const bool stream_;                           // pieces may go out with aligned streaming stores
    alignas(64) uint32_t cells_[2][MAP_Y][PIECE]; // two pieces, alternating
    int32_t air_[2][PIECE]; // per x of each piece: depth of the first non-air cell
    uint32_t* out_[2] = {}; // where each piece's layer 0 goes
    int width_[2] = {};
    lanes_u32 base_[MAP_Y]; // the row's colours before noise by depth, then x mod 8
    int pieces_ = 0;
    int x0_ = 0;
};

// How far ahead of the column at hand the walks fetch the image: megabytes read once per
// walk, which would otherwise wait on memory.
constexpr uintptr_t PREFETCH_AHEAD = 2048;
// Fetching never faults, but the address may lie past the data, so it is made as a number.
void fetch_ahead(const uint8_t* at) {
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + PREFETCH_AHEAD));
}

// Checks the layout of every column of the image, taking the write lock of each column of
// map_locks before it when lock is set (the walk waits on memory, and the locks' atomic
// operations fit in that wait). Returns false with *fault set on the first malformed span;
// the columns up to and including its column are then locked.
bool vxl_walk(std::span<const uint8_t> data, int size_x, int size_z, bool lock, VxlFault* fault,
              size_t* end, size_t* starts) {
    const uint8_t* bytes = data.data();
    const size_t size = data.size();
    size_t p = 0;
    for(int z = 0; z < size_z; z++) {
        for(int x = 0; x < size_x; x++) {
            if(lock)
                lock_column(static_cast<size_t>(z) * size_x + x);
            fetch_ahead(bytes + p);
            starts[static_cast<size_t>(z) * size_x + x] = p;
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
                cursor = a;
                p = next;
            }
        }
    }
    if(p != size)
        log_debug("map: %zu bytes after the last VXL column ignored", size - p);
    *end = p;
    return true;
}

// With lock set, the image is a whole map and every column of map_locks is taken, in index
// order, when it is accepted; none when it is rejected. *end, when given, receives the length
// of an accepted image (bytes after its last column are not part of it).
bool vxl_check(std::span<const uint8_t> data, int size_x, int size_z, bool lock, size_t* starts,
               size_t* end = nullptr) {
    VxlFault fault{};
    size_t length = 0;
    if(vxl_walk(data, size_x, size_z, lock, &fault, &length, starts)) {
        if(end)
            *end = length;
        return true;
    }
    if(lock)
        for(size_t k = 0; k <= fault.column; k++)
            map_locks[k].unlock();
    log_warn("map: malformed VXL image (%zu bytes): %s at column %zu (x %zu, z %zu), byte %zu",
             data.size(), fault.what, fault.column, fault.column % size_x, fault.column / size_x,
             fault.offset);
    return false;
}

// Where each column of the image starts, as the check found it: the decode then needs no
// walk from one column to the next, so columns do not wait on each other's headers.
std::unique_ptr<size_t[]> column_starts(int size_x, int size_z) {
    std::unique_ptr<size_t[]> starts(
        new(std::nothrow) size_t[static_cast<size_t>(size_x) * static_cast<size_t>(size_z)]);
    CHECK_ALLOC(starts);
    return starts;
}

// Decodes an image that vxl_check accepted into target, drawing from game_rand. The spans
// are not checked again: every offset and depth below is one the check found in range.
void vxl_fill(std::span<const uint8_t> data, const size_t* starts, uint32_t* target, int size_x,
              int size_z, bool live) {
    // Two pieces' cells: too large for the stack of every thread that may load a map.
    const std::unique_ptr<VxlWriter> writer(new(std::nothrow)
                                                VxlWriter(target, size_x, size_z, live));
    CHECK_ALLOC(writer);
    constexpr size_t stride = VxlWriter::stride();
    for(int z = 0; z < size_z; z++) {
        for(int x0 = 0; x0 < size_x; x0 += writer->piece_width()) {
            writer->begin_piece(z, x0);
            for(int x = x0; x < std::min(x0 + writer->piece_width(), size_x); x++) {
                const uint8_t* q = data.data() + *starts++;
                fetch_ahead(q);
                // Interior colours, which cells no span covers keep, air above the first span.
                uint32_t* const column = writer->column(x, q[1]);
                // Colours are stored blue, green, red, alpha.
                auto put_colors = [&](int from, int to, const uint8_t* c) {
                    for(int d = from; d < to; d++, c += 4) {
                        uint32_t bgra;
                        std::memcpy(&bgra, c, 4);
                        column[d * stride] = __builtin_bswap32(bgra) >> 8;
                    }
                };
                int cursor = q[1]; // the air above the first span is the store's
                for(;;) {
                    const int n = q[0];
                    const int s = q[1];
                    const int e = q[2];
                    const int top = e - s + 1;
                    for(int d = cursor; d < s; d++)
                        column[d * stride] = MAP_AIR;
                    put_colors(s, e + 1, q + 4);
                    if(n == 0)
                        break;
                    const uint8_t* const next = q + 4 * static_cast<size_t>(n);
                    const int a = next[3];
                    const int bottom = n - 1 - top;
                    put_colors(a - bottom, a, q + 4 + 4 * top);
                    cursor = a;
                    q = next;
                }
            }
        }
    }
    writer->finish();
}

} // namespace

void map_init() {
    if(map_colors)
        return;
    // Aligned to a cache line, so that the decoder's streamed layers are whole lines.
    map_colors = new(std::align_val_t(64), std::nothrow) uint32_t[MAP_CELLS];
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
    // Sunlight looks up to nine blocks back in z: the shade of blocks up to nine rows further
    // on changes too, and they may lie in the next chunk row.
    const int shaded = std::min(z + 9, MAP_Z - 1);
    if(shaded / CHUNK_SIZE != z / CHUNK_SIZE)
        chunk_block_update(x, y, shaded);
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
    const auto starts = column_starts(size_x, size_z);
    if(!vxl_check(data, size_x, size_z, false, starts.get()))
        return false;
    vxl_fill(data, starts.get(), target, size_x, size_z, false);
    return true;
}

bool map_vxl_load(std::span<const uint8_t> data, uint32_t* target) {
    // Every column is locked once the check accepts the image.
    if(!target)
        return false;
    const auto starts = column_starts(MAP_X, MAP_Z);
    if(!vxl_check(data, MAP_X, MAP_Z, true, starts.get()))
        return false;
    vxl_fill(data, starts.get(), target, MAP_X, MAP_Z, false);
    for(size_t k = 0; k < MAP_LAYER; k++) {
        fetch_lock_ahead(k);
        map_locks[k].unlock();
    }
    return true;
}

bool map_load_image(std::span<const uint8_t> data, size_t* used, const std::atomic<bool>* cancel) {
    map_init();
    size_t length = 0;
    const auto starts = column_starts(MAP_X, MAP_Z);
    if(!vxl_check(data, MAP_X, MAP_Z, false, starts.get(), &length))
        return false;
    if(cancel && cancel->load())
        return false;
    if(used)
        *used = length;
    vxl_fill(data, starts.get(), map_colors, MAP_X, MAP_Z, true);
    return true;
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
