// The map transfer: the compressed buffer grown in 1 MiB steps, zlib decompression, the
// map cache named after the CRC-32 of the image, and PacketMapCached.
#include "net/network.h"

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"
#include "net/demo.h"
#include "net/handlers.h"
#include "net/protocol.h"
#include "world/chunk.h"
#include "world/map.h"

#include <libdeflate.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

int network_map_loading = 0;
int network_map_cached = 0;
int network_map_size = 0;
int network_map_received = 0;
size_t network_map_capacity = 0;

namespace {

// Reset at every map start: the compressed stream received so far (null between transfers).
uint8_t* map_buffer = nullptr;
// The stream outgrew NETWORK_MAP_COMPRESSED_MAX; later chunks are dropped.
bool map_too_large = false;

const char MAP_FAILED_MESSAGE[] = "Map could not be loaded";

// A server's text in the log: control characters (terminal escapes) become '?'.
std::string printable(std::string_view text) {
    std::string out(text.substr(0, 64));
    for(char& c : out)
        if(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

// Decodes an image into the map store; false (the map unchanged) when it is not a map.
bool map_decode(const uint8_t* data, size_t size) {
    map_init();
    return map_vxl_load(std::span<const uint8_t>(data, size), map_colors);
}

// Loads the cache file of a long PacketMapStart when its contents have the CRC-32 its name
// states; a damaged or foreign file is not used.
bool cache_load(const char* path, uint32_t crc) {
    FILE* f = fopen(path, "rb");
    if(!f) {
        log_warn("cache file %s cannot be read", path);
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t block[65536];
    size_t got;
    while((got = fread(block, 1, sizeof(block), f)) > 0) {
        if(data.size() + got > NETWORK_MAP_DECOMPRESSED_MAX) {
            fclose(f);
            log_warn("cache file %s is larger than any map, not used", path);
            return false;
        }
        data.insert(data.end(), block, block + got);
    }
    bool read_error = ferror(f) != 0;
    fclose(f);
    if(read_error) {
        log_warn("cache file %s cannot be read", path);
        return false;
    }
    uint32_t actual = libdeflate_crc32(0, data.data(), data.size());
    if(actual != crc) {
        log_warn("cache file %s has CRC-32 %08X, not the one of its name: downloading the map",
                 path, static_cast<unsigned>(actual));
        return false;
    }
    if(!map_decode(data.data(), data.size())) {
        log_warn("cache file %s is not a valid map: downloading the map", path);
        return false;
    }
    chunk_rebuild_all();
    demo_record_map_image(data.data(), data.size());
    return true;
}

} // namespace

void network_map_reset() {
    free(map_buffer);
    map_buffer = nullptr;
    network_map_capacity = 0;
    map_too_large = false;
}

void read_PacketMapStart(const uint8_t* data, int length) {
    PacketMapStart p;
    if(!protocol_read(data, length, &p))
        return;
    // The buffer of an earlier transfer (one the cache satisfied, say) goes now.
    network_map_reset();
    map_buffer = static_cast<uint8_t*>(malloc(MAP_BUFFER_STEP));
    if(!map_buffer)
        fatal_out_of_memory("read_PacketMapStart", __LINE__);
    network_map_capacity = MAP_BUFFER_STEP;
    network_map_received = 0;
    network_logged_in = 0;
    network_map_loading = 1;
    network_map_cached = 0;
    network_map_size = p.map_size > INT_MAX ? INT_MAX : static_cast<int>(p.map_size);

    if(p.long_form) {
        log_info("map name: %s", printable(p.map_name).c_str());
        log_info("map crc32: 0x%08X", static_cast<unsigned>(protocol_crc_log_value(p.crc)));
        char path[PROTOCOL_CACHE_NAME_SIZE];
        protocol_cache_name(p.crc, path);
        log_info("%s", path);
        // The bytes come most significant first, so they spell the name of the file that
        // was stored under the image's CRC-32.
        uint32_t crc = (uint32_t{p.crc[0]} << 24) | (uint32_t{p.crc[1]} << 16) |
                       (uint32_t{p.crc[2]} << 8) | p.crc[3];
        if(file_present(path) && cache_load(path, crc))
            network_map_cached = 1;
        if(network_connected) {
            uint8_t cached = static_cast<uint8_t>(network_map_cached);
            network_send(PacketMapCached::id, &cached, 1);
        }
    }
    handlers_map_start();
}

void read_PacketMapChunk(const uint8_t* data, int length) {
    if(!map_buffer) {
        log_debug("map chunk of %i bytes outside a map transfer, dropped", length);
        return;
    }
    if(length <= 0 || map_too_large)
        return;
    size_t needed = static_cast<size_t>(network_map_received) + static_cast<size_t>(length);
    if(needed > NETWORK_MAP_COMPRESSED_MAX) {
        log_error("the server sent more than %zu bytes of map data; the map will not be loaded",
                  NETWORK_MAP_COMPRESSED_MAX);
        map_too_large = true;
        return;
    }
    if(needed > network_map_capacity) {
        while(network_map_capacity < needed)
            network_map_capacity += MAP_BUFFER_STEP;
        uint8_t* grown = static_cast<uint8_t*>(realloc(map_buffer, network_map_capacity));
        if(!grown)
            fatal_out_of_memory("read_PacketMapChunk", __LINE__);
        map_buffer = grown;
    }
    memcpy(map_buffer + network_map_received, data, static_cast<size_t>(length));
    network_map_received = static_cast<int>(needed);
}

network_inflated network_map_inflate(const uint8_t* data, size_t size, size_t limit) {
    network_inflated out{NETWORK_INFLATE_BAD_DATA, nullptr, 0, MAP_BUFFER_STEP, 0};
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if(!d)
        fatal_out_of_memory("read_PacketStateData", __LINE__);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(out.capacity));
    if(!buffer)
        fatal_out_of_memory("read_PacketStateData", __LINE__);
    while(true) {
        size_t actual = 0;
        out.attempts++;
        libdeflate_result r =
            libdeflate_zlib_decompress(d, data, size, buffer, out.capacity, &actual);
        if(r == LIBDEFLATE_SUCCESS) {
            out.result = NETWORK_INFLATE_OK;
            out.data = buffer;
            out.size = actual;
            break;
        }
        if(r != LIBDEFLATE_INSUFFICIENT_SPACE) {
            free(buffer);
            break;
        }
        if(out.capacity + MAP_BUFFER_STEP > limit) {
            out.result = NETWORK_INFLATE_TOO_LARGE;
            free(buffer);
            break;
        }
        // libdeflate cannot resume: the next run starts over with a bigger buffer.
        out.capacity += MAP_BUFFER_STEP;
        uint8_t* grown = static_cast<uint8_t*>(realloc(buffer, out.capacity));
        if(!grown)
            fatal_out_of_memory("read_PacketStateData", __LINE__);
        buffer = grown;
    }
    libdeflate_free_decompressor(d);
    return out;
}

bool network_cache_write(const char* path, const uint8_t* data, size_t size) {
    // A crash or a full disk mid-write leaves only the temporary file, never a short map
    // under a CRC name.
    std::string temporary = std::string(path) + ".part" + std::to_string(getpid());
    FILE* f = fopen(temporary.c_str(), "wb");
    if(!f) {
        log_warn("could not create %s: the map is not cached", temporary.c_str());
        return false;
    }
    bool ok = fwrite(data, 1, size, f) == size;
    ok = fclose(f) == 0 && ok;
    if(ok && rename(temporary.c_str(), path) == 0)
        return true;
    log_warn("could not write %s: the map is not cached", path);
    unlink(temporary.c_str());
    return false;
}

void network_map_finish() {
    network_map_loading = 0;
    log_info("map data was %i bytes", network_map_received);
    if(!map_buffer) {
        log_debug("no map transfer under way");
        return;
    }
    if(!network_map_cached) {
        network_inflated map{NETWORK_INFLATE_BAD_DATA, nullptr, 0, 0, 0};
        if(map_too_large) {
            map.result = NETWORK_INFLATE_TOO_LARGE;
        } else {
            map = network_map_inflate(map_buffer, static_cast<size_t>(network_map_received));
        }
        if(map.result == NETWORK_INFLATE_OK) {
            if(map_decode(map.data, map.size)) {
                uint32_t crc = libdeflate_crc32(0, map.data, map.size);
                char path[PROTOCOL_CACHE_NAME_SIZE];
                protocol_cache_name_crc(crc, path);
                log_info("%s", path);
                network_cache_write(path, map.data, map.size);
                chunk_rebuild_all();
            } else {
                log_error("the received map (%zu bytes) is not a valid map image", map.size);
                centre_message_show(MAP_FAILED_MESSAGE, 10.0f);
            }
        } else if(map.result == NETWORK_INFLATE_TOO_LARGE) {
            log_error("the received map is larger than %zu bytes; it was not loaded",
                      map_too_large ? NETWORK_MAP_COMPRESSED_MAX : NETWORK_MAP_DECOMPRESSED_MAX);
            centre_message_show(MAP_FAILED_MESSAGE, 10.0f);
        } else {
            log_error("the received map data (%i bytes) is corrupt or cut short; it was not "
                      "loaded",
                      network_map_received);
            centre_message_show(MAP_FAILED_MESSAGE, 10.0f);
        }
        free(map.data);
    }
    network_map_reset();
}
