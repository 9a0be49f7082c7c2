// Fuzz target: outside text (the version check's body, chat, names) made safe: the result
// is capped, holds no control character and is valid UTF-8 that cleans to itself.
#include "core/text.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t max = size ? data[0] : 0;
    std::string out = text_safe(in, max);
    if(out.size() > max || out.size() > in.size())
        abort();
    for(unsigned char c : out)
        if(c < 0x20 || c == 0x7F)
            abort();
    if(text_safe(out, max) != out)
        abort();
    if(text_safe(in).size() > TEXT_OUTSIDE_MAX)
        abort();
    return 0;
}
