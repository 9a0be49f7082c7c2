// The fixture of the in-process demo tests: the dispatch table playback feeds, a clean
// connection state, recording on, and everything stopped and reset afterwards.
#pragma once

#include "client/demo_playback.h"
#include "client/handlers.h"
#include "core/config.h"
#include "net/demo.h"
#include "net/network.h"
#include "support/harness.h"
#include "world/chunk.h"
#include "world/map.h"

#include <string>
#include <vector>

class DemoFixture : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        static bool started = network_init(); // the dispatch table playback feeds
        ASSERT_TRUE(started);
        map_init();
        chunk_queue_clear();
        network_connection_reset();
        settings.record_demos = 1;
        settings.demos_kept = 50;
    }
    void TearDown() override {
        demo_playback_stop();
        demo_record_stop();
        network_disconnect();
        network_connection_reset();
        chunk_queue_clear();
        settings.record_demos = 0;
    }
    void write(const std::string& name, const std::vector<uint8_t>& image) {
        dir.write(name, std::string(image.begin(), image.end()));
    }
    // Plays forward in steps of a tenth of a second up to seconds, as frames would.
    static void play_to(double seconds) {
        for(double t = demo_playback.time + 0.1; t < seconds; t += 0.1)
            demo_playback_seek(t);
        demo_playback_seek(seconds);
    }
};
