// Application services beside the main loop.
#include "core/app.h"

#include <cstdint>

namespace {
// Lives for the process.
int32_t rand_seed = 1;
} // namespace

int game_rand() {
    rand_seed = static_cast<int32_t>(static_cast<uint32_t>(rand_seed) * 214013u + 2531011u);
    return (rand_seed >> 16) & 0x7FFF;
}

void game_rand_seed(int seed) {
    rand_seed = seed;
}
