// Loopback HTTP services for tests.
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

uint16_t closed_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

void send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while(sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE could end the test process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if(n <= 0)
            return; // the client gave up
        sent += static_cast<size_t>(n);
    }
}

LoopbackHttpServer::LoopbackHttpServer(responder respond) : respond_(std::move(respond)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(listen(listen_fd_, 16), 0);
    socklen_t length = sizeof(a);
    // Binding to port 0 let the kernel choose a free port; this reads back which one.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    // Joined before the close, so the thread never polls a closed descriptor.
    thread_.join();
    close(listen_fd_);
}

std::string LoopbackHttpServer::request() {
    std::lock_guard<std::mutex> lock(lock_);
    return request_;
}

void LoopbackHttpServer::run() {
    while(!stopping_) {
        pollfd p = {listen_fd_, POLLIN, 0};
        if(poll(&p, 1, 5) <= 0)
            continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if(fd < 0)
            continue;
        std::string got = read_request(fd);
        {
            // Stored before respond_ runs, as a responder may call request(); the lock is released
            // by then, or that call would deadlock.
            std::lock_guard<std::mutex> lock(lock_);
            request_ = got;
        }
        respond_(fd, stopping_);
        close(fd);
    }
}

std::string LoopbackHttpServer::read_request(int fd) {
    std::string got;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while(elapsed() < 5.0 && !stopping_) {
        size_t end = got.find("\r\n\r\n");
        if(end != std::string::npos) {
            size_t body = 0;
            size_t field = got.find("Content-Length: ");
            if(field != std::string::npos && field < end)
                body = std::stoul(got.substr(field + 16));
            // With the blank line at 60 and a Content-Length of 5, the request is complete at 60 +
            // 4 + 5 = 69 bytes.
            if(got.size() >= end + 4 + body)
                break;
        }
        pollfd p = {fd, POLLIN, 0};
        if(poll(&p, 1, 5) <= 0)
            continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if(n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

ListService::ListService()
    : server_([this](int fd, const std::atomic<bool>& stopping) { answer(fd, stopping); }) {}

void ListService::serve(const std::string& path, const std::string& status,
                        const std::string& body) {
    std::lock_guard<std::mutex> lock(lock_);
    answers_[path] = {status, body};
}

int ListService::requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(lock_);
    return counts_[path];
}

void ListService::answer(int fd, const std::atomic<bool>& stopping) {
    std::string got = server_.request();
    // For "GET /list HTTP/1.0" the spaces are at 3 and 9, so the path is the 5 characters from 4:
    // "/list".
    size_t first = got.find(' '), second = got.find(' ', first + 1);
    std::string path = first == std::string::npos || second == std::string::npos
                           ? ""
                           : got.substr(first + 1, second - first - 1);
    std::pair<std::string, std::string> reply = {"404 Not Found", ""};
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Counted before the hold below, so a test can see that a request arrived while its answer
        // is still held back.
        counts_[path]++;
        if(answers_.count(path))
            reply = answers_[path];
    }
    while(held_ && !stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // No Content-Length is sent: the server's close after this marks the end of the body.
    send_all(fd, "HTTP/1.0 " + reply.first + "\r\nContent-Type: text/plain\r\n\r\n" + reply.second);
}
