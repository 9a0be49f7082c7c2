// GL for the benchmarks: the hidden window and the world pass of a frame.
#include "bench_gl.h"

#include "render/glx.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <vector>

namespace {
// Passed to both the fog and the chunk draw, and the far plane lies 192 beyond it, at 320.
constexpr float RENDER_DISTANCE = 128;
}

GLFWwindow* bench_gl_window() {
    static GLFWwindow* window = nullptr;
    // A failed glfwInit leaves window null, so a later call tries again; once a window exists, the
    // setup below never runs twice.
    if(window || !glfwInit())
        return window;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(800, 600, "Torvane bench", nullptr, nullptr);
    if(!window)
        return nullptr;
    // The extension loading and texture creation below need a current context.
    glfwMakeContextCurrent(window);
    glext_init();
    chunk_minimap_init();
    texture_create_buffer(&texture_minimap, MAP_X, MAP_Z, map_minimap);
    std::vector<uint8_t> gradient(size_t(TEXTURE_GRADIENT_SIZE) * TEXTURE_GRADIENT_SIZE * 4);
    texture_gradient_fog(gradient.data());
    texture_create_buffer(&texture_gradient, TEXTURE_GRADIENT_SIZE, TEXTURE_GRADIENT_SIZE,
                          gradient.data());
    chunk_init();
    return window;
}

void bench_gl_world_begin(float cx, float cz) {
    glViewport(0, 0, 800, 600);
    glClearColor(fog_color[0], fog_color[1], fog_color[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70, 800.0f / 600.0f, 0.1f, RENDER_DISTANCE + 192);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    // For (256, 256) the eye at (256, 45, 256) looks towards (296, 30, 296).
    matrix_look_at(cx, 45, cz, cx + 40, 30, cz + 40, 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    // The frustum depends on the projection and view set above, so it is taken after them and
    // before the chunks are drawn.
    camera_extract_frustum();
    fog_enable(cx, cz, RENDER_DISTANCE);
    glShadeModel(GL_FLAT);
    chunk_render_visible(cx, cz, RENDER_DISTANCE);
}

void bench_gl_world_end() {
    fog_disable();
    // Blocks until the queued drawing is done, so a clock read afterwards covers the rendering and
    // not just its submission.
    glFinish();
}
