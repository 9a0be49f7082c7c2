// A plain RGBA image for the tools and tests that compose pictures to look at: filled, drawn
// over with alpha, written as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba; // rows from the top, 4 bytes a pixel
    // Opaque, filled with background (0xRRGGBB).
    Image(int width, int height, uint32_t background);
    // Draws src with its alpha over this image at (x, y), clipped to the edges.
    void blit(const Image& src, int x, int y);
    // False when the PNG cannot be written.
    bool save(const std::string& path) const;
};
