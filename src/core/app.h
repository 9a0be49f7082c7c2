// Application services beside the main loop: the shared random generator.
#pragma once

// Next value of the shared 15-bit generator, 0 … 32767 (main thread only).
int game_rand();
// Sets the generator's seed (tests and the map decoder's callers).
void game_rand_seed(int seed);
