// The fuzz input as a file, for the loaders that read files by name.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A file name of this process under /tmp with the given extension.
inline std::string fuzz_input_path(const char* extension) {
    return "/tmp/torvane-fuzz-" + std::to_string(getpid()) + extension;
}

inline void fuzz_write_input(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if(!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
}
