// Host name lookups (getaddrinfo, IPv4) on a helper thread each, so that neither the frame nor
// the ping thread ever waits for a slow name server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct host_lookup {
    char name[256];
    std::atomic<bool> done{false}; // set once code and host are final
    int code = 0;                  // getaddrinfo's result (EAI_NONAME without an address)
    uint32_t host = 0;             // the first IPv4 address, network order, when code is 0
};

// Starts looking up name (cut to 255 characters). The helper thread holds a share of the
// record, so the caller may let go of its own at any time (a cancelled connect, a new list).
std::shared_ptr<host_lookup> host_lookup_start(const char* name);
