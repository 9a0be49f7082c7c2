// The connection to a game server: ENet host, address forms, connect attempts, the service
// step with dispatch, sending and leaving.
#include "net/network.h"

#include "core/app.h"
#include "core/log.h"
#include "core/window.h"
#include "net/demo.h"
#include "net/demo_playback.h"
#include "net/handlers.h"
#include "net/protocol.h"
#include "ui/hud_serverlist.h"

#include <enet/enet.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int network_connected = 0;
int network_logged_in = 0;
network_handler network_handlers[35] = {};

static_assert(PACKET_COUNT == 35, "the dispatch table has one entry per packet id");

namespace {

// Lives for the process once network_init has made it; null when ENet could not start.
ENetHost* client_host = nullptr;
// The current server's peer; null before the first connect attempt.
ENetPeer* server_peer = nullptr;
// Every packet is built here; ENet copies it.
uint8_t send_buffer[NETWORK_SEND_BUFFER_SIZE];

constexpr enet_uint32 CONNECT_WAIT_MS = 2500;
constexpr double CONNECT_SERVICE_SECONDS = 1.0;
constexpr enet_uint32 DISCONNECT_WAIT_MS = 3000;
constexpr size_t HOST_TEXT_MAX = 256;

// Clears the flags and the transfer of a connection that has ended.
void connection_ended() {
    network_connected = 0;
    network_logged_in = 0;
    // A transfer cut off by the server would otherwise leave the loading screen up.
    network_map_loading = 0;
    network_map_reset();
    demo_state_log("connection ended");
    demo_record_stop();
}

// One attempt with one protocol version; true once the connection has stood for a second.
bool connect_attempt(const char* host, int port, uint32_t version) {
    if(!client_host) {
        log_error("no network host: cannot connect to %s", host);
        return false;
    }
    ENetAddress address;
    if(enet_address_set_host(&address, host) != 0) {
        log_error("cannot resolve host %s", host);
        centre_message_show("Unknown host", 3.0f);
        return false;
    }
    address.port = static_cast<enet_uint16>(port);
    network_logged_in = 0;
    server_peer = enet_host_connect(client_host, &address, 1, version);
    if(!server_peer) {
        log_debug("no free peer for %s", host);
        return false;
    }

    ENetEvent event;
    int got = enet_host_service(client_host, &event, CONNECT_WAIT_MS);
    if(got <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
        if(got > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        centre_message_show("No response", 3.0f);
        log_info("no response from %s at port %i with protocol version %u", host, port, version);
        enet_peer_reset(server_peer);
        return false;
    }

    network_connected = 1;
    char server[HOST_TEXT_MAX + 16];
    snprintf(server, sizeof(server), "vex://%s:%i", host, port);
    demo_record_start(server, version);
    // The packets of the first second (map start and first chunks) are handled in here.
    double start = window_time();
    while(window_time() - start < CONNECT_SERVICE_SECONDS) {
        if(!network_update()) {
            demo_record_discard();
            enet_peer_reset(server_peer);
            return false;
        }
        // The service step never waits; ENet on loopback answers in microseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    log_info("connected to %s at port %i with protocol version %u", host, port, version);
    return true;
}

// Dotted host text and port of an identifier, or false without "vex://".
bool identifier_parse(const char* identifier, char host[HOST_TEXT_MAX], int* port) {
    const char* start = identifier ? strstr(identifier, "vex://") : nullptr;
    if(!start)
        return false;
    start += 6;
    const char* colon = strchr(start, ':');
    size_t host_length = colon ? static_cast<size_t>(colon - start) : strlen(start);
    *port = colon ? atoi(colon + 1) : NETWORK_DEFAULT_PORT;
    if(memchr(start, '.', host_length)) {
        if(host_length >= HOST_TEXT_MAX)
            host_length = HOST_TEXT_MAX - 1;
        memcpy(host, start, host_length);
        host[host_length] = 0;
    } else {
        // The integer form: the IPv4 address with its first octet in the lowest byte.
        uint32_t ip = static_cast<uint32_t>(strtoull(start, nullptr, 10));
        snprintf(host, HOST_TEXT_MAX, "%i.%i.%i.%i", static_cast<int>(ip & 0xFF),
                 static_cast<int>((ip >> 8) & 0xFF), static_cast<int>((ip >> 16) & 0xFF),
                 static_cast<int>(ip >> 24));
    }
    return true;
}

} // namespace

bool network_init() {
    // The table first: demos play through it even when ENet cannot start.
    handlers_register(network_handlers);
    network_handlers[PacketMapStart::id] = read_PacketMapStart;
    network_handlers[PacketMapChunk::id] = read_PacketMapChunk;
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
    return network_connect(host, port);
}

int network_connect(const char* host, int port) {
    log_info("Connecting to %s at port %i", host, port);
    if(port < 0 || port > 65535) {
        log_error("port %i is out of range", port);
        network_connected = 0;
        return 0;
    }
    if(network_connected)
        network_disconnect();
    if(connect_attempt(host, port, PROTOCOL_VERSION_A) ||
       connect_attempt(host, port, PROTOCOL_VERSION_B))
        return 1;
    network_connected = 0;
    return 0;
}

void network_disconnect() {
    if(!network_connected || !server_peer)
        return;
    enet_peer_disconnect(server_peer, 0);
    network_connected = 0;
    network_logged_in = 0;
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
    demo_playback_update();
    if(!network_connected || !client_host)
        return 1;
    ENetEvent event;
    while(enet_host_service(client_host, &event, 0) > 0) {
        switch(event.type) {
            case ENET_EVENT_TYPE_DISCONNECT: {
                const char* reason = network_reason_disconnect(static_cast<int>(event.data));
                hud_change(&hud_serverlist);
                centre_message_show(reason, 10.0f);
                log_error("server disconnected! reason: %s", reason);
                connection_ended();
                return 0;
            }
            case ENET_EVENT_TYPE_RECEIVE:
                demo_record_packet(event.packet->data, event.packet->dataLength, event.channelID);
                network_dispatch(event.packet->data, event.packet->dataLength);
                enet_packet_destroy(event.packet);
                // A handler may have ended the connection (a test replacing one, say).
                if(!network_connected)
                    return 1;
                break;
            default:
                break;
        }
    }
    if(network_logged_in)
        handlers_send_local_state();
    demo_record_view();
    return 1;
}

void network_send(int id, const void* payload, int length) {
    if(demo_playing()) {
        log_debug("playback: packet id %i not sent", id);
        return;
    }
    if(!network_connected || !server_peer)
        return;
    if(id < 0 || id > 255 || length < 0 || length > NETWORK_PAYLOAD_MAX || (!payload && length)) {
        log_error("packet id %i with %i bytes cannot be sent", id, length);
        return;
    }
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
    if(!network_connected || !server_peer)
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
