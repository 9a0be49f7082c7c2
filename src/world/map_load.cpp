// The map store filled from a VXL image without stopping its readers.
#include "world/map_load.h"

#include "core/log.h"
#include "world/map.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr size_t MAP_LAYER = static_cast<size_t>(MAP_X) * MAP_Z; // columns, words per layer
constexpr size_t MAP_CELLS = MAP_LAYER * MAP_Y;

// Bytes of the VXL image at the start of data (which the decoder accepted): the spans of
// every column.
size_t image_length(std::span<const uint8_t> data) {
    size_t p = 0;
    for(size_t column = 0; column < MAP_LAYER; column++) {
        while(p + 4 <= data.size()) {
            uint8_t n = data[p];
            if(n == 0) {
                p += 4 * (static_cast<size_t>(data[p + 2]) - data[p + 1] + 2);
                break;
            }
            p += 4 * static_cast<size_t>(n);
        }
    }
    return std::min(p, data.size());
}

} // namespace

bool map_load_image(std::span<const uint8_t> image, size_t* used, const std::atomic<bool>* cancel) {
    map_init();
    std::unique_ptr<uint32_t[]> decoded(new(std::nothrow) uint32_t[MAP_CELLS]);
    if(!decoded)
        fatal_out_of_memory("map_load_image", __LINE__);
    if(!map_vxl_decode(image, decoded.get(), MAP_X, MAP_Z))
        return false;
    if(cancel && cancel->load())
        return false;
    if(used)
        *used = image_length(image);
    for(size_t first = 0; first < MAP_LAYER; first += MAP_LOAD_COLUMNS) {
        for(size_t k = first; k < first + MAP_LOAD_COLUMNS; k++)
            map_locks[k].lock();
        for(size_t y = 0; y < MAP_Y; y++) {
            const size_t at = y * MAP_LAYER + first;
            for(size_t k = 0; k < MAP_LOAD_COLUMNS; k++)
                std::atomic_ref<uint32_t>(map_colors[at + k])
                    .store(decoded[at + k], std::memory_order_relaxed);
        }
        for(size_t k = first; k < first + MAP_LOAD_COLUMNS; k++)
            map_locks[k].unlock();
    }
    return true;
}
