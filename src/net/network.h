// The connection to a game server: ENet host and peer, address forms, connect with the
// protocol-version fallback, the per-frame service step with dispatch, sending, leaving, and
// the map transfer with its on-disk cache.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int NETWORK_DEFAULT_PORT = 32887;
// Byte 0 takes the packet id, the rest the payload.
inline constexpr int NETWORK_SEND_BUFFER_SIZE = 512;
inline constexpr int NETWORK_PAYLOAD_MAX = NETWORK_SEND_BUFFER_SIZE - 1;

// Initial size and growth step of the compressed map buffer and of the decompression buffer.
inline constexpr size_t MAP_BUFFER_STEP = 1048576;
// Limits a server cannot push the client past. Every valid 512 x 512 x 64 image is at most
// 96 MiB (64 colours and 32 span headers per column); real maps are a few MiB and compress
// to one or two.
inline constexpr size_t NETWORK_MAP_COMPRESSED_MAX = 64 * MAP_BUFFER_STEP;
inline constexpr size_t NETWORK_MAP_DECOMPRESSED_MAX = 128 * MAP_BUFFER_STEP;

// A packet handler: the payload after the id byte and its length.
using network_handler = void (*)(const uint8_t* data, int length);

// Connection state; main thread only, lives for the process.
extern int network_connected; // an ENet connection is established
extern int network_logged_in; // the server has created the local player

// Map transfer state, reset by every PacketMapStart.
extern int network_map_loading;     // from PacketMapStart until PacketStateData
extern int network_map_cached;      // the announced map came from the cache
extern int network_map_size;        // compressed size the server announced
extern int network_map_received;    // compressed bytes received so far
extern size_t network_map_capacity; // bytes the compressed buffer holds (MAP_BUFFER_STEP steps)

// Handlers by packet id; empty entries are ids the client does not accept. Filled by
// network_init (and by tests that replace an entry).
extern network_handler network_handlers[35];

// Starts ENet and creates the client host (one peer, one channel, range-coder compression)
// and fills the dispatch table. False when ENet cannot start or the host cannot be made;
// the client then stays offline.
bool network_init();
// Connects to "vex://<host>[:<port>]" (host dotted text or the integer IPv4 form). 1 on
// success, 0 on failure, including a text without "vex://".
int network_connect_string(const char* identifier);
// Connects to host (a name or dotted text) and port: an attempt with protocol version 3,
// then one with version 4. 1 on success, 0 when both failed.
int network_connect(const char* host, int port);
// Leaves the server politely (up to 3 s per wait); nothing when not connected.
void network_disconnect();
// Once per frame: services ENet, dispatches every packet, sends the local player's changes.
// 1, or 0 after the server disconnected us.
int network_update();
// Queues one reliable packet on channel 0; nothing when not connected or when the payload
// is longer than NETWORK_PAYLOAD_MAX.
void network_send(int id, const void* payload, int length);
// Sends PacketSetColor with the local player's block colour.
void network_update_color();
// Round-trip time in milliseconds while connected, else 0.
int network_ping();
// Splits an identifier into dotted host text (at least 32 bytes) and port. 0 when it has no
// "vex://", else 1.
int network_identifier_split(const char* identifier, char* host_out, int* port_out);
// Takes everything a connection built (players, teams, game mode, map transfer, chat, camera,
// grenades, particles, tracers, falling blocks) back to a fresh start; the map store stays.
void network_connection_reset();
// The text of a disconnect code.
const char* network_reason_disconnect(int code);

// Dispatches one received packet (id byte first), as the service step does: an id without a
// handler is logged and dropped.
void network_dispatch(const uint8_t* packet, size_t length);

// ---- the map transfer (network_map.cpp)

// The handlers of ids 18 and 19.
void read_PacketMapStart(const uint8_t* data, int length);
void read_PacketMapChunk(const uint8_t* data, int length);
// The map step of PacketStateData: decompresses, decodes and caches the received map unless
// it came from the cache, and frees the transfer buffers.
void network_map_finish();
// Frees the transfer buffers (end of a connection, tests).
void network_map_reset();

// How a zlib stream was inflated into a buffer grown in MAP_BUFFER_STEP steps.
enum network_inflate_result {
    NETWORK_INFLATE_OK,
    NETWORK_INFLATE_BAD_DATA,  // corrupt, or it ends early
    NETWORK_INFLATE_TOO_LARGE, // more than the limit
};
struct network_inflated {
    network_inflate_result result;
    uint8_t* data;   // malloc'd, null unless OK; the caller frees it
    size_t size;     // decompressed bytes
    size_t capacity; // final buffer size, a multiple of MAP_BUFFER_STEP
    int attempts;    // decompression runs (one per buffer size tried)
};
// Inflates with libdeflate, starting at MAP_BUFFER_STEP and growing by that step (running
// again from the start) while the output does not fit, up to `limit` bytes.
network_inflated network_map_inflate(const uint8_t* data, size_t size,
                                     size_t limit = NETWORK_MAP_DECOMPRESSED_MAX);
// Writes the map image to path through a temporary file and a rename, so the cache never
// holds a partial file. False (nothing left behind) when it cannot be written.
bool network_cache_write(const char* path, const uint8_t* data, size_t size);
