// Shared helpers for the rendering tests: 2D setup, pixel read-back, log capture, asset dirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sets the viewport to the framebuffer and the three matrices to the 2D pass (pixels, origin
// bottom-left, y up); clears to the given colour. Returns the framebuffer size.
void render_2d_begin(int* width, int* height, float r = 0, float g = 0, float b = 0);

// The framebuffer as RGBA rows from the bottom (GL's order).
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
    // Any channel of red, green or blue above the threshold.
    bool ink(int x, int y, int threshold = 40) const {
        const uint8_t* p = at(x, y);
        return p[0] > threshold || p[1] > threshold || p[2] > threshold;
    }
};
Frame read_frame();
// Writes the frame to $TORVANE_TEST_SHOTS/<name>.png when that variable is set (for looking).
void save_frame(const Frame& frame, const std::string& name);

// Collects log output at the given minimum level for the life of the object.
class LogCapture {
  public:
    explicit LogCapture(int level);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text();
    int count(const std::string& needle);

  private:
    void* file_;
    int old_level_;
};

// Makes <dir>/<sub> a real directory of the test's own (replacing the harness's link to the
// run folder), so fixtures can write files there without touching the shared assets.
void private_dir(const std::string& dir, const std::string& sub);

// Writes an RGBA image (rows from the top) as a PNG.
bool write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
