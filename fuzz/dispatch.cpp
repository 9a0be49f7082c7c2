// Fuzz target: sequences of received packets, each a random id and payload, through the
// dispatch table into every handler (map transfer included), as the service step runs them.
#include "core/log.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/network.h"
#include "world/chunk.h"
#include "world/map.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL); // rejected packets and bad maps would log on every input
    // What the client's init brings up before any packet arrives, less what needs GL.
    map_init();
    chunk_minimap_init();
    player_init();
    particle_init();
    if(!network_init())
        abort();
    tracer_init();
    chunk_init();
    weapon_set();
    return 0;
}

// The input is a series of packets, each a two-byte little-endian length and that many
// bytes (id byte first); a length past the end takes what is left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while(at + 2 <= size) {
        size_t length = data[at] | (size_t{data[at + 1]} << 8);
        at += 2;
        if(length > size - at)
            length = size - at;
        network_dispatch(data + at, length);
        at += length;
        // A map job holds back later packets, as the service step does.
        while(network_map_poll())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Every input starts from no transfer under way.
    network_map_reset();
    map_transfer = {};
    return 0;
}
