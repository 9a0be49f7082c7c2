// Hand-made KV6 file images for the model and player drawing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// A model given as its header and its voxels in file terms (z counts from the top); the
// voxels must be listed column by column, x outer, y inner.
struct RawKv6 {
    uint32_t xsiz, ysiz, zsiz;
    float xpivot, ypivot, zpivot; // zpivot as stored: from the top
    struct Voxel {
        uint32_t x, y, z;
        uint32_t colour; // 0xRRGGBB
        uint8_t vis, dir;
    };
    std::vector<Voxel> voxels;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b;
        auto u32 = [&](uint32_t v) {
            for(int k = 0; k < 4; k++)
                b.push_back(uint8_t(v >> (8 * k)));
        };
        auto f32 = [&](float f) {
            uint32_t v;
            memcpy(&v, &f, 4);
            u32(v);
        };
        u32(0x6C78764B);
        u32(xsiz);
        u32(ysiz);
        u32(zsiz);
        f32(xpivot);
        f32(ypivot);
        f32(zpivot);
        u32(uint32_t(voxels.size()));
        for(const Voxel& v : voxels) {
            u32(v.colour);
            b.push_back(uint8_t(v.z));
            b.push_back(uint8_t(v.z >> 8));
            b.push_back(v.vis);
            b.push_back(v.dir);
        }
        for(uint32_t x = 0; x < xsiz; x++) {
            uint32_t n = 0;
            for(const Voxel& v : voxels)
                n += v.x == x;
            u32(n);
        }
        for(uint32_t x = 0; x < xsiz; x++)
            for(uint32_t y = 0; y < ysiz; y++) {
                uint16_t n = 0;
                for(const Voxel& v : voxels)
                    n += v.x == x && v.y == y;
                b.push_back(uint8_t(n));
                b.push_back(uint8_t(n >> 8));
            }
        return b;
    }
};
