// The connection to a game server: ENet host and peer, address forms, connect with the
// protocol-version fallback, the per-frame service step with dispatch, sending, leaving, and
// the map transfer with its on-disk cache.
#pragma once

#include "net/protocol.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
// The map cache keeps at most this many maps and bytes; the least recently used go first.
inline constexpr size_t NETWORK_CACHE_MAPS_MAX = 64;
inline constexpr size_t NETWORK_CACHE_BYTES_MAX = 512 * MAP_BUFFER_STEP;

// A packet handler: the payload after the id byte and its length.
using network_handler = void (*)(const uint8_t* data, int length);

// One handler for every packet the server sends, named read_ plus the packet's name: the map
// transfer's in network_map.cpp, the others in client/handlers.cpp and client/handlers_game.cpp.
#define NETWORK_DECLARE_HANDLER(NAME, ID, FROM, ...)                                               \
    PROTOCOL_IF_RECEIVED(FROM, void read_##NAME(const uint8_t* data, int length);)
PROTOCOL_PACKETS(NETWORK_DECLARE_HANDLER)
#undef NETWORK_DECLARE_HANDLER

// The connection; main thread only, lives for a connection (network_connection_reset).
// Written by this module only (network.cpp, network_map.cpp, network_reset.cpp).
struct network_connection_record {
    int connected; // an ENet connection is established
    int logged_in; // the server has created the local player (network_log_in)
};
extern network_connection_record connection;

// The map transfer, restarted by every PacketMapStart; written by this module only.
struct network_map_transfer_record {
    int loading;     // from PacketMapStart until PacketStateData
    int cached;      // the announced map came from the cache
    int size;        // compressed size the server announced
    int received;    // compressed bytes received so far
    size_t capacity; // bytes the compressed buffer holds (MAP_BUFFER_STEP steps)
};
extern network_map_transfer_record map_transfer;

// Handlers by packet id; empty entries are ids the client does not accept. Filled by
// network_init through network_hooks.register_handlers (and by tests that replace an entry).
extern network_handler network_handlers[PACKET_COUNT];

// What the connection hands on to the layers above it: the packet handlers and demo playback
// (client/) and the screens (ui/). app/hooks.cpp fills it; a null entry does nothing.
struct network_hooks_record {
    // Fills the dispatch table (network_init, before ENet starts: demos play through it).
    void (*register_handlers)(std::span<network_handler, PACKET_COUNT> table);
    void (*update)();           // first in every network_update: a playing demo feeds packets
    bool (*playing)();          // true while a demo plays: nothing goes to a network
    void (*connected)();        // the connect has stood its first second: the in-game screen
    void (*disconnected)();     // the server has ended the connection: the server list
    void (*logged_in_update)(); // last in network_update while logged in: the local sends
    void (*map_start)();        // after each PacketMapStart: the players and the camera
    void (*ended)();            // the connection has ended: the game state's digest logged
};
extern network_hooks_record network_hooks;
// A demo plays (network_hooks.playing): nothing is sent and no map comes from the cache.
bool network_demo_playing();

// Starts ENet and creates the client host (one peer, one channel, range-coder compression)
// and fills the dispatch table. False when ENet cannot start or the host cannot be made;
// the client then stays offline.
bool network_init();
// Starts connecting to "vex://<host>[:<port>]": an all-digit host (a leading minus allowed)
// is the integer IPv4 form, anything else a name or dotted text for the resolver. 1 when the
// attempt is under way, 0 (nothing started) for a text without "vex://".
int network_connect_string(const char* identifier);
// Starts connecting to host (a name or dotted text) and port: an attempt with protocol
// version 3, then one with version 4. 1 when under way, 0 for a port out of range or when
// the client is offline (no ENet host).
//
// The connect never blocks: network_update advances it every frame through name resolution
// (on a helper thread), up to 2.5 s waiting for the server per attempt, and the first second
// of the connection, in which the server may still refuse it (with the next version tried).
// After that second the connection counts as made.
int network_connect(const char* host, int port);
// How the connect goes.
enum network_connect_state {
    NETWORK_CONNECT_IDLE,    // none under way, or its end has been reported
    NETWORK_CONNECT_PENDING, // resolving, waiting for the server, or in its first second
    NETWORK_CONNECT_DONE,    // connected; reported once, then IDLE
    NETWORK_CONNECT_FAILED,  // network_connect_failure says why; reported once, then IDLE
};
int network_connect_poll();
// True while a connect is under way.
bool network_connect_pending();
// The connect's address as "host:port", for the screen's "Connecting to ..." line.
const char* network_connect_address();
// Why the last connect failed: "No response from <address>", "Unknown host <name>" or the
// server's refusal reason.
const char* network_connect_failure();
// Stops a connect under way at once (no wait for the server); the state becomes IDLE.
void network_connect_cancel();
// Leaves the server politely (up to 3 s per wait); a connect under way is cancelled instead.
// Nothing when neither.
void network_disconnect();
// Once per frame: services ENet, dispatches every packet, sends the local player's changes.
// 1, or 0 after the server disconnected us.
int network_update();
// Every packet the client sends goes through here: queues it reliably on channel 0; nothing
// when not connected, and an error logged when the payload is longer than
// NETWORK_PAYLOAD_MAX (a length of -1: it did not fit).
void network_send(int id, const void* payload, int length);
// Writes p with its layout and sends it as above.
template <class P> void network_send(const P& p) {
    static_assert(P::sent_by & SENT_BY_CLIENT, "the client does not send this packet");
    std::array<uint8_t, NETWORK_PAYLOAD_MAX> out;
    network_send(P::id, out.data(), protocol_write(p, out));
}
// While set, network_send hands every packet here instead of to the connection, connected or
// not: tests see what the client would send. Null in the game.
using network_capture_fn = void (*)(int id, const void* payload, int length);
extern network_capture_fn network_send_capture;
// Sends PacketSetColor with the local player's block colour.
void network_update_color();
// Round-trip time in milliseconds while connected, else 0.
int network_ping();
// Splits an identifier into dotted host text (at least 32 bytes) and port. 0 when it has no
// "vex://", else 1.
int network_identifier_split(const char* identifier, char* host_out, int* port_out);
// The server has created the local player: the service step sends its state from now on.
void network_log_in();
// The text of a disconnect code.
const char* network_reason_disconnect(int code);

// Dispatches one received packet (id byte first), as the service step does: an id without a
// handler is logged and dropped.
void network_dispatch(const uint8_t* packet, size_t length);

// ---- the map transfer (network_map.cpp; its handlers are read_PacketMapStart and
// read_PacketMapChunk)

// The map step of PacketStateData: unless the map came from the cache, hands the received
// stream to the map job, which inflates, decodes, stores and caches it off the main thread;
// the loading screen stays until it is done.
void network_map_finish();
// Once per frame (network_update): finishes a map job that has ended on the main thread
// (chunks, PacketMapCached, failure message). True while a job still runs: packets wait in
// ENet meanwhile, since they may change the map.
bool network_map_poll();
// Stops a running map job and frees the transfer buffers (end of a connection, tests).
void network_map_reset();

// How a zlib stream was inflated.
enum network_inflate_result {
    NETWORK_INFLATE_OK,
    NETWORK_INFLATE_BAD_DATA,  // corrupt, or it ends early (or cancelled)
    NETWORK_INFLATE_TOO_LARGE, // more than the limit
};
struct network_inflated {
    network_inflate_result result;
    std::vector<uint8_t> data; // the inflated bytes when OK, else empty
};
// Inflates in one pass into a buffer that doubles as it fills, stopping once the output
// passes `limit` bytes or *cancel is set. Bytes after the end of the stream are ignored.
network_inflated network_map_inflate(const uint8_t* data, size_t size,
                                     size_t limit = NETWORK_MAP_DECOMPRESSED_MAX,
                                     const std::atomic<bool>* cancel = nullptr);
// Writes the map image to path through a temporary file and a rename, so the cache never
// holds a partial file. False (nothing left behind) when it cannot be written.
bool network_cache_write(const char* path, const uint8_t* data, size_t size);
// Caps the map cache: while it holds more than maps_max maps or bytes_max bytes, the least
// recently used map goes (the file named keep, just written, stays).
void network_cache_prune(const char* keep, size_t maps_max = NETWORK_CACHE_MAPS_MAX,
                         size_t bytes_max = NETWORK_CACHE_BYTES_MAX);
