// Helpers for the rendering tests (see render_test_util.h).
#include "support/render_test_util.h"

#include "support/harness.h"

#include "core/log.h"
#include "render/matrix.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

// Prepares GL for flat drawing, reads the result back, saves it as an image and catches log
// output, so that rendering tests can check what was drawn and logged. A test calls
// render_2d_begin with a GLFW context current, draws, then takes the pixels with read_frame;
// save_frame passes them on to write_png. The model matrix is the one left selected for the
// caller.
void render_2d_begin(int* width, int* height, float r, float g, float b) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &w, &h);
    glViewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glColor4f(1, 1, 1, 1);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(0, float(w), 0, float(h), -1, 1);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    *width = w;
    *height = h;
}

Frame read_frame() {
    Frame f;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &f.width, &f.height);
    f.rgba.resize(size_t(f.width) * f.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
    return f;
}

void save_frame(const Frame& frame, const std::string& name) {
    const char* dir = getenv("TORVANE_TEST_SHOTS");
    if(!dir || !*dir)
        return;
    std::vector<uint8_t> top_down(frame.rgba.size());
    size_t row = size_t(frame.width) * 4;
    // GL delivers the bottom row first and write_png takes the top row first, so the rows swap
    // ends: with height 3, output row 0 comes from frame row 2.
    for(int y = 0; y < frame.height; y++)
        std::copy_n(&frame.rgba[(frame.height - 1 - y) * row], row, &top_down[y * row]);
    // Alpha left over from blending would make parts of the saved picture see-through.
    for(size_t i = 3; i < top_down.size(); i += 4)
        top_down[i] = 255;
    write_png(std::string(dir) + "/" + name + ".png", frame.width, frame.height, top_down);
}

LogCapture::LogCapture(int level) : file_(tmpfile()), old_level_(log_get_level()) {
    log_set_fp(static_cast<FILE*>(file_));
    log_set_quiet(true);
    log_set_level(level);
}

LogCapture::~LogCapture() {
    // The logger must let go of the file before fclose below.
    log_set_fp(nullptr);
    log_set_quiet(false);
    log_set_level(old_level_);
    fclose(static_cast<FILE*>(file_));
}

std::string LogCapture::text() {
    FILE* f = static_cast<FILE*>(file_);
    std::string out = read_stream(f);
    // Reading moves the position the logger writes at; back at the end, the next log line is
    // appended.
    fseek(f, 0, SEEK_END);
    return out;
}

int LogCapture::count(const std::string& needle) {
    std::string all = text();
    int n = 0;
    // Stepping on by one also counts overlapping matches: "aa" is found twice in "aaa".
    for(size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
        n++;
    return n;
}

void private_dir(const std::string& dir, const std::string& sub) {
    fs::path p = fs::path(dir) / sub;
    std::error_code ec;
    if(fs::is_symlink(p, ec))
        fs::remove(p, ec); // the link only, never the run folder behind it
    fs::create_directories(p, ec);
}

bool write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    fs::path p(path);
    std::error_code ec;
    if(p.has_parent_path())
        fs::create_directories(p.parent_path(), ec);
    return lodepng_encode32_file(path.c_str(), rgba.data(), unsigned(width), unsigned(height)) == 0;
}
