// Player models: building the cube geometry of the generated models, and the part test of one
// player (the expensive step of a hit scan) against the floor of one box test.
#include "game/player_render.h"

#include "core/log.h"
#include "game/camera.h"
#include "game/model.h"
#include "render/matrix.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

void load_models() {
    static bool loaded = false;
    if(loaded)
        return;
    loaded = true;
    log_set_level(LOG_WARN);
    if(chdir(TORVANE_RUN_DIR) != 0)
        log_error("model_bench: no run folder %s", TORVANE_RUN_DIR);
    kv6_init();
    map_init();
    matrix_select(matrix_model);
    matrix_identity();
}

// The geometry of all three colour variants of the largest body part (the corpse).
void BM_Kv6EmitCorpse(benchmark::State& state) {
    load_models();
    const kv6_model& m = model_playerdead;
    const size_t n = size_t(m.voxel_count) * 24;
    std::vector<float> pos(n * 3);
    std::vector<uint8_t> col(n * 4);
    std::vector<int8_t> nrm(n * 3);
    const uint8_t teams[2][3] = {{40, 90, 230}, {40, 190, 50}};
    for(auto _ : state)
        for(int v = 0; v < 3; v++)
            benchmark::DoNotOptimize(kv6_emit(&m, v, teams, pos.data(), col.data(), nrm.data()));
    state.counters["voxels"] = m.voxel_count;
}
BENCHMARK(BM_Kv6EmitCorpse);

// Floor: one model box against a ray, as each body part costs.
void BM_Kv6IntersectOne(benchmark::State& state) {
    load_models();
    const Ray r{{90, 40.5f, 200}, {1, 0, 0.01f}};
    for(auto _ : state)
        benchmark::DoNotOptimize(kv6_intersect(&model_playertorso, &r));
}
BENCHMARK(BM_Kv6IntersectOne);

// A standing player tested without drawing: five part boxes plus the transforms.
void BM_PlayerPartTest(benchmark::State& state) {
    load_models();
    Player p;
    memset(&p, 0, sizeof(p));
    p.alive = 1;
    p.connected = 1;
    p.held_item = TOOL_GUN;
    p.pos = p.eye = {100.5f, 40, 200.5f};
    p.orientation = p.orientation_smooth = {1, 0, 0};
    camera_mode = CAMERAMODE_SPECTATOR;
    const Ray r{{90, 41.2f, 200.5f}, {1, 0, 0.01f}};
    for(auto _ : state)
        benchmark::DoNotOptimize(player_render(&p, 5, &r, false, 10.0f));
}
BENCHMARK(BM_PlayerPartTest);

} // namespace
