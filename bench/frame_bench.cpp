// Frames of a running client (run under Xvfb for the GL context): from a decoded map to every
// chunk on screen at a 60 fps cap on four cores (against the meshing and upload it needs),
// from a block edit to its mesh on screen, and the CPU cost of drawing one representative
// view of the demo map with each mesher.
#include "bench_gl.h"
#include "common/testmap.h"
#include "core/log.h"
#include "render/matrix.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/mesher.h"
#include "world/physics.h"

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const std::vector<uint8_t>& demo_image() {
    static const std::vector<uint8_t> image = testmap_demo_image(TORVANE_RUN_DIR, nullptr);
    return image;
}

GLFWwindow* window() {
    static GLFWwindow* w = nullptr;
    if(!w) {
        log_set_level(LOG_WARN);
        map_init();
        w = bench_gl_window();
    }
    return w;
}

// Pins every thread of the process to the first `cores` CPUs (0 restores all CPUs), so
// that the workers and the main thread share what a four-core machine would have.
void pin_process(int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = cores > 0 ? cores : CPU_SETSIZE;
    for(int c = 0; c < count; c++)
        CPU_SET(c, &set);
    DIR* tasks = opendir("/proc/self/task");
    if(!tasks)
        return;
    while(dirent* e = readdir(tasks))
        if(e->d_name[0] != '.')
            sched_setaffinity(atoi(e->d_name), sizeof set, &set);
    closedir(tasks);
}

// A player's view over the map at (cx, cz); the falling pieces are drawn after the map, as the
// frame does, when pieces_dt >= 0.
void draw_view(float cx, float cz, float pieces_dt = -1) {
    bench_gl_world_begin(cx, cz);
    if(pieces_dt >= 0) {
        matrix_upload();
        map_collapsing_render(pieces_dt, 0.0f);
    }
    bench_gl_world_end();
}

// Frames at a 60 fps cap until nothing is queued or in work; returns the frame count.
// *longest_update_s and *draw_s, when given, receive the longest chunk_update_all of the
// frames and the sum of their draws.
int frames_until_settled(float cx, float cz, bool draw, double* longest_update_s = nullptr,
                         double* draw_s = nullptr) {
    const auto frame = std::chrono::microseconds(16667);
    auto next = clock_type::now();
    int n = 0;
    while(chunk_work_pending()) {
        const auto t0 = clock_type::now();
        chunk_update_all(cx, cz);
        const auto t1 = clock_type::now();
        if(longest_update_s)
            *longest_update_s =
                std::max(*longest_update_s, std::chrono::duration<double>(t1 - t0).count());
        if(draw) {
            draw_view(cx, cz);
            if(draw_s)
                *draw_s += std::chrono::duration<double>(clock_type::now() - t1).count();
        }
        n++;
        next += frame;
        std::this_thread::sleep_until(next);
    }
    return n;
}

// The work of putting a decoded map on screen that no pipeline can skip, measured on the
// current map: meshing every chunk (on one thread, shared by the workers), uploading every
// mesh (main thread) and, when drawing, one frame's draw of the finished view.
struct screen_floor {
    double mesh_s;   // every chunk meshed, one thread
    double upload_s; // every mesh into a display list
    double draw_s;   // one draw of the view with every chunk shown (0 unless drawing)
};
screen_floor measure_screen_floor(int greedy, bool draw) {
    static std::vector<displaylist> lists;
    if(lists.empty()) {
        lists.resize(CHUNK_COUNT);
        for(displaylist& dl : lists)
            displaylist_create(&dl);
    }
    std::vector<chunk_mesh> meshes(CHUNK_COUNT);
    screen_floor f = {};
    auto t0 = clock_type::now();
    for(int k = 0; k < CHUNK_COUNT; k++) {
        const int x = k % CHUNKS_PER_SIDE * CHUNK_SIZE, z = k / CHUNKS_PER_SIDE * CHUNK_SIZE;
        if(greedy)
            chunk_generate_greedy(&meshes[size_t(k)], x, z);
        else
            chunk_generate_merged(&meshes[size_t(k)], x, z);
    }
    f.mesh_s = std::chrono::duration<double>(clock_type::now() - t0).count();
    t0 = clock_type::now();
    for(int k = 0; k < CHUNK_COUNT; k++) {
        const chunk_mesh& m = meshes[size_t(k)];
        displaylist_update(&lists[size_t(k)], m.vertex_count, DISPLAYLIST_SHORT, m.colors,
                           m.vertices, nullptr);
    }
    glFinish();
    f.upload_s = std::chrono::duration<double>(clock_type::now() - t0).count();
    for(chunk_mesh& m : meshes)
        chunk_mesh_free(&m);
    if(draw) {
        frames_until_settled(256, 256, false); // the chunks of the last run, all shown
        t0 = clock_type::now();
        draw_view(256, 256);
        f.draw_s = std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    return f;
}

// Arg 0: mesher (0 merged, 1 greedy); arg 1: 1 to draw the view every frame. From a decoded
// demo map (chunk_rebuild_all) to every chunk uploaded and, when drawing, drawn: frames at a
// 60 fps cap, every thread on four cores. floor_s is the work no pipeline skips on those
// cores, measured in this run: meshing spread over the workers or the uploads, whichever is
// longer, plus one draw when drawing. draw_ms is a frame's draw: with software GL sharing the
// four cores it is most of each frame, and longer while the workers mesh. longest_update_ms
// is the longest chunk_update_all of a run (the upload budget and the hand-out).
void BM_MapToScreenAt60Fps4Cores(benchmark::State& state) {
    if(!window()) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return;
    }
    const int greedy = int(state.range(0));
    const bool draw = state.range(1) != 0;
    chunk_set_greedy_meshing(greedy);
    pin_process(4);
    if(!map_vxl_load(demo_image(), map_colors))
        state.SkipWithError("the demo map was rejected");
    chunk_rebuild_all();
    frames_until_settled(256, 256, false);
    const screen_floor f = measure_screen_floor(greedy, draw);
    double seconds = 0, frames = 0, longest_update = 0, draw_s = 0;
    for(auto _ : state) {
        const auto t0 = clock_type::now();
        chunk_rebuild_all();
        frames += frames_until_settled(256, 256, draw, &longest_update, &draw_s);
        seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    pin_process(0);
    const double per = seconds / double(state.iterations());
    const double floor_s = std::max(f.mesh_s / CHUNK_WORKERS, f.upload_s) + f.draw_s;
    state.counters["seconds"] = per;
    state.counters["frames"] = frames / double(state.iterations());
    state.counters["ratio_to_target"] = per / 0.4; // target: 0.4 s
    state.counters["floor_s"] = floor_s;
    state.counters["ratio_to_floor"] = per / floor_s;
    state.counters["mesh_one_thread_s"] = f.mesh_s;
    state.counters["upload_s"] = f.upload_s;
    state.counters["longest_update_ms"] = longest_update * 1e3;
    if(draw)
        state.counters["draw_ms"] = draw_s * 1e3 / std::max(1.0, frames);
}
BENCHMARK(BM_MapToScreenAt60Fps4Cores)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A block placed in a quiet map, then frames (60 fps cap) until its chunk shows the new
// mesh; reports the frames from the edit to the frame that shows it (1: the next frame).
void BM_EditToScreen(benchmark::State& state) {
    if(!window()) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return;
    }
    chunk_set_greedy_meshing(0);
    if(!map_vxl_load(demo_image(), map_colors))
        state.SkipWithError("the demo map was rejected");
    chunk_rebuild_all();
    frames_until_settled(256, 256, false);
    const auto frame = std::chrono::microseconds(16667);
    double frames = 0;
    int next_frame = 0, k = 0;
    for(auto _ : state) {
        const int x = 200 + k % 64, z = 200 + (k / 64) % 64;
        map_set(x, MAP_Y - 2, z, (k & 1) ? MAP_AIR : 0x00336699u);
        k++;
        chunk& c = chunks[(z / CHUNK_SIZE) * CHUNKS_PER_SIDE + x / CHUNK_SIZE];
        int n = 0;
        do {
            chunk_update_all(256, 256);
            draw_view(256, 256);
            n++;
            std::this_thread::sleep_for(frame);
        } while(c.job_shown != c.jobs_sent || chunk_work_pending());
        frames += n;
        next_frame += n == 1;
        frames_until_settled(256, 256, false);
    }
    state.counters["frames_to_screen"] = frames / double(state.iterations());
    state.counters["next_frame_share"] = double(next_frame) / double(state.iterations());
}
BENCHMARK(BM_EditToScreen)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: mesher. One view of the demo map from a player's height near its centre, every
// chunk meshed: the CPU time of a frame's world draw (culling, sorting, the display lists,
// and with software GL the rasterising too). floor_ms is the same frame with nothing drawn
// (clear and finish), measured in this run.
void BM_WorldFrame(benchmark::State& state) {
    if(!window()) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return;
    }
    chunk_set_greedy_meshing(int(state.range(0)));
    if(!map_vxl_load(demo_image(), map_colors))
        state.SkipWithError("the demo map was rejected");
    chunk_rebuild_all();
    frames_until_settled(256, 256, false);
    int64_t vertices = 0;
    for(int k = 0; k < CHUNK_COUNT; k++)
        vertices += chunks[k].display_list.size;
    double floor_s = 0;
    for(int k = 0; k < 20; k++) {
        const auto t0 = clock_type::now();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
        floor_s += std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    for(auto _ : state)
        draw_view(256, 256);
    state.counters["map_quads"] = double(vertices / 4);
    state.counters["floor_ms"] = floor_s / 20 * 1e3;
}
BENCHMARK(BM_WorldFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A side x side slab (arg 0; 224 makes 50,176 blocks) hanging over the view of the demo map
// breaks off and falls. Colours come in 8 x 8 patches, as the demo map's grass does. Reports
// the frames without the piece, the first frame with it (its mesh is built there) and the
// frames while it falls (with per-face and greedy chunk meshes alike; per-face here).
void BM_FallingPiece(benchmark::State& state) {
    if(!window()) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return;
    }
    const int side = int(state.range(0));
    chunk_set_greedy_meshing(0);
    if(!map_vxl_load(demo_image(), map_colors))
        state.SkipWithError("the demo map was rejected");
    chunk_rebuild_all();
    frames_until_settled(256, 256, false);
    const float dt = 1.0f / 60;
    const int x0 = 256 - side / 2, z0 = 256 - side / 2, y = 60;
    auto frame_ms = [&](float pieces_dt) {
        const auto t0 = clock_type::now();
        draw_view(256, 256, pieces_dt);
        return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    };
    double before = 0, first = 0, falling = 0;
    int quads = 0;
    constexpr int FRAMES = 20;
    for(auto _ : state) {
        map_collapsing_clear();
        for(int z = z0; z < z0 + side; z++)
            for(int x = x0; x < x0 + side; x++)
                map_set(x, y, z,
                        0x00205030u + uint32_t(((x / 8) * 7 + (z / 8) * 3) % 5) * 0x0A0A0Au);
        map_update_physics_sub(x0, y, z0);
        frames_until_settled(256, 256, false);
        for(int k = 0; k < FRAMES; k++)
            before += frame_ms(-1) / FRAMES;
        first += frame_ms(dt);
        quads = map_collapsing[0].mesh.size / 4;
        for(int k = 0; k < FRAMES; k++)
            falling += frame_ms(dt) / FRAMES;
    }
    map_collapsing_clear();
    const double n = double(state.iterations());
    state.counters["blocks"] = double(side) * side;
    state.counters["piece_quads"] = quads;
    state.counters["frame_ms"] = before / n;
    state.counters["first_extra_ms"] = (first - before) / n;
    state.counters["falling_ratio"] = falling / before;
}
BENCHMARK(BM_FallingPiece)->Arg(224)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
