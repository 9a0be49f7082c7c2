// A hidden window with a GL context for the fuzz targets that draw (run them under Xvfb).
#pragma once

#include "render/glx.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

inline void fuzz_gl_context() {
    if(!glfwInit())
        abort();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    GLFWwindow* window = glfwCreateWindow(64, 64, "fuzz", nullptr, nullptr);
    if(!window)
        abort();
    glfwMakeContextCurrent(window);
    glext_init();
}
