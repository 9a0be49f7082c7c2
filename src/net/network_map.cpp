// The map transfer: the compressed buffer grown in 1 MiB steps, the map job that inflates
// and decodes off the main thread, the capped map cache named after the CRC-32 of the image,
// and PacketMapCached.
#include "net/network.h"

#include "core/file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/shared.h"
#include "core/text.h"
#include "net/demo.h"
#include "net/protocol.h"
#include "world/chunk.h"
#include "world/map.h"
#include "world/map_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

network_map_transfer_record map_transfer = {};

namespace {

// Output handed to zlib per call, so that a cancelled job stops soon.
constexpr size_t INFLATE_SLICE = 4 * MAP_BUFFER_STEP;

// Reset at every map start: the compressed stream received so far (null between transfers).
uint8_t* map_buffer = nullptr;
// The stream outgrew NETWORK_MAP_COMPRESSED_MAX; later chunks are dropped.
bool map_too_large = false;

const char MAP_FAILED_MESSAGE[] = "Map could not be loaded";

// What the map job does: load a cache file (PacketMapStart) or a download (PacketStateData).
enum class job_kind { CACHE, DOWNLOAD };
enum class job_outcome { LOADED, NOT_CACHED, BAD_DATA, TOO_LARGE, NOT_A_MAP };

// One map job; the worker writes the results, then sets done. The main thread reads them
// only after done, and joins.
struct map_job {
    job_kind kind;
    uint8_t* stream = nullptr; // DOWNLOAD: the compressed bytes, freed with the job
    size_t stream_size = 0;
    std::string path; // CACHE: the file and the CRC-32 its name states
    uint32_t crc = 0;
    bool keep_image = false;    // CACHE: a demo is recording and needs the map it loaded
    std::vector<uint8_t> image; // CACHE: that map, when kept
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<bool> published{false}; // the store holds the new map
    job_outcome outcome = job_outcome::BAD_DATA;
    size_t image_size = 0;
    std::thread thread;
    ~map_job() { free(stream); }
};
// At most one at a time; main thread only.
std::unique_ptr<map_job> job;

// Decodes an image into the store; false (the store unchanged) when it is not a map.
bool map_decode(map_job& j, std::span<const uint8_t> image, size_t* used) {
    if(!map_load_image(image, used, &j.cancel))
        return false;
    j.published.store(true);
    return true;
}

// Reads a cache file: only a regular file, opened without blocking (a FIFO or a device in
// its place is refused), at most NETWORK_MAP_DECOMPRESSED_MAX bytes. Marks it as just used.
bool cache_read(const char* path, std::vector<uint8_t>* out) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if(fd < 0) {
        log_warn("cache file %s cannot be opened: %s", path, strerror(errno));
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if(!ok)
        log_warn("cache file %s is not a regular file, not used", path);
    if(ok && static_cast<uint64_t>(info.st_size) > NETWORK_MAP_DECOMPRESSED_MAX) {
        log_warn("cache file %s is larger than any map, not used", path);
        ok = false;
    }
    if(ok) {
        out->resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while(got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if(n < 0 && errno == EINTR)
                continue;
            if(n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out->resize(got);
        ok = got == static_cast<size_t>(info.st_size);
        if(!ok)
            log_warn("cache file %s cannot be read", path);
    }
    if(ok)
        futimens(fd, nullptr); // the least recently used maps go first
    close(fd);
    return ok;
}

// Loads the cache file of a long PacketMapStart when its contents have the CRC-32 its name
// states; a damaged or foreign file is not used.
job_outcome cache_load(map_job& j) {
    std::vector<uint8_t> data;
    if(!cache_read(j.path.c_str(), &data))
        return job_outcome::NOT_CACHED;
    uint32_t actual = libdeflate_crc32(0, data.data(), data.size());
    if(actual != j.crc) {
        log_warn("cache file %s has CRC-32 %08X, not the one of its name: downloading the map",
                 j.path.c_str(), static_cast<unsigned>(actual));
        return job_outcome::NOT_CACHED;
    }
    size_t used = 0;
    if(!map_decode(j, data, &used)) {
        log_warn("cache file %s is not a valid map: downloading the map", j.path.c_str());
        return job_outcome::NOT_CACHED;
    }
    j.image_size = used;
    if(j.keep_image)
        j.image = std::move(data);
    return job_outcome::LOADED;
}

// A cache file name: eight upper-case hexadecimal digits and ".vxl".
bool cache_file_name(const char* name) {
    if(strlen(name) != 12 || strcmp(name + 8, ".vxl") != 0)
        return false;
    for(int k = 0; k < 8; k++)
        if(!((name[k] >= '0' && name[k] <= '9') || (name[k] >= 'A' && name[k] <= 'F')))
            return false;
    return true;
}

// Decodes, stores and caches a download.
job_outcome download_load(map_job& j) {
    network_inflated map =
        network_map_inflate(j.stream, j.stream_size, NETWORK_MAP_DECOMPRESSED_MAX, &j.cancel);
    free(j.stream); // the compressed copy is not needed any more
    j.stream = nullptr;
    if(map.result == NETWORK_INFLATE_TOO_LARGE)
        return job_outcome::TOO_LARGE;
    if(map.result != NETWORK_INFLATE_OK)
        return job_outcome::BAD_DATA;
    size_t used = 0;
    if(!map_decode(j, map.data, &used)) {
        j.image_size = map.data.size();
        return job_outcome::NOT_A_MAP;
    }
    j.image_size = used;
    if(used < map.data.size())
        log_info("%zu bytes after the map image are not kept", map.data.size() - used);
    uint32_t crc = libdeflate_crc32(0, map.data.data(), used);
    char path[PROTOCOL_CACHE_NAME_SIZE];
    protocol_cache_name_crc(crc, path);
    log_info("%s", path);
    if(network_cache_write(paths_place(path).c_str(), map.data.data(), used))
        network_cache_prune(path + strlen(PROTOCOL_CACHE_FOLDER) + 1);
    return job_outcome::LOADED;
}

void job_run(map_job* j) {
    j->outcome = j->kind == job_kind::CACHE ? cache_load(*j) : download_load(*j);
    j->done.store(true, std::memory_order_release);
}

void job_start(std::unique_ptr<map_job> next) {
    map_init(); // the worker writes the store and takes its locks: they must exist first
    job = std::move(next);
    job->thread = std::thread(job_run, job.get());
}

// The main thread's part of a finished job: the chunks, the answer to the server, the
// message; then the loading screen goes.
void job_complete(map_job& j) {
    switch(j.outcome) {
        case job_outcome::LOADED:
            chunk_rebuild_all();
            if(j.kind == job_kind::CACHE) {
                map_transfer.cached = 1;
                // Recorded before the answer goes, so ahead of everything the server sends next.
                if(j.keep_image)
                    demo_record_map_image(j.image.data(), j.image.size());
            }
            break;
        case job_outcome::NOT_CACHED:
            break;
        case job_outcome::TOO_LARGE:
            log_error("the received map is larger than %zu bytes; it was not loaded",
                      NETWORK_MAP_DECOMPRESSED_MAX);
            centre_message_show(MAP_FAILED_MESSAGE, 10.0f);
            break;
        case job_outcome::BAD_DATA:
            log_error("the received map data (%zu bytes) is corrupt or cut short; it was not "
                      "loaded",
                      j.stream_size);
            centre_message_show(MAP_FAILED_MESSAGE, 10.0f);
            break;
        case job_outcome::NOT_A_MAP:
            log_error("the received map (%zu bytes) is not a valid map image", j.image_size);
            centre_message_show(MAP_FAILED_MESSAGE, 10.0f);
            break;
    }
    if(j.kind == job_kind::CACHE) {
        if(connection.connected)
            network_send(PacketMapCached{.cached = static_cast<uint8_t>(map_transfer.cached)});
    } else {
        map_transfer.loading = 0;
    }
}

// Waits for the job; with cancel, a download stops early and nothing more is done for it.
void job_wait(bool cancel) {
    if(!job)
        return;
    if(cancel)
        job->cancel.store(true);
    job->thread.join();
    std::unique_ptr<map_job> j = std::move(job);
    if(!cancel)
        job_complete(*j);
    else if(j->published.load())
        chunk_rebuild_all(); // the store changed under the chunks
}

} // namespace

bool network_map_poll() {
    if(!job)
        return false;
    if(!job->done.load(std::memory_order_acquire))
        return true;
    job_wait(false);
    return false;
}

void network_map_reset() {
    job_wait(true);
    free(map_buffer);
    map_buffer = nullptr;
    map_transfer.capacity = 0;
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
    map_transfer.capacity = MAP_BUFFER_STEP;
    map_transfer.received = 0;
    connection.logged_in = 0;
    map_transfer.loading = 1;
    map_transfer.cached = 0;
    map_transfer.size = p.map_size > INT_MAX ? INT_MAX : static_cast<int>(p.map_size);

    if(p.long_form) {
        log_info("map name: %s", text_safe(p.map_name, 64).c_str());
        log_info("map crc32: 0x%08X", static_cast<unsigned>(protocol_crc_log_value(p.crc)));
        char path[PROTOCOL_CACHE_NAME_SIZE];
        protocol_cache_name(p.crc, path);
        log_info("%s", path);
        std::string cached_file = paths_place(path);
        // A demo decodes its own transfer, with the seed its recorder's decode used.
        if(!network_demo_playing() && file_present(cached_file.c_str())) {
            // The bytes come most significant first, so they spell the name of the file that
            // was stored under the image's CRC-32. The answer goes when the job has run.
            auto j = std::make_unique<map_job>();
            j->kind = job_kind::CACHE;
            j->path = cached_file;
            j->crc = (uint32_t{p.crc[0]} << 24) | (uint32_t{p.crc[1]} << 16) |
                     (uint32_t{p.crc[2]} << 8) | p.crc[3];
            j->keep_image = demo_recording();
            job_start(std::move(j));
        } else if(connection.connected) {
            network_send(PacketMapCached{.cached = 0});
        }
    }
    if(network_hooks.map_start)
        network_hooks.map_start();
}

void read_PacketMapChunk(const uint8_t* data, int length) {
    if(!map_buffer) {
        log_debug("map chunk of %i bytes outside a map transfer, dropped", length);
        return;
    }
    if(length <= 0 || map_too_large)
        return;
    size_t needed = static_cast<size_t>(map_transfer.received) + static_cast<size_t>(length);
    if(needed > NETWORK_MAP_COMPRESSED_MAX) {
        log_error("the server sent more than %zu bytes of map data; the map will not be loaded",
                  NETWORK_MAP_COMPRESSED_MAX);
        map_too_large = true;
        return;
    }
    if(needed > map_transfer.capacity) {
        while(map_transfer.capacity < needed)
            map_transfer.capacity += MAP_BUFFER_STEP;
        uint8_t* grown = static_cast<uint8_t*>(realloc(map_buffer, map_transfer.capacity));
        if(!grown)
            fatal_out_of_memory("read_PacketMapChunk", __LINE__);
        map_buffer = grown;
    }
    memcpy(map_buffer + map_transfer.received, data, static_cast<size_t>(length));
    map_transfer.received = static_cast<int>(needed);
}

network_inflated network_map_inflate(const uint8_t* data, size_t size, size_t limit,
                                     const std::atomic<bool>* cancel) {
    network_inflated out{NETWORK_INFLATE_BAD_DATA, {}};
    if(!data || size == 0 || size > UINT_MAX)
        return out;
    z_stream z{};
    if(inflateInit(&z) != Z_OK)
        fatal_out_of_memory("read_PacketStateData", __LINE__);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    // One pass; the output doubles as it fills, up to one byte past the limit, which tells
    // a stream that is too large.
    std::vector<uint8_t>& image = out.data;
    size_t produced = 0;
    while(true) {
        if(cancel && cancel->load())
            break;
        if(produced == image.size()) {
            if(image.size() > limit) {
                out.result = NETWORK_INFLATE_TOO_LARGE;
                break;
            }
            image.resize(std::min(std::max(image.size() * 2, MAP_BUFFER_STEP), limit + 1));
        }
        const size_t room = std::min(image.size() - produced, INFLATE_SLICE);
        z.next_out = image.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        int r = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if(r == Z_STREAM_END) {
            out.result = produced > limit ? NETWORK_INFLATE_TOO_LARGE : NETWORK_INFLATE_OK;
            break;
        }
        if(r == Z_MEM_ERROR)
            fatal_out_of_memory("read_PacketStateData", __LINE__);
        // Anything but progress: corrupt, or the input ended before the stream did.
        if((r != Z_OK && r != Z_BUF_ERROR) || (z.avail_in == 0 && z.avail_out > 0))
            break;
    }
    inflateEnd(&z);
    if(out.result == NETWORK_INFLATE_OK)
        image.resize(produced);
    else
        image = {};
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

void network_cache_prune(const char* keep, size_t maps_max, size_t bytes_max) {
    struct cached_map {
        std::string name;
        uint64_t size;
        struct timespec used;
    };
    const std::string place = paths_place(std::string(PROTOCOL_CACHE_FOLDER) + "/");
    DIR* folder = opendir(place.c_str());
    if(!folder)
        return;
    std::vector<cached_map> maps;
    uint64_t total = 0;
    while(dirent* e = readdir(folder)) {
        struct stat info;
        if(!cache_file_name(e->d_name) ||
           fstatat(dirfd(folder), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
           !S_ISREG(info.st_mode))
            continue;
        maps.push_back({e->d_name, static_cast<uint64_t>(info.st_size), info.st_mtim});
        total += static_cast<uint64_t>(info.st_size);
    }
    // Oldest use first.
    std::sort(maps.begin(), maps.end(), [](const cached_map& a, const cached_map& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                              : a.used.tv_nsec < b.used.tv_nsec;
    });
    size_t count = maps.size();
    for(const cached_map& m : maps) {
        if(count <= maps_max && total <= bytes_max)
            break;
        if(keep && m.name == keep)
            continue;
        if(unlinkat(dirfd(folder), m.name.c_str(), 0) == 0) {
            log_info("map cache full: removed %s%s", place.c_str(), m.name.c_str());
            count--;
            total -= m.size;
        }
    }
    closedir(folder);
}

void network_map_finish() {
    log_info("map data was %i bytes", map_transfer.received);
    if(!map_buffer) {
        map_transfer.loading = 0;
        log_debug("no map transfer under way");
        return;
    }
    // A cache load still running answers first (packets normally wait for it).
    job_wait(false);
    if(map_transfer.cached) {
        map_transfer.loading = 0;
        network_map_reset();
        return;
    }
    if(map_too_large) {
        log_error("the received map is larger than %zu bytes; it was not loaded",
                  NETWORK_MAP_COMPRESSED_MAX);
        centre_message_show(MAP_FAILED_MESSAGE, 10.0f);
        map_transfer.loading = 0;
        network_map_reset();
        return;
    }
    // The loading screen stays until the job has put the map in place.
    map_transfer.loading = 1;
    auto j = std::make_unique<map_job>();
    j->kind = job_kind::DOWNLOAD;
    j->stream = map_buffer;
    j->stream_size = static_cast<size_t>(map_transfer.received);
    map_buffer = nullptr;
    map_transfer.capacity = 0;
    job_start(std::move(j));
}
