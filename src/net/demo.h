// Demo files: the versioned header, the compressed record blocks, the reader that turns a
// file into a timeline, and the recorder that writes one for every online session on a
// writer thread. The layout is described in docs/demo-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr char DEMO_MAGIC[8] = {'T', 'V', 'N', 'D', 'E', 'M', 'O', 0x1A};
inline constexpr uint16_t DEMO_FORMAT_VERSION = 1;
inline constexpr char DEMO_BLOCK_MAGIC[4] = {'D', 'B', 'L', 'K'};
// A block's uncompressed size never exceeds this; the reader refuses larger ones.
inline constexpr size_t DEMO_BLOCK_MAX = 1u << 20;
// The largest packet a record holds (a block must hold one whole record).
inline constexpr size_t DEMO_PACKET_MAX = DEMO_BLOCK_MAX - 64;
// The recorder's own view is written at most this often per second.
inline constexpr double DEMO_VIEW_RATE = 30.0;
inline constexpr const char* DEMO_EXTENSION = ".demo";

inline constexpr uint8_t DEMO_RECORD_PACKET = 1; // a received packet, id byte first
inline constexpr uint8_t DEMO_RECORD_VIEW = 2;   // the recording player's own view
// The shared random generator's state the recorder's map decode started from, just before
// the PacketStateData at which playback decodes the map: the decoder draws the colours of
// hidden blocks from it, so playback decodes the same map store.
inline constexpr uint8_t DEMO_RECORD_SEED = 3;

struct demo_header {
    uint16_t format_version;
    uint32_t protocol_version; // of the connection (3 or 4)
    int64_t start_time;        // Unix seconds when the connection stood
    std::string server;        // the server's identifier, "vex://<host>:<port>"
    std::string client_version;
};

// The recording player as the recorder saw it (client axes).
struct demo_view {
    float pos[3];
    float orientation[3];
    uint8_t held_item;
    uint8_t color[3]; // the tool colour: red, green, blue
};

// One record of the timeline; data points into demo_file::bytes.
struct demo_record {
    uint8_t kind;     // DEMO_RECORD_*
    uint8_t channel;  // ENet channel of a packet
    uint32_t time_ms; // since the start of the recording
    uint32_t offset;  // payload in demo_file::bytes
    uint32_t length;
};

enum demo_status {
    DEMO_OK,
    DEMO_NOT_A_DEMO,      // no demo header
    DEMO_UNKNOWN_VERSION, // a demo of a format this client does not know
    DEMO_DAMAGED,         // readable up to a truncated or corrupt block
};

struct demo_file {
    demo_header header;
    std::vector<uint8_t> bytes; // every record's payload
    std::vector<demo_record> records;
    demo_status status;
    std::string message; // what is wrong with the file, for the screen and the log
};

// Reads a whole demo image. With DEMO_DAMAGED the records before the damage are kept.
demo_status demo_read(std::span<const uint8_t> image, demo_file* out);
// Reads a demo file from disk (as demo_read; a file that cannot be read is DEMO_NOT_A_DEMO).
demo_status demo_load(const char* path, demo_file* out);
// Whether the file at path starts with the demo magic.
bool demo_file_is_demo(const char* path);
// Whether path ends in the demo extension.
bool demo_file_named(const char* path);
// Seconds from the start to the last record.
double demo_length(const demo_file& demo);
// The view in a DEMO_RECORD_VIEW record; false for a record of another kind or size.
bool demo_view_decode(const demo_file& demo, const demo_record& r, demo_view* out);
// The seed in a DEMO_RECORD_SEED record; false for a record of another kind or size.
bool demo_seed_decode(const demo_file& demo, const demo_record& r, int32_t* out);

// ---- writing (the format; the recorder below uses it)

// The header as bytes.
std::vector<uint8_t> demo_header_encode(const demo_header& h);
// Appends one record to an uncompressed block.
void demo_record_append(std::vector<uint8_t>* block, uint8_t kind, uint8_t channel,
                        uint32_t time_ms, const void* data, size_t length);
// Appends a view record.
void demo_view_append(std::vector<uint8_t>* block, uint32_t time_ms, const demo_view& v);
// One compressed block (its header and the deflated records) as bytes.
std::vector<uint8_t> demo_block_encode(std::span<const uint8_t> raw);

// ---- the recorder (main thread API; the file is written on a writer thread)

// The folder demos are written to: demos/ in a run folder, the data folder's demos/ in an
// installed copy; created when missing.
std::string demo_folder();
// "<folder>/YYYY-MM-DD_HH-MM-SS_<server>.demo" for a local time and a server identifier;
// the server's characters other than letters, digits, '.' and '-' become '_'.
std::string demo_file_name(const char* folder, int64_t unix_time, const char* server);
// Deletes the oldest demos in folder (by name, which starts with the date) so that at most
// keep remain. Only files named like the recorder's are touched.
void demo_prune(const char* folder, int keep);

// Starts a recording of a connection that has just stood: prunes the folder to leave room
// for the new file under the `demos_kept` setting and writes the header. Nothing when the
// `record_demos` setting is off or the file cannot be made.
void demo_record_start(const char* server, uint32_t protocol_version);
// A packet as received (id byte first), with its arrival time and channel; a PacketStateData
// is preceded by the random generator's state the map decode started from.
void demo_record_packet(const uint8_t* data, size_t length, uint8_t channel);
// Every service step: hands the buffered records to the writer twice a second and, while
// logged in, records the local player's view at most DEMO_VIEW_RATE times a second.
void demo_record_view();
// The local player's view that demo_record_view records: the players live above net/, and
// app/hooks.cpp points this at them. Null: no views are recorded.
extern demo_view (*demo_local_view)();
// A map the client loaded from its cache instead of receiving it: recorded as the transfer
// it stands for, so that the demo plays without that cache.
void demo_record_map_image(const uint8_t* image, size_t size);
// Ends the recording: the last block is written and the file closed.
void demo_record_stop();
// Ends the recording and deletes the file (a connect attempt that did not stand).
void demo_record_discard();
// Whether a recording is running, and the file it writes.
bool demo_recording();
std::string demo_record_path();
