// Test helpers that drive the test server on loopback: the server as a child process, a
// minimal ENet client speaking the protocol, and a small VXL image to serve.
#pragma once

#include "net/protocol.h"

#include <enet/enet.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A VXL image of 512 x 512 columns, each one span with a single coloured top cell at depth
// `top(x, y)`; everything below is solid interior.
std::vector<uint8_t> test_vxl(const std::function<int(int x, int y)>& top);

// The test server started with extra arguments in `dir`, on a free loopback port. The
// destructor ends it (SIGTERM, then SIGKILL after a grace period).
class testserver_process {
  public:
    testserver_process(const std::string& dir, const std::vector<std::string>& args);
    ~testserver_process();
    testserver_process(const testserver_process&) = delete;
    testserver_process& operator=(const testserver_process&) = delete;
    bool running() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // Its console output so far.
    std::string output() const;
    // Waits up to `seconds` until its output contains `text`.
    bool wait_output(const std::string& text, double seconds = 5.0) const;

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string log_path_;
};

struct received_packet {
    uint8_t id = 0;
    std::vector<uint8_t> payload;
    std::span<const uint8_t> bytes() const { return payload; }
};

// One ENet connection to 127.0.0.1 with range-coder compression, as the game opens it.
class test_client {
  public:
    test_client();
    ~test_client();
    test_client(const test_client&) = delete;
    test_client& operator=(const test_client&) = delete;

    // Waits up to 2 s for the connect event.
    bool connect(uint16_t port, uint32_t version);
    // Services until `done` returns true for a received packet (true), the time runs out or
    // the server disconnects (false). Every packet is kept in `received`.
    bool pump_until(const std::function<bool(const received_packet&)>& done, double seconds = 5.0);
    // Services for the given time.
    void pump_for(double seconds);
    bool wait_for(uint8_t id, double seconds = 5.0) {
        return pump_until([id](const received_packet& p) { return p.id == id; }, seconds);
    }
    // The last received packet with this id, or null.
    const received_packet* last(uint8_t id) const;
    size_t count(uint8_t id) const;

    template <class P> void send(const P& p) {
        std::array<uint8_t, 2048> buf;
        int n = protocol_write(p, std::span<uint8_t>(buf.data() + 1, buf.size() - 1));
        buf[0] = P::id;
        if(n >= 0)
            send_raw(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n) + 1));
    }
    void send_raw(std::span<const uint8_t> packet);
    // Leaves without waiting for the server's acknowledgement.
    void disconnect_now();

    bool disconnected() const { return disconnected_; }
    uint32_t disconnect_data() const { return disconnect_data_; }
    std::vector<received_packet> received;

  private:
    ENetHost* host_ = nullptr;
    ENetPeer* peer_ = nullptr;
    bool disconnected_ = false;
    uint32_t disconnect_data_ = 0;
};

// Waits for a P that satisfies `match` (any P when null) and reads it into *out.
template <class P>
bool test_wait_packet(test_client& c, P* out, const std::function<bool(const P&)>& match = nullptr,
                      double seconds = 5.0) {
    return c.pump_until(
        [&](const received_packet& r) {
            return r.id == P::id && protocol_read(r.bytes(), out) && (!match || match(*out));
        },
        seconds);
}

// Sends the join request and waits for the own PacketCreatePlayer.
PacketCreatePlayer test_join(test_client& c, uint8_t id, uint8_t team, uint8_t weapon,
                             const char* name);

// Sends one datagram to 127.0.0.1:port and waits up to `seconds` for an answer; empty when
// none came.
std::string test_datagram(uint16_t port, const std::string& bytes, double seconds = 1.0);
