// Chunks of the map: the dirty queue that block changes and map loads feed.
#include "world/chunk.h"

// Lives for the process; touched by the main thread only.
chunk_dirty_queue chunk_queue = {};

void chunk_block_update(int x, int y, int z) {
    (void)y;
    if(x < 0 || x >= MAP_X || z < 0 || z >= MAP_Z)
        return;
    const int index = (z / CHUNK_SIZE) * CHUNKS_PER_SIDE + x / CHUNK_SIZE;
    if(chunk_queue.queued[index])
        return;
    chunk_queue.queued[index] = 1;
    chunk_queue.entries[chunk_queue.count++] = index;
}

void chunk_rebuild_all() {
    for(int k = 0; k < CHUNK_COUNT; k++) {
        chunk_queue.entries[k] = k;
        chunk_queue.queued[k] = 1;
    }
    chunk_queue.count = CHUNK_COUNT;
}

void chunk_queue_clear() {
    chunk_queue.queued.fill(0);
    chunk_queue.count = 0;
}

void chunk_queue_remove(int position) {
    if(position < 0 || position >= chunk_queue.count)
        return;
    chunk_queue.queued[chunk_queue.entries[position]] = 0;
    for(int k = position + 1; k < chunk_queue.count; k++)
        chunk_queue.entries[k - 1] = chunk_queue.entries[k];
    chunk_queue.count--;
}
