// Whole maps for benchmarks and tests: the demo map file or procedural hills.
#include "common/testmap.h"

#include "common/vxl.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace {

// Supplies whole maps as VXL bytes, either read from a file or encoded from computed hills. The
// hills use fixed waves and remainders and no random source. Ground is laid first, then hollows
// are cut and ledges added. The file loaders fall back to the plain hills when reading fails.
constexpr int SIZE_X = 512, SIZE_Y = 64, SIZE_Z = 512;

} // namespace

std::vector<uint32_t> testmap_hills_cells(bool dense) {
    std::vector<uint32_t> cells(size_t(SIZE_X) * SIZE_Y * SIZE_Z, VXL_AIR);
    auto at = [&](int x, int y, int z) -> uint32_t& {
        return cells[x + SIZE_X * (z + size_t(SIZE_Z) * y)];
    };
    for(int z = 0; z < SIZE_Z; z++) {
        for(int x = 0; x < SIZE_X; x++) {
            const double h = 22 + 14 * std::sin(x / 41.0) * std::cos(z / 53.0) +
                             7 * std::sin((x + 2 * z) / 23.0) + 3 * std::cos((3 * x - z) / 11.0);
            // The waves can pull h down to about -2, so the lower bound keeps at least one solid
            // layer in every column.
            const int ground = std::clamp(dense ? int(h) + 12 : int(h), 1, SIZE_Y - 2);
            for(int y = 0; y < ground; y++) {
                const uint32_t g = uint32_t(90 + (x * 7 + z * 13 + y * 5) % 40);
                // Words are 0x00BBGGRR: g = 90 gives red 30, green 90 and blue 22, or 0x00165A1E.
                at(x, y, z) = y < 3 ? 0x00A05020u : (g / 3) | g << 8 | (g / 4) << 16;
            }
            // Stopping below ground - 2 leaves a roof of two cells: with ground 9 only y = 6 is
            // cut.
            if((x / 24 + z / 24) % 3 == 0) // tunnels
                for(int y = 6; y < 10 && y < ground - 2; y++)
                    at(x, y, z) = VXL_AIR;
            if(dense) {
                if((x / 12 + z / 15) % 2 == 0) // caves
                    for(int y = 16; y < 20 && y < ground - 2; y++)
                        at(x, y, z) = VXL_AIR;
                for(int y = 4; y < ground - 1; y += 9)
                    if((x * 13 + z * 7 + y * 3) % 11 == 0)
                        at(x, y, z) = VXL_AIR;
            }
            // Six cells of air separate the ground from a ledge two cells thick; over high ground
            // the top of the map cuts it off.
            if((x * 31 + z * 17) % 97 < 9) // ledges
                for(int y = ground + 6; y < ground + 8 && y < SIZE_Y; y++)
                    at(x, y, z) = 0x00808080u;
        }
    }
    return cells;
}

std::vector<uint8_t> testmap_hills_image(bool dense) {
    return vxl_encode(testmap_hills_cells(dense), SIZE_X, SIZE_Z, SIZE_Y);
}

std::vector<uint8_t> testmap_demo_image(const std::string& run_dir, bool* from_file) {
    return testmap_file_image(run_dir, "demo", from_file);
}

std::vector<uint8_t> testmap_file_image(const std::string& run_dir, const std::string& name,
                                        bool* from_file) {
    std::ifstream in(run_dir + "/maps/" + name + ".vxl", std::ios::binary);
    if(in) {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        // The bytes are returned without a look at their content, so an empty file gives an empty
        // vector and still counts as read.
        if(in.good() || in.eof()) {
            if(from_file)
                *from_file = true;
            return bytes;
        }
    }
    if(from_file)
        *from_file = false;
    return testmap_hills_image();
}
