// Whole-file loading and little-endian reads out of byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 if a file or directory exists at the path, else 0.
int file_present(const char* path);
// The whole file plus one terminating NUL, allocated with malloc; the caller frees it.
// The length without the NUL goes to *size when size is not null. A file that cannot
// be opened ends the process.
uint8_t* file_load(const char* path, size_t* size = nullptr);

// Unchecked little-endian reads at buffer + offset; no alignment needed.
uint8_t bytes_get_u8(const void* buffer, size_t offset);
uint16_t bytes_get_u16(const void* buffer, size_t offset);
uint32_t bytes_get_u32(const void* buffer, size_t offset);
float bytes_get_f32(const void* buffer, size_t offset);
