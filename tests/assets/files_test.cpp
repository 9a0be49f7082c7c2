// The generated images, flag atlas, sounds and fonts as the client will open them, and
// that the generator gives the same bytes on every run (tools/sheets draws enlarged sheets of
// the icons and the flag atlas for looking at).
#include "support/harness.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <sndfile.h>
#include <stb_truetype.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

struct Png {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> px;
    const unsigned char* at(unsigned x, unsigned y) const { return &px[(size_t(y) * w + x) * 4]; }
};

Png load_png(const std::string& name) {
    Png p;
    unsigned error = lodepng::decode(p.px, p.w, p.h, run_dir() + "/" + name);
    EXPECT_EQ(error, 0u) << name << ": " << lodepng_error_text(error);
    return p;
}

struct PngRow {
    const char* name;
    unsigned w, h; // 0: any size, checked by other rules
};

// Every image the client loads, in its loading order.
const PngRow PNGS[] = {
    {"png/splash.png", 0, 0},
    {"png/health.png", 64, 64},
    {"png/block.png", 64, 64},
    {"png/grenade.png", 64, 64},
    {"png/semiammo.png", 64, 64},
    {"png/smgammo.png", 64, 64},
    {"png/shotgunammo.png", 64, 64},
    {"png/semi.png", 0, 0},
    {"png/smg.png", 0, 0},
    {"png/shotgun.png", 0, 0},
    {"png/white.png", 0, 0},
    {"png/target.png", 16, 16},
    {"png/indicator.png", 200, 200},
    {"png/player.png", 32, 32},
    {"png/medical.png", 32, 32},
    {"png/intel.png", 32, 32},
    {"png/command.png", 32, 32},
    {"png/tracer.png", 32, 32},
    {"png/ui/wait.png", 64, 64},
    {"png/ui/join.png", 64, 64},
    {"png/ui/reload.png", 64, 64},
    {"png/ui/bg.png", 512, 512},
    {"png/ui/input.png", 32, 32},
    {"png/ui/box_empty.png", 32, 32},
    {"png/ui/box_check.png", 32, 32},
    {"png/ui/arrow.png", 32, 32},
    {"png/ui/flags.png", 256, 256},
};

TEST(AssetImages, EveryImageDecodesAtItsSize) {
    static_assert(sizeof(PNGS) / sizeof(PNGS[0]) == 27);
    for(const PngRow& r : PNGS) {
        Png p = load_png(r.name);
        if(r.w) {
            EXPECT_TRUE(p.w == r.w && p.h == r.h) << r.name << " is " << p.w << "x" << p.h;
        }
        EXPECT_GT(p.w * p.h, 0u) << r.name;
    }
    // Drawn 4:3: the splash (loading screen, controls card) and the scopes.
    for(const char* name : {"png/splash.png", "png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        Png p = load_png(name);
        EXPECT_EQ(p.w * 3, p.h * 4) << name;
    }
    // Scopes: opaque frame, clear view in the middle.
    for(const char* name : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        Png p = load_png(name);
        EXPECT_EQ(p.at(0, 0)[3], 255) << name;
        EXPECT_EQ(p.at(p.w - 1, p.h / 2)[3], 255) << name;
        EXPECT_EQ(p.at(p.w / 2 + p.h / 5, p.h / 2 + p.h / 5)[3], 0) << name;
    }
    Png white = load_png("png/white.png");
    for(size_t i = 0; i < white.px.size(); i++)
        ASSERT_EQ(white.px[i], 255);
    // The background tile covers the whole window: opaque everywhere.
    Png bg = load_png("png/ui/bg.png");
    for(size_t i = 3; i < bg.px.size(); i += 4)
        ASSERT_EQ(bg.px[i], 255);
}

TEST(AssetImages, TintedIconsAreWhiteShapesOnClear) {
    // The HUD colours these with the GL colour, so the shape must be white and the
    // surroundings transparent.
    const char* tinted[] = {"png/health.png",   "png/block.png",   "png/grenade.png",
                            "png/semiammo.png", "png/smgammo.png", "png/shotgunammo.png",
                            "png/player.png",   "png/medical.png", "png/intel.png",
                            "png/command.png",  "png/target.png",  "png/ui/arrow.png"};
    for(const char* name : tinted) {
        Png p = load_png(name);
        size_t white = 0, clear = 0;
        for(unsigned y = 0; y < p.h; y++)
            for(unsigned x = 0; x < p.w; x++) {
                const unsigned char* c = p.at(x, y);
                white += c[3] == 255 && c[0] > 240 && c[1] > 240 && c[2] > 240;
                clear += c[3] == 0;
            }
        EXPECT_GT(white, p.w * p.h / 20) << name;
        EXPECT_GT(clear, p.w * p.h / 5) << name;
        EXPECT_EQ(p.at(0, 0)[3], 0) << name;
    }
}

uint32_t rgb_at(const Png& p, unsigned x, unsigned y) {
    const unsigned char* c = p.at(x, y);
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

TEST(AssetImages, FlagAtlasCellsSitWhereTheLookupPointsThem) {
    Png f = load_png("png/ui/flags.png");
    ASSERT_EQ(f.w, 256u);
    ASSERT_EQ(f.h, 256u);
    // Atlas positions from the lookup: u, v times 256 give the cell's top-left pixel.
    struct Cell {
        const char* code;
        float u, v;
    };
    const Cell cells[] = {
        {"AD", 0, 0}, {"US", 0.5625f, 0.75f}, {"LAN", 0, 0.421875f}, {"unknown", 0, 0.9375f}};
    for(const Cell& c : cells) {
        unsigned x = unsigned(c.u * 256), y = unsigned(c.v * 256);
        for(unsigned j = 0; j < 12; j++)
            for(unsigned i = 0; i < 18; i++)
                ASSERT_EQ(f.at(x + i, y + j)[3], 255) << c.code << " cell is not filled";
    }
    // US: blue canton top left, red stripe at the bottom right.
    int red = 0, blue = 0;
    for(unsigned j = 0; j < 6; j++)
        for(unsigned i = 0; i < 7; i++) {
            red += f.at(144 + i, 192 + j)[0];
            blue += f.at(144 + i, 192 + j)[2];
        }
    EXPECT_GT(blue, red + 30 * 42);
    uint32_t us_corner = rgb_at(f, 144 + 17, 192 + 11);
    EXPECT_GT(us_corner >> 16, 150u);
    EXPECT_LT(us_corner & 255, 100u);
    // LAN: the network cell's dark blue; AD and unknown: the neutral labelled cell.
    EXPECT_EQ(rgb_at(f, 0, 108), 0x1E3A6Eu);
    EXPECT_EQ(rgb_at(f, 0, 0), 0x4A4E56u);
    EXPECT_EQ(rgb_at(f, 0, 240), 0x4A4E56u);
    // 251 cells end at index 250 (row 17, column 12); past it and below, nothing.
    EXPECT_EQ(f.at(12 * 18 + 17, 17 * 12 + 11)[3], 255);
    EXPECT_EQ(f.at(13 * 18, 17 * 12)[3], 0);
    EXPECT_EQ(f.at(100, 225)[3], 0);
}

struct WavRow {
    const char* name;
    bool loud;
};

TEST(AssetSounds, FortyMonoSixteenBitEffectsWithinRange) {
    const char* names[] = {"footstep1",  "footstep2", "footstep3", "footstep4",    "wade1",
                           "wade2",      "wade3",     "wade4",     "jump",         "land",
                           "waterjump",  "waterland", "explode",   "waterexplode", "grenadebounce",
                           "pin",        "fallhurt",  "pickup",    "horn",         "semishoot",
                           "semireload", "smgshoot",  "smgreload", "shotgunshoot", "shotgunreload",
                           "cock",       "hitground", "hitplayer", "build",        "woosh",
                           "whack",      "death",     "beep1",     "beep2",        "switch",
                           "empty",      "intro",     "debris",    "bounce",       "impact"};
    static_assert(sizeof(names) / sizeof(names[0]) == 40);
    const std::string loud[] = {"explode", "waterexplode", "semishoot", "smgshoot", "shotgunshoot"};
    for(const char* name : names) {
        std::string path = run_dir() + "/wav/" + name + ".wav";
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
        EXPECT_EQ(info.channels, 1) << name;
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << name;
        std::vector<short> pcm(size_t(info.frames));
        EXPECT_EQ(sf_readf_short(f, pcm.data(), info.frames), info.frames);
        sf_close(f);
        int peak = 0;
        for(short s : pcm)
            peak = std::max(peak, std::abs(int(s)));
        EXPECT_GT(info.frames, info.samplerate / 50) << name << " is too short";
        EXPECT_LT(info.frames, info.samplerate * 3) << name << " is too long";
        EXPECT_LT(peak, 32000) << name << " clips";
        bool is_loud = false;
        for(const std::string& l : loud)
            is_loud = is_loud || l == name;
        EXPECT_GT(peak, is_loud ? 30000 : 8000)
            << name << (is_loud ? " should be loud" : " is nearly silent");
        if(std::string(name).rfind("footstep", 0) == 0) {
            EXPECT_LT(peak, 20000) << name << " should be quieter than a shot";
        }
        // Ends quiet, so a sound stopping does not click.
        EXPECT_LT(std::abs(int(pcm.back())), 200) << name;
    }
}

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}

TEST(AssetFonts, BothFacesBakeTheWholeGlyphRange) {
    struct Face {
        const char* file;
        std::vector<float> sizes; // pixel heights the client asks for at 600 pixels high
    };
    // Fixedsys: HUD and menu text; Terminal: small lines, asked size times 1.5.
    // Fixedsys: 64 for name tags, 53 s for scores (about 96 in a 1080-pixel window).
    const Face faces[] = {{"fonts/Fixedsys.ttf", {16, 18, 20, 22, 24, 27, 36, 53, 64, 96}},
                          {"fonts/Terminal.ttf", {12, 16, 24}}};
    for(const Face& face : faces) {
        std::vector<unsigned char> ttf = read_bytes(run_dir() + "/" + face.file);
        ASSERT_GT(ttf.size(), 1000u) << face.file;
        EXPECT_GT(read_bytes(run_dir() + "/" +
                             std::string(face.file).replace(std::string(face.file).size() - 4, 4,
                                                            ".copyright.txt"))
                      .size(),
                  100u)
            << face.file << " needs its copyright file beside it";
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0)))
            << face.file;
        for(char c = 32; c < 127; c++)
            EXPECT_NE(stbtt_FindGlyphIndex(&info, c), 0) << face.file << " lacks '" << c << "'";
        for(float size : face.sizes) {
            // The first bake is 64 pixels wide; stb_truetype asserts on a glyph it cannot
            // fit in a row, so every glyph of the range must be narrower than that.
            float scale = stbtt_ScaleForPixelHeight(&info, size);
            for(int c = 31; c < 255; c++) {
                int x0, y0, x1, y1;
                stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
                ASSERT_LT(x1 - x0, 62) << face.file << " glyph " << c << " at " << size;
            }
            // The client's growth: 64 x 64, then double the shorter side until all fit.
            int w = 64, h = 64, result = 0;
            std::vector<stbtt_bakedchar> chars(224);
            std::vector<unsigned char> bitmap;
            while(true) {
                bitmap.assign(size_t(w) * h, 0);
                result = stbtt_BakeFontBitmap(ttf.data(), 0, size, bitmap.data(), w, h, 31, 224,
                                              chars.data());
                if(result > 0 || w >= 4096)
                    break;
                if(w >= h)
                    h *= 2;
                else
                    w *= 2;
            }
            EXPECT_GT(result, 0) << face.file << " at " << size << " did not fit";
            size_t ink = 0;
            for(unsigned char v : bitmap)
                ink += v > 128;
            EXPECT_GT(ink, size_t(size * 40)) << face.file << " baked nearly empty at " << size;
            // 'W' is wider than nothing and a space advances.
            EXPECT_GT(chars['W' - 31].x1 - chars['W' - 31].x0, size / 6);
            EXPECT_GT(chars[' ' - 31].xadvance, size / 6);
        }
    }
}

TEST(AssetGenerator, SameBytesOnEveryRun) {
    TempDir dir;
    std::string out = dir.path() + "/again";
    ChildResult r = run_program({run_dir() + "/../assetgen", out}, dir.path(), 120);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    size_t files = 0;
    for(const auto& e : fs::recursive_directory_iterator(out)) {
        if(!e.is_regular_file())
            continue;
        std::string rel = fs::relative(e.path(), out).string();
        EXPECT_EQ(read_bytes(e.path().string()), read_bytes(run_dir() + "/" + rel)) << rel;
        files++;
    }
    EXPECT_GE(files, 21u + 27u + 40u + 4u);
}

} // namespace
