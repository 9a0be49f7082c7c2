// Maps: written once the VXL encoder is available.
#include "assetgen/assetgen.h"

void generate_maps(const std::string&) {}
