// Chunks of the map: the grid of 16 x 16 columns and the queue of chunks to remesh.
#pragma once

#include <array>
#include <cstdint>

#include "world/map.h"

inline constexpr int CHUNK_SIZE = 16;                      // blocks per chunk in x and z
inline constexpr int CHUNKS_PER_SIDE = MAP_X / CHUNK_SIZE; // 32
inline constexpr int CHUNK_COUNT = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;
static_assert(MAP_X == MAP_Z, "chunk indexing assumes a square map");

// Chunks waiting to be remeshed, in insertion order; each chunk index (cz * 32 + cx) at
// most once. Main thread only; change it only through the functions below, which keep
// queued[] in step with the entries.
struct chunk_dirty_queue {
    std::array<int32_t, CHUNK_COUNT> entries;
    int count;
    std::array<uint8_t, CHUNK_COUNT> queued; // 1 while the chunk is among the entries
};
extern chunk_dirty_queue chunk_queue;

// Queues the chunk holding block column (x, z) unless it is queued already; y is unused.
// Columns outside the map are ignored.
void chunk_block_update(int x, int y, int z);
// Replaces the queue with every chunk, 0 … CHUNK_COUNT - 1 in order.
void chunk_rebuild_all();
// Empties the queue.
void chunk_queue_clear();
// Removes the entry at position (0 … count - 1), keeping the order of the others.
void chunk_queue_remove(int position);
