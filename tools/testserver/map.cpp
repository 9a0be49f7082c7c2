// The served map: the VXL file checked column by column, its CRC and zlib stream.
#include "testserver.h"

#include "core/file.h"
#include "core/log.h"

#include <libdeflate.h>

#include <cstdlib>

namespace {

constexpr int MAP_SIDE = 512;

// Walks one column's spans from pos; returns the offset after it, or 0 when the column runs
// past the data or is malformed.
size_t walk_column(const std::vector<uint8_t>& vxl, size_t pos) {
    for(;;) {
        if(pos + 4 > vxl.size())
            return 0;
        int n = vxl[pos], s = vxl[pos + 1], e = vxl[pos + 2];
        if(s > 63 || e > 63)
            return 0;
        int colors = e - s + 1;
        if(colors < 0)
            colors = 0;
        size_t length = n == 0 ? 4 + 4 * static_cast<size_t>(colors) : 4 * static_cast<size_t>(n);
        if(n != 0 && n < 1 + colors)
            return 0;
        if(pos + length > vxl.size())
            return 0;
        pos += length;
        if(n == 0)
            return pos;
    }
}

} // namespace

testserver_map testserver_map_load(const std::string& path, bool corrupt) {
    testserver_map map;
    size_t size = 0;
    uint8_t* data = file_load(path.c_str(), &size);
    map.vxl.assign(data, data + size);
    free(data);

    size_t pos = 0;
    for(size_t column = 0; column < size_t(MAP_SIDE) * MAP_SIDE; column++) {
        pos = walk_column(map.vxl, pos);
        if(pos == 0) {
            log_error("%s is not a map: column %zu is cut short or malformed", path.c_str(),
                      column);
            exit(1);
        }
    }
    map.crc = libdeflate_crc32(0, map.vxl.data(), map.vxl.size());

    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    CHECK_ALLOC(c);
    map.compressed.resize(libdeflate_zlib_compress_bound(c, map.vxl.size()));
    size_t packed = libdeflate_zlib_compress(c, map.vxl.data(), map.vxl.size(),
                                             map.compressed.data(), map.compressed.size());
    libdeflate_free_compressor(c);
    if(packed == 0) {
        log_error("could not compress %s", path.c_str());
        exit(1);
    }
    map.compressed.resize(packed);
    if(corrupt) {
        // Garbage in the middle of the stream: the header still looks right, the data and
        // its checksum do not.
        for(size_t i = packed / 2; i < packed && i < packed / 2 + 64; i++)
            map.compressed[i] ^= 0x5A;
    }
    log_info("map %s: %zu bytes, %zu compressed, crc32 %08X", path.c_str(), map.vxl.size(), packed,
             static_cast<unsigned>(map.crc));
    return map;
}
