// The connection to a game server: ENet host, address forms, connect attempts, the service
// step with dispatch, sending and leaving.
#include "net/network.h"

#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "net/demo.h"
#include "net/protocol.h"
#include "net/resolve.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <netdb.h>
#include <thread>

network_connection_record connection = {};

void network_log_in() {
    connection.logged_in = 1;
}
network_handler network_handlers[PACKET_COUNT] = {};
network_capture_fn network_send_capture = nullptr;

namespace {

// Lives for the process once network_init has made it; null when ENet could not start.
ENetHost* client_host = nullptr;
// The current server's peer; null before the first connect attempt.
ENetPeer* server_peer = nullptr;
// Every packet is built here; ENet copies it.
uint8_t send_buffer[NETWORK_SEND_BUFFER_SIZE];

constexpr double CONNECT_WAIT_SECONDS = 2.5;
constexpr double CONNECT_SERVICE_SECONDS = 1.0;
constexpr enet_uint32 DISCONNECT_WAIT_MS = 3000;
constexpr size_t HOST_TEXT_MAX = 256;
constexpr uint32_t CONNECT_VERSIONS[] = {PROTOCOL_VERSION_A, PROTOCOL_VERSION_B};

enum connect_phase {
    PHASE_NONE,
    PHASE_RESOLVING, // a helper thread looks up the name
    PHASE_WAITING,   // the connect request is out; waiting for the server's answer
    PHASE_SETTLING,  // connected; the server may still refuse until it sends a packet or
                     // the first second has passed
};

// The connect under way; main thread only, reset by every connect.
struct connect_progress {
    connect_phase phase = PHASE_NONE;
    network_connect_state report = NETWORK_CONNECT_IDLE;
    char host[HOST_TEXT_MAX] = "";
    char label[HOST_TEXT_MAX + 8] = "";   // what the player asked for, for the log
    char address[HOST_TEXT_MAX + 8] = ""; // "host:port"
    char failure[HOST_TEXT_MAX + 64] = "";
    int port = 0;
    int version = 0;         // index into CONNECT_VERSIONS
    ENetAddress target = {}; // resolved
    // The connect's waits are real time (how long the server has been silent, however long
    // a frame took), so they read the wall clock, not the frame clock.
    double phase_start = 0; // window_time
    double next_log = 0;    // window_time of the next progress line
    int frames = 0;         // frames the connect has run through
    std::shared_ptr<host_lookup> resolve;
} connecting;

// Clears the flags and the transfer of a connection that has ended.
void connection_ended() {
    connection.connected = 0;
    connection.logged_in = 0;
    // A transfer cut off by the server would otherwise leave the loading screen up.
    map_transfer.loading = 0;
    network_map_reset();
    if(network_hooks.ended)
        network_hooks.ended();
    demo_record_stop();
}

void connect_finish(network_connect_state report) {
    connecting.phase = PHASE_NONE;
    connecting.report = report;
    connecting.resolve.reset();
}

// Sends the connect request of the current version; false when ENet has no free peer.
bool attempt_start() {
    uint32_t version = CONNECT_VERSIONS[connecting.version];
    connection.logged_in = 0;
    server_peer = enet_host_connect(client_host, &connecting.target, 1, version);
    if(!server_peer) {
        log_debug("no free peer for %s", connecting.address);
        return false;
    }
    connecting.phase = PHASE_WAITING;
    connecting.phase_start = window_time();
    return true;
}

// This version's attempt failed for the reason given: the next version is tried, or the
// connect ends with that reason.
void attempt_failed(const char* reason) {
    snprintf(connecting.failure, sizeof(connecting.failure), "%s", reason);
    while(++connecting.version < static_cast<int>(std::size(CONNECT_VERSIONS)))
        if(attempt_start())
            return;
    connection.connected = 0;
    log_error("could not connect to %s: %s", connecting.address, connecting.failure);
    connect_finish(NETWORK_CONNECT_FAILED);
}

void attempts_begin() {
    connecting.version = 0;
    connecting.target.port = static_cast<enet_uint16>(connecting.port);
    if(!attempt_start())
        attempt_failed("No free connection");
}

// Waits for the helper thread's answer.
void resolve_step() {
    if(!connecting.resolve->done.load(std::memory_order_acquire))
        return;
    if(connecting.resolve->code != 0) {
        log_error("cannot resolve host %s: %s", connecting.host,
                  gai_strerror(connecting.resolve->code));
        char reason[HOST_TEXT_MAX + 16];
        snprintf(reason, sizeof(reason), "Unknown host %s", connecting.host);
        connecting.version = static_cast<int>(std::size(CONNECT_VERSIONS)); // no other try
        attempt_failed(reason);
        return;
    }
    connecting.target.host = connecting.resolve->host;
    connecting.resolve.reset();
    attempts_begin();
}

// Waits for the server's answer to the connect request, without blocking.
void wait_step() {
    ENetEvent event;
    while(connecting.phase == PHASE_WAITING && enet_host_service(client_host, &event, 0) > 0) {
        if(event.type == ENET_EVENT_TYPE_CONNECT) {
            connection.connected = 1;
            connecting.phase = PHASE_SETTLING;
            connecting.phase_start = window_time();
            // From the first packet on, so that the map transfer is in the file.
            char server[HOST_TEXT_MAX + 16];
            snprintf(server, sizeof(server), "vex://%s:%i", connecting.host, connecting.port);
            demo_record_start(server, CONNECT_VERSIONS[connecting.version]);
        } else if(event.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(event.packet);
        } else if(event.type == ENET_EVENT_TYPE_DISCONNECT) {
            connecting.phase_start = -CONNECT_WAIT_SECONDS; // ENet gave up: as no answer
        }
    }
    if(connecting.phase == PHASE_WAITING &&
       window_time() - connecting.phase_start > CONNECT_WAIT_SECONDS) {
        log_info("no response from %s with protocol version %u", connecting.address,
                 CONNECT_VERSIONS[connecting.version]);
        enet_peer_reset(server_peer);
        char reason[HOST_TEXT_MAX + 32];
        snprintf(reason, sizeof(reason), "No response from %s", connecting.address);
        attempt_failed(reason);
    }
}

// Proof for the player (and the tests) that the frame runs on while connecting.
void progress_log() {
    connecting.frames++;
    double now = window_time();
    if(now < connecting.next_log)
        return;
    connecting.next_log = now + 1.0;
    log_debug("connecting to %s: %d frames so far", connecting.address, connecting.frames);
}

// Starts connecting to host and port; label is what the log names on success.
int connect_begin(const char* host, int port, const char* label) {
    log_info("Connecting to %s at port %i", host, port);
    if(port < 0 || port > 65535) {
        log_error("port %i is out of range", port);
        connection.connected = 0;
        return 0;
    }
    if(!client_host) {
        log_error("no network host: cannot connect to %s", host);
        return 0;
    }
    network_connect_cancel();
    if(connection.connected)
        network_disconnect();
    connecting = connect_progress{};
    snprintf(connecting.host, sizeof(connecting.host), "%s", host);
    snprintf(connecting.label, sizeof(connecting.label), "%s", label);
    snprintf(connecting.address, sizeof(connecting.address), "%s:%i", host, port);
    connecting.port = port;
    connecting.report = NETWORK_CONNECT_PENDING;
    connecting.next_log = window_time();
    in_addr numeric;
    if(inet_pton(AF_INET, host, &numeric) == 1) {
        connecting.target.host = numeric.s_addr;
        attempts_begin();
        return 1;
    }
    connecting.phase = PHASE_RESOLVING;
    connecting.resolve = host_lookup_start(host);
    return 1;
}

// Host text and port of an identifier, or false without "vex://".
bool identifier_parse(const char* identifier, char host[HOST_TEXT_MAX], int* port) {
    const char* start = identifier ? strstr(identifier, "vex://") : nullptr;
    if(!start)
        return false;
    start += 6;
    const char* colon = strchr(start, ':');
    size_t host_length = colon ? static_cast<size_t>(colon - start) : strlen(start);
    *port = colon ? atoi(colon + 1) : NETWORK_DEFAULT_PORT;
    // The integer form is all digits, with a minus for addresses whose last octet is 128 or
    // more; anything else is a name or dotted text for the resolver.
    size_t first_digit = host_length > 0 && start[0] == '-' ? 1 : 0;
    bool integer = host_length > first_digit;
    for(size_t i = first_digit; i < host_length && integer; i++)
        integer = start[i] >= '0' && start[i] <= '9';
    if(!integer) {
        if(host_length >= HOST_TEXT_MAX)
            host_length = HOST_TEXT_MAX - 1;
        memcpy(host, start, host_length);
        host[host_length] = 0;
    } else {
        // The IPv4 address with its first octet in the lowest byte.
        uint32_t ip = static_cast<uint32_t>(strtoll(start, nullptr, 10));
        snprintf(host, HOST_TEXT_MAX, "%i.%i.%i.%i", static_cast<int>(ip & 0xFF),
                 static_cast<int>((ip >> 8) & 0xFF), static_cast<int>((ip >> 16) & 0xFF),
                 static_cast<int>(ip >> 24));
    }
    return true;
}

} // namespace

bool network_init() {
    // The table first: demos play through it even when ENet cannot start.
    if(network_hooks.register_handlers)
        network_hooks.register_handlers(std::span<network_handler, PACKET_COUNT>(network_handlers));
    if(enet_initialize() != 0) {
        log_error("could not initialise ENet: the client stays offline");
        return false;
    }
    client_host = enet_host_create(nullptr, 1, 1, 0, 0);
    if(!client_host) {
        log_error("could not create the network host: the client stays offline");
        return false;
    }
    enet_host_compress_with_range_coder(client_host);
    return true;
}

int network_identifier_split(const char* identifier, char* host_out, int* port_out) {
    char host[HOST_TEXT_MAX];
    int port = NETWORK_DEFAULT_PORT;
    if(!identifier_parse(identifier, host, &port))
        return 0;
    // Callers pass 32 bytes: room for any dotted IPv4 text.
    size_t n = strnlen(host, 31);
    memcpy(host_out, host, n);
    host_out[n] = 0;
    *port_out = port;
    return 1;
}

int network_connect_string(const char* identifier) {
    char host[HOST_TEXT_MAX];
    int port = NETWORK_DEFAULT_PORT;
    if(!identifier_parse(identifier, host, &port)) {
        log_error("cannot connect to %s: not a vex:// address", identifier ? identifier : "");
        return 0;
    }
    return connect_begin(host, port, identifier);
}

int network_connect(const char* host, int port) {
    char label[HOST_TEXT_MAX + 8];
    snprintf(label, sizeof(label), "%s:%i", host, port);
    return connect_begin(host, port, label);
}

int network_connect_poll() {
    network_connect_state report = connecting.report;
    if(report != NETWORK_CONNECT_PENDING)
        connecting.report = NETWORK_CONNECT_IDLE;
    return report;
}

bool network_connect_pending() {
    return connecting.phase != PHASE_NONE;
}

const char* network_connect_address() {
    return connecting.address;
}

const char* network_connect_failure() {
    return connecting.failure;
}

void network_connect_cancel() {
    if(connecting.phase == PHASE_NONE)
        return;
    if(connecting.phase == PHASE_SETTLING) {
        enet_peer_disconnect_now(server_peer, 0); // tells the server, waits for nothing
        demo_record_discard();                    // the attempt never stood
    } else if(connecting.phase == PHASE_WAITING)
        enet_peer_reset(server_peer);
    connection_ended();
    log_info("connecting to %s cancelled", connecting.address);
    connect_finish(NETWORK_CONNECT_IDLE);
}

void network_disconnect() {
    if(connecting.phase != PHASE_NONE) {
        network_connect_cancel();
        return;
    }
    if(!connection.connected || !server_peer)
        return;
    enet_peer_disconnect(server_peer, 0);
    connection.connected = 0;
    connection.logged_in = 0;
    // While leaving, incoming packets are read and dropped until the server confirms.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DISCONNECT_WAIT_MS);
    while(true) {
        ENetEvent event;
        if(enet_host_service(client_host, &event, DISCONNECT_WAIT_MS) <= 0) {
            enet_peer_reset(server_peer);
            break;
        }
        if(event.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
        if(event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        // A server that keeps the line busy does not hold the client longer than one wait.
        if(std::chrono::steady_clock::now() > deadline) {
            enet_peer_reset(server_peer);
            break;
        }
    }
    connection_ended();
    log_info("disconnected from the server");
}

void network_dispatch(const uint8_t* packet, size_t length) {
    if(length == 0) {
        log_debug("empty packet dropped");
        return;
    }
    int id = packet[0];
    int payload_length = length - 1 > INT_MAX ? INT_MAX : static_cast<int>(length - 1);
    if(id >= PACKET_COUNT || !network_handlers[id]) {
        log_error("Invalid packet id %i, length: %i", id, payload_length);
        return;
    }
    log_debug("packet id %i", id);
    network_handlers[id](packet + 1, payload_length);
}

int network_update() {
    // A demo is the packet source while it plays.
    if(network_hooks.update)
        network_hooks.update();
    if(connecting.phase != PHASE_NONE)
        progress_log();
    if(connecting.phase == PHASE_RESOLVING)
        resolve_step();
    if(connecting.phase == PHASE_WAITING)
        wait_step();
    // While a map job runs, the packets behind its PacketStateData wait in ENet.
    if(network_map_poll())
        return 1;
    if(!connection.connected || !client_host || connecting.phase == PHASE_WAITING)
        return 1;
    bool accepted = false;
    ENetEvent event;
    while(enet_host_service(client_host, &event, 0) > 0) {
        switch(event.type) {
            case ENET_EVENT_TYPE_DISCONNECT: {
                const char* reason = network_reason_disconnect(static_cast<int>(event.data));
                if(connecting.phase == PHASE_SETTLING) {
                    // Refused in the first second (an older protocol, say): try the next.
                    log_error("server disconnected! reason: %s", reason);
                    demo_record_discard();
                    connection_ended();
                    enet_peer_reset(server_peer);
                    attempt_failed(reason);
                    return 0;
                }
                if(network_hooks.disconnected)
                    network_hooks.disconnected();
                centre_message_show(reason, 10.0f);
                log_error("server disconnected! reason: %s", reason);
                connection_ended();
                return 0;
            }
            case ENET_EVENT_TYPE_RECEIVE:
                // A server that sends a packet has taken us: no refusal comes any more.
                accepted = true;
                demo_record_packet(event.packet->data, event.packet->dataLength, event.channelID);
                network_dispatch(event.packet->data, event.packet->dataLength);
                enet_packet_destroy(event.packet);
                // A handler may have ended the connection (a test replacing one, say).
                if(!connection.connected || network_map_poll())
                    return 1;
                break;
            default:
                break;
        }
    }
    if(connecting.phase == PHASE_SETTLING &&
       (accepted || window_time() - connecting.phase_start >= CONNECT_SERVICE_SECONDS)) {
        log_info("connected to %s with protocol version %u", connecting.address,
                 CONNECT_VERSIONS[connecting.version]);
        log_info("Connection to %s successful", connecting.label);
        connect_finish(NETWORK_CONNECT_DONE);
        // In game before the next input is read: the keys that follow are the game's.
        if(network_hooks.connected)
            network_hooks.connected();
    }
    if(connection.logged_in && network_hooks.logged_in_update)
        network_hooks.logged_in_update();
    demo_record_view();
    return 1;
}

bool network_demo_playing() {
    return network_hooks.playing && network_hooks.playing();
}

void network_send(int id, const void* payload, int length) {
    // Nothing reaches a network (nor the test seam) while a demo plays.
    if(network_demo_playing()) {
        log_debug("playback: packet id %i not sent", id);
        return;
    }
    if(id < 0 || id > 255 || length < 0 || length > NETWORK_PAYLOAD_MAX || (!payload && length)) {
        log_error("packet id %i with %i bytes cannot be sent", id, length);
        return;
    }
    if(network_send_capture) {
        network_send_capture(id, payload, length);
        return;
    }
    if(!connection.connected || !server_peer)
        return;
    send_buffer[0] = static_cast<uint8_t>(id);
    if(length)
        memcpy(send_buffer + 1, payload, static_cast<size_t>(length));
    ENetPacket* packet =
        enet_packet_create(send_buffer, static_cast<size_t>(length) + 1, ENET_PACKET_FLAG_RELIABLE);
    CHECK_ALLOC(packet);
    if(enet_peer_send(server_peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

int network_ping() {
    if(!connection.connected || !server_peer)
        return 0;
    return static_cast<int>(server_peer->roundTripTime);
}

const char* network_reason_disconnect(int code) {
    switch(code) {
        case 1:
            return "Banned";
        case 2:
            return "Connection limit";
        case 3:
            return "Wrong protocol";
        case 4:
            return "Server full";
        case 10:
            return "Kicked";
        default:
            return "Unknown";
    }
}
