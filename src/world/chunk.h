// Chunks of the map: the grid and its dirty queue, the worker threads that mesh queued chunks,
// the per-frame hand-off and upload, drawing with distance and frustum culling, the minimap.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "render/glx.h"
#include "world/map.h"

inline constexpr int CHUNK_SIZE = 16;                      // blocks per chunk in x and z
inline constexpr int CHUNKS_PER_SIDE = MAP_X / CHUNK_SIZE; // 32
inline constexpr int CHUNK_COUNT = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;
static_assert(MAP_X == MAP_Z, "chunk indexing assumes a square map");

// Chunk (cx, cz) covers x = 16 cx … 16 cx + 15, z = 16 cz … 16 cz + 15, all y; index cz * 32 +
// cx. Lives for the process; main thread only.
struct chunk {
    displaylist display_list; // the mesh in the short-vertex format
    int32_t height;           // highest solid y + 1 of the last collected mesh (1 when empty)
    uint8_t created;          // display_list exists (made when the chunk is first handed out)
    // Hand-outs of this chunk so far, and the hand-out whose mesh is shown. A chunk edited while
    // in work goes out again; a result older than the one shown is dropped, so a slow worker's
    // stale mesh can never replace a newer one.
    uint64_t jobs_sent;
    uint64_t job_shown;
};
extern std::array<chunk, CHUNK_COUNT> chunks;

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
// Takes up to `count` entries out of the queue, nearest to the camera first, keeping the order
// of the others: the chunk whose first corner (16 cx, 16 cz) is nearest in x and z (squared
// distance; on a tie the earlier entry), then the nearest of the rest, and so on. Writes their
// chunk indices to out in that order; returns how many (fewer when the queue runs out).
int chunk_queue_take_nearest(float camera_x, float camera_z, int count, int32_t* out);

// ---- workers

// Worker threads, and the jobs in work at once. Each worker takes the next handed-out chunk
// as soon as it has finished the last; the main thread hands out queued chunks while free
// jobs last and collects finished meshes within CHUNK_UPLOAD_BUDGET seconds a frame (but at
// least CHUNK_WORKERS of them when that many are ready), waiting for meshes still in work
// while the budget lasts, so an edit handed to a free worker shows in the same frame. There
// is a job for every chunk: a whole map goes out in one frame, and the workers never sit
// idle waiting for the next frame's hand-out. Only CHUNK_JOBS_KEPT jobs keep their mesh
// buffers once collected, so a map's meshes are not held twice (here and in GL).
inline constexpr int CHUNK_WORKERS = 3;
inline constexpr int CHUNK_JOBS = CHUNK_COUNT;
inline constexpr int CHUNK_JOBS_KEPT = 16 * CHUNK_WORKERS;
inline constexpr double CHUNK_UPLOAD_BUDGET = 0.004;

// Guards map_minimap. Workers scan a chunk's texels into their job; the main thread writes
// them into map_minimap, holding this, when it collects the mesh, so that a worker never holds
// a lock the frame waits for. Readers on other threads take it too.
extern std::mutex chunk_mutex;
// MAP_X x MAP_Z texels of red, green, blue, alpha; texel (x, z) at 4 * (x + MAP_X * z). Every
// byte starts at 0xFF (opaque white) and alpha never changes; columns on every 64th x or z are
// never written, which leaves white sector lines. Becomes the pixels of texture_minimap
// (texture_init takes the buffer); lives for the process.
extern uint8_t* map_minimap;

// Allocates map_minimap once (later calls do nothing), before texture_init needs it.
void chunk_minimap_init();
// Allocates the map and its column locks and the minimap when not done yet, and starts the
// worker threads, which wait for jobs for the rest of the process. Later calls do nothing.
void chunk_init();
// Nonzero: workers mesh with chunk_generate_greedy, else chunk_generate_merged. Read by each
// worker when it takes a job, so it may be set before or after chunk_init.
void chunk_set_greedy_meshing(int greedy_meshing);

// The per-frame hand-off, main thread (GL context current): hands out queued chunks, each
// the nearest remaining one to the camera (x, z in blocks), while free jobs last, creating
// display lists on first use; collects finished meshes (height into the chunk and vertices
// into its display list unless a newer hand-out of the chunk is already shown; the chunk's
// 16 x 16 minimap region into texture_minimap), handing out again as jobs come free, for up
// to CHUNK_UPLOAD_BUDGET seconds (see above).
void chunk_update_all(float camera_x, float camera_z);
// Chunks are queued or in work (main thread).
bool chunk_work_pending();

// ---- drawing

// A grid position's first corner in blocks; may lie outside the map (the copies around it).
struct chunk_visible_entry {
    int32_t x;
    int32_t z;
};
inline constexpr int CHUNK_VISIBLE_MIN = -9; // copies reach nine chunks beyond each border
inline constexpr int CHUNK_VISIBLE_END = CHUNKS_PER_SIDE + 9; // one past the last, 41
inline constexpr int CHUNK_VISIBLE_MAX = 50 * 50;

// Fills out (room for CHUNK_VISIBLE_MAX) with the grid positions -9 … 40 whose corner lies
// within render_distance + 16 blocks of the camera and whose box (x ± 8 around the centre, y
// -8 … the wrapped chunk's height) is at least partly inside camera_frustum, nearest centre
// first. Returns the count.
int chunk_visible_list(float camera_x, float camera_z, float render_distance,
                       chunk_visible_entry* out);
// Draws every visible chunk; main thread, with projection, view and an identity model matrix
// selected (matrix_model current) and camera_frustum extracted for this frame.
void chunk_render_visible(float camera_x, float camera_z, float render_distance);
// Draws grid position (cx, cz), -9 … 40 on each axis: the wrapped chunk's display list,
// shifted by 512 blocks for each map edge crossed. Nothing for a chunk never handed out.
void chunk_render(int cx, int cz);
