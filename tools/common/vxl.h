// VXL map image writer: turns a block array into the column/span image the client decodes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Air in the block array; the same word as the client's MAP_AIR.
inline constexpr uint32_t VXL_AIR = 0xFFFFFFFFu;

// Encodes a block array as a VXL image.
//
// cells holds one block word per cell at index x + z * size_x + y * size_x * size_z (x
// fastest, then z, then y; y = 0 is the bottom layer). A word is VXL_AIR or a colour
// 0x00BBGGRR; the top byte goes out as the colour's fourth (alpha) byte, which the client
// drops. Columns are written z outer, x inner, as the client reads them.
//
// Every solid cell with air on any of its six sides keeps its colour: the cell above the
// top layer counts as air, the one below the bottom layer as solid, and the sides wrap
// around the map edges as the client's meshers do. Other solid cells are left to the
// decoder's interior colour. A column whose bottom cell is air ends with an empty span at
// depth `height` (S = height, E = height - 1), which the client reads back as air down to
// the bottom.
//
// Returns an empty vector when the sizes are out of range (size_x, size_z >= 1, height 1 …
// 254 so every span field fits a byte) or cells.size() is not size_x * size_z * height.
// The client decodes only 512 x 512 x 64 images.
std::vector<uint8_t> vxl_encode(std::span<const uint32_t> cells, int size_x = 512, int size_z = 512,
                                int height = 64);
