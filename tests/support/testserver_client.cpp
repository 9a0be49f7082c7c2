// Loopback helpers for the test server tests: child process, ENet client, VXL image.
#include "support/testserver_client.h"

#include "support/harness.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the test server as a child process and talks to it over loopback. The process object learns
// the port by polling a file the server writes, and its destructor ends and reaps the child. A
// client connects to that port, and pump_until is where its later events are serviced: it stores
// each packet in received and notes a disconnect. Nothing arrives between pumps, since there is no
// network thread.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// Columns are written row by row, x running fastest, 8 bytes each, so the image is 512 * 512 * 8 =
// 2097152 bytes long. The depth is cut to one byte: a top of 256 would become 0.
std::vector<uint8_t> test_vxl(const std::function<int(int x, int y)>& top) {
    std::vector<uint8_t> out;
    out.reserve(512 * 512 * 8);
    for(int y = 0; y < 512; y++)
        for(int x = 0; x < 512; x++) {
            uint8_t d = static_cast<uint8_t>(top(x, y));
            // N = 0 (last span), S = E = d, A unused; then blue, green, red, alpha.
            const uint8_t span[8] = {0, d, d, 0, 0x40, 0x90, 0x30, 0xFF};
            out.insert(out.end(), span, span + 8);
        }
    return out;
}

testserver_process::testserver_process(const std::string& dir,
                                       const std::vector<std::string>& args) {
    log_path_ = dir + "/testserver.log";
    std::string port_file = dir + "/testserver.port";
    // A port file left from an earlier run in the same folder would be read below as this server's
    // port.
    unlink(port_file.c_str());
    std::vector<std::string> argv = {run_dir() + "/testserver", "--port", "0", "--port-file",
                                     port_file};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // The pointers lead into the strings of argv, so argv must not change from here until the
    // spawn; the null entry ends the list.
    for(std::string& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open above: stderr is made a copy of the stdout that already leads to the
    // log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int rc = posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code instead of setting errno. With pid_ at -1 the destructor
    // has nothing to end.
    if(rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "could not start " << argv[0] << ": " << strerror(rc);
        return;
    }
    auto start = clock_type::now();
    while(seconds_since(start) < 10.0) {
        std::string text = read_file(port_file);
        if(!text.empty()) {
            port_ = static_cast<uint16_t>(atoi(text.c_str()));
            return;
        }
        int status;
        // This waitpid has reaped the child, so its number may be given to another process; pid_
        // is cleared to keep the destructor from signalling that one.
        if(waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            ADD_FAILURE() << "testserver exited early:\n" << output();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child still runs here. pid_ is kept so that the destructor ends it, while port_ stays 0
    // and running() is false.
    ADD_FAILURE() << "testserver wrote no port file:\n" << output();
}

testserver_process::~testserver_process() {
    // Also guards the call below: kill with -1 would signal every process the user may signal.
    if(pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    auto start = clock_type::now();
    int status;
    while(waitpid(pid_, &status, WNOHANG) == 0) {
        if(seconds_since(start) > 5.0) {
            // After 5 s of ignoring SIGTERM the child is killed; the blocking wait then collects
            // it, so no zombie stays behind.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string testserver_process::output() const {
    return read_file(log_path_);
}

bool testserver_process::wait_output(const std::string& text, double seconds) const {
    auto start = clock_type::now();
    // The output is looked at before the clock, so even a limit of 0 seconds gets one check.
    do {
        if(output().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while(seconds_since(start) < seconds);
    return false;
}

test_client::test_client() {
    enet_initialize();
    // No address makes this a client host; it has one peer and one channel, with no bandwidth
    // limits.
    host_ = enet_host_create(nullptr, 1, 1, 0, 0);
    if(!host_) {
        ADD_FAILURE() << "could not create an ENet client host";
        return;
    }
    // Both ends must use the same compression, or neither can read the other's packets.
    enet_host_compress_with_range_coder(host_);
}

test_client::~test_client() {
    if(peer_ && !disconnected_)
        enet_peer_disconnect_now(peer_, 0);
    if(host_) {
        enet_host_flush(host_);
        enet_host_destroy(host_);
    }
}

bool test_client::connect(uint16_t port, uint32_t version) {
    if(!host_)
        return false;
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    disconnected_ = false;
    // The version travels as the data value of the connect request.
    peer_ = enet_host_connect(host_, &address, 1, version);
    if(!peer_)
        return false;
    ENetEvent event;
    auto start = clock_type::now();
    while(seconds_since(start) < 2.0) {
        if(enet_host_service(host_, &event, 10) > 0) {
            if(event.type == ENET_EVENT_TYPE_CONNECT)
                return true;
            if(event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
    }
    // The host has a single peer slot; resetting the peer frees it for another connect.
    enet_peer_reset(peer_);
    peer_ = nullptr;
    return false;
}

// done sees just the packets that arrive during this call, not those already in received. After a
// match it returns at once, and events still queued wait for the next pump.
bool test_client::pump_until(const std::function<bool(const received_packet&)>& done,
                             double seconds) {
    if(!host_)
        return false;
    auto start = clock_type::now();
    while(seconds_since(start) < seconds) {
        ENetEvent event;
        int r = enet_host_service(host_, &event, 2);
        // Drains what is already there without waiting; the time limit is checked between drains,
        // not between packets.
        while(r > 0) {
            if(event.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected_ = true;
                disconnect_data_ = event.data;
                return false;
            }
            if(event.type == ENET_EVENT_TYPE_RECEIVE) {
                received_packet p;
                // A packet without bytes is still kept, with id 0 and an empty payload.
                if(event.packet->dataLength > 0) {
                    p.id = event.packet->data[0];
                    p.payload.assign(event.packet->data + 1,
                                     event.packet->data + event.packet->dataLength);
                }
                enet_packet_destroy(event.packet);
                received.push_back(std::move(p));
                if(done && done(received.back()))
                    return true;
            }
            r = enet_host_service(host_, &event, 0);
        }
    }
    return false;
}

void test_client::pump_for(double seconds) {
    pump_until(nullptr, seconds);
}

// Searches from the newest packet back. The pointer leads into received, so it is good only until
// the next pump adds a packet.
const received_packet* test_client::last(uint8_t id) const {
    for(auto it = received.rbegin(); it != received.rend(); ++it)
        if(it->id == id)
            return &*it;
    return nullptr;
}

size_t test_client::count(uint8_t id) const {
    size_t n = 0;
    for(const received_packet& p : received)
        n += p.id == id;
    return n;
}

void test_client::send_raw(std::span<const uint8_t> packet) {
    if(!peer_)
        return;
    ENetPacket* p = enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE);
    enet_peer_send(peer_, 0, p);
    // Sends at once; otherwise the packet would wait in the queue until the next pump.
    enet_host_flush(host_);
}

void test_client::disconnect_now() {
    if(peer_ && !disconnected_) {
        enet_peer_disconnect_now(peer_, 0);
        enet_host_flush(host_);
    }
    disconnected_ = true;
    // From here on send_raw does nothing and the destructor sends no second disconnect.
    peer_ = nullptr;
}

std::string test_datagram(uint16_t port, const std::string& bytes, double seconds) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if(s == ENET_SOCKET_NULL)
        return {};
    ENetAddress to;
    enet_address_set_host_ip(&to, "127.0.0.1");
    to.port = port;
    ENetBuffer out;
    out.data = const_cast<char*>(bytes.data());
    out.dataLength = bytes.size();
    enet_socket_send(s, &to, &out, 1);
    std::string reply;
    enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
    // A return of 0 also covers a timeout, so the receive bit is tested too. The limit is in
    // milliseconds: 1.5 seconds becomes 1500.
    if(enet_socket_wait(s, &wait, static_cast<enet_uint32>(seconds * 1000)) == 0 &&
       (wait & ENET_SOCKET_WAIT_RECEIVE)) {
        char buf[600] = {};
        ENetBuffer in;
        in.data = buf;
        in.dataLength = sizeof(buf);
        ENetAddress from;
        int n = enet_socket_receive(s, &from, &in, 1);
        if(n > 0)
            reply.assign(buf, static_cast<size_t>(n));
    }
    enet_socket_destroy(s);
    return reply;
}

PacketCreatePlayer test_join(test_client& c, uint8_t id, uint8_t team, uint8_t weapon,
                             const char* name) {
    c.send(PacketExistingPlayer{.player_id = id,
                                .team = team,
                                .weapon = weapon,
                                .held_item = TOOL_GUN,
                                .kills = 0,
                                .color = {.red = 111, .green = 111, .blue = 111},
                                .player_name = name});
    PacketCreatePlayer created;
    // Packets announcing other players are passed over but stay in c.received. A timeout is a
    // non-fatal failure, so the calling test goes on.
    bool ok = test_wait_packet<PacketCreatePlayer>(
        c, &created, [&](const PacketCreatePlayer& p) { return p.player_id == id; });
    EXPECT_TRUE(ok) << "no PacketCreatePlayer for " << name;
    return created;
}
