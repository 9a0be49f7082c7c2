// File helpers: existence test, whole-file load, little-endian byte reads.
#include "core/file.h"

#include "core/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Loads whole files and assembles little-endian values from raw bytes. The loader hands back only
// a completely read buffer; failing to open, measure, allocate or read ends the process. The float
// reader builds on the 32-bit one.
int file_present(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? 1 : 0;
}

uint8_t* file_load(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if(!f)
        fatal_missing_file(path);
    // Stays -1 when the seek fails, so one check below covers that and a failed ftell.
    long length = -1;
    if(fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    if(length < 0) {
        fclose(f);
        fatal_missing_file(path);
    }
    // The extra byte also keeps an empty file from asking malloc for 0 bytes, which may return
    // null.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
    if(!buffer) {
        fclose(f);
        fatal_out_of_memory("file_load", __LINE__);
    }
    buffer[length] = 0;
    fseek(f, 0, SEEK_SET);
    size_t got = fread(buffer, 1, static_cast<size_t>(length), f);
    fclose(f);
    if(got != static_cast<size_t>(length)) {
        free(buffer);
        fatal_missing_file(path);
    }
    if(size)
        *size = got;
    return buffer;
}

uint8_t bytes_get_u8(const void* buffer, size_t offset) {
    return static_cast<const uint8_t*>(buffer)[offset];
}

uint16_t bytes_get_u16(const void* buffer, size_t offset) {
    const uint8_t* b = static_cast<const uint8_t*>(buffer) + offset;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t bytes_get_u32(const void* buffer, size_t offset) {
    const uint8_t* b = static_cast<const uint8_t*>(buffer) + offset;
    // Widened before shifting: as an int, b[3] of 0x80 or more would shift into the sign bit.
    // Bytes 78 56 34 12 give 0x12345678.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

float bytes_get_f32(const void* buffer, size_t offset) {
    uint32_t bits = bytes_get_u32(buffer, offset);
    float value;
    // Copies the bit pattern without breaking aliasing rules: 0x3F800000 becomes 1.0.
    memcpy(&value, &bits, sizeof(value));
    return value;
}
