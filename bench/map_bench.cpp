// Block store speed: whole-map VXL decode against its floor (in place, and as a join loads a
// map), block reads and writes alone and with reader threads on the same columns.
#include "world/map.h"

#include "common/testmap.h"
#include "core/log.h"
#include "core/shared.h"
#include "world/chunk.h"
#include "world/map_load.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr size_t CELLS = size_t(MAP_X) * MAP_Y * MAP_Z;

const std::vector<uint8_t>& demo_image() {
    static const std::vector<uint8_t> image = [] {
        bool from_file = false;
        std::vector<uint8_t> v = testmap_demo_image(TORVANE_RUN_DIR, &from_file);
        fprintf(stderr, "map_bench: %s (%zu bytes)\n",
                from_file ? "maps/demo.vxl" : "no maps/demo.vxl, procedural map", v.size());
        return v;
    }();
    return image;
}

const std::vector<uint8_t>& dense_image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v = testmap_hills_image(true);
        fprintf(stderr, "map_bench: dense generated map (%zu bytes)\n", v.size());
        return v;
    }();
    return image;
}

// Image by benchmark argument: 0 the demo map, 1 the dense generated one.
const std::vector<uint8_t>& bench_image(int64_t which) {
    return which == 0 ? demo_image() : dense_image();
}

void setup_map() {
    map_init();
    log_set_level(LOG_WARN);
}

// The generator as an affine step s -> a s + c (mod 2^32), composed for jumps ahead.
struct Jump {
    uint32_t a, c;
};
constexpr Jump then(Jump first, Jump second) {
    return {second.a * first.a, second.a * first.c + second.c};
}
constexpr Jump jump(uint64_t steps) {
    Jump r = {1, 0};
    for(Jump p = {214013u, 2531011u}; steps; steps >>= 1, p = then(p, p))
        if(steps & 1)
            r = then(r, p);
    return r;
}

uint32_t floor_state = 1; // the jump-ahead floor's own generator state

// The work no decoder can skip: every cell's game_rand draw and a store of every word of the
// map, in memory order (the cheapest for the stores), the draws computed eight at a time by
// jumping the generator ahead. Cell (x, z, depth d) takes draw 64 (512 z + x) + d + 1, as in
// the image's column order, so each layer is one sequence stepping 64 draws per cell.
// Four chains of eight lanes side by side, so the multiplies do not wait on each other.
[[gnu::always_inline]] inline void jump_floor_body(uint32_t* target) {
    using lanes = uint32_t __attribute__((vector_size(32)));
    constexpr int CHAINS = 4;
    constexpr Jump across = jump(64 * 8 * CHAINS);
    for(int d = 0; d < MAP_Y; d++) {
        lanes v[CHAINS];
        for(int c = 0; c < CHAINS; c++)
            for(int l = 0; l < 8; l++) {
                const Jump j = jump(uint64_t(64) * (8 * c + l) + d + 1);
                v[c][l] = j.a * floor_state + j.c;
            }
        uint32_t* out = target + size_t(MAP_X) * MAP_Z * (MAP_Y - 1 - d);
        for(size_t k = 0; k < size_t(MAP_X) * MAP_Z; k += 8 * CHAINS)
            for(int c = 0; c < CHAINS; c++) {
                const lanes word = (v[c] >> 16) & 0x7FFFu;
                std::memcpy(out + k + 8 * c, &word, sizeof word);
                v[c] = v[c] * across.a + across.c;
            }
    }
    const Jump all = jump(CELLS);
    floor_state = all.a * floor_state + all.c;
}
[[gnu::target("avx2")]] void jump_floor_avx2(uint32_t* target) {
    jump_floor_body(target);
}
void jump_floor_plain(uint32_t* target) {
    jump_floor_body(target);
}
void jump_floor_pass(uint32_t* target) {
    if(__builtin_cpu_supports("avx2"))
        jump_floor_avx2(target);
    else
        jump_floor_plain(target);
    benchmark::ClobberMemory();
}

// The serial floor: one game_rand call per cell, stored in memory order.
void serial_floor_pass(uint32_t* target) {
    for(size_t k = 0; k < CELLS; k++)
        target[k] = uint32_t(game_rand());
    benchmark::ClobberMemory();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_VxlLoadFloor(benchmark::State& state) {
    setup_map();
    for(auto _ : state)
        jump_floor_pass(map_colors);
    state.SetItemsProcessed(int64_t(state.iterations() * CELLS));
}
BENCHMARK(BM_VxlLoadFloor)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_VxlLoadFloorSerial(benchmark::State& state) {
    setup_map();
    for(auto _ : state)
        serial_floor_pass(map_colors);
    state.SetItemsProcessed(int64_t(state.iterations() * CELLS));
}
BENCHMARK(BM_VxlLoadFloorSerial)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Runs decode once per iteration, each time followed by a jump-ahead floor pass;
// ratio_to_floor is the median of the pairs' ratios, which holds up on a busy machine better
// than two benchmarks run at different moments.
template <typename Decode> void paired_with_floor(benchmark::State& state, Decode decode) {
    setup_map();
    const auto& image = bench_image(state.range(0));
    std::vector<double> ratios;
    double floor_total = 0;
    for(auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if(!decode(image))
            state.SkipWithError("the decoder rejected the image");
        benchmark::ClobberMemory();
        const double load = seconds_since(t0);
        state.SetIterationTime(load);
        t0 = std::chrono::steady_clock::now();
        jump_floor_pass(map_colors);
        const double floor = seconds_since(t0);
        floor_total += floor;
        ratios.push_back(load / floor);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_to_floor"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["floor_ms"] =
        1e3 * floor_total / double(std::max<int64_t>(1, state.iterations()));
    state.counters["image_MB"] = double(image.size()) / 1e6;
    state.SetItemsProcessed(int64_t(state.iterations() * CELLS));
    state.SetLabel(state.range(0) == 0 ? "demo map" : "dense generated map");
}

// The whole load, as the client does it: check, take every column lock, decode, release.
void BM_VxlLoad(benchmark::State& state) {
    paired_with_floor(
        state, [](const std::vector<uint8_t>& image) { return map_vxl_load(image, map_colors); });
}
BENCHMARK(BM_VxlLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// The same decode without the 262,144 lock and unlock pairs, to show what they cost.
void BM_VxlDecodeWithoutLocks(benchmark::State& state) {
    paired_with_floor(state, [](const std::vector<uint8_t>& image) {
        return map_vxl_decode(image, map_colors, MAP_X, MAP_Z);
    });
}
BENCHMARK(BM_VxlDecodeWithoutLocks)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// What a join runs on its map thread: the decode into a private array, then the copy into
// the store a few columns at a time under their locks (map_load_image).
void BM_MapLoadImage(benchmark::State& state) {
    paired_with_floor(state,
                      [](const std::vector<uint8_t>& image) { return map_load_image(image); });
}
BENCHMARK(BM_MapLoadImage)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// Taking and releasing every column lock in index order, as the load does, alone.
void BM_MapLockAllColumns(benchmark::State& state) {
    setup_map();
    for(auto _ : state) {
        for(int k = 0; k < MAP_X * MAP_Z; k++) {
            __builtin_prefetch(&map_locks[std::min(k + 32, MAP_X * MAP_Z - 1)], 1);
            if(!map_locks[k].try_lock())
                map_locks[k].lock();
        }
        for(int k = 0; k < MAP_X * MAP_Z; k++) {
            __builtin_prefetch(&map_locks[std::min(k + 32, MAP_X * MAP_Z - 1)], 1);
            map_locks[k].unlock();
        }
    }
}
BENCHMARK(BM_MapLockAllColumns)->Unit(benchmark::kMillisecond);

// Random cells, fixed per run. Region 0 is the whole map (nearly every access misses the
// cache); region 1 the 256 columns of one chunk, as a mesher or a fight in one place
// touches them.
struct Cell {
    int x, y, z;
};
const std::vector<Cell>& random_cells(int region) {
    static std::vector<Cell> cells[2];
    auto& v = cells[region];
    if(v.empty()) {
        std::mt19937 rng(42);
        const int span = region == 0 ? MAP_X : CHUNK_SIZE;
        for(int k = 0; k < 1 << 16; k++)
            v.push_back({int(rng() % span) + (region ? 128 : 0), int(rng() % MAP_Y),
                         int(rng() % span) + (region ? 128 : 0)});
    }
    return v;
}

void BM_MapGet(benchmark::State& state) {
    setup_map();
    const auto& cells = random_cells(int(state.range(0)));
    size_t k = 0;
    for(auto _ : state) {
        const Cell& c = cells[k++ & 0xFFFF];
        benchmark::DoNotOptimize(map_get(c.x, c.y, c.z));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapGet)->Arg(0)->Arg(1);

void BM_MapGetColumn(benchmark::State& state) {
    setup_map();
    const auto& cells = random_cells(int(state.range(0)));
    std::array<uint32_t, MAP_Y> col;
    size_t k = 0;
    for(auto _ : state) {
        const Cell& c = cells[k++ & 0xFFFF];
        map_get_column(c.x, c.z, col);
        benchmark::DoNotOptimize(col.data());
    }
    state.SetItemsProcessed(state.iterations() * MAP_Y);
    state.SetLabel("items = cells");
}
BENCHMARK(BM_MapGetColumn)->Arg(0)->Arg(1);

void BM_MapSet(benchmark::State& state) {
    setup_map();
    chunk_queue_clear();
    const auto& cells = random_cells(int(state.range(0)));
    size_t k = 0;
    for(auto _ : state) {
        const Cell& c = cells[k & 0xFFFF];
        map_set(c.x, c.y, c.z, (k & 1) ? MAP_AIR : 0x00406080u);
        k++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapSet)->Arg(0)->Arg(1);

// The main thread writes blocks of one chunk while three threads read the same 256
// columns as fast as they can (arg 0: cell by cell, arg 1: whole columns).
void BM_MapSetWithReaders(benchmark::State& state) {
    setup_map();
    chunk_queue_clear();
    const bool columns = state.range(0) == 1;
    const auto& cells = random_cells(1);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for(int r = 0; r < 3; r++) {
        readers.emplace_back([&, r] {
            long n = 0;
            size_t k = size_t(r) * 7919;
            std::array<uint32_t, MAP_Y> col;
            uint32_t sum = 0;
            while(!stop.load(std::memory_order_relaxed)) {
                for(int i = 0; i < 64; i++) {
                    const Cell& c = cells[k++ & 0xFFFF];
                    if(columns) {
                        map_get_column(c.x, c.z, col);
                        sum += col[c.y];
                        n += MAP_Y;
                    } else {
                        sum += map_get(c.x, c.y, c.z);
                        n++;
                    }
                }
            }
            benchmark::DoNotOptimize(sum);
            reads += n;
        });
    }
    size_t k = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for(auto _ : state) {
        const Cell& c = cells[k & 0xFFFF];
        map_set(c.x, c.y, c.z, (k & 1) ? MAP_AIR : 0x00406080u);
        k++;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    for(auto& t : readers)
        t.join();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(columns ? "items = writes; readers: map_get_column"
                           : "items = writes; readers: map_get");
    state.counters["reader_cells_per_s"] = double(reads.load()) / s;
}
BENCHMARK(BM_MapSetWithReaders)->Arg(0)->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
