// Frames of a running client (run under Xvfb for the GL context): from a decoded map to every
// chunk on screen at a 60 fps cap on four cores, from a block edit to its mesh on screen, and
// the CPU cost of drawing one representative view of the demo map with each mesher.
#include "common/testmap.h"
#include "core/log.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/physics.h"

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>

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
    if(w || !glfwInit())
        return w;
    log_set_level(LOG_WARN);
    map_init();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    w = glfwCreateWindow(800, 600, "Torvane frame bench", nullptr, nullptr);
    if(!w)
        return nullptr;
    glfwMakeContextCurrent(w);
    glext_init();
    chunk_minimap_init();
    texture_create_buffer(&texture_minimap, MAP_X, MAP_Z, map_minimap);
    chunk_init();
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

// A player's view: eye over the map at (cx, cz), looking ahead and down; the falling pieces
// are drawn after the map, as the frame does, when pieces_dt >= 0.
void draw_view(float cx, float cz, float pieces_dt = -1) {
    glViewport(0, 0, 800, 600);
    glClearColor(0.5f, 0.9f, 1.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70, 800.0f / 600.0f, 0.1f, 320);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(cx, 45, cz, cx + 40, 30, cz + 40, 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    camera_extract_frustum();
    chunk_render_visible(cx, cz, 128);
    if(pieces_dt >= 0) {
        matrix_upload();
        map_collapsing_render(pieces_dt, 0.0f);
    }
    glFinish();
}

// Frames at a 60 fps cap until nothing is queued or in work; returns the frame count.
int frames_until_settled(float cx, float cz, bool draw) {
    const auto frame = std::chrono::microseconds(16667);
    auto next = clock_type::now();
    int n = 0;
    while(chunk_work_pending()) {
        chunk_update_all(cx, cz);
        if(draw)
            draw_view(cx, cz);
        n++;
        next += frame;
        std::this_thread::sleep_until(next);
    }
    return n;
}

// Arg 0: mesher (0 per-face, 1 greedy); arg 1: 1 to draw the view every frame (with software
// GL on the same four cores the drawing itself then takes most of each frame). From the
// decode of the demo map to every chunk uploaded, at a 60 fps cap, on four cores.
void BM_MapToScreenAt60Fps4Cores(benchmark::State& state) {
    if(!window()) {
        state.SkipWithError("no GL window (run under xvfb-run)");
        return;
    }
    chunk_set_greedy_meshing(int(state.range(0)));
    pin_process(4);
    double seconds = 0, frames = 0;
    for(auto _ : state) {
        const auto t0 = clock_type::now();
        if(!map_vxl_load(demo_image(), map_colors))
            state.SkipWithError("the demo map was rejected");
        chunk_rebuild_all();
        frames += frames_until_settled(256, 256, state.range(1) != 0);
        seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    pin_process(0);
    const double per = seconds / double(state.iterations());
    state.counters["seconds"] = per;
    state.counters["frames"] = frames / double(state.iterations());
    state.counters["target_s"] = 0.4;
    state.counters["ratio_to_target"] = per / 0.4;
}
BENCHMARK(BM_MapToScreenAt60Fps4Cores)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(3)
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
