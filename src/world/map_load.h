// Loading a whole VXL image into the map store while other threads read it (defined with the
// decoder in map.cpp): checked whole first, then stored a few columns at a time under their
// locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

// Decodes image as map_vxl_load does, straight into map_colors (calling map_init), each row
// MAP_LOAD_COLUMNS columns at a time under their locks (ascending), so readers wait
// microseconds, never see a half-written column, and no thread holds a long run of locks.
// False (the store unchanged) when it is not a map or *cancel was set by the time the image
// was checked. *used receives the image's length: bytes after its last column are not part
// of the map. The caller queues the chunks (chunk_rebuild_all). Any thread.
[[nodiscard]] bool map_load_image(std::span<const uint8_t> image, size_t* used = nullptr,
                                  const std::atomic<bool>* cancel = nullptr);

// Columns stored under one hold of their locks (ThreadSanitizer tracks 64 held locks at most).
inline constexpr size_t MAP_LOAD_COLUMNS = 32;
