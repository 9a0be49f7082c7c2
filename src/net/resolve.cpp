// Host name lookups on detached helper threads; each thread owns a share of its record.
#include "net/resolve.h"

#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

// The helper thread writes host and code before it sets done, so a caller that sees done through
// an acquire load can read both without a lock.
std::shared_ptr<host_lookup> host_lookup_start(const char* name) {
    auto lookup = std::make_shared<host_lookup>();
    snprintf(lookup->name, sizeof(lookup->name), "%s", name ? name : "");
    std::thread([lookup] {
        addrinfo hints = {};
        hints.ai_family = AF_INET; // ENet speaks IPv4
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* result = nullptr;
        int code = getaddrinfo(lookup->name, nullptr, &hints, &result);
        // Success without an address becomes an error, so result is never null where it is
        // dereferenced below.
        if(code == 0 && !result)
            code = EAI_NONAME;
        // The cast relies on the AF_INET hint.
        if(code == 0)
            lookup->host = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        if(result)
            freeaddrinfo(result);
        lookup->code = code;
        lookup->done.store(true, std::memory_order_release);
    }).detach();
    return lookup;
}
