// Asset generator entry: `assetgen <run folder>` writes every model, image, sound, font and
// map the client opens into that folder. Same input, same bytes, every run.
#include "assetgen/assetgen.h"

#include <lodepng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Turns one folder argument into a sequence of generator calls, creating the folder first. Output
// passes through write_asset, which makes missing parent folders; write_png encodes pixels and
// hands the result to it. Errors are not returned: assetgen_fail prints the reason and exits with
// status 1, so code after a failed check can assume success.
[[noreturn]] void assetgen_fail(const std::string& message) {
    fprintf(stderr, "assetgen: %s\n", message.c_str());
    exit(1);
}

void make_folder(const std::string& path) {
    // Starts at 1 so a leading slash never yields an empty name, and runs to size() so the last
    // part is created too: "run/maps" makes "run", then "run/maps".
    for(size_t at = 1; at <= path.size(); at++) {
        if(at < path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if(mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            assetgen_fail("cannot create folder " + part + ": " + strerror(errno));
    }
}

void write_asset(const std::string& root, const std::string& name, std::span<const uint8_t> bytes) {
    std::string path = root + "/" + name;
    size_t slash = path.rfind('/');
    make_folder(path.substr(0, slash));
    // Written beside and renamed, so a reader never sees half a file.
    std::string temp = path + ".part";
    FILE* f = fopen(temp.c_str(), "wb");
    if(!f)
        assetgen_fail("cannot write " + temp + ": " + strerror(errno));
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs even after a short write; it flushes buffered bytes, so a
    // full disk may show up only here.
    ok = (fclose(f) == 0) && ok;
    if(!ok || rename(temp.c_str(), path.c_str()) != 0)
        assetgen_fail("cannot write " + path);
}

void write_png(const std::string& root, const std::string& name, std::span<const uint8_t> rgba,
               int width, int height) {
    std::vector<unsigned char> png;
    // The encoder gets no buffer length, so rgba must hold at least width * height * 4 bytes.
    unsigned error = lodepng::encode(png, rgba.data(), unsigned(width), unsigned(height));
    if(error)
        assetgen_fail("PNG encoding of " + name + " failed: " + lodepng_error_text(error));
    write_asset(root, name, png);
}

int main(int argc, char** argv) {
    if(argc != 2) {
        fprintf(stderr, "usage: assetgen <run folder>\n");
        return 2;
    }
    std::string root = argv[1];
    while(root.size() > 1 && root.back() == '/')
        root.pop_back();
    make_folder(root);
    generate_models(root);
    generate_images(root);
    generate_flags(root);
    generate_sounds(root);
    generate_fonts(root);
    generate_maps(root);
    return 0;
}
