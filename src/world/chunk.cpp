// Chunks of the map: dirty queue, worker threads, per-frame hand-off, culled drawing, minimap.
#include "world/chunk.h"

#include "core/log.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/mesher.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <vector>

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
    chunk_mesh mesh; // buffers kept from one job to the next
    // The chunk's minimap texels, x fastest; alpha 0 where the texel is left as it is.
    std::array<uint8_t, CHUNK_SIZE * CHUNK_SIZE * 4> texels;
};

// The jobs and the lists that pass them between the main thread and the workers. todo and
// done are guarded by lock; a job's fields belong to the main thread while it is free or
// done, and to the one worker that took it from todo until it goes into done. The workers
// take jobs as they finish the last, so none waits for the next frame while chunks are queued.
struct chunk_job_lists {
    std::mutex lock;
    std::condition_variable work;   // todo became non-empty
    std::condition_variable result; // done became non-empty
    std::deque<int> todo;           // handed out, in hand-out order
    std::deque<int> done;           // meshed, waiting for the main thread
};

// Made by chunk_init and never freed: the threads outlive every static destructor, so
// nothing they touch may be destroyed at exit.
chunk_job* chunk_jobs = nullptr;
chunk_job_lists* chunk_lists = nullptr;
// Main thread only: jobs free to hand out, and jobs handed out but not yet collected.
std::vector<int> chunk_jobs_free;
int chunk_jobs_out = 0;
std::atomic<int> chunk_greedy{0};

// Worker step: each column's top solid block colours its texel; every 64th row and column
// and all-air columns keep theirs. The texels go into the job rather than into map_minimap,
// so that a worker never holds a lock the main thread waits for: a worker preempted while
// holding one would stall the frame.
void minimap_scan(chunk_job& job) {
    std::array<uint32_t, MAP_Y> words;
    for(int dz = 0; dz < CHUNK_SIZE; dz++) {
        for(int dx = 0; dx < CHUNK_SIZE; dx++) {
            const int x = job.x + dx, z = job.z + dz;
            uint8_t* t = job.texels.data() + 4 * (dx + CHUNK_SIZE * dz);
            t[3] = 0;
            if(x % 64 == 0 || z % 64 == 0)
                continue;
            map_get_column(x, z, words);
            for(int y = MAP_Y - 1; y >= 0; y--) {
                const uint32_t w = words[y];
                if(w == MAP_AIR)
                    continue;
                t[0] = w & 0xFF;
                t[1] = (w >> 8) & 0xFF;
                t[2] = (w >> 16) & 0xFF;
                t[3] = 0xFF;
                break;
            }
        }
    }
}

// Main thread: a job's texels into map_minimap, and the chunk's 16 x 16 region of it into
// the minimap texture.
void minimap_upload(const chunk_job& job) {
    uint8_t staging[CHUNK_SIZE * CHUNK_SIZE * 4];
    {
        std::lock_guard guard(chunk_mutex);
        for(int dz = 0; dz < CHUNK_SIZE; dz++) {
            uint8_t* row = map_minimap + 4 * (size_t(job.x) + size_t(MAP_X) * (job.z + dz));
            for(int dx = 0; dx < CHUNK_SIZE; dx++) {
                const uint8_t* t = job.texels.data() + 4 * (dx + CHUNK_SIZE * dz);
                if(t[3] != 0)
                    memcpy(row + 4 * dx, t, 3);
            }
            memcpy(staging + dz * CHUNK_SIZE * 4, row, CHUNK_SIZE * 4);
        }
    }
    if(texture_minimap.name == 0)
        return;
    glBindTexture(GL_TEXTURE_2D, texture_minimap.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, job.x, job.z, CHUNK_SIZE, CHUNK_SIZE, GL_RGBA,
                    GL_UNSIGNED_BYTE, staging);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void worker_main() {
    chunk_job_lists& lists = *chunk_lists;
    for(;;) {
        int j;
        {
            std::unique_lock guard(lists.lock);
            lists.work.wait(guard, [&] { return !lists.todo.empty(); });
            j = lists.todo.front();
            lists.todo.pop_front();
        }
        chunk_job& job = chunk_jobs[j];
        minimap_scan(job);
        if(chunk_greedy.load(std::memory_order_relaxed) != 0)
            chunk_generate_greedy(&job.mesh, job.x, job.z);
        else
            chunk_generate_merged(&job.mesh, job.x, job.z);
        {
            std::lock_guard guard(lists.lock);
            lists.done.push_back(j);
        }
        lists.result.notify_one();
    }
}

// Main thread: hands out queued chunks, nearest to the camera first, while free jobs last.
void hand_out(float camera_x, float camera_z) {
    std::array<int32_t, CHUNK_JOBS> taken;
    const int count =
        chunk_queue_take_nearest(camera_x, camera_z, int(chunk_jobs_free.size()), taken.data());
    if(count == 0)
        return;
    std::array<int, CHUNK_JOBS> picked;
    for(int k = 0; k < count; k++) {
        const int index = taken[k];
        chunk& c = chunks[index];
        if(!c.created) {
            displaylist_create(&c.display_list);
            c.created = 1;
        }
        const int j = chunk_jobs_free.back();
        chunk_jobs_free.pop_back();
        chunk_job& job = chunk_jobs[j];
        job.chunk = index;
        job.x = index % CHUNKS_PER_SIDE * CHUNK_SIZE;
        job.z = index / CHUNKS_PER_SIDE * CHUNK_SIZE;
        job.serial = ++c.jobs_sent;
        picked[k] = j;
    }
    chunk_jobs_out += count;
    {
        std::lock_guard guard(chunk_lists->lock);
        for(int k = 0; k < count; k++)
            chunk_lists->todo.push_back(picked[k]);
    }
    chunk_lists->work.notify_all();
}

// Main thread: the mesh into the chunk's display list and its texels into the minimap unless
// a newer hand-out of the chunk is shown already, and the job back to the free ones.
void collect(int j) {
    chunk_job& job = chunk_jobs[j];
    chunk& c = chunks[job.chunk];
    if(job.serial > c.job_shown) {
        c.job_shown = job.serial;
        c.height = job.mesh.height;
        displaylist_update(&c.display_list, job.mesh.vertex_count, DISPLAYLIST_SHORT,
                           job.mesh.colors, job.mesh.vertices, nullptr);
        minimap_upload(job);
    }
    if(chunk_jobs_free.size() >= size_t(CHUNK_JOBS_KEPT))
        chunk_mesh_free(&job.mesh);
    chunk_jobs_free.push_back(j);
    chunk_jobs_out--;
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

int chunk_queue_take_nearest(float camera_x, float camera_z, int count, int32_t* out) {
    count = std::clamp(count, 0, chunk_queue.count);
    if(count == 0)
        return 0;
    // Taking the nearest one at a time is sorting by (distance, position): one sort, so that a
    // whole map's hand-out is not quadratic.
    struct key {
        float distance;
        int position;
    };
    static std::array<key, CHUNK_COUNT> keys; // main thread only
    for(int k = 0; k < chunk_queue.count; k++) {
        const int index = chunk_queue.entries[k];
        const float dx = float(index % CHUNKS_PER_SIDE * CHUNK_SIZE) - camera_x;
        const float dz = float(index / CHUNKS_PER_SIDE * CHUNK_SIZE) - camera_z;
        keys[k] = {dx * dx + dz * dz, k};
    }
    std::partial_sort(keys.begin(), keys.begin() + count, keys.begin() + chunk_queue.count,
                      [](const key& a, const key& b) {
                          return a.distance < b.distance ||
                                 (a.distance == b.distance && a.position < b.position);
                      });
    for(int k = 0; k < count; k++) {
        out[k] = chunk_queue.entries[keys[k].position];
        chunk_queue.queued[out[k]] = 0;
    }
    int kept = 0;
    for(int k = 0; k < chunk_queue.count; k++)
        if(chunk_queue.queued[chunk_queue.entries[k]])
            chunk_queue.entries[kept++] = chunk_queue.entries[k];
    chunk_queue.count = kept;
    return count;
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
    if(chunk_jobs)
        return;
    map_init(); // the column locks the workers read under
    chunk_minimap_init();
    chunk_lists = new(std::nothrow) chunk_job_lists;
    CHECK_ALLOC(chunk_lists);
    chunk_jobs = new(std::nothrow) chunk_job[CHUNK_JOBS]();
    CHECK_ALLOC(chunk_jobs);
    for(int j = CHUNK_JOBS - 1; j >= 0; j--)
        chunk_jobs_free.push_back(j);
    for(int k = 0; k < CHUNK_WORKERS; k++)
        std::thread(worker_main).detach();
}

void chunk_set_greedy_meshing(int greedy_meshing) {
    chunk_greedy.store(greedy_meshing, std::memory_order_relaxed);
}

void chunk_update_all(float camera_x, float camera_z) {
    if(!chunk_jobs)
        return;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(CHUNK_UPLOAD_BUDGET));
    int collected = 0;
    std::array<int, CHUNK_JOBS> finished;
    for(;;) {
        hand_out(camera_x, camera_z);
        int count = 0;
        {
            std::unique_lock guard(chunk_lists->lock);
            // Wait for meshes still in work while the budget lasts: a chunk handed out this
            // frame is then shown this frame.
            if(chunk_lists->done.empty() && chunk_jobs_out > 0)
                chunk_lists->result.wait_until(guard, deadline,
                                               [] { return !chunk_lists->done.empty(); });
            for(; !chunk_lists->done.empty(); count++) {
                finished[count] = chunk_lists->done.front();
                chunk_lists->done.pop_front();
            }
        }
        if(count == 0)
            return;
        for(int k = 0; k < count; k++) {
            // Past the budget, only the minimum: one mesh per worker a frame.
            if(collected >= CHUNK_WORKERS && clock::now() >= deadline) {
                {
                    std::lock_guard guard(chunk_lists->lock);
                    for(int r = count - 1; r >= k; r--)
                        chunk_lists->done.push_front(finished[r]);
                }
                hand_out(camera_x, camera_z);
                return;
            }
            collect(finished[k]);
            collected++;
        }
    }
}

bool chunk_work_pending() {
    return chunk_queue.count > 0 || chunk_jobs_out > 0;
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
