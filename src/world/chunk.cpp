// Chunks of the map: dirty queue, worker threads, per-frame hand-off, culled drawing, minimap.
#include "world/chunk.h"

#include "core/log.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/mesher.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

// Live for the process; the table and the queue are touched by the main thread only.
std::array<chunk, CHUNK_COUNT> chunks = {};
chunk_dirty_queue chunk_queue = {};
std::mutex chunk_mutex;
uint8_t* map_minimap = nullptr;

namespace {

struct chunk_job {
    int32_t chunk;   // index of the chunk being (or last) meshed
    int32_t x;       // its first block x, 16 cx
    int32_t z;       // its first block z, 16 cz
    uint64_t serial; // the chunk's jobs_sent at the hand-out
    chunk_mesh mesh;
};

// Everything but the thread handle is guarded by lock. The main thread reads the jobs'
// meshes only in CHUNK_WORKER_DONE; the worker touches jobs only in CHUNK_WORKER_PENDING.
struct chunk_worker {
    std::mutex lock;
    std::condition_variable wake; // signalled when jobs are handed over
    int32_t state;
    int32_t job_count;
    std::array<chunk_job, CHUNK_WORKER_BATCH> jobs;
    std::thread thread;
};

// CHUNK_WORKERS records made by chunk_init and never freed: the threads outlive every static
// destructor, so nothing they touch may be destroyed at exit.
chunk_worker* chunk_workers = nullptr;
std::atomic<int> chunk_greedy{0};

// Worker step, chunk_mutex held: each column's top solid block colours its texel (skipping
// every 64th row and column); all-air columns keep their texel.
void minimap_update(int x0, int z0) {
    std::array<uint32_t, MAP_Y> words;
    for(int x = x0; x < x0 + CHUNK_SIZE; x++) {
        if(x % 64 == 0)
            continue;
        for(int z = z0; z < z0 + CHUNK_SIZE; z++) {
            if(z % 64 == 0)
                continue;
            map_get_column(x, z, words);
            for(int y = MAP_Y - 1; y >= 0; y--) {
                const uint32_t w = words[y];
                if(w == MAP_AIR)
                    continue;
                uint8_t* t = map_minimap + 4 * (size_t(x) + size_t(MAP_X) * z);
                t[0] = w & 0xFF;
                t[1] = (w >> 8) & 0xFF;
                t[2] = (w >> 16) & 0xFF;
                break;
            }
        }
    }
}

// Main thread: the chunk's 16 x 16 texels into the minimap texture.
void minimap_upload(int x0, int z0) {
    uint8_t staging[CHUNK_SIZE * CHUNK_SIZE * 4];
    std::lock_guard guard(chunk_mutex);
    for(int row = 0; row < CHUNK_SIZE; row++)
        memcpy(staging + row * CHUNK_SIZE * 4,
               map_minimap + 4 * (size_t(x0) + size_t(MAP_X) * (z0 + row)), CHUNK_SIZE * 4);
    if(texture_minimap.name == 0)
        return;
    glBindTexture(GL_TEXTURE_2D, texture_minimap.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, z0, CHUNK_SIZE, CHUNK_SIZE, GL_RGBA, GL_UNSIGNED_BYTE,
                    staging);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void worker_main(chunk_worker* w) {
    for(;;) {
        int count;
        {
            std::unique_lock guard(w->lock);
            w->wake.wait(guard, [w] { return w->state == CHUNK_WORKER_PENDING; });
            count = w->job_count;
        }
        const bool greedy = chunk_greedy.load(std::memory_order_relaxed) != 0;
        for(int k = 0; k < count; k++) {
            chunk_job& job = w->jobs[k];
            {
                std::lock_guard guard(chunk_mutex);
                minimap_update(job.x, job.z);
            }
            if(greedy)
                chunk_generate_greedy(&job.mesh, job.x, job.z);
            else
                chunk_generate_merged(&job.mesh, job.x, job.z);
        }
        std::lock_guard guard(w->lock);
        w->state = CHUNK_WORKER_DONE;
    }
}

} // namespace

// ---- dirty queue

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

int chunk_queue_nearest(float camera_x, float camera_z) {
    int best = -1;
    float best_distance = 0;
    for(int k = 0; k < chunk_queue.count; k++) {
        const int index = chunk_queue.entries[k];
        const float dx = float(index % CHUNKS_PER_SIDE * CHUNK_SIZE) - camera_x;
        const float dz = float(index / CHUNKS_PER_SIDE * CHUNK_SIZE) - camera_z;
        const float d = dx * dx + dz * dz;
        if(best < 0 || d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    return best;
}

// ---- workers

void chunk_minimap_init() {
    if(map_minimap)
        return;
    map_minimap = static_cast<uint8_t*>(malloc(size_t(MAP_X) * MAP_Z * 4));
    CHECK_ALLOC(map_minimap);
    memset(map_minimap, 0xFF, size_t(MAP_X) * MAP_Z * 4);
}

void chunk_init() {
    if(chunk_workers)
        return;
    map_init(); // the column locks the workers read under
    chunk_minimap_init();
    chunk_workers = new(std::nothrow) chunk_worker[CHUNK_WORKERS];
    CHECK_ALLOC(chunk_workers);
    for(int k = 0; k < CHUNK_WORKERS; k++) {
        chunk_worker& w = chunk_workers[k];
        w.state = CHUNK_WORKER_IDLE;
        w.job_count = 0;
        w.jobs = {};
        w.thread = std::thread(worker_main, &w);
    }
}

void chunk_set_greedy_meshing(int greedy_meshing) {
    chunk_greedy.store(greedy_meshing, std::memory_order_relaxed);
}

void chunk_update_all(float camera_x, float camera_z) {
    if(!chunk_workers)
        return;
    for(int k = 0; k < CHUNK_WORKERS; k++) {
        chunk_worker& w = chunk_workers[k];
        std::lock_guard guard(w.lock);
        if(w.state == CHUNK_WORKER_DONE) {
            w.state = CHUNK_WORKER_IDLE;
            for(int j = 0; j < w.job_count; j++) {
                const chunk_job& job = w.jobs[j];
                chunk& c = chunks[job.chunk];
                if(job.serial > c.job_shown) {
                    c.job_shown = job.serial;
                    c.height = job.mesh.height;
                    displaylist_update(&c.display_list, job.mesh.vertex_count, DISPLAYLIST_SHORT,
                                       job.mesh.colors, job.mesh.vertices, nullptr);
                }
                minimap_upload(job.x, job.z);
            }
        }
        if(w.state != CHUNK_WORKER_IDLE || chunk_queue.count == 0)
            continue;
        int count = 0;
        while(count < CHUNK_WORKER_BATCH && chunk_queue.count > 0) {
            const int position = chunk_queue_nearest(camera_x, camera_z);
            const int index = chunk_queue.entries[position];
            chunk& c = chunks[index];
            if(!c.created) {
                displaylist_create(&c.display_list);
                c.created = 1;
            }
            chunk_job& job = w.jobs[count++];
            job.chunk = index;
            job.x = index % CHUNKS_PER_SIDE * CHUNK_SIZE;
            job.z = index / CHUNKS_PER_SIDE * CHUNK_SIZE;
            job.serial = ++c.jobs_sent;
            chunk_queue_remove(position);
        }
        w.job_count = count;
        w.state = CHUNK_WORKER_PENDING;
        w.wake.notify_one();
    }
}

bool chunk_work_pending() {
    if(chunk_queue.count > 0)
        return true;
    for(int k = 0; chunk_workers && k < CHUNK_WORKERS; k++) {
        std::lock_guard guard(chunk_workers[k].lock);
        if(chunk_workers[k].state != CHUNK_WORKER_IDLE)
            return true;
    }
    return false;
}

// ---- drawing

namespace {

int wrap_chunk(int c) {
    return ((c % CHUNKS_PER_SIDE) + CHUNKS_PER_SIDE) % CHUNKS_PER_SIDE;
}

} // namespace

int chunk_visible_list(float camera_x, float camera_z, float render_distance,
                       chunk_visible_entry* out) {
    const float reach = (render_distance + CHUNK_SIZE) * (render_distance + CHUNK_SIZE);
    int count = 0;
    for(int cz = CHUNK_VISIBLE_MIN; cz < CHUNK_VISIBLE_END; cz++) {
        for(int cx = CHUNK_VISIBLE_MIN; cx < CHUNK_VISIBLE_END; cx++) {
            const float dx = float(cx * CHUNK_SIZE) - camera_x;
            const float dz = float(cz * CHUNK_SIZE) - camera_z;
            if(!(dx * dx + dz * dz < reach))
                continue;
            const int height = chunks[wrap_chunk(cz) * CHUNKS_PER_SIDE + wrap_chunk(cx)].height;
            if(camera_box_in_frustum(float(cx * CHUNK_SIZE + 8), 0, float(cz * CHUNK_SIZE + 8), 8,
                                     float(height)) == 0)
                continue;
            out[count++] = {cx * CHUNK_SIZE, cz * CHUNK_SIZE};
        }
    }
    // Nearest centre first, so the depth test rejects hidden fragments early. Exact distances
    // (ties keep grid order), a valid order for the truncated comparison the frame expects.
    auto distance = [camera_x, camera_z](const chunk_visible_entry& e) {
        const float dx = float(e.x + 8) - camera_x;
        const float dz = float(e.z + 8) - camera_z;
        return dx * dx + dz * dz;
    };
    std::stable_sort(out, out + count,
                     [&](const chunk_visible_entry& a, const chunk_visible_entry& b) {
                         return distance(a) < distance(b);
                     });
    return count;
}

void chunk_render_visible(float camera_x, float camera_z, float render_distance) {
    static chunk_visible_entry visible[CHUNK_VISIBLE_MAX]; // rebuilt every frame
    const int count = chunk_visible_list(camera_x, camera_z, render_distance, visible);
    for(int k = 0; k < count; k++)
        chunk_render(visible[k].x / CHUNK_SIZE, visible[k].z / CHUNK_SIZE);
}

void chunk_render(int cx, int cz) {
    matrix_push();
    const int ox = cx < 0 ? -1 : cx >= CHUNKS_PER_SIDE ? 1 : 0;
    const int oz = cz < 0 ? -1 : cz >= CHUNKS_PER_SIDE ? 1 : 0;
    matrix_translate(float(ox * MAP_X), 0, float(oz * MAP_Z));
    matrix_upload();
    const chunk& c = chunks[wrap_chunk(cz) * CHUNKS_PER_SIDE + wrap_chunk(cx)];
    if(c.created)
        displaylist_render(&c.display_list, DISPLAYLIST_SHORT);
    matrix_pop();
}
