// The world's block store: the map grid and its column locks, block access with chunk
// dirtying, the VXL map decoder, sunlight and straight block lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int MAP_X = 512; // blocks across, x
inline constexpr int MAP_Y = 64;  // blocks high, y (0 is the bottom layer)
inline constexpr int MAP_Z = 512; // blocks across, z
inline constexpr uint32_t MAP_AIR = 0xFFFFFFFFu;

// Block words, index x + MAP_X * (z + MAP_Z * y): x fastest, then z, each layer y
// contiguous. A solid block is 0x00BBGGRR; MAP_AIR is empty. Lives for the process from
// map_init. Writers store each word with a relaxed atomic store, so code that reads
// without the column lock may load words with std::atomic_ref and see whole values.
extern uint32_t* map_colors;
// Reader/writer lock of one column, usable with std::shared_lock and std::unique_lock.
// Writers go first: once a writer waits, new readers queue behind it, so block edits on
// the main thread are not starved by threads that walk the same columns over and over.
// Not recursive: a thread must not take the same column twice. One 32-bit word (the map
// has 262,144 of them, and taking them all for a map load should not walk 14 MiB of
// larger locks): an uncontended take or release is one atomic operation, and a thread
// that must wait sleeps on the word.
class map_column_lock {
  public:
    map_column_lock() = default;
    map_column_lock(const map_column_lock&) = delete;
    map_column_lock& operator=(const map_column_lock&) = delete;

    void lock() {
        uint32_t s = state_.fetch_add(WRITER_WAITING, std::memory_order_relaxed) + WRITER_WAITING;
        for(;;) {
            if((s & (READERS | WRITER)) == 0) {
                if(state_.compare_exchange_weak(s, (s - WRITER_WAITING) | WRITER,
                                                std::memory_order_acquire))
                    return;
                continue;
            }
            sleep(s);
        }
    }
    bool try_lock() {
        uint32_t s = state_.load(std::memory_order_relaxed);
        return (s & (READERS | WRITER)) == 0 &&
               state_.compare_exchange_strong(s, s | WRITER, std::memory_order_acquire);
    }
    void unlock() {
        if(state_.fetch_and(~(WRITER | SLEEPERS), std::memory_order_release) & SLEEPERS)
            state_.notify_all();
    }
    void lock_shared() {
        uint32_t s = state_.load(std::memory_order_relaxed);
        for(;;) {
            if((s & (WRITER | WRITERS_WAITING)) == 0) {
                if(state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire))
                    return;
                continue;
            }
            sleep(s);
        }
    }
    bool try_lock_shared() {
        uint32_t s = state_.load(std::memory_order_relaxed);
        return (s & (WRITER | WRITERS_WAITING)) == 0 &&
               state_.compare_exchange_strong(s, s + 1, std::memory_order_acquire);
    }
    void unlock_shared() {
        const uint32_t s = state_.fetch_sub(1, std::memory_order_release) - 1;
        if((s & READERS) == 0 && (s & SLEEPERS) &&
           (state_.fetch_and(~SLEEPERS, std::memory_order_relaxed) & SLEEPERS))
            state_.notify_all();
    }

  private:
    static constexpr uint32_t READERS = 0xFFFF;          // readers holding the lock
    static constexpr uint32_t WRITER = 1u << 16;         // a writer holds it
    static constexpr uint32_t WRITER_WAITING = 1u << 17; // one writer waiting (a count)
    static constexpr uint32_t WRITERS_WAITING = 0x3FFEu << 16;
    static constexpr uint32_t SLEEPERS = 1u << 31; // someone sleeps on the word

    // Marks a sleeper and waits for the word to change from s; s is reloaded. Whoever
    // releases the lock with the mark set clears it and wakes everyone, who try again.
    void sleep(uint32_t& s) {
        if(!(s & SLEEPERS) &&
           !state_.compare_exchange_weak(s, s | SLEEPERS, std::memory_order_relaxed))
            return;
        s |= SLEEPERS;
        state_.wait(s, std::memory_order_relaxed);
        s = state_.load(std::memory_order_relaxed);
    }

    std::atomic<uint32_t> state_{0};
};

// One lock per column (x, z), index x + MAP_X * z. Readers of a column take it shared,
// writers exclusive. Lock order: no code holds two column locks except map_vxl_load,
// which takes all of them, and map_load_image, which takes a few at a time, in ascending
// index order.
extern map_column_lock* map_locks;

// Allocates map_colors (all air) and map_locks once; later calls do nothing. Out of memory
// ends the process.
void map_init();

// The block word at (x, y, z); MAP_AIR outside the map.
uint32_t map_get(int x, int y, int z);
// Stores the word as given and queues the chunks that show the block (its own, the
// neighbours across a chunk border, the diagonal one at a chunk corner, and the chunk on
// the far side of the map edge, since the meshers wrap in x and z). Ignored outside the
// map. Main thread only.
void map_set(int x, int y, int z, uint32_t word);
// Reads all MAP_Y words of column (x, z), out[y] = map_get(x, y, z), under one hold of
// the column's lock. All air outside the map.
void map_get_column(int x, int z, std::span<uint32_t, MAP_Y> out);

// Shading factor in (0, 1] from the solid blocks on the diagonal above (x, y + k, z - k),
// k = 1 … 9; 1.0 above the map. The factor is c / 127 with c = 37 … 127, taken as c times
// the single-precision 1/127, which lies a hair below 1/127: full light is just under 1.0,
// so a channel v >= 1 times it truncates to v - 1. The product is exact in a double;
// narrowing it to float would round full light up to 1.0 and lose that step.
double map_sunlight(int x, int y, int z);

// Decodes a whole VXL image (MAP_X x MAP_Z columns of MAP_Y cells) into target, normally
// map_colors, holding every column lock for the decode. Cells between colour runs get an
// interior colour of their depth with noise from game_rand (one draw per cell). The caller
// queues the chunks afterwards (chunk_rebuild_all).
//
// The image is checked completely before anything is written. A malformed image (cut
// short, a span header whose runs go above the cursor, below the bottom or overlap each
// other, an N too small for its own top run, fewer columns than the map has) is rejected
// as a whole: it returns false, logs a warning naming the column and byte offset, and
// leaves target and game_rand untouched. Bytes after the last column are ignored. The
// decoder never reads outside data.
[[nodiscard]] bool map_vxl_load(std::span<const uint8_t> data, uint32_t* target);
// The same decode for a block array of size_x x MAP_Y x size_z cells laid out like
// map_colors (index x + size_x * (z + size_z * y)), without taking any lock. For tools,
// tests and the fuzzer.
[[nodiscard]] bool map_vxl_decode(std::span<const uint8_t> data, uint32_t* target, int size_x,
                                  int size_z);

// One cell of a block line, in the depth frame d = 63 - y.
struct map_line_cell {
    int x;
    int z;
    int d;
};
inline constexpr int MAP_LINE_MAX = 64;
// The cells a straight line visits from block (x1, z1, d1) to (x2, z2, d2), one axis step
// at a time, in the depth frame (d = 63 - y). Returns the count, 1 … MAP_LINE_MAX; the
// line is cut at MAP_LINE_MAX cells and stops where it would leave the map. cells, when
// not null, receives them and must hold MAP_LINE_MAX entries.
int map_cube_line(int x1, int z1, int d1, int x2, int z2, int d2, map_line_cell* cells);
