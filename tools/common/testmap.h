// Whole maps for benchmarks and tests: the generated demo map when it exists, else
// procedural hills built here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Rolling hills over a coloured floor, with tunnels and floating ledges so that many columns
// hold more than one span: a 512 x 64 x 512 block array in the client's layout (index x + 512
// * (z + 512 * y), VXL_AIR for air). The same array on every call. dense: ground 12 blocks
// higher over a layer of caves, with scattered single air cells, so that most columns hold
// several spans and more colours.
std::vector<uint32_t> testmap_hills_cells(bool dense = false);
// testmap_hills_cells as a VXL image.
std::vector<uint8_t> testmap_hills_image(bool dense = false);
// The bytes of <run_dir>/maps/demo.vxl when that file can be read, else testmap_hills_image.
// *from_file (may be null) tells which.
std::vector<uint8_t> testmap_demo_image(const std::string& run_dir, bool* from_file);
// The same for <run_dir>/maps/<name>.vxl (the generated maps: "demo", "town", "flat").
std::vector<uint8_t> testmap_file_image(const std::string& run_dir, const std::string& name,
                                        bool* from_file);
