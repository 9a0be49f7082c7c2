// The test server loop: ENet host, map transfer, game state, relaying, recording and the ping
// reply.
#include "testserver.h"

#include "core/log.h"
#include "net/protocol.h"

#include <enet/enet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum client_stage {
    STAGE_AWAIT_CACHED, // long PacketMapStart sent, waiting for PacketMapCached
    STAGE_SENDING_MAP,  // chunks going out
    STAGE_IN_GAME,      // state data sent; world updates flow
};

// One player slot: a connected client or a bot. Lives from connect (or start) to disconnect.
struct slot {
    ENetPeer* peer = nullptr; // null for a bot or a free slot
    bool bot = false;
    client_stage stage = STAGE_AWAIT_CACHED;
    double connected_at = 0; // server seconds
    double map_start_at = 0;
    size_t map_sent = 0; // compressed bytes sent so far
    bool disconnect_sent = false;
    bool joined = false; // the player exists in the game (created)
    uint8_t team = 0;
    uint8_t weapon = WEAPON_RIFLE;
    uint8_t held_item = TOOL_GUN;
    wire_color color{.red = 111, .green = 111, .blue = 111};
    std::string name;
    wire_vec3 pos{};
    wire_vec3 orientation{1, 0, 0};
    float bot_angle = 0;    // radians around its circle
    double joined_at = 0;   // server seconds of the last creation
    bool killed = false;    // --kill-after: this connection has had its death
    double respawn_at = -1; // server seconds; negative: not waiting to respawn
};

// Server state, lives for the process.
struct server_state {
    const testserver_options* options = nullptr;
    const testserver_map* map = nullptr;
    ENetHost* host = nullptr;
    std::array<slot, TESTSERVER_PLAYERS> slots{};
    FILE* record = nullptr;
    std::chrono::steady_clock::time_point start;
    double next_tick = 0;
};

server_state server;
volatile sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - server.start).count();
}

int slot_id(const slot& s) {
    return static_cast<int>(&s - server.slots.data());
}

// ---- sending

void send_raw(ENetPeer* peer, uint8_t id, std::span<const uint8_t> payload, bool reliable) {
    ENetPacket* packet =
        enet_packet_create(nullptr, payload.size() + 1, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    CHECK_ALLOC(packet);
    packet->data[0] = id;
    if(!payload.empty())
        memcpy(packet->data + 1, payload.data(), payload.size());
    if(enet_peer_send(peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

template <class P> void send(ENetPeer* peer, const P& p, bool reliable = true) {
    std::array<uint8_t, 65536> buf;
    int n = protocol_write(p, buf);
    if(n < 0) {
        log_error("%s does not fit a packet", P::name);
        return;
    }
    send_raw(peer, P::id, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), reliable);
}

// To every client that has the game state, except `except`.
template <class P> void broadcast(const P& p, const slot* except = nullptr) {
    for(slot& s : server.slots)
        if(s.peer && s.stage == STAGE_IN_GAME && &s != except)
            send(s.peer, p);
}

// ---- the game

wire_vec3 spawn_point(uint8_t team, int id) {
    int x = team == 0 ? 128 : (team == 1 ? 384 : 256);
    int y = 240 + (id % 16) * 2;
    float top = static_cast<float>(testserver_map_top(*server.map, x, y));
    if(team == TEAM_SPECTATOR)
        return {float(x) + 0.5f, float(y) + 0.5f, top - 10.0f};
    // The position is the head reference point, 2.25 above the feet.
    return {float(x) + 0.5f, float(y) + 0.5f, top - 2.25f};
}

wire_vec3 ground_point(float x, float y) {
    return {x, y, static_cast<float>(testserver_map_top(*server.map, int(x), int(y)))};
}

PacketCreatePlayer create_packet(const slot& s) {
    return {.player_id = static_cast<uint8_t>(slot_id(s)),
            .weapon = s.weapon,
            .team = s.team,
            .pos = s.pos,
            .player_name = s.name};
}

PacketExistingPlayer existing_packet(const slot& s) {
    return {.player_id = static_cast<uint8_t>(slot_id(s)),
            .team = s.team,
            .weapon = s.weapon,
            .held_item = s.held_item,
            .kills = 0,
            .color = s.color,
            .player_name = s.name};
}

PacketStateData state_packet(const slot& s) {
    PacketStateData p;
    p.player_id = static_cast<uint8_t>(slot_id(s));
    p.fog = {.red = 128, .green = 232, .blue = 255};
    p.team_1_color = {.red = 44, .green = 117, .blue = 179};
    p.team_2_color = {.red = 137, .green = 179, .blue = 44};
    p.team_1_name = wire_name<10>("Blue");
    p.team_2_name = wire_name<10>("Green");
    p.gamemode = server.options->gamemode;
    if(p.gamemode == GAMEMODE_CTF) {
        p.ctf.capture_limit = 10;
        p.ctf.team_1_intel.pos = ground_point(96.5f, 256.5f);
        p.ctf.team_2_intel.pos = ground_point(416.5f, 256.5f);
        p.ctf.team_1_base = ground_point(80.5f, 256.5f);
        p.ctf.team_2_base = ground_point(432.5f, 256.5f);
        if(server.options->nan_intel) {
            // What servers send when nobody carries an intel: a holder byte, then 0xFF.
            p.ctf.team_1_intel.pos = {std::bit_cast<float>(0xFFFFFF00u),
                                      std::bit_cast<float>(0xFFFFFFFFu),
                                      std::bit_cast<float>(0xFFFFFFFFu)};
            p.ctf.team_2_intel.pos = p.ctf.team_1_intel.pos;
        }
    } else {
        p.tc.territory_count = 8;
        for(int i = 0; i < 8; i++) {
            float x = 32.5f + 64.0f * float(i);
            p.tc.territories[size_t(i)].pos = ground_point(x, 256.5f);
            p.tc.territories[size_t(i)].team = i < 3 ? 0 : (i > 4 ? 1 : 2);
        }
    }
    return p;
}

// The rest of the join sequence after the map: state, intel positions, other players.
void send_game_state(slot& s) {
    send(s.peer, state_packet(s));
    if(server.options->gamemode == GAMEMODE_CTF && server.options->nan_intel) {
        send(s.peer,
             PacketMoveObject{.object_id = 0, .team = 0, .pos = ground_point(96.5f, 256.5f)});
        send(s.peer,
             PacketMoveObject{.object_id = 1, .team = 1, .pos = ground_point(416.5f, 256.5f)});
    }
    for(const slot& other : server.slots)
        if(other.joined && &other != &s)
            send(s.peer, existing_packet(other));
    const slot& first_bot = server.slots[TESTSERVER_PLAYERS - 1];
    if(server.options->gamemode == GAMEMODE_CTF && server.options->bot_intel && first_bot.bot)
        send(s.peer, PacketIntelPickup{.player_id = static_cast<uint8_t>(slot_id(first_bot))});
    if(server.options->invalid_id >= 0) {
        const uint8_t junk[] = {0x01, 0x02, 0x03};
        send_raw(s.peer, static_cast<uint8_t>(server.options->invalid_id), junk, true);
        log_info("sent invalid packet id %d to player %d", server.options->invalid_id, slot_id(s));
    }
    s.stage = STAGE_IN_GAME;
    log_info("player %d: map and state sent", slot_id(s));
}

void start_map(slot& s) {
    const testserver_options& o = *server.options;
    PacketMapStart start{.map_size = static_cast<uint32_t>(server.map->compressed.size())};
    if(!o.short_mapstart) {
        start.long_form = true;
        start.crc = protocol_crc_wire(server.map->crc);
        start.map_name = o.map_name;
    }
    send(s.peer, start);
    s.map_start_at = now();
    s.map_sent = 0;
    s.stage = o.short_mapstart ? STAGE_SENDING_MAP : STAGE_AWAIT_CACHED;
    // Servers ask these while the map is still arriving.
    if(!o.handshake.empty())
        send(s.peer, PacketHandshakeInit{.challenge = o.handshake});
    if(o.version_request)
        send(s.peer, PacketVersionRequest{});
}

void create_player(slot& s, uint8_t team, uint8_t weapon, std::string_view name) {
    s.team = (team <= 1 || team == TEAM_SPECTATOR) ? team : 0;
    if(server.options->spectators && s.peer)
        s.team = TEAM_SPECTATOR;
    s.joined_at = now();
    s.weapon = weapon <= WEAPON_SHOTGUN ? weapon : WEAPON_RIFLE;
    s.held_item = TOOL_GUN;
    if(name.empty())
        s.name = "Player" + std::to_string(slot_id(s));
    else
        s.name = std::string(name.substr(0, 15)); // servers keep names in 16 bytes
    s.pos = spawn_point(s.team, slot_id(s));
    s.orientation = {s.team == 1 ? -1.0f : 1.0f, 0, 0};
    s.joined = true;
    broadcast(create_packet(s));
    log_info("player %d \"%s\" joined team %d with weapon %d", slot_id(s), s.name.c_str(), s.team,
             s.weapon);
}

void add_bots() {
    for(int i = 0; i < server.options->bots; i++) {
        slot& b = server.slots[size_t(TESTSERVER_PLAYERS - 1 - i)];
        b.bot = true;
        b.joined = true;
        b.stage = STAGE_IN_GAME;
        b.team = static_cast<uint8_t>(i % 2);
        b.weapon = static_cast<uint8_t>(i % 3);
        b.name = "Bot" + std::to_string(i + 1);
        b.color = {.red = static_cast<uint8_t>(60 + 40 * (i % 5)), .green = 90, .blue = 140};
        b.bot_angle = float(i) * 0.7f;
    }
}

// Bots walk circles of radius 12 around a point of their team's half, on the ground.
void move_bots(double dt) {
    for(slot& b : server.slots) {
        if(!b.bot)
            continue;
        int id = slot_id(b);
        b.bot_angle += static_cast<float>(dt * 0.4);
        float cx = b.team == 0 ? 200.0f : 312.0f;
        float cy = 200.0f + float(id % 5) * 25.0f;
        float x = cx + 12.0f * std::cos(b.bot_angle);
        float y = cy + 12.0f * std::sin(b.bot_angle);
        b.pos = {x, y, float(testserver_map_top(*server.map, int(x), int(y))) - 2.25f};
        b.orientation = {-std::sin(b.bot_angle), std::cos(b.bot_angle), 0};
    }
}

void send_world_update() {
    std::array<world_update_entry, TESTSERVER_PLAYERS> entries{};
    for(const slot& s : server.slots) {
        world_update_entry& e = entries[size_t(slot_id(s))];
        e.player_id = static_cast<uint8_t>(slot_id(s));
        if(s.joined) {
            e.pos = s.pos;
            e.orientation = s.orientation;
        }
    }
    std::array<uint8_t, TESTSERVER_PLAYERS * 25> buf;
    int n = protocol_write_world_update(entries, false, buf);
    for(const slot& s : server.slots)
        if(s.peer && s.stage == STAGE_IN_GAME)
            send_raw(s.peer, PacketWorldUpdate::id,
                     std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), false);
}

// ---- receiving

void record_packet(const slot& s, std::span<const uint8_t> packet) {
    if(!server.record || packet.empty())
        return;
    const protocol_packet_info info = protocol_packet(FROM_CLIENT, packet[0]);
    fprintf(server.record, "{\"time\":%.4f,\"player\":%d,\"id\":%u,\"name\":\"%s\",\"payload\":\"",
            now(), slot_id(s), packet[0], info.name ? info.name : "invalid");
    for(size_t i = 1; i < packet.size(); i++)
        fprintf(server.record, "%02x", packet[i]);
    fputs("\"}\n", server.record);
    fflush(server.record);
}

template <class P> bool read(std::span<const uint8_t> payload, P* p, const slot& s) {
    if(protocol_read(payload, p))
        return true;
    log_warn("player %d sent a %s of %zu bytes that does not fit, ignored", slot_id(s), P::name,
             payload.size());
    return false;
}

void handle_packet(slot& s, std::span<const uint8_t> packet) {
    record_packet(s, packet);
    if(packet.empty())
        return;
    uint8_t id = packet[0];
    std::span<const uint8_t> payload = packet.subspan(1);
    const uint8_t pid = static_cast<uint8_t>(slot_id(s));
    switch(id) {
        case PacketPositionData::id: {
            PacketPositionData p;
            if(read(payload, &p, s))
                s.pos = p.pos;
            break;
        }
        case PacketOrientationData::id: {
            PacketOrientationData p;
            if(read(payload, &p, s))
                s.orientation = p.orientation;
            break;
        }
        case PacketInputData::id: {
            PacketInputData p;
            if(read(payload, &p, s) && s.joined)
                broadcast(PacketInputData{.player_id = pid, .keys = p.keys}, &s);
            break;
        }
        case PacketWeaponInput::id: {
            PacketWeaponInput p;
            if(read(payload, &p, s) && s.joined)
                broadcast(PacketWeaponInput{.player_id = pid, .buttons = p.buttons}, &s);
            break;
        }
        case PacketHit::id: {
            PacketHit p;
            read(payload, &p, s); // no damage model
            break;
        }
        case PacketGrenade::id: {
            PacketGrenade p;
            if(read(payload, &p, s) && s.joined) {
                p.player_id = pid;
                broadcast(p, &s);
            }
            break;
        }
        case PacketSetTool::id: {
            PacketSetTool p;
            if(read(payload, &p, s) && s.joined) {
                s.held_item = p.held_item;
                broadcast(PacketSetTool{.player_id = pid, .held_item = p.held_item}, &s);
            }
            break;
        }
        case PacketSetColor::id: {
            PacketSetColor p;
            if(read(payload, &p, s) && s.joined) {
                s.color = p.color;
                broadcast(PacketSetColor{.player_id = pid, .color = p.color}, &s);
            }
            break;
        }
        case PacketExistingPlayer::id: {
            PacketExistingPlayer p;
            if(read(payload, &p, s) && s.stage == STAGE_IN_GAME) {
                s.color = p.color;
                create_player(s, p.team, p.weapon, p.player_name);
            }
            break;
        }
        case PacketBlockAction::id: {
            PacketBlockAction p;
            if(read(payload, &p, s) && s.joined) {
                p.player_id = pid;
                broadcast(p); // the sender too: the echo is what places its blocks
            }
            break;
        }
        case PacketBlockLine::id: {
            PacketBlockLine p;
            if(read(payload, &p, s) && s.joined) {
                p.player_id = pid;
                broadcast(p);
            }
            break;
        }
        case PacketChatMessage::id: {
            PacketChatMessage p;
            if(!read(payload, &p, s))
                break;
            uint8_t type = p.chat_type == CHAT_TYPE_TEAM ? CHAT_TYPE_TEAM : CHAT_TYPE_ALL;
            PacketChatMessage out{.player_id = pid, .chat_type = type, .text = p.text};
            for(slot& o : server.slots)
                if(o.peer && o.stage == STAGE_IN_GAME &&
                   (type == CHAT_TYPE_ALL || (o.joined && o.team == s.team)))
                    send(o.peer, out);
            log_info("chat from player %d: %.*s", slot_id(s), static_cast<int>(p.text.size()),
                     p.text.data());
            break;
        }
        case PacketWeaponReload::id: {
            PacketWeaponReload p;
            if(read(payload, &p, s) && s.joined) {
                p.player_id = pid;
                broadcast(p, &s);
            }
            break;
        }
        case PacketChangeTeam::id:
        case PacketChangeWeapon::id: {
            uint8_t team = s.team, weapon = s.weapon;
            uint8_t kill_type = KILLTYPE_TEAM_CHANGE;
            if(id == PacketChangeTeam::id) {
                PacketChangeTeam p;
                if(!read(payload, &p, s))
                    break;
                team = p.team;
            } else {
                PacketChangeWeapon p;
                if(!read(payload, &p, s))
                    break;
                weapon = p.weapon;
                kill_type = KILLTYPE_WEAPON_CHANGE;
            }
            if(!s.joined)
                break;
            broadcast(PacketKillAction{
                .victim_id = pid, .killer_id = pid, .kill_type = kill_type, .respawn_time = 0});
            create_player(s, team, weapon, s.name);
            break;
        }
        case PacketMapCached::id: {
            PacketMapCached p;
            if(!read(payload, &p, s) || s.stage != STAGE_AWAIT_CACHED)
                break;
            log_info("player %d has the map %s", slot_id(s), p.cached ? "cached" : "not cached");
            if(p.cached)
                send_game_state(s);
            else
                s.stage = STAGE_SENDING_MAP;
            break;
        }
        case PacketHandshakeReturn::id: {
            PacketHandshakeReturn p;
            if(!read(payload, &p, s))
                break;
            const std::vector<uint8_t>& sent = server.options->handshake;
            bool same = p.challenge.size() == sent.size() &&
                        std::equal(sent.begin(), sent.end(), p.challenge.begin());
            if(same)
                log_info("player %d answered the handshake", slot_id(s));
            else
                log_warn("player %d answered the handshake with other bytes", slot_id(s));
            break;
        }
        case PacketVersionResponse::id: {
            PacketVersionResponse p;
            if(read(payload, &p, s))
                log_info("player %d runs client '%c' %d.%d.%d \"%.*s\"", slot_id(s), p.client_id,
                         p.major, p.minor, p.revision, static_cast<int>(p.text.size()),
                         p.text.data());
            break;
        }
        default:
            log_warn("player %d sent packet id %d, which clients do not send", slot_id(s), id);
            break;
    }
}

// ---- connections

slot* free_slot() {
    for(slot& s : server.slots)
        if(!s.peer && !s.bot)
            return &s;
    return nullptr;
}

void on_connect(ENetPeer* peer, uint32_t version) {
    char ip[64] = "?";
    enet_address_get_host_ip(&peer->address, ip, sizeof(ip));
    bool known = version == PROTOCOL_VERSION_A || version == PROTOCOL_VERSION_B;
    if(!known || (version == PROTOCOL_VERSION_A && server.options->refuse_v3)) {
        log_info("refusing %s:%u: protocol version %u", ip, peer->address.port, version);
        peer->data = nullptr;
        enet_peer_disconnect(peer, 3);
        return;
    }
    slot* s = free_slot();
    if(!s) {
        log_info("refusing %s:%u: server full", ip, peer->address.port);
        peer->data = nullptr;
        enet_peer_disconnect(peer, 4);
        return;
    }
    *s = slot{};
    s->peer = peer;
    s->connected_at = now();
    peer->data = s;
    log_info("player %d connected from %s:%u with protocol version %u", slot_id(*s), ip,
             peer->address.port, version);
    start_map(*s);
}

void on_disconnect(ENetPeer* peer, uint32_t data) {
    slot* s = static_cast<slot*>(peer->data);
    peer->data = nullptr;
    if(!s)
        return;
    int id = slot_id(*s);
    bool was_joined = s->joined;
    *s = slot{};
    log_info("player %d disconnected (data %u)", id, data);
    if(was_joined)
        broadcast(PacketPlayerLeft{.player_id = static_cast<uint8_t>(id)});
}

// --kill-after: the client's one death, by a bot of the other team when there is one, and
// its respawn.
void scheduled_death(slot& s, double t) {
    constexpr uint8_t RESPAWN_SECONDS = 3;
    if(s.respawn_at >= 0 && t >= s.respawn_at) {
        s.respawn_at = -1;
        create_player(s, s.team, s.weapon, s.name);
        return;
    }
    if(server.options->kill_after < 0 || !s.joined || s.killed || s.team == TEAM_SPECTATOR ||
       t - s.joined_at < server.options->kill_after)
        return;
    const slot* killer = &s;
    for(const slot& b : server.slots)
        if(b.bot && b.team < 2 && b.team != s.team) {
            killer = &b;
            break;
        }
    s.killed = true;
    s.respawn_at = t + RESPAWN_SECONDS;
    broadcast(PacketKillAction{.victim_id = static_cast<uint8_t>(slot_id(s)),
                               .killer_id = static_cast<uint8_t>(slot_id(*killer)),
                               .kill_type = killer == &s ? KILLTYPE_FALL : KILLTYPE_HEADSHOT,
                               .respawn_time = RESPAWN_SECONDS});
    log_info("killed player %d", slot_id(s));
}

// Per tick: map chunks, stalled cache answers, scheduled disconnects and deaths.
void update_clients(double t) {
    const testserver_options& o = *server.options;
    for(slot& s : server.slots) {
        if(!s.peer)
            continue;
        scheduled_death(s, t);
        if(o.disconnect_after >= 0 && !s.disconnect_sent &&
           t - s.connected_at >= o.disconnect_after) {
            log_info("disconnecting player %d with reason %u", slot_id(s), o.disconnect_reason);
            enet_peer_disconnect(s.peer, o.disconnect_reason);
            s.disconnect_sent = true;
        }
        if(s.disconnect_sent)
            continue;
        // A client that never answers the long form gets the map anyway.
        if(s.stage == STAGE_AWAIT_CACHED && t - s.map_start_at > o.cached_wait) {
            log_info("player %d did not say whether it has the map; sending it", slot_id(s));
            s.stage = STAGE_SENDING_MAP;
        }
        if(s.stage != STAGE_SENDING_MAP)
            continue;
        const std::vector<uint8_t>& data = server.map->compressed;
        for(int i = 0; i < o.chunks_per_tick && s.map_sent < data.size(); i++) {
            size_t n = std::min(o.chunk_size, data.size() - s.map_sent);
            send(s.peer,
                 PacketMapChunk{.data = std::span<const uint8_t>(data.data() + s.map_sent, n)});
            s.map_sent += n;
        }
        if(s.map_sent >= data.size())
            send_game_state(s);
    }
}

// Raw datagrams on the game port: the server-list ping and the local-network query.
int intercept(ENetHost* host, ENetEvent*) {
    std::string_view got(reinterpret_cast<const char*>(host->receivedData),
                         host->receivedDataLength);
    std::string reply;
    if(got == "HELLO") {
        reply = "HI";
    } else if(got == "HELLOLAN") {
        int players = 0;
        for(const slot& s : server.slots)
            players += s.joined ? 1 : 0;
        std::string name;
        for(char c : server.options->map_name)
            if(c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
                name += c;
        char json[512];
        snprintf(json, sizeof(json),
                 "{\"name\":\"Torvane test server\",\"game_mode\":\"%s\",\"map\":\"%.40s\","
                 "\"players_current\":%d,\"players_max\":%d}",
                 server.options->gamemode == GAMEMODE_TC ? "tc" : "ctf", name.c_str(), players,
                 TESTSERVER_PLAYERS);
        reply = json;
    } else {
        return 0; // an ENet datagram
    }
    ENetBuffer buffer;
    buffer.data = reply.data();
    buffer.dataLength = reply.size();
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    return 1;
}

bool write_port_file(const std::string& path, uint16_t port) {
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if(!f)
        return false;
    fprintf(f, "%u\n", port);
    bool ok = fclose(f) == 0;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace

int testserver_run(const testserver_options& options, const testserver_map& map) {
    server.options = &options;
    server.map = &map;
    server.start = std::chrono::steady_clock::now();

    if(enet_initialize() != 0) {
        log_error("could not initialise ENet");
        return 1;
    }
    ENetAddress address;
    if(enet_address_set_host_ip(&address, options.host.c_str()) != 0) {
        log_error("'%s' is not an IPv4 address", options.host.c_str());
        return 1;
    }
    address.port = options.port;
    server.host = enet_host_create(&address, TESTSERVER_PLAYERS, 1, 0, 0);
    if(!server.host) {
        log_error("could not listen on %s:%u", options.host.c_str(), options.port);
        return 1;
    }
    enet_host_compress_with_range_coder(server.host);
    server.host->intercept = intercept;
    if(!options.record_path.empty()) {
        server.record = fopen(options.record_path.c_str(), "w");
        if(!server.record) {
            log_error("could not open the record file %s", options.record_path.c_str());
            return 1;
        }
    }
    uint16_t port = server.host->address.port;
    if(!options.port_file.empty() && !write_port_file(options.port_file, port)) {
        log_error("could not write the port file %s", options.port_file.c_str());
        return 1;
    }
    add_bots();
    log_info("listening on %s:%u (vex://%s:%u)", options.host.c_str(), port, options.host.c_str(),
             port);

    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    const double tick = 1.0 / 60.0;
    double last = 0;
    while(!stop_requested) {
        ENetEvent event;
        int r = enet_host_service(server.host, &event, 1);
        while(r > 0) {
            switch(event.type) {
                case ENET_EVENT_TYPE_CONNECT:
                    on_connect(event.peer, event.data);
                    break;
                case ENET_EVENT_TYPE_DISCONNECT:
                    on_disconnect(event.peer, event.data);
                    break;
                case ENET_EVENT_TYPE_RECEIVE:
                    if(event.peer->data)
                        handle_packet(
                            *static_cast<slot*>(event.peer->data),
                            std::span<const uint8_t>(event.packet->data, event.packet->dataLength));
                    enet_packet_destroy(event.packet);
                    break;
                default:
                    break;
            }
            r = enet_host_service(server.host, &event, 0);
        }
        double t = now();
        if(options.exit_after >= 0 && t >= options.exit_after)
            break;
        if(t >= server.next_tick) {
            server.next_tick = std::max(server.next_tick + tick, t);
            move_bots(t - last);
            last = t;
            update_clients(t);
            send_world_update();
        }
    }
    log_info("stopping");
    for(slot& s : server.slots)
        if(s.peer)
            enet_peer_disconnect_now(s.peer, 0);
    enet_host_flush(server.host);
    enet_host_destroy(server.host);
    enet_deinitialize();
    if(server.record)
        fclose(server.record);
    return 0;
}
