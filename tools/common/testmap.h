// Whole maps for benchmarks and tests: the generated demo map when it exists, else
// procedural hills built here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Rolling hills over a coloured floor, with tunnels and floating ledges so that many columns
// hold more than one span: a 512 x 64 x 512 block array in the client's layout (index x + 512
// * (z + 512 * y), VXL_AIR for air). The same array on every call.
std::vector<uint32_t> testmap_hills_cells();
// testmap_hills_cells as a VXL image.
std::vector<uint8_t> testmap_hills_image();
// The bytes of <run_dir>/maps/demo.vxl when that file can be read, else testmap_hills_image.
// *from_file (may be null) tells which.
std::vector<uint8_t> testmap_demo_image(const std::string& run_dir, bool* from_file);
// The same for <run_dir>/maps/<name>.vxl (the generated maps: "demo", "town", "flat").
std::vector<uint8_t> testmap_file_image(const std::string& run_dir, const std::string& name,
                                        bool* from_file);
