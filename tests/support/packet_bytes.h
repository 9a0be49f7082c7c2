// Test helper: a packet record as the bytes the network hands a handler, and handing them over.
#pragma once

#include "net/protocol.h"

#include <cstdint>
#include <vector>

// The payload protocol_write makes of p; empty when it does not fit.
template <class P> std::vector<uint8_t> bytes_of(const P& p) {
    std::vector<uint8_t> out(4096);
    int n = protocol_write(p, out);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Calls a read_Packet* handler with p's payload, as the network's dispatch would.
template <class P> void deliver(void (*handler)(const uint8_t*, int), const P& p) {
    std::vector<uint8_t> b = bytes_of(p);
    handler(b.data(), static_cast<int>(b.size()));
}
