// Fuzz target: the demo reader over any bytes, then every record it accepted decoded as
// playback would.
#include "net/demo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    demo_file f;
    demo_read(std::span<const uint8_t>(data, size), &f);
    uint32_t last = 0;
    for(const demo_record& r : f.records) {
        // What the reader accepts lies inside its byte store and runs forward in time.
        if(r.offset + static_cast<size_t>(r.length) > f.bytes.size() || r.time_ms < last)
            __builtin_trap();
        last = r.time_ms;
        demo_view v;
        int32_t seed;
        demo_view_decode(f, r, &v);
        demo_seed_decode(f, r, &seed);
    }
    return 0;
}
