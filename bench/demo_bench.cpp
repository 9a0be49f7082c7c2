// Demo playback speed: seeking back in a 10-minute demo (a replay from its start, without
// drawing) against the floor of decoding its map alone, and reading the file.
#include "net/demo.h"

#include "../tests/net/demo_builder.h"
#include "client/demo_playback.h"
#include "core/log.h"
#include "net/network.h"
#include "world/chunk.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <span>

namespace {

const std::vector<uint8_t>& ten_minutes() {
    static const std::vector<uint8_t> image = synthetic_demo(600);
    return image;
}

void BM_DemoRead10Minutes(benchmark::State& state) {
    const std::vector<uint8_t>& image = ten_minutes();
    for(auto _ : state) {
        demo_file f;
        benchmark::DoNotOptimize(demo_read(image, &f));
    }
    state.counters["file_bytes"] = static_cast<double>(image.size());
}
BENCHMARK(BM_DemoRead10Minutes)->Unit(benchmark::kMillisecond);

// The floor: the map of the demo decoded into the store, as every replay must.
void BM_DemoMapDecodeFloor(benchmark::State& state) {
    map_init();
    std::vector<uint8_t> map = demo_builder_map();
    for(auto _ : state)
        benchmark::DoNotOptimize(map_vxl_load(map, map_colors));
}
BENCHMARK(BM_DemoMapDecodeFloor)->Unit(benchmark::kMillisecond);

// From the end of the demo back to the second given: reset, then that much of the demo
// replayed (300: to its middle; 590: the ← key at the end, a replay of 9:50).
void BM_DemoSeekBack10Minutes(benchmark::State& state) {
    const double target = static_cast<double>(state.range(0));
    log_set_level(LOG_WARN);
    map_init();
    network_init();
    const std::vector<uint8_t>& image = ten_minutes();
    FILE* f = fopen("bench_seek.demo", "wb");
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    demo_playback_open("bench_seek.demo");
    demo_playback_seek(600.0);
    for(auto _ : state) {
        demo_playback_seek(target);
        state.PauseTiming();
        demo_playback_seek(600.0);
        chunk_queue_clear();
        state.ResumeTiming();
    }
    demo_playback_stop();
    remove("bench_seek.demo");
}
BENCHMARK(BM_DemoSeekBack10Minutes)->Arg(300)->Arg(590)->Unit(benchmark::kMillisecond);

} // namespace
