// Demo files: header and block encoding, the reader, and the recorder with its writer thread.
#include "net/demo.h"

#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/shared.h"
#include "core/window.h"
#include "net/network.h"
#include "net/protocol.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The fields add up as 8 + 2 + 2 + 4 + 8 bytes. The two length-prefixed texts start right after
// them.
constexpr size_t HEADER_FIXED = 24; // magic, version, header length, protocol, start time
constexpr size_t BLOCK_HEADER = 16; // magic, raw size, compressed size, CRC-32
// Kind and time take 5 bytes. The sixth is the least that can follow them, a packet's channel or
// the first byte of a fixed-size body.
constexpr size_t RECORD_HEADER = 6; // kind, time, then the kind's fields
// Six floats for position and orientation, one byte for the held item and three for the color: 24
// + 1 + 3.
constexpr size_t VIEW_SIZE = 28;
constexpr size_t SEED_SIZE = 4;
// A text's length is stored in a single byte, so this is the longest that fits.
constexpr size_t TEXT_MAX = 255;
constexpr uint8_t MAP_CHUNK_ID = PacketMapChunk::id;

// The put and get helpers store the low byte first by shifting, so the file does not depend on the
// machine's byte order.
void put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
    for(int k = 0; k < 4; k++)
        out->push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void put_text(std::vector<uint8_t>* out, const std::string& text) {
    size_t n = std::min(text.size(), TEXT_MAX);
    out->push_back(static_cast<uint8_t>(n));
    out->insert(out->end(), text.begin(), text.begin() + static_cast<long>(n));
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    // The top byte is widened to unsigned before the shift, because as a plain int its high bit
    // would land in the sign.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_float(std::vector<uint8_t>* out, float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(out, v);
}
float get_float(const uint8_t* p) {
    uint32_t v = get32(p);
    float f;
    memcpy(&f, &v, 4);
    return f;
}

// Reads the records of one decompressed block into out; false when a record does not fit.
bool block_records(const std::vector<uint8_t>& raw, demo_file* out) {
    // Records are appended as they are parsed, so a false return can leave some of this block in
    // out. demo_read notes the sizes beforehand and cuts them back.
    size_t at = 0;
    while(at < raw.size()) {
        if(raw.size() - at < RECORD_HEADER)
            return false;
        demo_record r{};
        r.kind = raw[at];
        r.time_ms = get32(&raw[at + 1]);
        at += 5;
        if(r.kind == DEMO_RECORD_PACKET) {
            if(raw.size() - at < 5)
                return false;
            r.channel = raw[at];
            r.length = get32(&raw[at + 1]);
            at += 5;
        } else if(r.kind == DEMO_RECORD_VIEW) {
            r.length = VIEW_SIZE;
        } else if(r.kind == DEMO_RECORD_SEED) {
            r.length = SEED_SIZE;
        } else {
            // The length of an unknown kind cannot be told, so there is no way to step over it to
            // the next record.
            return false;
        }
        // Comparing with what is left, rather than adding the length to the position, keeps a huge
        // damaged length from wrapping around.
        if(r.length > raw.size() - at)
            return false;
        // Time never runs backwards in a recording; a record that says so is damage.
        if(!out->records.empty() && r.time_ms < out->records.back().time_ms)
            return false;
        // Bodies of all records lie end to end in out->bytes. A record keeps an offset and not a
        // pointer, since the vector moves its storage as it grows.
        r.offset = static_cast<uint32_t>(out->bytes.size());
        out->bytes.insert(out->bytes.end(), raw.begin() + static_cast<long>(at),
                          raw.begin() + static_cast<long>(at + r.length));
        out->records.push_back(r);
        at += r.length;
    }
    return true;
}

// Minutes and two-digit seconds, with the fraction dropped: 125000 ms gives 125000 / 60000 = 2 and
// 125 % 60 = 5, so "2:05".
std::string time_text(uint32_t ms) {
    char text[32];
    snprintf(text, sizeof(text), "%u:%02u", ms / 60000, ms / 1000 % 60);
    return text;
}

} // namespace

// ---- the format

std::vector<uint8_t> demo_header_encode(const demo_header& h) {
    std::vector<uint8_t> out(DEMO_MAGIC, DEMO_MAGIC + 8);
    put16(&out, h.format_version);
    put16(&out, 0); // the header's length, filled in below
    put32(&out, h.protocol_version);
    put32(&out, static_cast<uint32_t>(h.start_time));
    put32(&out, static_cast<uint32_t>(static_cast<uint64_t>(h.start_time) >> 32));
    put_text(&out, h.server);
    put_text(&out, h.client_version);
    // The length is known once both texts are in. With both at 255 bytes it is 24 + 256 + 256 =
    // 536, stored as 0x18 then 0x02.
    out[10] = static_cast<uint8_t>(out.size());
    out[11] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

// Only packet records carry a channel and a length, 10 bytes ahead of the data; other kinds have
// 5. The reader takes the size of a view or seed from its kind, so the caller must pass exactly
// VIEW_SIZE or SEED_SIZE bytes for those.
void demo_record_append(std::vector<uint8_t>* block, uint8_t kind, uint8_t channel,
                        uint32_t time_ms, const void* data, size_t length) {
    block->push_back(kind);
    put32(block, time_ms);
    if(kind == DEMO_RECORD_PACKET) {
        block->push_back(channel);
        put32(block, static_cast<uint32_t>(length));
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    block->insert(block->end(), bytes, bytes + length);
}

// The order written here is the one demo_view_decode reads back by fixed offsets, so the two must
// change together, along with VIEW_SIZE.
void demo_view_append(std::vector<uint8_t>* block, uint32_t time_ms, const demo_view& v) {
    std::vector<uint8_t> body;
    for(float f : v.pos)
        put_float(&body, f);
    for(float f : v.orientation)
        put_float(&body, f);
    body.push_back(v.held_item);
    body.insert(body.end(), v.color, v.color + 3);
    demo_record_append(block, DEMO_RECORD_VIEW, 0, time_ms, body.data(), body.size());
}

std::vector<uint8_t> demo_block_encode(std::span<const uint8_t> raw) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    CHECK_ALLOC(c);
    // With room for the worst case the compressor cannot run out of space, even on data that does
    // not shrink.
    size_t bound = libdeflate_deflate_compress_bound(c, raw.size());
    std::vector<uint8_t> out(BLOCK_HEADER + bound);
    size_t n =
        libdeflate_deflate_compress(c, raw.data(), raw.size(), out.data() + BLOCK_HEADER, bound);
    libdeflate_free_compressor(c);
    memcpy(out.data(), DEMO_BLOCK_MAGIC, 4);
    std::vector<uint8_t> fields;
    put32(&fields, static_cast<uint32_t>(raw.size()));
    put32(&fields, static_cast<uint32_t>(n));
    // The checksum covers the uncompressed bytes, so the reader can test it only after unpacking,
    // and it then vouches for both steps.
    put32(&fields, libdeflate_crc32(0, raw.data(), raw.size()));
    memcpy(out.data() + 4, fields.data(), 12);
    out.resize(BLOCK_HEADER + n);
    return out;
}

// Checks the header, then unpacks block after block until the image ends or one fails. Damage in
// the blocks gives DEMO_DAMAGED but leaves the records of the earlier blocks in out, so the
// beginning can still be played.
demo_status demo_read(std::span<const uint8_t> image, demo_file* out) {
    *out = demo_file{};
    auto fail = [&](demo_status status, std::string message) {
        out->status = status;
        out->message = std::move(message);
        return status;
    };
    // The size test comes first, as the magic and the fixed fields up to byte 23 are read without
    // further checks.
    if(image.size() < HEADER_FIXED || memcmp(image.data(), DEMO_MAGIC, 8) != 0)
        return fail(DEMO_NOT_A_DEMO, "This file is not a demo");
    demo_header& h = out->header;
    h.format_version = get16(&image[8]);
    if(h.format_version != DEMO_FORMAT_VERSION)
        return fail(DEMO_UNKNOWN_VERSION,
                    "This demo has format version " + std::to_string(h.format_version) +
                        ", this client plays version " + std::to_string(DEMO_FORMAT_VERSION));
    size_t header_length = get16(&image[10]);
    // The smallest header is 26 bytes: the fixed part and the length bytes of two empty texts.
    if(header_length < HEADER_FIXED + 2 || header_length > image.size())
        return fail(DEMO_NOT_A_DEMO, "This demo's header is damaged");
    h.protocol_version = get32(&image[12]);
    h.start_time =
        static_cast<int64_t>(get32(&image[16]) | static_cast<uint64_t>(get32(&image[20])) << 32);
    size_t at = HEADER_FIXED;
    for(std::string* text : {&h.server, &h.client_version}) {
        // The length byte itself must lie inside the header before it is read, and then its text
        // must too. With a header of 30 bytes, the text at 24 may hold at most 30 - 24 - 1 = 5.
        if(at >= header_length || image[at] > header_length - at - 1)
            return fail(DEMO_NOT_A_DEMO, "This demo's header is damaged");
        text->assign(reinterpret_cast<const char*>(&image[at + 1]), image[at]);
        at += 1 + image[at];
    }

    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    CHECK_ALLOC(d);
    std::vector<uint8_t> raw;
    // Blocks start where the header says it ends, not where the second text ended, so extra header
    // bytes in between are skipped.
    at = header_length;
    std::string damage;
    while(at < image.size()) {
        // The time of the last accepted record, which tells the player how far the demo can be
        // played if this block fails.
        uint32_t last_ms = out->records.empty() ? 0 : out->records.back().time_ms;
        std::string where = " after " + time_text(last_ms) + ": the rest is not played";
        if(image.size() - at < BLOCK_HEADER) {
            damage = "This demo is cut short" + where;
            break;
        }
        const uint8_t* b = &image[at];
        uint32_t raw_size = get32(b + 4), packed = get32(b + 8), crc = get32(b + 12);
        // Both sizes are checked before the buffer is resized, so a damaged block header cannot
        // ask for an enormous allocation.
        if(memcmp(b, DEMO_BLOCK_MAGIC, 4) != 0 || raw_size > DEMO_BLOCK_MAX ||
           packed > DEMO_BLOCK_MAX * 2) {
            damage = "This demo is damaged" + where;
            break;
        }
        if(packed > image.size() - at - BLOCK_HEADER) {
            damage = "This demo is cut short" + where;
            break;
        }
        raw.resize(raw_size);
        size_t got = 0;
        libdeflate_result r = libdeflate_deflate_decompress(d, b + BLOCK_HEADER, packed, raw.data(),
                                                            raw.size(), &got);
        // These sizes are taken before block_records runs, since it is the last test in the
        // condition below and may already have appended records when it fails.
        size_t records_before = out->records.size(), bytes_before = out->bytes.size();
        if(r != LIBDEFLATE_SUCCESS || got != raw_size ||
           libdeflate_crc32(0, raw.data(), raw.size()) != crc || !block_records(raw, out)) {
            // A block is played whole or not at all.
            out->records.resize(records_before);
            out->bytes.resize(bytes_before);
            damage = "This demo is damaged" + where;
            break;
        }
        at += BLOCK_HEADER + packed;
    }
    libdeflate_free_decompressor(d);
    if(!damage.empty())
        return fail(DEMO_DAMAGED, damage);
    out->status = DEMO_OK;
    return DEMO_OK;
}

// Reads the whole file into memory and leaves the checking to demo_read. A file that cannot be
// opened gets DEMO_NOT_A_DEMO with its own message.
demo_status demo_load(const char* path, demo_file* out) {
    FILE* f = fopen(path, "rb");
    if(!f) {
        *out = demo_file{};
        out->status = DEMO_NOT_A_DEMO;
        out->message = std::string("The demo ") + path + " cannot be read";
        return out->status;
    }
    std::vector<uint8_t> image;
    uint8_t chunk[65536];
    size_t n;
    while((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        image.insert(image.end(), chunk, chunk + n);
    fclose(f);
    return demo_read(image, out);
}

// Looks at the first 8 bytes alone, so a demo with another format version or damaged blocks still
// counts as one. demo_read tells those apart.
bool demo_file_is_demo(const char* path) {
    FILE* f = fopen(path, "rb");
    if(!f)
        return false;
    char magic[8];
    bool is = fread(magic, 1, 8, f) == 8 && memcmp(magic, DEMO_MAGIC, 8) == 0;
    fclose(f);
    return is;
}

// The name must be longer than the extension, so a bare extension does not count. The comparison
// is case-sensitive.
bool demo_file_named(const char* path) {
    size_t n = strlen(path), e = strlen(DEMO_EXTENSION);
    return n > e && strcmp(path + n - e, DEMO_EXTENSION) == 0;
}

// block_records refuses times that run backwards, so the last record is also the latest.
double demo_length(const demo_file& demo) {
    return demo.records.empty() ? 0.0 : demo.records.back().time_ms / 1000.0;
}

// Position takes bytes 0 to 11, orientation 12 to 23, the held item 24 and the color 25 to 27. A
// record of another kind leaves out untouched.
bool demo_view_decode(const demo_file& demo, const demo_record& r, demo_view* out) {
    if(r.kind != DEMO_RECORD_VIEW || r.length != VIEW_SIZE)
        return false;
    const uint8_t* p = &demo.bytes[r.offset];
    for(int k = 0; k < 3; k++) {
        out->pos[k] = get_float(p + 4 * k);
        out->orientation[k] = get_float(p + 12 + 4 * k);
    }
    out->held_item = p[24];
    memcpy(out->color, p + 25, 3);
    return true;
}

bool demo_seed_decode(const demo_file& demo, const demo_record& r, int32_t* out) {
    if(r.kind != DEMO_RECORD_SEED || r.length != SEED_SIZE)
        return false;
    *out = static_cast<int32_t>(get32(&demo.bytes[r.offset]));
    return true;
}

// ---- names and the folder

std::string demo_folder() {
    std::string folder = paths_place("demos/");
    // Callers add their own '/' when they join the folder with a file name.
    folder.pop_back(); // the trailing '/'
    return folder;
}

std::string demo_file_name(const char* folder, int64_t unix_time, const char* server) {
    time_t t = static_cast<time_t>(unix_time);
    struct tm local;
    localtime_r(&t, &local);
    char stamp[32];
    // Year first and zero-padded, so sorting the names as text sorts them by time. demo_prune
    // relies on this, and recorder_name must match the same shape.
    strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
    std::string name = server ? server : "";
    if(name.rfind("vex://", 0) == 0)
        name.erase(0, 6);
    // Slashes, colons and spaces become '_', so a server name cannot add a folder to the path: "my
    // server:1" gives "my_server_1".
    for(char& c : name)
        if(!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            c = '_';
    if(name.size() > 64)
        name.resize(64);
    return std::string(folder) + "/" + stamp + "_" + name + DEMO_EXTENSION;
}

namespace {

// "YYYY-MM-DD_HH-MM-SS_…​.demo": the names the recorder writes, and the only files it deletes.
bool recorder_name(const char* name) {
    // A 'd' in the pattern stands for a digit and other characters for themselves. The length test
    // first makes sure the 20 pattern characters and the extension both fit without overlapping.
    size_t n = strlen(name);
    static const char pattern[] = "dddd-dd-dd_dd-dd-dd_";
    if(n < sizeof(pattern) - 1 + strlen(DEMO_EXTENSION) ||
       strcmp(name + n - strlen(DEMO_EXTENSION), DEMO_EXTENSION) != 0)
        return false;
    for(size_t k = 0; k + 1 < sizeof(pattern); k++)
        if(pattern[k] == 'd' ? !isdigit(static_cast<unsigned char>(name[k]))
                             : name[k] != pattern[k])
            return false;
    return true;
}

} // namespace

// Deletes the oldest recordings until keep are left; a negative keep counts as 0. Files with other
// names are neither counted nor deleted, and a folder that cannot be opened is left alone.
void demo_prune(const char* folder, int keep) {
    DIR* dir = opendir(folder);
    if(!dir)
        return;
    std::vector<std::string> names;
    while(dirent* e = readdir(dir))
        if(recorder_name(e->d_name))
            names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    size_t limit = static_cast<size_t>(std::max(keep, 0));
    // Adding the limit to k avoids an unsigned subtraction that would wrap when there are fewer
    // names than the limit. With 12 names and a limit of 9, k runs over 0, 1 and 2, the three
    // oldest.
    for(size_t k = 0; k + limit < names.size(); k++) {
        std::string path = std::string(folder) + "/" + names[k];
        if(unlink(path.c_str()) == 0)
            log_info("old demo %s deleted", path.c_str());
    }
}

// ---- the recorder

namespace {

// The writer thread compresses and writes what the main thread hands it.
class demo_writer {
  public:
    // The header is written before the thread starts. From then until close has joined it, the
    // writer thread alone writes to the file, so the file needs no lock.
    bool open(const std::string& path, const std::vector<uint8_t>& header) {
        file_ = fopen(path.c_str(), "wb");
        if(!file_)
            return false;
        fwrite(header.data(), 1, header.size(), file_);
        fflush(file_);
        // The same object serves one recording after another, so the flag left by the last close
        // must be cleared. No thread runs yet, so no lock is needed.
        stop_ = false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    // The main thread's staging block; records never straddle two blocks.
    std::vector<uint8_t>& staging(size_t room) {
        // The caller may append up to room bytes to the block it gets back, and should ask again
        // for the next record. If they would not fit, the current block is handed over first.
        if(staging_.size() + room > DEMO_BLOCK_MAX && !staging_.empty())
            hand_over();
        return staging_;
    }
    // Once per service step: the staging block goes to the writer twice a second.
    void tick(double now) {
        if(now - handed_ >= 0.5 && !staging_.empty())
            hand_over();
    }
    // A map image the client took from its cache: written as the map transfer it replaces,
    // so the demo holds its map whatever cache the player has (compressed on the writer).
    void map_image(std::vector<uint8_t> image, uint32_t time_ms) {
        // Records staged so far are older than the image and must come before it in the file,
        // because the reader rejects times that go backwards.
        if(!staging_.empty())
            hand_over();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(job{std::move(image), true, time_ms});
        }
        wake_.notify_one();
    }
    // Does nothing without an open file. Otherwise it hands over the last records, raises the stop
    // flag and waits for the writer to finish, so the call can block. The file is closed after the
    // join because the thread uses it until then.
    void close() {
        if(!file_)
            return;
        if(!staging_.empty())
            hand_over();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        fclose(file_);
        file_ = nullptr;
    }
    bool is_open() const { return file_ != nullptr; }

  private:
    struct job {
        std::vector<uint8_t> bytes; // records, or a map image
        bool map_image;
        uint32_t time_ms; // of a map image
    };
    // Moves the staged records into the queue, so the main thread neither copies nor compresses
    // them. The lock is held just for the push.
    void hand_over() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(job{std::move(staging_), false, 0});
        }
        // A moved-from vector has unspecified contents, so it is emptied explicitly before new
        // records go in.
        staging_.clear();
        handed_ = window_frame_time();
        wake_.notify_one();
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while(true) {
            // The condition is tested under the lock before sleeping, so a wake-up sent while the
            // thread was busy writing is not lost.
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            while(!queue_.empty()) {
                job j = std::move(queue_.front());
                queue_.pop_front();
                // The job now belongs to this thread, so the lock is released during compression
                // and disk writes, and the main thread can keep queueing. It is taken again before
                // the queue is looked at.
                lock.unlock();
                if(j.map_image)
                    write_map_image(j.bytes, j.time_ms);
                else
                    write_block(j.bytes);
                lock.lock();
            }
            // Tested once the queue is empty, so blocks queued before close are still written.
            if(stop_)
                return;
        }
    }

    void write_block(const std::vector<uint8_t>& raw) {
        std::vector<uint8_t> block = demo_block_encode(raw);
        // Each block reaches the file whole: a kill leaves every block before it.
        if(fwrite(block.data(), 1, block.size(), file_) != block.size() || fflush(file_) != 0)
            log_warn("demo block could not be written: %s", strerror(errno));
    }
    // The image as zlib-compressed PacketMapChunk records, as a server sends a map.
    void write_map_image(const std::vector<uint8_t>& image, uint32_t time_ms) {
        // This inner compression has the zlib wrapper, unlike the raw deflate of
        // demo_block_encode, because it becomes the packets' payload. The finished records then go
        // through write_block like others.
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        CHECK_ALLOC(c);
        std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(c, image.size()));
        packed.resize(
            libdeflate_zlib_compress(c, image.data(), image.size(), packed.data(), packed.size()));
        libdeflate_free_compressor(c);
        constexpr size_t PIECE = 8192;
        std::vector<uint8_t> raw, packet;
        // Each packet is the id byte and up to 8192 bytes: 20000 packed bytes give pieces of 8192,
        // 8192 and 3616. All records share one time, which the reader accepts since it refuses
        // earlier times, not equal ones.
        for(size_t at = 0; at < packed.size(); at += PIECE) {
            size_t n = std::min(PIECE, packed.size() - at);
            packet.assign(1, MAP_CHUNK_ID);
            packet.insert(packet.end(), packed.begin() + static_cast<long>(at),
                          packed.begin() + static_cast<long>(at + n));
            // The 16 covers the 10 bytes demo_record_append puts before a packet, so the block
            // stays within the size the reader accepts.
            if(raw.size() + packet.size() + 16 > DEMO_BLOCK_MAX) {
                write_block(raw);
                raw.clear();
            }
            demo_record_append(&raw, DEMO_RECORD_PACKET, 0, time_ms, packet.data(), packet.size());
        }
        if(!raw.empty())
            write_block(raw);
    }

    FILE* file_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<job> queue_;        // guarded by mutex_
    bool stop_ = false;            // guarded by mutex_
    std::vector<uint8_t> staging_; // main thread only
    double handed_ = 0;            // frame clock of the last hand-over
};

// One recording at a time; main thread only (the writer has its own thread inside).
struct {
    demo_writer writer;
    // Stays set after demo_record_stop, so the finished file can still be named or discarded. It
    // is empty after a discard or a start that recorded nothing.
    std::string path;
    double start = 0;       // frame clock when the connection stood
    double last_view = 0;   // frame clock of the last view record
    int map_start_seed = 0; // game_rand's state at the last PacketMapStart
} recording;

uint32_t elapsed_ms() {
    double t = (window_frame_time() - recording.start) * 1000.0;
    // A negative time is caught before the cast, since converting a negative double to an unsigned
    // type is undefined.
    return t <= 0 ? 0 : static_cast<uint32_t>(t);
}

} // namespace

void demo_record_start(const char* server, uint32_t protocol_version) {
    // A running recording is finished first. Opening over it would assign to a thread that has not
    // been joined, which ends the program.
    demo_record_stop();
    recording.path.clear();
    if(!settings.record_demos)
        return;
    std::string folder = demo_folder();
    struct stat info;
    if(stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        log_warn("could not create %s/", folder.c_str());
        return;
    }
    // One fewer than the setting is kept, to leave room for the file about to be made: with 10,
    // nine old demos stay. A setting of 0 or less counts as 1, so the old ones all go.
    demo_prune(folder.c_str(), std::max(settings.demos_kept, 1) - 1);
    demo_header h{DEMO_FORMAT_VERSION, protocol_version, static_cast<int64_t>(time(nullptr)),
                  server ? server : "", "Torvane 0.1.3 (Linux)"};
    recording.path = demo_file_name(folder.c_str(), h.start_time, server);
    if(!recording.writer.open(recording.path, demo_header_encode(h))) {
        log_warn("could not write the demo %s: %s", recording.path.c_str(), strerror(errno));
        recording.path.clear();
        return;
    }
    recording.start = window_frame_time();
    // Clears the time left by an earlier recording, so that it does not hold back the first view
    // of this one.
    recording.last_view = -1.0;
    log_info("recording the demo %s", recording.path.c_str());
}

void demo_record_packet(const uint8_t* data, size_t length, uint8_t channel) {
    if(!recording.writer.is_open())
        return;
    // An oversized packet is skipped with a warning and the recording goes on without it.
    if(length > DEMO_PACKET_MAX) {
        log_warn("a packet of %zu bytes is left out of the demo", length);
        return;
    }
    // Read once, so a seed record and the packet it precedes carry the same time.
    uint32_t ms = elapsed_ms();
    // Playback decodes every map at its PacketStateData (from the transfer in the file, never
    // from a cache): the seed record before it holds the generator's state the live decode
    // started from, at the map start for a map loaded from the cache, else now. Recorded
    // before the packet is handled, so no draw comes between.
    if(length > 0 && data[0] == PacketMapStart::id)
        recording.map_start_seed = game_rand_state();
    if(length > 0 && data[0] == PacketStateData::id) {
        std::vector<uint8_t> seed;
        put32(&seed, static_cast<uint32_t>(map_transfer.cached ? recording.map_start_seed
                                                               : game_rand_state()));
        // A seed record takes 5 + 4 = 9 bytes of the 16 asked for.
        demo_record_append(&recording.writer.staging(16), DEMO_RECORD_SEED, 0, ms, seed.data(),
                           seed.size());
    }
    demo_record_append(&recording.writer.staging(length + 16), DEMO_RECORD_PACKET, channel, ms,
                       data, length);
}

void demo_record_view() {
    if(!recording.writer.is_open())
        return;
    double now = window_frame_time();
    // Runs before the login and rate tests, so packets that arrive while connecting also reach the
    // writer on time.
    recording.writer.tick(now);
    // No view is written before login or while no view source is set, and then at most
    // DEMO_VIEW_RATE a second by the frame clock.
    if(!connection.logged_in || !demo_local_view ||
       now - recording.last_view < 1.0 / DEMO_VIEW_RATE)
        return;
    recording.last_view = now;
    // The record takes 5 + 28 = 33 bytes, within the 64 asked for.
    demo_view_append(&recording.writer.staging(64), elapsed_ms(), demo_local_view());
}

void demo_record_map_image(const uint8_t* image, size_t size) {
    // The image is copied here, so the caller's buffer need not outlive the call while the writer
    // compresses the copy.
    if(recording.writer.is_open())
        recording.writer.map_image(std::vector<uint8_t>(image, image + size), elapsed_ms());
}

void demo_record_stop() {
    if(!recording.writer.is_open())
        return;
    recording.writer.close();
    log_info("demo %s written", recording.path.c_str());
}

void demo_record_discard() {
    // Needs no open test, as close returns at once without a file. The path survives a stop, so a
    // recording that has already finished is deleted too; clearing it below makes a second call
    // harmless.
    recording.writer.close();
    if(!recording.path.empty())
        unlink(recording.path.c_str());
    recording.path.clear();
}

bool demo_recording() {
    return recording.writer.is_open();
}

std::string demo_record_path() {
    return recording.path;
}
