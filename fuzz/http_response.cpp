// Fuzz target: an HTTP response from a loopback service, read by the client's HTTP request
// as the server list screen polls it, and its body parsed as the server list.
#include "core/log.h"
#include "net/http.h"
#include "net/serverlist.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int listener = -1;
std::string url;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if(listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
       listen(listener, 16) != 0 ||
       getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        abort();
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/serverlist.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    http_request* request = http_request_get(url.c_str(), nullptr);
    if(!request)
        abort();
    // The connect is queued by the kernel; the answer is the input, then the end.
    int peer = accept(listener, nullptr, nullptr);
    if(peer < 0)
        abort();
    size_t sent = 0;
    while(sent < size) {
        ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if(n <= 0)
            break;
        sent += static_cast<size_t>(n);
        http_request_poll(request); // reads while the socket buffers fill
    }
    shutdown(peer, SHUT_WR);
    int status = HTTP_PENDING;
    for(int k = 0; k < 100000 && status == HTTP_PENDING; k++)
        status = http_request_poll(request);
    close(peer);
    if(status == HTTP_PENDING)
        abort(); // a closed connection must end the request
    if(status == HTTP_COMPLETED) {
        if(!request->response_data || request->response_size < 0 ||
           request->response_data[request->response_size] != 0)
            abort();
        serverlist_parse(request->response_data);
    }
    http_request_free(request);
    return 0;
}
