// Map transfer on the main thread: the longest single call (a handler or one frame's
// network step) while a transfer is decoded or a decompression bomb is rejected off the
// main thread, against the time the whole job takes.
#include "net/network.h"

#include "client/handlers.h"
#include "core/file.h"
#include "core/log.h"
#include "net/protocol.h"
#include "world/chunk.h"
#include "world/map.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6);
    out.resize(size);
    return out;
}

// 129 MiB of zeros: past the decompressed limit.
const std::vector<uint8_t>& bomb() {
    static const std::vector<uint8_t> stream =
        deflate(std::vector<uint8_t>(NETWORK_MAP_DECOMPRESSED_MAX + MAP_BUFFER_STEP, 0));
    return stream;
}

const std::vector<uint8_t>& demo_stream() {
    static const std::vector<uint8_t> stream = [] {
        const std::string path = std::string(TORVANE_RUN_DIR) + "/maps/demo.vxl";
        size_t size = 0;
        uint8_t* bytes = file_present(path.c_str()) ? file_load(path.c_str(), &size) : nullptr;
        std::vector<uint8_t> image(bytes, bytes + size);
        free(bytes);
        return deflate(image);
    }();
    return stream;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One transfer as the service step runs it; returns the longest main-thread call.
double transfer(const std::vector<uint8_t>& stream, double* job_seconds) {
    double longest = 0.0;
    auto timed = [&](auto&& call) {
        auto start = clock_type::now();
        call();
        longest = std::max(longest, seconds_since(start));
    };
    std::vector<uint8_t> start(16);
    int n = protocol_write(PacketMapStart{.map_size = static_cast<uint32_t>(stream.size())}, start);
    timed([&] { read_PacketMapStart(start.data(), n); });
    for(size_t at = 0; at < stream.size(); at += 8192) {
        int piece = static_cast<int>(std::min<size_t>(8192, stream.size() - at));
        timed([&] { read_PacketMapChunk(stream.data() + at, piece); });
    }
    std::vector<uint8_t> state(512);
    int m = protocol_write(PacketStateData{}, state);
    auto job_start = clock_type::now();
    timed([&] { read_PacketStateData(state.data(), m); });
    while(map_transfer.loading) {
        timed([] { network_update(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a frame's other work
    }
    *job_seconds = seconds_since(job_start);
    return longest;
}

void run(benchmark::State& state, const std::vector<uint8_t>& stream) {
    log_set_level(LOG_FATAL); // the rejected bomb and the missing GL context would log
    map_init();
    double longest = 0.0, job = 0.0;
    for(auto _ : state)
        longest = std::max(longest, transfer(stream, &job));
    state.counters["longest_main_thread_ms"] = longest * 1000.0;
    state.counters["job_ms"] = job * 1000.0;
    state.counters["ratio"] = longest / job;
}

void BM_MapBombRejected(benchmark::State& state) {
    run(state, bomb());
}
BENCHMARK(BM_MapBombRejected)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MapDemoTransfer(benchmark::State& state) {
    if(demo_stream().empty()) {
        state.SkipWithError("maps/demo.vxl missing: build the assets first");
        return;
    }
    run(state, demo_stream());
}
BENCHMARK(BM_MapDemoTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
