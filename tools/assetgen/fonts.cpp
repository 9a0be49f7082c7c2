// The two text faces, copied from installed Debian font packages with their copyright
// files beside them (scripts/setup installs the packages).
//   fonts/Fixedsys.ttf: DejaVu Sans Mono Bold; HUD figures, menus and name tags use it
//                       from 16 px up to about 100 px, over the 3D scene, where a heavy
//                       clean monospaced face reads best.
//   fonts/Terminal.ttf: Terminus, a compact face made for small sizes; chat, the kill feed
//                       and other small lines use it (baked at 1.5 times the asked size).
// Both keep every glyph of codes 31..254 narrower than 62 px up to 100 px: the client's
// first bake is 64 pixels wide and stb_truetype cannot place a wider glyph there. (Faces
// with a full-width glyph for code 31, such as Unifont, fail that at the 64 px name tags.)
#include "assetgen/assetgen.h"

#include <cstdio>
#include <glob.h>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& path, const char* package) {
    FILE* f = fopen(path.c_str(), "rb");
    if(!f)
        assetgen_fail("missing " + path + " (Debian package " + package + "; run scripts/setup)");
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// The first match of a file pattern (the packaged file names carry a version).
std::string find_file(const char* pattern, const char* package) {
    glob_t g{};
    std::string found;
    if(glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        found = g.gl_pathv[0];
    globfree(&g);
    if(found.empty())
        assetgen_fail(std::string("no file matches ") + pattern + " (Debian package " + package +
                      "; run scripts/setup)");
    return found;
}

struct FontCopy {
    const char* target;
    const char* source;
    const char* copyright;
    const char* package;
};

} // namespace

void generate_fonts(const std::string& root) {
    const FontCopy copies[] = {
        {"fonts/Fixedsys", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
         "/usr/share/doc/fonts-dejavu-core/copyright", "fonts-dejavu-core"},
        {"fonts/Terminal", "/usr/share/fonts/truetype/terminus/TerminusTTF-[0-9]*.ttf",
         "/usr/share/doc/fonts-terminus/copyright", "fonts-terminus"},
    };
    for(const FontCopy& c : copies) {
        write_asset(root, std::string(c.target) + ".ttf",
                    read_file(find_file(c.source, c.package), c.package));
        write_asset(root, std::string(c.target) + ".copyright.txt",
                    read_file(c.copyright, c.package));
    }
}
