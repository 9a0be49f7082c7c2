// Fuzz target: the streaming map inflate against libdeflate's whole-buffer one: both must
// agree on every stream, and the output never passes the limit.
#include "net/network.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr size_t LIMIT = 1 << 20; // small, so that bombs end fast
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    network_inflated ours = network_map_inflate(data, size, LIMIT);
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    static std::vector<uint8_t> theirs(LIMIT + 1);
    size_t in_used = 0, out_size = 0;
    libdeflate_result r = libdeflate_zlib_decompress_ex(d, data, size, theirs.data(), theirs.size(),
                                                        &in_used, &out_size);
    if(ours.result == NETWORK_INFLATE_OK) {
        if(r != LIBDEFLATE_SUCCESS || ours.data.size() != out_size || ours.data.size() > LIMIT ||
           memcmp(ours.data.data(), theirs.data(), out_size) != 0)
            abort();
    } else if(ours.result == NETWORK_INFLATE_TOO_LARGE) {
        if(r == LIBDEFLATE_SUCCESS && out_size <= LIMIT)
            abort();
    } else if(r == LIBDEFLATE_SUCCESS && !ours.data.empty()) {
        abort();
    }
    return 0;
}
