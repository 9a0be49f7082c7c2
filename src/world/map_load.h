// Loading a whole VXL image into the map store while other threads read it: the decode goes
// into a private array first, then into the store a few columns at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

// Decodes image as map_vxl_load does and puts it into map_colors (map_init first), holding
// at most MAP_LOAD_COLUMNS column locks at a time (ascending), so readers wait microseconds,
// never see a half-written column, and no thread holds a long run of locks. False (the store
// unchanged) when it is not a map or *cancel was set before the copy began. *used receives
// the image's length: bytes after its last column are not part of the map. The caller
// queues the chunks (chunk_rebuild_all). Any thread.
[[nodiscard]] bool map_load_image(std::span<const uint8_t> image, size_t* used = nullptr,
                                  const std::atomic<bool>* cancel = nullptr);

// Columns copied under one hold of their locks (ThreadSanitizer tracks 64 held locks at most).
inline constexpr size_t MAP_LOAD_COLUMNS = 32;
