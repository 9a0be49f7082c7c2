// Block physics speed: structure searches over slabs of growing size against the floor of
// reading each block and its six neighbours once, lifting a floating slab out, and building a
// falling piece's mesh. Time per block should stay flat as the structures grow.
#include "world/physics.h"

#include "core/log.h"
#include "world/chunk.h"
#include "world/map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

constexpr size_t CELLS = size_t(MAP_X) * MAP_Y * MAP_Z;
constexpr int SLAB_Y = 30;
constexpr uint32_t STONE = 0x808080;

std::map<int, double> floor_ns; // per block, by slab side, from this run

// A side x side slab at height SLAB_Y from (0, 0), on one pillar at its far corner.
void build_slab(int side, bool pillar) {
    static bool ready = false;
    if(!ready) {
        log_set_level(LOG_WARN);
        map_init();
        ready = true;
    }
    std::fill(map_colors, map_colors + CELLS, MAP_AIR);
    for(int z = 0; z < side; z++)
        for(int x = 0; x < side; x++)
            map_colors[x + size_t(MAP_X) * (z + size_t(MAP_Z) * SLAB_Y)] = STONE;
    if(pillar)
        for(int y = 0; y < SLAB_Y; y++)
            map_colors[(side - 1) + size_t(MAP_X) * ((side - 1) + size_t(MAP_Z) * y)] = STONE;
    chunk_queue_clear();
}

double elapsed_ns(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

// The reads no search can skip: every block of the slab and its six neighbours.
void BM_SlabReadFloor(benchmark::State& state) {
    const int side = int(state.range(0));
    build_slab(side, true);
    const auto t0 = std::chrono::steady_clock::now();
    for(auto _ : state) {
        uint32_t sum = 0;
        for(int z = 0; z < side; z++)
            for(int x = 0; x < side; x++) {
                sum += map_get(x, SLAB_Y, z) + map_get(x + 1, SLAB_Y, z) +
                       map_get(x - 1, SLAB_Y, z) + map_get(x, SLAB_Y, z + 1) +
                       map_get(x, SLAB_Y, z - 1) + map_get(x, SLAB_Y + 1, z) +
                       map_get(x, SLAB_Y - 1, z);
            }
        benchmark::DoNotOptimize(sum);
    }
    floor_ns[side] = elapsed_ns(t0) / double(state.iterations()) / (double(side) * side);
    state.counters["ns_per_block"] = floor_ns[side];
}

void report(benchmark::State& state, int side, double ns_per_block) {
    state.counters["blocks"] = double(side) * side;
    state.counters["ns_per_block"] = ns_per_block;
    if(floor_ns.count(side))
        state.counters["x_floor"] = ns_per_block / floor_ns[side];
}

// Grounded only through the pillar at the far corner: the search crosses the whole slab before
// it goes down, and nothing changes, so every iteration is the same search.
void BM_SearchGroundedFarAway(benchmark::State& state) {
    const int side = int(state.range(0));
    build_slab(side, true);
    const auto t0 = std::chrono::steady_clock::now();
    for(auto _ : state)
        map_update_physics_sub(0, SLAB_Y, 0);
    report(state, side, elapsed_ns(t0) / double(state.iterations()) / (double(side) * side));
    if(map_get(0, SLAB_Y, 0) != STONE)
        state.SkipWithError("the grounded slab fell");
}

// The slab of side x side on its far pillar; blocks are removed one by one near the opposite
// corner, each followed by the searches of its neighbours (map_update_physics), as shots and
// digging there do. The first search crosses the whole slab; first_ms reports it, and the
// iterations the searches after it.
void BM_SearchGroundedAfterNearbyRemovals(benchmark::State& state) {
    const int side = int(state.range(0));
    build_slab(side, true);
    auto t0 = std::chrono::steady_clock::now();
    map_update_physics_sub(0, SLAB_Y, 0);
    const double first_ms = elapsed_ns(t0) / 1e6;
    int k = 0;
    for(auto _ : state) {
        const int x = 2 + k % (side - 4), z = 2 + 2 * (k / (side - 4));
        k++;
        map_set(x, SLAB_Y, z, MAP_AIR);
        map_update_physics(x, SLAB_Y, z);
    }
    state.counters["blocks"] = double(side) * side;
    state.counters["first_ms"] = first_ms;
    if(map_get(side / 2, SLAB_Y, side / 2) != STONE)
        state.SkipWithError("the grounded slab fell");
    chunk_queue_clear();
}

// The slab floats: searched whole, then every block lifted out (map writes, chunk queue).
void BM_SearchAndLiftFloating(benchmark::State& state) {
    const int side = int(state.range(0));
    build_slab(side, false);
    double ns = 0;
    for(auto _ : state) {
        state.PauseTiming();
        // Put the lifted blocks back: only the slab's own cells.
        for(int z = 0; z < side; z++)
            for(int x = 0; x < side; x++)
                map_colors[x + size_t(MAP_X) * (z + size_t(MAP_Z) * SLAB_Y)] = STONE;
        chunk_queue_clear();
        map_collapsing_clear();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        map_update_physics_sub(0, SLAB_Y, 0);
        ns += elapsed_ns(t0);
    }
    report(state, side, ns / double(state.iterations()) / (double(side) * side));
    if(map_collapsing[0].count != side * side)
        state.SkipWithError("the slab did not come out whole");
    map_collapsing_clear();
}

// The mesh of a falling cube of side^3 blocks (only its outer faces).
void BM_PieceMesh(benchmark::State& state) {
    const int side = int(state.range(0));
    build_slab(1, false);
    std::fill(map_colors, map_colors + CELLS, MAP_AIR);
    for(int y = 0; y < side; y++)
        for(int z = 0; z < side; z++)
            for(int x = 0; x < side; x++)
                map_set(x, 20 + y, z, STONE);
    map_collapsing_clear();
    map_update_physics_sub(0, 20, 0);
    const map_collapsing_structure& s = map_collapsing[0];
    std::vector<float> positions(size_t(s.count) * 24 * 3);
    std::vector<uint8_t> colours(size_t(s.count) * 24 * 4);
    int size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for(auto _ : state) {
        size = map_collapsing_mesh(&s, positions.data(), colours.data());
        benchmark::DoNotOptimize(size);
    }
    state.counters["blocks"] = s.count;
    state.counters["quads"] = size / 4;
    state.counters["ns_per_block"] =
        elapsed_ns(t0) / double(state.iterations()) / double(std::max(1, s.count));
    map_collapsing_clear();
}

} // namespace

BENCHMARK(BM_SlabReadFloor)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchGroundedFarAway)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchGroundedAfterNearbyRemovals)
    ->Arg(448)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchAndLiftFloating)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PieceMesh)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);
