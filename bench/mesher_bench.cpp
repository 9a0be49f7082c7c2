// Chunk meshing speed: every chunk of a generated map with each mesher on one thread against the
// floor of reading their columns, one frame of a view of the map meshed by each, and a
// whole-map rebuild through the workers at 60 frames a second (run under Xvfb for GL).
#include "world/mesher.h"

#include "bench_gl.h"
#include "common/testmap.h"
#include "core/log.h"
#include "render/glx.h"
#include "world/chunk.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

// The generated maps the benchmarks run on: the demo map's hills and cliffs, and the town's
// streets, walls and buildings.
constexpr const char* MAPS[2] = {"demo", "town"};

// Arg map: 0 demo, 1 town. Loads it unless it is the map in the store already.
void load_map(int map) {
    static int loaded = -1;
    if(loaded == map)
        return;
    loaded = map;
    log_set_level(LOG_WARN);
    map_init();
    bool from_file = false;
    const std::vector<uint8_t> image = testmap_file_image(TORVANE_RUN_DIR, MAPS[map], &from_file);
    fprintf(stderr, "mesher_bench: %s%s (%zu bytes)\n", MAPS[map],
            from_file ? ".vxl" : " missing, procedural hills", image.size());
    if(!map_vxl_load(image, map_colors))
        fprintf(stderr, "mesher_bench: the map image was rejected\n");
}

double floor_ms[2] = {}; // reading the columns of every chunk once, from this run, per map

// The reads no mesher can skip: each chunk's 16 x 16 columns and their 64 side neighbours,
// one lock hold per column. Arg: map.
void BM_ChunkColumnsFloor(benchmark::State& state) {
    const int map = int(state.range(0));
    load_map(map);
    std::array<uint32_t, MAP_Y> words;
    const auto t0 = std::chrono::steady_clock::now();
    for(auto _ : state) {
        for(int index = 0; index < CHUNK_COUNT; index++) {
            const int x0 = index % CHUNKS_PER_SIDE * CHUNK_SIZE;
            const int z0 = index / CHUNKS_PER_SIDE * CHUNK_SIZE;
            for(int dz = -1; dz <= CHUNK_SIZE; dz++)
                for(int dx = -1; dx <= CHUNK_SIZE; dx++) {
                    if((dx < 0 || dx == CHUNK_SIZE) && (dz < 0 || dz == CHUNK_SIZE))
                        continue;
                    map_get_column((x0 + dx) & (MAP_X - 1), (z0 + dz) & (MAP_Z - 1), words);
                    benchmark::DoNotOptimize(words);
                }
        }
    }
    floor_ms[map] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
        double(state.iterations());
}
BENCHMARK(BM_ChunkColumnsFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

using Mesher = void (*)(chunk_mesh*, int, int);
constexpr Mesher MESHERS[3] = {chunk_generate_naive, chunk_generate_merged, chunk_generate_greedy};

// CPU time in ms of this thread (CLOCK_THREAD_CPUTIME_ID) or of the whole process.
double cpu_ms(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Every chunk of a map on one thread. Args: mesher (0 per-face, 1 merged, 2 greedy), map.
// Each chunk is meshed by the per-face mesher too, so that both see the same load and caches:
// x_per_face is the mesher's time over the per-face mesher's (CPU time of the thread), x_floor its
// time over reading the columns.
void BM_MeshAll(benchmark::State& state) {
    const Mesher mesher = MESHERS[state.range(0)];
    const int map = int(state.range(1));
    load_map(map);
    chunk_mesh mesh = {}, per_face = {};
    int64_t quads = 0;
    double ms = 0, per_face_ms = 0;
    for(auto _ : state) {
        quads = 0;
        for(int index = 0; index < CHUNK_COUNT; index++) {
            const int x = index % CHUNKS_PER_SIDE * CHUNK_SIZE;
            const int z = index / CHUNKS_PER_SIDE * CHUNK_SIZE;
            // In turns first and second: the second finds the columns in the cache.
            for(int turn = 0; turn < 2; turn++) {
                const bool mine = (turn == 0) == (index % 2 == 0);
                const double t0 = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
                if(mine)
                    mesher(&mesh, x, z);
                else
                    chunk_generate_naive(&per_face, x, z);
                (mine ? ms : per_face_ms) += cpu_ms(CLOCK_THREAD_CPUTIME_ID) - t0;
            }
            quads += mesh.vertex_count / 4;
        }
    }
    ms /= double(state.iterations());
    state.counters["quads"] = double(quads);
    state.counters["mesh_ms"] = ms;
    state.counters["x_per_face"] = ms * double(state.iterations()) / per_face_ms;
    if(floor_ms[map] > 0)
        state.counters["x_floor"] = ms / floor_ms[map];
    chunk_mesh_free(&mesh);
    chunk_mesh_free(&per_face);
}
BENCHMARK(BM_MeshAll)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"mesher", "map"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// ---- whole-map rebuild in a running loop

// The view every frame here draws: over the map centre (the demo map's bridge).
void draw_frame(float cx, float cz) {
    bench_gl_world_begin(cx, cz);
    bench_gl_world_end();
}

// Every chunk of the loaded map meshed by one mesher, each chunk's display list filled as the
// game fills it: a set of lists that can be swapped into the chunk table.
void mesh_into(Mesher mesher, std::array<displaylist, CHUNK_COUNT>* lists,
               std::array<int32_t, CHUNK_COUNT>* heights) {
    chunk_mesh mesh = {};
    for(int index = 0; index < CHUNK_COUNT; index++) {
        mesher(&mesh, index % CHUNKS_PER_SIDE * CHUNK_SIZE, index / CHUNKS_PER_SIDE * CHUNK_SIZE);
        displaylist& dl = (*lists)[size_t(index)];
        if(dl.buffers[0] == 0 && dl.list == 0)
            displaylist_create(&dl);
        displaylist_update(&dl, mesh.vertex_count, DISPLAYLIST_SHORT, mesh.colors, mesh.vertices,
                           nullptr);
        (*heights)[size_t(index)] = mesh.height;
    }
    chunk_mesh_free(&mesh);
}

// The vertices of the chunks that the last frame's view (its frustum) draws from lists.
int64_t visible_vertices(const std::array<displaylist, CHUNK_COUNT>& lists) {
    static chunk_visible_entry visible[CHUNK_VISIBLE_MAX];
    const int n = chunk_visible_list(256, 256, 128, visible);
    int64_t vertices = 0;
    for(int k = 0; k < n; k++)
        vertices += lists[size_t(((visible[k].z / CHUNK_SIZE) & 31) * CHUNKS_PER_SIDE +
                                 ((visible[k].x / CHUNK_SIZE) & 31))]
                        .size;
    return vertices;
}

void show_lists(const std::array<displaylist, CHUNK_COUNT>& lists,
                const std::array<int32_t, CHUNK_COUNT>& heights) {
    for(int index = 0; index < CHUNK_COUNT; index++) {
        chunks[size_t(index)].display_list = lists[size_t(index)];
        chunks[size_t(index)].height = heights[size_t(index)];
        chunks[size_t(index)].created = 1;
    }
}

// draw_frame's view with every chunk of the map meshed by the per-face mesher and by another
// one (arg 0: 1 merged, 2 greedy), drawn from their display lists as the game draws them, the
// two in turn frame by frame so that both see the same load: under xvfb-run with
// LP_NUM_THREADS=1 the software rasteriser's CPU time of a frame (all threads of the process).
// ratio is the other mesher's frame time over the per-face one's. Arg 1: map.
void BM_ViewFrame(benchmark::State& state) {
    const Mesher other = MESHERS[state.range(0)];
    load_map(int(state.range(1)));
    if(!bench_gl_window()) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return;
    }
    static std::array<displaylist, CHUNK_COUNT> lists[2];
    static std::array<int32_t, CHUNK_COUNT> heights[2];
    mesh_into(chunk_generate_naive, &lists[0], &heights[0]);
    mesh_into(other, &lists[1], &heights[1]);
    draw_frame(256, 256);
    const int64_t vertices[2] = {visible_vertices(lists[0]), visible_vertices(lists[1])};
    const std::array<chunk, CHUNK_COUNT> saved = chunks; // the workers' lists, put back after
    double ms[2] = {};
    int frames = 0;
    for(auto _ : state) {
        for(int k = 0; k < 2; k++) {
            show_lists(lists[k], heights[k]);
            const double t0 = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
            draw_frame(256, 256);
            ms[k] += cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - t0;
        }
        frames++;
    }
    chunks = saved;
    state.counters["per_face_ms"] = ms[0] / frames;
    state.counters["ms"] = ms[1] / frames;
    state.counters["ratio"] = ms[1] / ms[0];
    state.counters["per_face_vertices"] = double(vertices[0]);
    state.counters["vertices"] = double(vertices[1]);
}
BENCHMARK(BM_ViewFrame)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"mesher", "map"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

// Arg 0: greedy_meshing (0 merged, 1 greedy). Arg 1: 1 to draw the visible chunks every frame.
// Reports the time from chunk_rebuild_all until every chunk is uploaded, at a 60 fps cap.
void BM_RebuildAllAt60Fps(benchmark::State& state) {
    load_map(0);
    if(!bench_gl_window()) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return;
    }
    chunk_set_greedy_meshing(int(state.range(0)));
    const bool draw = state.range(1) != 0;
    const auto frame = std::chrono::microseconds(16667);
    double seconds = 0, frames = 0;
    for(auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        chunk_rebuild_all();
        auto next = t0;
        int n = 0;
        while(chunk_work_pending()) {
            chunk_update_all(256, 256);
            if(draw)
                draw_frame(256, 256);
            n++;
            next += frame; // the frame limiter: sleep out the rest of the 1/60 s
            std::this_thread::sleep_until(next);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += n;
    }
    state.counters["seconds"] = seconds / double(state.iterations());
    state.counters["frames"] = frames / double(state.iterations());
}
BENCHMARK(BM_RebuildAllAt60Fps)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
