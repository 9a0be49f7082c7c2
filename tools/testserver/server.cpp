// The test server loop: ENet host, map transfer, game state, relaying, recording and the ping
// reply.
#include "game.h"

#include "core/log.h"
#include "net/protocol.h"

#include <enet/enet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

// Runs the test server around one global state that the rules, bots and world code share.
// testserver_run either plays a headless match through simulate or opens an ENet host and
// alternates between network events and 60 Hz ticks. A client gets a slot in on_connect, receives
// the map from update_clients and the state from send_game_state, and then joins with
// PacketExistingPlayer, which leads to create_player. Each tick runs the bots, the rules, the
// client timers and transfers, and finally a world update. The stage in the slot decides which of
// these steps applies.
server_state server;

namespace {

volatile sig_atomic_t stop_requested = 0;

// Sets the flag and nothing else, since little else may be done in a signal handler. The main loop
// sees it on its next pass and takes the normal shutdown path.
void on_signal(int) {
    stop_requested = 1;
}

// ---- sending

} // namespace

// The id and the payload travel in one ENet packet on channel 0, so three payload bytes make a
// packet of four.
void send_raw(ENetPeer* peer, uint8_t id, std::span<const uint8_t> payload, bool reliable) {
    ENetPacket* packet =
        enet_packet_create(nullptr, payload.size() + 1, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    CHECK_ALLOC(packet);
    packet->data[0] = id;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if(!payload.empty())
        memcpy(packet->data + 1, payload.data(), payload.size());
    // ENet takes over the packet only when the send succeeds; after a failure it still belongs to
    // the caller and would leak.
    if(enet_peer_send(peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

namespace {

// ---- the game

PacketExistingPlayer existing_packet(const slot& s) {
    return {.player_id = static_cast<uint8_t>(slot_id(s)),
            .team = s.team,
            .weapon = s.weapon,
            .held_item = s.held_item,
            .kills = static_cast<uint32_t>(s.kills),
            .color = s.color,
            .player_name = s.name};
}

// The rest of the join sequence after the map: state, intel positions, other players.
void send_game_state(slot& s) {
    // --bot-intel: the first bot carries the other team's intel, so a carrier can be seen.
    const slot& first_bot = server.slots[TESTSERVER_PLAYERS - 1];
    // Has to come before the state packet, so the new client already sees the intel as held. A
    // team 0 bot gets intel 1 and the reverse, and an intel someone already carries is left alone.
    if(server.options->gamemode == GAMEMODE_CTF && server.options->bot_intel && first_bot.bot &&
       first_bot.team < 2 && server.match.intel[1 - first_bot.team].carrier < 0)
        server.match.intel[1 - first_bot.team].carrier = slot_id(first_bot);
    send(s.peer, rules_state_packet(s));
    // With this option the state packet hid the positions of loose intels, so the real ones follow
    // here.
    if(server.options->gamemode == GAMEMODE_CTF && server.options->nan_intel) {
        for(uint8_t t = 0; t < 2; t++)
            if(server.match.intel[t].carrier < 0)
                send(s.peer,
                     PacketMoveObject{.object_id = t, .team = t, .pos = server.match.intel[t].pos});
    }
    for(const slot& other : server.slots)
        if(other.joined && &other != &s)
            send(s.peer, existing_packet(other));
    // Negative means off, so 0 is an id that can be sent.
    if(server.options->invalid_id >= 0) {
        const uint8_t junk[] = {0x01, 0x02, 0x03};
        send_raw(s.peer, static_cast<uint8_t>(server.options->invalid_id), junk, true);
        log_info("sent invalid packet id %d to player %d", server.options->invalid_id, slot_id(s));
    }
    // Set last: from here on the client receives world updates and chat, and its
    // PacketExistingPlayer is accepted.
    s.stage = STAGE_IN_GAME;
    log_info("player %d: map and state sent", slot_id(s));
}

// Begins or repeats the join sequence, for a new connection and, through server_restart_client,
// for a new round. It announces the map; the chunks follow from update_clients.
void start_map(slot& s) {
    const testserver_options& o = *server.options;
    // The size is that of the compressed stream, which is what the chunks carry.
    PacketMapStart start{.map_size = static_cast<uint32_t>(server.map->compressed.size())};
    if(!o.short_mapstart) {
        start.long_form = true;
        start.crc = protocol_crc_wire(server.map->crc);
        start.map_name = o.map_name;
    }
    send(s.peer, start);
    // Starts the wait that --cached-wait limits, and map_sent goes back to 0 so that a second
    // transfer begins at the first byte.
    s.map_start_at = server.time;
    s.map_sent = 0;
    // The short form carries no checksum for the client to compare with its cache, so sending
    // starts without waiting for PacketMapCached.
    s.stage = o.short_mapstart ? STAGE_SENDING_MAP : STAGE_AWAIT_CACHED;
    // Servers ask these while the map is still arriving.
    if(!o.handshake.empty())
        send(s.peer, PacketHandshakeInit{.challenge = o.handshake});
    if(o.version_request)
        send(s.peer, PacketVersionRequest{});
}

// Fills the slot from the client's request, then lets rules_spawn place and announce the player.
// It also serves team and weapon changes.
void create_player(slot& s, uint8_t team, uint8_t weapon, std::string_view name) {
    // Team numbers other than 0, 1 and the spectator's become team 0, so later code can index by
    // team after testing for <= 1.
    s.team = (team <= 1 || team == TEAM_SPECTATOR) ? team : 0;
    if(server.options->spectators && s.peer)
        s.team = TEAM_SPECTATOR;
    s.joined_at = server.time;
    s.weapon = weapon <= WEAPON_SHOTGUN ? weapon : WEAPON_RIFLE;
    // On a team or weapon change name is a view of s.name itself. The shortened copy is complete
    // before it is assigned, so the text is not overwritten while it is read.
    if(name.empty())
        s.name = "Player" + std::to_string(slot_id(s));
    else
        s.name = std::string(name.substr(0, 15)); // servers keep names in 16 bytes
    // Needs the team, weapon and name set above. It also marks the slot as joined, so bots_fill
    // comes after it and finds the new player in place.
    rules_spawn(s);
    log_info("player %d \"%s\" joined team %d with weapon %d", slot_id(s), s.name.c_str(), s.team,
             s.weapon);
    bots_fill();
}

// Entries are placed by player id, so every slot has one; slots that are not joined keep zeros for
// position and orientation.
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
    // 25 bytes per slot have room for a one-byte id and two vectors of three floats. Only the n
    // bytes written are sent.
    std::array<uint8_t, TESTSERVER_PLAYERS * 25> buf;
    int n = protocol_write_world_update(entries, false, buf);
    // Sent unreliably: the next tick brings newer positions, so a lost update is not worth
    // repeating.
    for(const slot& s : server.slots)
        if(s.peer && s.stage == STAGE_IN_GAME)
            send_raw(s.peer, PacketWorldUpdate::id,
                     std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), false);
}

// ---- receiving

void record_packet(const slot& s, std::span<const uint8_t> packet) {
    if(!server.record || packet.empty())
        return;
    // Unknown ids have no name and are recorded as "invalid", which keeps each line complete.
    const protocol_packet_info info = protocol_packet(FROM_CLIENT, packet[0]);
    fprintf(server.record, "{\"time\":%.4f,\"player\":%d,\"id\":%u,\"name\":\"%s\",\"payload\":\"",
            server.time, slot_id(s), packet[0], info.name ? info.name : "invalid");
    // Starts at 1 because the id has a field of its own. The bytes 01 ff become "01ff".
    for(size_t i = 1; i < packet.size(); i++)
        fprintf(server.record, "%02x", packet[i]);
    fputs("\"}\n", server.record);
    // Flushed after each line so that a program following the file sees the packet at once.
    fflush(server.record);
}

// Returns false after logging when the payload does not fit the packet type. Callers then leave *p
// unused and drop the packet, while the client stays connected.
template <class P> bool read(std::span<const uint8_t> payload, P* p, const slot& s) {
    if(protocol_read(payload, p))
        return true;
    log_warn("player %d sent a %s of %zu bytes that does not fit, ignored", slot_id(s), P::name,
             payload.size());
    return false;
}

void handle_packet(slot& s, std::span<const uint8_t> packet) {
    // Recorded before any check, so the file also shows packets that are refused below.
    record_packet(s, packet);
    if(packet.empty())
        return;
    uint8_t id = packet[0];
    std::span<const uint8_t> payload = packet.subspan(1);
    // Relayed packets carry this id instead of the one the client wrote, so a client cannot speak
    // for another slot.
    const uint8_t pid = static_cast<uint8_t>(slot_id(s));
    switch(id) {
        case PacketPositionData::id: {
            // Stored and not relayed; the other clients learn it from the next world update, as
            // they do the orientation.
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
            // The &s argument leaves out the sender, which already knows its own input.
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
            // The target id comes from the client, so it is checked before it indexes the slots.
            // Whether the hit counts is left to rules_hit.
            if(read(payload, &p, s) && p.target_id < TESTSERVER_PLAYERS)
                rules_hit(s, server.slots[p.target_id], p.hit_type);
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
                // Remembered as well as relayed, because existing_packet shows the held item to
                // clients who join later.
                s.held_item = p.held_item;
                broadcast(PacketSetTool{.player_id = pid, .held_item = p.held_item}, &s);
            }
            break;
        }
        case PacketSetColor::id: {
            PacketSetColor p;
            if(read(payload, &p, s) && s.joined) {
                // Also the colour that world_block_action and world_block_line receive for this
                // player's blocks.
                s.color = p.color;
                broadcast(PacketSetColor{.player_id = pid, .color = p.color}, &s);
            }
            break;
        }
        case PacketExistingPlayer::id: {
            PacketExistingPlayer p;
            // Accepted only after the map and state were sent, so a player cannot spawn while its
            // client is still loading.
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
                // The server's own world changes too, because the rules take their ground heights
                // from it.
                world_block_action(p, s.color);
                broadcast(p); // the sender too: the echo is what places its blocks
            }
            break;
        }
        case PacketBlockLine::id: {
            PacketBlockLine p;
            if(read(payload, &p, s) && s.joined) {
                p.player_id = pid;
                world_block_line(p, s.color);
                broadcast(p);
            }
            break;
        }
        case PacketChatMessage::id: {
            PacketChatMessage p;
            if(!read(payload, &p, s))
                break;
            // Any type other than team chat is treated as chat to all, so no unknown type is
            // relayed.
            uint8_t type = p.chat_type == CHAT_TYPE_TEAM ? CHAT_TYPE_TEAM : CHAT_TYPE_ALL;
            PacketChatMessage out{.player_id = pid, .chat_type = type, .text = p.text};
            // The sender gets its own message back. Team chat goes only to joined players of the
            // same team.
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
            // Both start with the current values and the packet replaces one of them, so the two
            // changes can share the code below.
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
            // The intel drops while the slot still has its old position, then the others see a
            // death, and create_player spawns the player at once. As rules_kill is not involved,
            // neither the kill counts nor the respawn timer change.
            rules_leave(s);
            broadcast(PacketKillAction{
                .victim_id = pid, .killer_id = pid, .kill_type = kill_type, .respawn_time = 0});
            create_player(s, team, weapon, s.name);
            break;
        }
        case PacketMapCached::id: {
            PacketMapCached p;
            // An answer that arrives after the wait ran out is ignored, since the transfer has
            // already begun.
            if(!read(payload, &p, s) || s.stage != STAGE_AWAIT_CACHED)
                break;
            log_info("player %d has the map %s", slot_id(s), p.cached ? "cached" : "not cached");
            // A cached map skips the transfer and goes straight to the state; otherwise the next
            // update_clients starts sending chunks.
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
            // The sizes are compared first because std::equal reads as many bytes from the answer
            // as were sent.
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
            // Unknown ids are logged and otherwise ignored; the connection stays open.
            log_warn("player %d sent packet id %d, which clients do not send", slot_id(s), id);
            break;
    }
}

// ---- connections

slot* free_slot() {
    // Bots occupy slots without having a peer, so both are tested. A null result means every slot
    // belongs to a client or a bot.
    for(slot& s : server.slots)
        if(!s.peer && !s.bot)
            return &s;
    return nullptr;
}

// version is the number the client passed to ENet with its connection request. A client that
// passes the checks is tied to a slot and gets the map announcement at once.
void on_connect(ENetPeer* peer, uint32_t version) {
    char ip[64] = "?";
    enet_address_get_host_ip(&peer->address, ip, sizeof(ip));
    bool known = version == PROTOCOL_VERSION_A || version == PROTOCOL_VERSION_B;
    if(!known || (version == PROTOCOL_VERSION_A && server.options->refuse_v3)) {
        log_info("refusing %s:%u: protocol version %u", ip, peer->address.port, version);
        // A null data pointer marks a peer without a slot; the receive branch and on_disconnect
        // both test it and skip such peers.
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
    // Slot and peer point at each other. The slot was reset just before, so timers and flags of an
    // earlier client do not carry over.
    s->peer = peer;
    s->connected_at = server.time;
    peer->data = s;
    log_info("player %d connected from %s:%u with protocol version %u", slot_id(*s), ip,
             peer->address.port, version);
    start_map(*s);
}

// Undoes on_connect. The others hear of it only if the player had joined, since otherwise it was
// never announced to them.
void on_disconnect(ENetPeer* peer, uint32_t data) {
    slot* s = static_cast<slot*>(peer->data);
    peer->data = nullptr;
    if(!s)
        return;
    // Id and joined flag are copied first, because the slot is reset before they are used.
    // rules_leave also comes before the reset, as dropping the intel needs the old position.
    int id = slot_id(*s);
    bool was_joined = s->joined;
    rules_leave(*s);
    *s = slot{};
    log_info("player %d disconnected (data %u)", id, data);
    if(was_joined) {
        broadcast(PacketPlayerLeft{.player_id = static_cast<uint8_t>(id)});
        bots_fill();
    }
}

// --kill-after: the client's one death, by a bot of the other team when there is one; the
// rules respawn it.
void scheduled_death(slot& s, double t) {
    // kill_after_done is cleared only when the slot is reset, so there is one such death per
    // connection. The time runs from joined_at, which create_player sets.
    if(server.options->kill_after < 0 || !s.alive || s.kill_after_done ||
       t - s.joined_at < server.options->kill_after)
        return;
    // Without a living or dead bot on the other team, the player counts as its own killer and the
    // death is reported as a fall.
    slot* killer = &s;
    for(slot& b : server.slots)
        if(b.bot && b.joined && b.team < 2 && b.team != s.team) {
            killer = &b;
            break;
        }
    s.kill_after_done = true;
    rules_kill(s, *killer, killer == &s ? KILLTYPE_FALL : KILLTYPE_HEADSHOT);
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
            // The peer stays in its slot until ENet reports the disconnect. The flag prevents a
            // second request and, just below, further map data.
            s.disconnect_sent = true;
        }
        if(s.disconnect_sent)
            continue;
        // A client that never answers the long form gets the map anyway.
        if(s.stage == STAGE_AWAIT_CACHED && t - s.map_start_at > o.cached_wait) {
            log_info("player %d did not say whether it has the map; sending it", slot_id(s));
            // Falls through to the transfer below, so the first chunks leave in the same tick.
            s.stage = STAGE_SENDING_MAP;
        }
        if(s.stage != STAGE_SENDING_MAP)
            continue;
        const std::vector<uint8_t>& data = server.map->compressed;
        // Limits the amount per tick. With 8 chunks of 8192 bytes, a map of 100000 bytes takes 13
        // chunks: 8 in the first tick and 5 in the second, the last with 1696 bytes.
        for(int i = 0; i < o.chunks_per_tick && s.map_sent < data.size(); i++) {
            size_t n = std::min(o.chunk_size, data.size() - s.map_sent);
            send(s.peer,
                 PacketMapChunk{.data = std::span<const uint8_t>(data.data() + s.map_sent, n)});
            s.map_sent += n;
        }
        // Follows the last chunk in the same tick and moves the stage on, so the state is sent
        // once per transfer.
        if(s.map_sent >= data.size())
            send_game_state(s);
    }
}

// Raw datagrams on the game port: the server-list ping and the local-network query.
int intercept(ENetHost* host, ENetEvent*) {
    // ENet calls this for each datagram before reading it as its own protocol. Returning 1 means
    // it was handled here, 0 hands it on to ENet. The whole datagram must equal the query text.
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
        // Leaves out quotes, backslashes and control characters, which would break the JSON string
        // below.
        for(char c : server.options->map_name)
            if(c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
                name += c;
        // The map name is cut to 40 characters, which keeps the whole text well inside the buffer.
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
    // Goes straight through the socket to the sender's address, since a client that asks has no
    // ENet connection yet.
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    return 1;
}

// Writes to a temporary name and renames it, so a program waiting for the file finds either
// nothing new or a complete port number.
bool write_port_file(const std::string& path, uint16_t port) {
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if(!f)
        return false;
    fprintf(f, "%u\n", port);
    // Buffered output may fail only when it is written out, so the result of fclose decides
    // whether the file is renamed.
    bool ok = fclose(f) == 0;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// CPU time of the process and not wall time, so waiting for the network is not counted as cost.
double process_cpu() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU time spent in the game's tick (bots and rules), for the cost report.
struct tick_cost {
    double cpu = 0;
    double slowest = 0;
    long ticks = 0;
};
tick_cost cost;

// Bots move first, so the rules judge touches and captures by this tick's positions.
void game_tick(double dt) {
    double before = process_cpu();
    bots_tick(dt);
    rules_tick(dt);
    double spent = process_cpu() - before;
    cost.cpu += spent;
    cost.slowest = std::max(cost.slowest, spent);
    cost.ticks++;
}

int count_bots() {
    int n = 0;
    for(const slot& s : server.slots)
        n += s.bot ? 1 : 0;
    return n;
}

// The order matters: the generator is seeded before anything draws from it, the world is loaded
// before rules_reset takes heights from it, and bots are added to a match that is already set up.
void start_match() {
    const testserver_options& o = *server.options;
    server.rng.seed(o.seed);
    world_load();
    rules_reset();
    // The odd bot goes to team 0: 5 bots split into 3 and 2.
    bots_add((o.bots + 1) / 2, 0);
    bots_add(o.bots / 2, 1);
    bots_fill();
}

void report_cost() {
    // Without ticks there is no average, and the division below would be by zero.
    if(cost.ticks == 0)
        return;
    // Microseconds per tick times 60 is the cost per second; a full core is 1e6, so dividing by
    // 1e4 gives percent. 250 us make 15000 us per second, or 1.5%.
    double us = cost.cpu / double(cost.ticks) * 1e6;
    log_info("%d bots: %.1f us of CPU per tick, %.2f%% of one core at 60 ticks per second; "
             "slowest tick %.2f ms",
             count_bots(), us, us * 60.0 / 1e4, cost.slowest * 1e3);
}

// A match of bots alone without network, as fast as the machine goes, in steps of 1/60 s.
int simulate(const testserver_options& o) {
    start_match();
    const double tick = 1.0 / 60.0;
    // Adding 0.5 rounds to the nearest tick, as the cast cuts off the fraction; 10 seconds give
    // 600 ticks.
    long ticks = long(o.simulate * 60.0 + 0.5);
    for(long i = 0; i < ticks; i++) {
        // Computed from the index instead of summed up, so rounding errors do not grow over a long
        // match.
        server.time = double(i + 1) * tick;
        game_tick(tick);
    }
    const match_state& m = server.match;
    // Kills and captures run across all rounds, but the score is that of the current round.
    printf("match: %.0f s, %d bots, %d kills, %d captures, score %d:%d, %d rounds finished\n",
           o.simulate, count_bots(), m.kills_total, m.captures_total, m.score[0], m.score[1],
           m.rounds);
    fflush(stdout);
    report_cost();
    return 0;
}

} // namespace

// Makes start_map, which is local to this file, available to new_round in the rules.
void server_restart_client(slot& s) {
    start_map(s);
}

// Keeps pointers to options and map, so both must outlive the call. Returns 0 after a normal stop
// and 1 when the setup fails.
int testserver_run(const testserver_options& options, const testserver_map& map) {
    server.options = &options;
    server.map = &map;
    // Branches off before ENet is touched, so a simulation needs no port.
    if(options.simulate >= 0)
        return simulate(options);
    const auto start = std::chrono::steady_clock::now();
    // Seconds since the start from a steady clock, so changes to the system time do not disturb
    // the timers.
    auto wall = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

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
    // One ENet peer per player slot and a single channel, the one send_raw uses; the zeros leave
    // the bandwidth unlimited.
    server.host = enet_host_create(&address, TESTSERVER_PLAYERS, 1, 0, 0);
    if(!server.host) {
        log_error("could not listen on %s:%u", options.host.c_str(), options.port);
        return 1;
    }
    // Both ends must use the same compression, so a client without the range coder cannot talk to
    // this host.
    enet_host_compress_with_range_coder(server.host);
    server.host->intercept = intercept;
    if(!options.record_path.empty()) {
        server.record = fopen(options.record_path.c_str(), "w");
        if(!server.record) {
            log_error("could not open the record file %s", options.record_path.c_str());
            return 1;
        }
    }
    // Ready before anyone can know the port.
    start_match();
    // Read from the host and not from the options, where 0 merely asks for a free port.
    uint16_t port = server.host->address.port;
    if(!options.port_file.empty() && !write_port_file(options.port_file, port)) {
        log_error("could not write the port file %s", options.port_file.c_str());
        return 1;
    }
    log_info("listening on %s:%u (vex://%s:%u)", options.host.c_str(), port, options.host.c_str(),
             port);

    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    const double tick = 1.0 / 60.0;
    double last = 0;
    while(!stop_requested) {
        ENetEvent event;
        // Set before the events are handled, because their handlers stamp connection and join
        // times and the record with it.
        server.time = wall();
        // Waits up to 1 ms, which keeps the loop from spinning; the later calls with 0 only drain
        // what has already arrived.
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
                    // A received packet belongs to the receiver. The span passed to handle_packet
                    // points into it, so nothing may keep that view beyond this line.
                    enet_packet_destroy(event.packet);
                    break;
                default:
                    break;
            }
            r = enet_host_service(server.host, &event, 0);
        }
        double t = wall();
        server.time = t;
        if(options.exit_after >= 0 && t >= options.exit_after)
            break;
        if(t >= server.next_tick) {
            // Stepping from the planned time keeps the average at 60 per second, and max prevents
            // a burst after a stall. Planned 1.000 and run at 1.005 gives 1.0167; run at 1.5 it
            // gives 1.5, without making up the missed ticks.
            server.next_tick = std::max(server.next_tick + tick, t);
            // A long pause advances the game by at most 0.1 s, so movement and progress do not
            // jump.
            game_tick(std::min(t - last, 0.1));
            last = t;
            // After the game tick, so the world update that follows carries the positions that
            // tick produced.
            update_clients(t);
            send_world_update();
        }
    }
    report_cost();
    log_info("stopping");
    // The immediate form raises no disconnect event, so on_disconnect does not run and no bots are
    // filled in during shutdown.
    for(slot& s : server.slots)
        if(s.peer)
            enet_peer_disconnect_now(s.peer, 0);
    enet_host_flush(server.host);
    // The host has to go before ENet itself is shut down.
    enet_host_destroy(server.host);
    enet_deinitialize();
    if(server.record)
        fclose(server.record);
    return 0;
}
