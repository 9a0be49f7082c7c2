// Fuzzes the VXL decoder: no read outside the input, and every image it accepts encodes
// and decodes again to the same world.
#include "common/vxl.h"
#include "core/log.h"
#include "world/map.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

struct Size {
    int x, z;
};
// The first input byte picks the map size; the rest is the image. The last entry is the
// client's whole map, loaded under the column locks.
constexpr std::array<Size, 7> SIZES = {
    {{1, 1}, {2, 3}, {4, 4}, {8, 2}, {17, 1}, {64, 1}, {MAP_X, MAP_Z}}};

bool solid(const std::vector<uint32_t>& w, int sx, int sz, int x, int y, int z) {
    if(y >= MAP_Y)
        return false;
    if(y < 0)
        return true;
    x = (x + sx) % sx;
    z = (z + sz) % sz;
    return w[x + size_t(sx) * (z + size_t(sz) * y)] != MAP_AIR;
}

// Same solid cells, and the same colour on every cell with air beside it.
void check_same(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int sx, int sz) {
    for(int y = 0; y < MAP_Y; y++)
        for(int z = 0; z < sz; z++)
            for(int x = 0; x < sx; x++) {
                const size_t k = x + size_t(sx) * (z + size_t(sz) * y);
                if((a[k] == MAP_AIR) != (b[k] == MAP_AIR))
                    __builtin_trap();
                if(a[k] == MAP_AIR)
                    continue;
                const bool open =
                    !solid(a, sx, sz, x, y + 1, z) || !solid(a, sx, sz, x, y - 1, z) ||
                    !solid(a, sx, sz, x - 1, y, z) || !solid(a, sx, sz, x + 1, y, z) ||
                    !solid(a, sx, sz, x, y, z - 1) || !solid(a, sx, sz, x, y, z + 1);
                if(open && a[k] != b[k])
                    __builtin_trap();
            }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL); // rejected images would log a warning each
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1)
        return 0;
    const Size s = SIZES[data[0] % SIZES.size()];
    // A copy of exactly the image bytes, so the sanitizer sees any read past them.
    const std::vector<uint8_t> image(data + 1, data + size);
    if(s.x == MAP_X) {
        map_init();
        (void)map_vxl_load(image, map_colors);
        return 0;
    }
    std::vector<uint32_t> world(size_t(s.x) * s.z * MAP_Y, 0x12345678u);
    if(!map_vxl_decode(image, world.data(), s.x, s.z)) {
        for(uint32_t w : world) // rejected: untouched
            if(w != 0x12345678u)
                __builtin_trap();
        return 0;
    }
    const std::vector<uint8_t> again = vxl_encode(world, s.x, s.z, MAP_Y);
    std::vector<uint32_t> back(world.size());
    if(!map_vxl_decode(again, back.data(), s.x, s.z))
        __builtin_trap();
    check_same(world, back, s.x, s.z);
    return 0;
}
