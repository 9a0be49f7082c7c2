// Column locks under load: reader threads against the main thread's block writes and
// against a whole-map decode.
#include "world/map.h"

#include "support/harness.h"
#include "world/chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define TORVANE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TORVANE_UNDER_TSAN 1
#endif
#endif

namespace {

constexpr uint32_t V1 = 0xAA000001u; // written by map_set; never a decoded word
constexpr uint32_t V2 = 0xBB000002u;
constexpr uint32_t TOP = 0x00FFFFFFu; // decoded top colour; no interior colour is this bright
constexpr int TOP_Y = MAP_Y - 1 - 10;
constexpr std::array<std::array<int, 2>, 6> COLUMNS = {
    {{0, 0}, {1, 0}, {511, 511}, {100, 200}, {255, 256}, {300, 3}}};

void clear_map() {
    map_init();
    std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
}

// Three threads running check(reader, pass) over and over until stopped.
class Readers {
  public:
    explicit Readers(std::function<void(int, long)> check) {
        for(int r = 0; r < 3; r++)
            threads_.emplace_back([this, r, check] {
                started_++;
                while(!stop_.load())
                    check(r, passes_[r]++);
            });
        while(started_.load() < 3)
            std::this_thread::yield();
    }
    // Waits until every reader has begun and finished a few more passes, then stops them.
    void stop() {
        std::array<long, 3> now;
        for(int r = 0; r < 3; r++)
            now[r] = passes_[r].load();
        for(int r = 0; r < 3; r++)
            while(passes_[r].load() < now[r] + 3)
                std::this_thread::yield();
        stop_ = true;
        for(auto& t : threads_)
            t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> started_{0};
    std::array<std::atomic<long>, 3> passes_{};
    std::vector<std::thread> threads_;
};

TEST(MapThread, ReadersAndWriterOnSameColumns) {
    clear_map();
    chunk_queue_clear();
    std::array<long, 3> bad{};
    auto allowed = [](uint32_t w) { return w == MAP_AIR || w == V1 || w == V2; };
    Readers readers([&](int r, long pass) {
        std::array<uint32_t, MAP_Y> col;
        for(size_t k = 0; k < COLUMNS.size(); k++) {
            const auto [x, z] = COLUMNS[(k + r) % COLUMNS.size()];
            map_get_column(x, z, col);
            bad[r] +=
                std::count_if(col.begin(), col.end(), [&](uint32_t w) { return !allowed(w); });
            bad[r] += !allowed(map_get(x, int(pass + r * 17) % MAP_Y, z));
            bad[r] += map_sunlight(x, int(pass) % MAP_Y, z) <= 0;
        }
    });
    for(int round = 0; round < 150; round++)
        for(auto [x, z] : COLUMNS)
            for(int y = 0; y < MAP_Y; y++)
                map_set(x, y, z, (round + y) % 3 == 0 ? MAP_AIR : round % 2 ? V1 : V2);
    readers.stop();
    for(int r = 0; r < 3; r++)
        EXPECT_EQ(bad[r], 0) << "reader " << r;
    // Round 149 is the last one written.
    for(auto [x, z] : COLUMNS)
        for(int y = 0; y < MAP_Y; y++)
            ASSERT_EQ(map_get(x, y, z), (149 + y) % 3 == 0 ? MAP_AIR : V1);
}

// The test columns hold one top colour at depth 10 over interior; every other column a
// single bottom block.
std::vector<uint8_t> image() {
    std::vector<uint8_t> out;
    for(int z = 0; z < MAP_Z; z++)
        for(int x = 0; x < MAP_X; x++) {
            const bool test = std::any_of(COLUMNS.begin(), COLUMNS.end(),
                                          [&](const auto& c) { return c[0] == x && c[1] == z; });
            if(test)
                out.insert(out.end(), {0, 10, 10, 0, 0xFF, 0xFF, 0xFF, 0});
            else
                out.insert(out.end(), {0, 63, 63, 0, 0x10, 0x20, 0x30, 0});
        }
    return out;
}

enum Seen { BEFORE, AFTER, TORN };

// A column read under one lock hold is either all map_set words or all decoded ones.
Seen classify(const std::array<uint32_t, MAP_Y>& col) {
    const bool before = std::all_of(col.begin(), col.end(),
                                    [](uint32_t w) { return w == MAP_AIR || w == V1 || w == V2; });
    if(before)
        return BEFORE;
    for(int y = 0; y < MAP_Y; y++) {
        const uint32_t w = col[y];
        const bool ok = y > TOP_Y    ? w == MAP_AIR
                        : y == TOP_Y ? w == TOP
                                     : (w >> 24) == 0 && w != TOP;
        if(!ok)
            return TORN;
    }
    return AFTER;
}

void readers_during_load() {
    clear_map();
    for(auto [x, z] : COLUMNS)
        for(int y = 0; y < MAP_Y; y++)
            map_set(x, y, z, y % 2 ? V1 : V2);
    const std::vector<uint8_t> img = image();
    std::array<long, 3> torn{}, back_in_time{};
    std::array<bool, 3> seen_after{};
    Readers readers([&](int r, long) {
        std::array<uint32_t, MAP_Y> col;
        for(size_t k = 0; k < COLUMNS.size(); k++) {
            const auto [x, z] = COLUMNS[(k + r) % COLUMNS.size()];
            map_get_column(x, z, col);
            const Seen s = classify(col);
            torn[r] += s == TORN;
            // Once one column shows the new map the decode is over: no column may show
            // the old one again.
            back_in_time[r] += s == BEFORE && seen_after[r];
            seen_after[r] = seen_after[r] || s == AFTER;
        }
    });
    ASSERT_TRUE(map_vxl_load(img, map_colors));
    chunk_rebuild_all();
    readers.stop();
    for(int r = 0; r < 3; r++) {
        SCOPED_TRACE(r);
        EXPECT_EQ(torn[r], 0);
        EXPECT_EQ(back_in_time[r], 0);
        EXPECT_TRUE(seen_after[r]);
    }
}

TEST(MapThread, ReadersDuringWholeMapLoad) {
#ifdef TORVANE_UNDER_TSAN
    // The race detector's lock-order checker keeps at most 64 locks per thread and
    // aborts when the decoder holds all the column locks. So the load runs in a fresh
    // copy of this binary with that checker off; race detection stays on.
    if(!getenv("TORVANE_MAP_THREAD_CHILD")) {
        const char* old = getenv("TSAN_OPTIONS");
        const std::string saved = old ? old : "";
        setenv("TSAN_OPTIONS", (saved + ":detect_deadlocks=0").c_str(), 1);
        setenv("TORVANE_MAP_THREAD_CHILD", "1", 1);
        const ChildResult child = run_program(
            {"/proc/self/exe", "--gtest_filter=MapThread.ReadersDuringWholeMapLoad"}, "", 300);
        unsetenv("TORVANE_MAP_THREAD_CHILD");
        if(old)
            setenv("TSAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("TSAN_OPTIONS");
        EXPECT_EQ(child.exit_code, 0) << child.output;
        EXPECT_EQ(child.output.find("ThreadSanitizer"), std::string::npos) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        return;
    }
#endif
    readers_during_load();
}

} // namespace

namespace {

// Waits (generously) until pred holds; false on time-out.
bool eventually(const std::function<bool()>& pred) {
    for(int k = 0; k < 20000 && !pred(); k++)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return pred();
}

} // namespace

TEST(MapThread, ColumnLockExcludesWritersAndLetsAWaitingWriterGoFirst) {
    // Mutual exclusion: writers and readers hammer one lock; a writer's two halves of a
    // counter are never seen apart.
    {
        map_column_lock lock;
        long a = 0, b = 0;
        std::atomic<bool> torn{false};
        std::vector<std::thread> threads;
        for(int t = 0; t < 4; t++)
            threads.emplace_back([&, t] {
                for(int k = 0; k < 20000; k++) {
                    if(t % 2 == 0) {
                        std::unique_lock guard(lock);
                        a++;
                        b++;
                    } else {
                        std::shared_lock guard(lock);
                        if(a != b)
                            torn = true;
                    }
                }
            });
        for(auto& t : threads)
            t.join();
        EXPECT_FALSE(torn.load());
        EXPECT_EQ(a, 40000);
        EXPECT_EQ(b, 40000);
        EXPECT_TRUE(lock.try_lock());
        EXPECT_FALSE(lock.try_lock_shared());
        lock.unlock();
    }
    // Writer preference: while a reader holds the lock and a writer waits, a new reader
    // is refused and queues behind the writer, which gets the lock once the first reader
    // leaves.
    map_column_lock lock;
    lock.lock_shared();
    std::atomic<int> order{0}, writer_at{0}, reader_at{0};
    std::thread writer([&] {
        lock.lock();
        writer_at = ++order;
        lock.unlock();
    });
    ASSERT_TRUE(eventually([&] {
        if(!lock.try_lock_shared())
            return true; // the writer waits
        lock.unlock_shared();
        return false;
    }));
    std::thread reader([&] {
        lock.lock_shared();
        reader_at = ++order;
        lock.unlock_shared();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the reader queue
    EXPECT_EQ(order.load(), 0);
    lock.unlock_shared();
    writer.join();
    reader.join();
    EXPECT_EQ(writer_at.load(), 1);
    EXPECT_EQ(reader_at.load(), 2);
}
