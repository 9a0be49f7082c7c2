// Loopback HTTP services for tests: a raw one whose answers a test writes itself, and a
// path-table one standing in for the server list and version services.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// Writes all of bytes to the socket (stops when the peer goes away).
void send_all(int fd, const std::string& bytes);
// A loopback TCP port nobody listens on (bound once to learn a free number, then closed): a
// service that is down.
uint16_t closed_loopback_port();

// Accepts connections on 127.0.0.1 (a free port) one at a time; reads each request (header
// and the body its Content-Length announces), keeps it, lets `respond` answer, then closes.
class LoopbackHttpServer {
  public:
    using responder = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    explicit LoopbackHttpServer(responder respond);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The last request as received.
    std::string request();

  private:
    void run();
    std::string read_request(int fd);

    responder respond_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::string request_;
    std::thread thread_;
};

// Answers each path with a status line and body (404 for unknown paths), counts requests
// per path, and holds every answer back while held.
class ListService {
  public:
    ListService();
    std::string url(const std::string& path) const { return server_.url(path); }
    void serve(const std::string& path, const std::string& status, const std::string& body);
    void hold(bool held) { held_ = held; }
    int requests(const std::string& path);

  private:
    void answer(int fd, const std::atomic<bool>& stopping);

    std::atomic<bool> held_{false};
    std::mutex lock_;
    std::map<std::string, std::pair<std::string, std::string>> answers_;
    std::map<std::string, int> counts_;
    LoopbackHttpServer server_; // last: its thread stops before the tables go
};
