// Gameplay queries on the demo map: one player movement step, a 128-block ray walk and a hit
// scan among 32 players, each against the floor of eight plain block reads (the most a
// column test makes per axis).
#include "common/testmap.h"
#include "core/log.h"
#include "game/camera.h"
#include "game/player.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void load_map() {
    static bool loaded = false;
    if(loaded)
        return;
    loaded = true;
    log_set_level(LOG_WARN);
    map_init();
    const std::vector<uint8_t> image = testmap_demo_image(TORVANE_RUN_DIR, nullptr);
    if(!map_vxl_load(image, map_colors))
        fprintf(stderr, "game_bench: the map image was rejected\n");
}

void BM_EightBlockReadsFloor(benchmark::State& state) {
    load_map();
    int k = 0;
    for(auto _ : state) {
        uint32_t sum = 0;
        for(int i = 0; i < 8; i++)
            sum += map_get(200 + (k & 63), 10 + i, 300);
        benchmark::DoNotOptimize(sum);
        k++;
    }
}
BENCHMARK(BM_EightBlockReadsFloor);

// A player walking and turning across the map, one 60 fps frame per iteration.
void BM_PlayerStep(benchmark::State& state) {
    load_map();
    Player* p = &players[1];
    memset(p, 0, sizeof(*p));
    p->alive = p->connected = 1;
    p->pos = {256, 40, 256};
    p->orientation = {0.6f, 0, 0.8f};
    p->input_keys = PLAYER_KEY_UP;
    float now = 0;
    int frame = 0;
    for(auto _ : state) {
        now += 1.0f / 60;
        player_local_update(p, 1.0f / 60, now);
        if(++frame % 240 == 0) { // turn a quarter every 4 s and keep inside the map
            p->orientation = {-p->orientation.z, 0, p->orientation.x};
            if(p->pos.x < 50 || p->pos.x > 460 || p->pos.z < 50 || p->pos.z > 460)
                p->pos = {256, 40, 256};
        }
    }
}
BENCHMARK(BM_PlayerStep);

// Level rays from head height over the ground in many directions (mode 1, 128 blocks).
void BM_CameraRay(benchmark::State& state) {
    load_map();
    int k = 0;
    for(auto _ : state) {
        float a = (k++ % 360) * 0.0174533f;
        auto r = camera_ray(1, 256.5f, 14.5f, 256.5f, std::sin(a), -0.05f, std::cos(a));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CameraRay);

uint8_t torso(int, const Ray*) {
    return 1;
}

// A hit scan with 32 living players spread around the shooter.
void BM_CameraHit32Players(benchmark::State& state) {
    load_map();
    for(int i = 0; i < 32; i++) {
        Player* p = &players[i + 2];
        p->connected = p->alive = 1;
        float a = i * 0.19635f;
        p->pos = {256 + 20 * std::sin(a), 14, 256 + 20 * std::cos(a)};
    }
    camera_set_part_test(torso);
    int k = 0;
    CameraHit hit;
    for(auto _ : state) {
        float a = (k++ % 360) * 0.0174533f;
        camera_hit(&hit, 0, 256.5f, 14.5f, 256.5f, std::sin(a), 0, std::cos(a), 128, 0xFF);
        benchmark::DoNotOptimize(hit);
    }
    camera_set_part_test(nullptr);
}
BENCHMARK(BM_CameraHit32Players);

} // namespace
