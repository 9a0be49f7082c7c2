// VXL map image writer: columns of spans holding the colours of every visible cell.
#include "common/vxl.h"

#include <cstddef>

namespace {

enum CellKind : uint8_t {
    CELL_AIR,
    CELL_COLOR,    // solid with air on some side: its colour must be stored
    CELL_INTERIOR, // solid and enclosed: the decoder fills in its interior colour
};

void put_color(std::vector<uint8_t>& out, uint32_t word) {
    out.push_back(static_cast<uint8_t>(word >> 16)); // blue
    out.push_back(static_cast<uint8_t>(word >> 8));  // green
    out.push_back(static_cast<uint8_t>(word));       // red
    out.push_back(static_cast<uint8_t>(word >> 24)); // alpha
}

// Appends one column. words and kinds are indexed by depth (0 at the top).
//
// Each span covers: an air gap from A, a top colour run S … E, enclosed cells, and then a
// bottom colour run that ends where the next span's air starts. The bottom run's colours
// are stored at the end of this span; the last span (N = 0) lets every cell below E read
// as interior.
void put_column(std::vector<uint8_t>& out, const std::vector<uint32_t>& words,
                const std::vector<uint8_t>& kinds, int height) {
    int d = 0;
    for(;;) {
        const int air_start = d;
        while(d < height && kinds[d] == CELL_AIR)
            d++;
        const int top_start = d;
        while(d < height && kinds[d] == CELL_COLOR)
            d++;
        const int top_end = d - 1;

        const size_t header = out.size();
        out.push_back(0); // N, patched below unless this is the last span
        out.push_back(static_cast<uint8_t>(top_start));
        out.push_back(static_cast<uint8_t>(top_end));
        out.push_back(static_cast<uint8_t>(air_start));
        for(int k = top_start; k <= top_end; k++)
            put_color(out, words[k]);

        while(d < height && kinds[d] == CELL_INTERIOR)
            d++;
        if(d == height)
            return;

        // An enclosed cell never has air below it, so what follows the enclosed cells (or
        // the top run, when there are none) is either air or the bottom colour run.
        const int bottom_start = d;
        while(d < height && kinds[d] == CELL_COLOR)
            d++;
        for(int k = bottom_start; k < d; k++)
            put_color(out, words[k]);
        out[header] = static_cast<uint8_t>(1 + (top_end - top_start + 1) + (d - bottom_start));
    }
}

} // namespace

std::vector<uint8_t> vxl_encode(std::span<const uint32_t> cells, int size_x, int size_z,
                                int height) {
    std::vector<uint8_t> out;
    if(size_x < 1 || size_z < 1 || height < 1 || height > 254)
        return out;
    const size_t sx = static_cast<size_t>(size_x);
    const size_t sz = static_cast<size_t>(size_z);
    const size_t layer = sx * sz;
    if(layer / sx != sz || cells.size() / layer != static_cast<size_t>(height) ||
       cells.size() % layer != 0)
        return out;

    auto at = [&](size_t x, int y, size_t z) { return cells[x + z * sx + y * layer]; };

    std::vector<uint32_t> words(height);
    std::vector<uint8_t> kinds(height);
    // A typical map stores a few colours per column.
    out.reserve(layer * 16);
    for(size_t z = 0; z < sz; z++) {
        const size_t zm = (z + sz - 1) % sz;
        const size_t zp = (z + 1) % sz;
        for(size_t x = 0; x < sx; x++) {
            const size_t xm = (x + sx - 1) % sx;
            const size_t xp = (x + 1) % sx;
            for(int d = 0; d < height; d++) {
                const int y = height - 1 - d;
                const uint32_t w = at(x, y, z);
                words[d] = w;
                if(w == VXL_AIR) {
                    kinds[d] = CELL_AIR;
                    continue;
                }
                const bool open = y == height - 1 || at(x, y + 1, z) == VXL_AIR ||
                                  (y > 0 && at(x, y - 1, z) == VXL_AIR) ||
                                  at(xm, y, z) == VXL_AIR || at(xp, y, z) == VXL_AIR ||
                                  at(x, y, zm) == VXL_AIR || at(x, y, zp) == VXL_AIR;
                kinds[d] = open ? CELL_COLOR : CELL_INTERIOR;
            }
            put_column(out, words, kinds, height);
        }
    }
    return out;
}
