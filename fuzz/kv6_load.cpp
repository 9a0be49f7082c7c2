// Fuzz target: the KV6 loader on arbitrary bytes, then the geometry of every colour variant.
#include "core/log.h"
#include "game/model.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_ERROR); // every rejected input would log a warning
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv6_model model{};
    model.scale = 0.1f;
    if(kv6_load(&model, std::span<const uint8_t>(data, size), "fuzz.kv6")) {
        // Exactly the room the renderer allocates: any overrun is caught by the sanitizer.
        const size_t vertices = size_t(model.voxel_count) * 24;
        std::vector<float> pos(vertices * 3);
        std::vector<uint8_t> col(vertices * 4);
        std::vector<int8_t> nrm(vertices * 3);
        const uint8_t teams[2][3] = {{200, 10, 10}, {10, 10, 200}};
        for(int v = 0; v < 3; v++) {
            int n = kv6_emit(&model, v, teams, pos.data(), col.data(), nrm.data());
            if(n < 0 || size_t(n) > vertices || n % 4 != 0)
                abort();
        }
        for(int i = 0; i < model.voxel_count; i++)
            if(model.voxels[i].z >= model.zsiz || model.voxels[i].x >= model.xsiz ||
               model.voxels[i].y >= model.ysiz)
                abort();
    } else if(model.voxels || model.voxel_count) {
        abort();
    }
    kv6_release(&model);
    return 0;
}
