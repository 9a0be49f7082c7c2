// Fuzz target: a PNG image file loaded as a texture (decode, power-of-two resize, upload).
// Needs a display (Xvfb).
#include "core/log.h"
#include "input_file.h"
#include "gl_context.h"
#include "render/texture.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);
    fuzz_gl_context();
    path = fuzz_input_path(".png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_input(path, data, size);
    static texture tex{};
    texture_create(&tex, path.c_str());
    if(tex.pixels && (tex.width <= 0 || tex.height <= 0))
        abort();
    unlink(path.c_str());
    return 0;
}
