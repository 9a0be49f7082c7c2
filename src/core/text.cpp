// Cleaning outside text before it reaches the log, the terminal or the screen.
#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace {

// Length of the valid UTF-8 sequence at s (n bytes available) that is not a control
// character, or 0.
size_t utf8_letter(const uint8_t* s, size_t n) {
    uint8_t b = s[0];
    size_t length;
    uint32_t code;
    if(b < 0x80)
        return b >= 0x20 && b != 0x7F ? 1 : 0;
    if(b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if(b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
    } else if(b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
    } else {
        return 0;
    }
    if(length > n)
        return 0;
    for(size_t k = 1; k < length; k++) {
        if((s[k] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[k] & 0x3F);
    }
    // Overlong forms, surrogates, values past U+10FFFF and the C1 controls.
    static constexpr uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if(code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
       (code >= 0x80 && code <= 0x9F))
        return 0;
    return length;
}

} // namespace

std::string text_safe(std::string_view text, size_t max) {
    const void* zero = memchr(text.data(), 0, text.size());
    if(zero)
        text = text.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
    if(text.size() > max)
        text = text.substr(0, max);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    std::string out;
    out.reserve(text.size());
    for(size_t i = 0; i < text.size();) {
        size_t n = utf8_letter(s + i, text.size() - i);
        if(n == 0) {
            out.push_back('?');
            i++;
        } else {
            out.append(text.data() + i, n);
            i += n;
        }
    }
    return out;
}
