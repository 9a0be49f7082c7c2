// A plain RGBA image: fill, alpha blit, PNG out.
#include "common/image.h"

#include <lodepng.h>

// Keeps a picture as 8-bit RGBA rows, with pixel (x, y) at byte (y * w + x) * 4, blends other
// pictures onto it and passes the buffer to lodepng.
Image::Image(int width, int height, uint32_t bg) : w(width), h(height), rgba(size_t(w) * h * 4) {
    for(size_t i = 0; i < size_t(w) * h; i++) {
        rgba[i * 4] = uint8_t(bg >> 16);
        rgba[i * 4 + 1] = uint8_t(bg >> 8);
        rgba[i * 4 + 2] = uint8_t(bg);
        rgba[i * 4 + 3] = 255;
    }
}

void Image::blit(const Image& src, int x0, int y0) {
    for(int y = 0; y < src.h; y++)
        for(int x = 0; x < src.w; x++) {
            int tx = x0 + x, ty = y0 + y;
            if(tx < 0 || ty < 0 || tx >= w || ty >= h)
                continue;
            const uint8_t* s = &src.rgba[(size_t(y) * src.w + x) * 4];
            uint8_t* d = &rgba[(size_t(ty) * w + tx) * 4];
            float a = s[3] / 255.0f;
            // The destination keeps its own alpha. Adding 0.5 rounds to nearest: 201 over 100 at
            // alpha 128 is 150.7, stored as 151.
            for(int c = 0; c < 3; c++)
                d[c] = uint8_t(s[c] * a + d[c] * (1 - a) + 0.5f);
        }
}

bool Image::save(const std::string& path) const {
    return lodepng::encode(path, rgba, unsigned(w), unsigned(h)) == 0;
}
