// Enlarged contact sheets of the generated HUD icons and of the flag atlas, for looking at:
// `sheets RUN_DIR OUT_DIR` reads the images from the run folder and writes icons.png and
// flags.png into OUT_DIR.
#include "common/image.h"

#include <lodepng.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool failed = false;

Image load(const std::string& run_dir, const std::string& name) {
    std::vector<unsigned char> px;
    unsigned w = 0, h = 0;
    if(unsigned error = lodepng::decode(px, w, h, run_dir + "/" + name)) {
        std::fprintf(stderr, "sheets: %s: %s\n", name.c_str(), lodepng_error_text(error));
        failed = true;
        return Image(1, 1, 0);
    }
    Image img(int(w), int(h), 0);
    img.rgba.assign(px.begin(), px.end());
    return img;
}

void save(const Image& img, const std::string& path) {
    if(!img.save(path)) {
        std::fprintf(stderr, "sheets: %s not written\n", path.c_str());
        failed = true;
    }
}

// Each pixel f x f times, its colour multiplied by tint (0xRRGGBB), as the HUD tints icons.
Image enlarge(const Image& src, int f, uint32_t tint) {
    Image out(src.w * f, src.h * f, 0);
    for(int y = 0; y < out.h; y++)
        for(int x = 0; x < out.w; x++) {
            const uint8_t* s = &src.rgba[(size_t(y / f) * src.w + x / f) * 4];
            uint8_t* d = &out.rgba[(size_t(y) * out.w + x) * 4];
            d[0] = uint8_t(s[0] * ((tint >> 16) & 255) / 255);
            d[1] = uint8_t(s[1] * ((tint >> 8) & 255) / 255);
            d[2] = uint8_t(s[2] * (tint & 255) / 255);
            d[3] = s[3];
        }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 3) {
        std::fprintf(stderr, "usage: sheets RUN_DIR OUT_DIR\n");
        return 2;
    }
    const std::string run = argv[1], out = argv[2];
    // Icons as the HUD shows them: on a scene-like backdrop, in their usual tints.
    struct Icon {
        const char* name;
        int scale;
        uint32_t tint;
    };
    const Icon icons[] = {
        {"png/health.png", 2, 0xFFFFFF},       {"png/health.png", 2, 0xFF0000},
        {"png/block.png", 2, 0xFFFF00},        {"png/grenade.png", 2, 0xFFFF00},
        {"png/semiammo.png", 2, 0xFFFF00},     {"png/smgammo.png", 2, 0xFFFF00},
        {"png/shotgunammo.png", 2, 0xFF0000},  {"png/target.png", 4, 0xFFFFFF},
        {"png/player.png", 4, 0x00FFFF},       {"png/medical.png", 4, 0xFFFFFF},
        {"png/intel.png", 4, 0x3060FF},        {"png/command.png", 4, 0x30C030},
        {"png/tracer.png", 4, 0xFFFFFF},       {"png/ui/wait.png", 2, 0xFFFFFF},
        {"png/ui/join.png", 2, 0xFFFFFF},      {"png/ui/reload.png", 2, 0xFFFFFF},
        {"png/ui/input.png", 4, 0xFFFFFF},     {"png/ui/box_empty.png", 4, 0xFFFFFF},
        {"png/ui/box_check.png", 4, 0xFFFFFF}, {"png/ui/arrow.png", 4, 0xFFFFFF},
    };
    constexpr int COLUMNS = 10, CELL = 136; // pixels per icon cell
    Image sheet(COLUMNS * CELL, 2 * CELL + 490, 0x6A7A8A);
    int i = 0;
    for(const Icon& icon : icons) {
        sheet.blit(enlarge(load(run, icon.name), icon.scale, icon.tint), (i % COLUMNS) * CELL + 4,
                   (i / COLUMNS) * CELL + 4);
        i++;
    }
    sheet.blit(load(run, "png/indicator.png"), 4, 2 * CELL + 4);
    // The scope at a third of its size.
    Image scope = load(run, "png/semi.png");
    Image small(scope.w / 3, scope.h / 3, 0);
    for(int y = 0; y < small.h; y++)
        for(int x = 0; x < small.w; x++)
            for(int c = 0; c < 4; c++)
                small.rgba[(size_t(y) * small.w + x) * 4 + c] =
                    scope.rgba[(size_t(y * 3) * scope.w + x * 3) * 4 + c];
    sheet.blit(small, 220, 2 * CELL + 4);
    sheet.blit(load(run, "png/splash.png"), 500, 2 * CELL + 4);
    save(sheet, out + "/icons.png");
    save(enlarge(load(run, "png/ui/flags.png"), 3, 0xFFFFFF), out + "/flags.png");
    return failed ? 1 : 0;
}
