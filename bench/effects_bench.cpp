// Particles and tracers: a frame's update with a few live ones in otherwise empty pools should
// cost in proportion to them, so ns_per_live stays flat from a few live ones to many (a pass
// over the whole pool shows as a large cost per live one when few are alive).
#include "core/log.h"
#include "game/particle.h"
#include "game/tracer.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// A flat floor at height 10 under the particles.
void setup_floor() {
    static bool ready = false;
    if(ready)
        return;
    ready = true;
    log_set_level(LOG_WARN);
    map_init();
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    for(int z = 200; z < 300; z++)
        for(int x = 200; x < 300; x++)
            map_colors[x + size_t(MAP_X) * (z + size_t(MAP_Z) * 10)] = 0x00406080u;
}

// Arg 0: live particles (debris of a few shots). Each iteration is one frame's
// particle_update at 60 fps; the particles are renewed before they shrink away.
void BM_ParticleUpdate(benchmark::State& state) {
    setup_floor();
    particle_init();
    const int live = int(state.range(0));
    float now = 1.0f;
    for(auto _ : state) {
        if(particle_count() == 0 || now > 1.5f) {
            state.PauseTiming();
            particle_init();
            now = 1.0f;
            particle_create(0x00336699u, 250, 14, 250, 2.5f, 1, live, 0.1f, 0.25f, now);
            state.ResumeTiming();
        }
        particle_update(1.0f / 60, now);
        now += 1.0f / 60;
    }
    state.counters["live"] = live;
    state.counters["ns_per_live"] =
        benchmark::Counter(double(state.iterations()) * live,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleUpdate)->Arg(8)->Arg(64)->Arg(1024);

// Arg 0: live tracers, flying into open sky for their half second.
void BM_TracerUpdate(benchmark::State& state) {
    setup_floor();
    tracer_init();
    const int live = int(state.range(0));
    float now = 1.0f;
    for(auto _ : state) {
        if(tracer_count() == 0 || now > 1.4f) {
            state.PauseTiming();
            tracer_init();
            now = 1.0f;
            for(int k = 0; k < live; k++)
                tracer_add(0, 250, 40, 250, 0.1f * k, 1, 0.05f, now);
            state.ResumeTiming();
        }
        tracer_update(1.0f / 60, now);
        now += 1.0f / 60;
    }
    state.counters["live"] = live;
}
BENCHMARK(BM_TracerUpdate)->Arg(4)->Arg(32);

} // namespace
