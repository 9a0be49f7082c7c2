// GLFW window layer: creation, settings, timer, cursor, clipboard, key state and the input
// callbacks that hand every event on through window_hooks (to the active screen).
#include "core/window.h"

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/shared.h"

#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

// Lives for the process.
int32_t key_state[ACTION_COUNT];

namespace {

// Lives for the process.
GLFWwindow* window = nullptr;
// Set by window_request_close, possibly from a signal handler.
volatile sig_atomic_t close_requested = 0;
// The frame clock, seconds of window_time; main thread only.
double frame_time = 0.0;

constexpr const char* WINDOW_TITLE = "Torvane v0.1.3";

int swap_interval_for(int vsync) {
    return vsync > 1 ? 0 : vsync;
}

int input_action_from(int glfw_action) {
    if(glfw_action == GLFW_RELEASE)
        return INPUT_RELEASE;
    if(glfw_action == GLFW_PRESS)
        return INPUT_PRESS;
    return INPUT_REPEAT;
}

void toggle_fullscreen() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if(!window || !mode)
        return;
    if(settings.fullscreen) {
        // Leaving fullscreen always gives the default 800 × 600 window, centred.
        glfwSetWindowMonitor(window, nullptr, (mode->width - 800) / 2, (mode->height - 600) / 2,
                             800, 600, GLFW_DONT_CARE);
        settings_set_fullscreen(0);
    } else {
        glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        settings_set_fullscreen(1);
    }
}

// "screenshots/<calendar seconds>.png", or "<seconds>-2.png" and so on when a shot of the
// same second exists, so that no screenshot replaces another.
std::string screenshot_name() {
    std::string seconds = "screenshots/" + std::to_string(static_cast<long>(time(nullptr)));
    std::string name = paths_place(seconds + ".png");
    for(int k = 2; file_present(name.c_str()) && k < 1000; k++)
        name = paths_place(seconds + "-" + std::to_string(k) + ".png");
    return name;
}

// Reads the framebuffer into a new file of the screenshot folder. A file that cannot be
// written is reported as a failure, never as saved.
void take_screenshot() {
    std::string name = screenshot_name();
    const char* file_name = name.c_str();

    int w = settings.xres > 0 ? settings.xres : 0;
    int h = settings.yres > 0 ? settings.yres : 0;
    size_t row_bytes = static_cast<size_t>(w) * 4;
    // Two RGBA images: as read (rows bottom to top) and flipped for the file.
    auto* pixels = static_cast<uint8_t*>(malloc(row_bytes * h * 2 + 1));
    if(!pixels)
        fatal_out_of_memory("keys", __LINE__);
    uint8_t* flipped = pixels + row_bytes * h;

    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    for(int y = 0; y < h; y++) {
        uint8_t* src = pixels + row_bytes * y;
        for(int x = 0; x < w; x++)
            src[x * 4 + 3] = 255;
        memcpy(flipped + row_bytes * (h - 1 - y), src, row_bytes);
    }

    unsigned error = lodepng_encode32_file(file_name, flipped, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h));
    free(pixels);

    char message[512];
    if(error) {
        log_error("screenshot %s not written: %s", file_name, lodepng_error_text(error));
        snprintf(message, sizeof(message), "Could not save screenshot as %s", file_name);
    } else {
        snprintf(message, sizeof(message), "Saved screenshot as %s", file_name);
    }
    chat_add(CHAT_MAIN, 0x0000FF, message);
}

// The frame reads held state (key_state, the screens' button flags) once, so a press and its
// release within one event poll would never be seen: such a release is held back and handed
// on after the next frame. A press held across frames is passed on as it comes.
struct held_release {
    bool mouse;
    int code; // GLFW key or mouse button
    int scancode;
    int mods;
};
std::vector<held_release> held_releases;
// Pressed since the last frame, by GLFW key and by mouse button.
std::array<uint8_t, GLFW_KEY_LAST + 1> key_pressed_since_frame{};
std::array<uint8_t, GLFW_MOUSE_BUTTON_LAST + 1> button_pressed_since_frame{};

void deliver_key(int key, int scancode, int action, int mods) {
    int input = input_action_from(action);
    int id = key_translate(key, 0);
    if(id >= 0)
        keys(id, scancode, input, mods ? 1 : 0);
    else
        id = 0;
    if(window_hooks.keyboard)
        window_hooks.keyboard(id, action, mods, key);
}

void deliver_button(int button, int action, int mods) {
    int internal = MOUSE_LEFT;
    if(button == GLFW_MOUSE_BUTTON_RIGHT)
        internal = MOUSE_RIGHT;
    else if(button == GLFW_MOUSE_BUTTON_MIDDLE)
        internal = MOUSE_MIDDLE;
    if(window_hooks.mouseclick)
        window_hooks.mouseclick(internal, input_action_from(action), mods ? 1 : 0);
}

void deliver_release(const held_release& r) {
    if(r.mouse)
        deliver_button(r.code, GLFW_RELEASE, r.mods);
    else
        deliver_key(r.code, r.scancode, GLFW_RELEASE, r.mods);
}

// A new press of a key whose release is still held back: that release comes first.
void release_before_press(bool mouse, int code) {
    for(size_t k = 0; k < held_releases.size(); k++) {
        if(held_releases[k].mouse == mouse && held_releases[k].code == code) {
            held_release r = held_releases[k];
            held_releases.erase(held_releases.begin() + static_cast<std::ptrdiff_t>(k));
            deliver_release(r);
            return;
        }
    }
}

// Returns true when the event was held back.
bool hold_release(bool mouse, int code, int scancode, int action, int mods) {
    uint8_t* pressed = nullptr;
    if(mouse && code >= 0 && code <= GLFW_MOUSE_BUTTON_LAST)
        pressed = &button_pressed_since_frame[static_cast<size_t>(code)];
    else if(!mouse && code >= 0 && code <= GLFW_KEY_LAST)
        pressed = &key_pressed_since_frame[static_cast<size_t>(code)];
    if(!pressed)
        return false;
    if(action == GLFW_PRESS) {
        release_before_press(mouse, code);
        *pressed = 1;
    } else if(action == GLFW_RELEASE && *pressed) {
        held_releases.push_back({mouse, code, scancode, mods});
        return true;
    }
    return false;
}

// After a frame: it has seen every press so far, so the held-back releases go on now.
void release_held_input() {
    key_pressed_since_frame.fill(0);
    button_pressed_since_frame.fill(0);
    std::vector<held_release> due;
    due.swap(held_releases);
    for(const held_release& r : due)
        deliver_release(r);
}

// The pointer entering the window: GLFW reports its window position next, in the same
// event, even while the cursor is captured, so that report is a jump to wherever the
// pointer was, not motion.
bool cursor_entered = false;
bool cursor_jump = false; // set while the screen handles that report

void cursor_enter_callback(GLFWwindow*, int entered) {
    if(entered)
        cursor_entered = true;
}

void install_callbacks() {
    glfwSetFramebufferSizeCallback(window, window_reshape);
    glfwSetCursorPosCallback(window, window_cursor_callback);
    glfwSetCursorEnterCallback(window, cursor_enter_callback);
    glfwSetKeyCallback(window, window_key_callback);
    glfwSetMouseButtonCallback(window, window_mouse_button_callback);
    glfwSetScrollCallback(window, window_scroll_callback);
    glfwSetCharCallback(window, window_char_callback);
}

} // namespace

void window_init() {
    glfwSetErrorCallback(window_error_callback);
    if(!glfwInit()) {
        log_fatal("GLFW3 init failed");
        exit(1);
    }
    // Hints only take effect after glfwInit (which resets them): hidden until centred, and
    // the fixed-function 1.1 context.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if(settings.multisamples)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);

    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    window = glfwCreateWindow(settings.xres, settings.yres, WINDOW_TITLE,
                              settings.fullscreen ? monitor : nullptr, nullptr);
    if(!window) {
        log_fatal("Could not open window");
        glfwTerminate();
        exit(1);
    }
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if(mode) {
        glfwSetWindowPos(window, static_cast<int>((mode->width - settings.xres) * 0.5),
                         static_cast<int>((mode->height - settings.yres) * 0.5));
    }
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);
    install_callbacks();
}

void window_apply_settings() {
    if(!window)
        return;
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwSetWindowSize(window, settings.xres, settings.yres);
    window_set_swap_interval(swap_interval_for(settings.vsync));
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if(!mode)
        return;
    if(settings.fullscreen) {
        glfwSetWindowMonitor(window, monitor, 0, 0, settings.xres, settings.yres,
                             mode->refreshRate);
    } else {
        glfwSetWindowMonitor(window, nullptr, (mode->width - settings.xres) / 2,
                             (mode->height - settings.yres) / 2, settings.xres, settings.yres,
                             GLFW_DONT_CARE);
    }
}

void window_update() {
    if(window)
        glfwSwapBuffers(window);
    release_held_input();
    if(window)
        glfwPollEvents();
    // GLFW reports no position when the pointer enters where the cursor already is: the
    // mark must not swallow the next real motion.
    cursor_entered = false;
}

int window_closed() {
    if(close_requested && window)
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    if(close_requested)
        return 1;
    return window && glfwWindowShouldClose(window) ? 1 : 0;
}

void window_request_close() {
    close_requested = 1;
}

void window_deinit() {
    glfwTerminate();
    window = nullptr;
}

double window_time() {
    return glfwGetTime();
}

double window_frame_time() {
    return frame_time;
}

void window_frame_time_set(double seconds) {
    frame_time = seconds;
}

void window_set_swap_interval(int interval) {
    glfwSwapInterval(interval);
}

void window_show_cursor(int mode) {
    if(!window)
        return;
    int current = glfwGetInputMode(window, GLFW_CURSOR);
    if(current == GLFW_CURSOR_DISABLED && mode == 1)
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    else if(current == GLFW_CURSOR_NORMAL && mode == 0)
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
}

void window_cursor_position(double* x, double* y) {
    *x = 0;
    *y = 0;
    if(window)
        glfwGetCursorPos(window, x, y);
}

void window_key_clear(int action) {
    if(action >= 0 && action < ACTION_COUNT)
        key_state[action] = 0;
}

int window_key_down(int action) {
    if(action < 0 || action >= ACTION_COUNT)
        return 0;
    return key_state[action];
}

const char* window_clipboard() {
    return window ? glfwGetClipboardString(window) : nullptr;
}

GLFWwindow* window_handle() {
    return window;
}

void keys(int action, int scancode, int input, int mods) {
    (void)scancode;
    (void)mods;
    if(action < 0 || action >= ACTION_COUNT)
        return;
    const key_binding* binding = key_binding_find(action);
    if(!binding)
        return;
    if(input == INPUT_PRESS) {
        if(!binding->toggle)
            key_state[action] = 1;
        else if(chat_input_mode == 0)
            key_state[action] = !key_state[action];
    } else if(input == INPUT_RELEASE) {
        if(!binding->toggle)
            key_state[action] = 0;
        if(action == ACTION_FULLSCREEN)
            toggle_fullscreen();
        else if(action == ACTION_SCREENSHOT)
            take_screenshot();
    }
}

void window_reshape(GLFWwindow* w, int width, int height) {
    (void)w;
    if(window_hooks.reshaped)
        window_hooks.reshaped(); // fonts are baked per text size: the old sizes' textures go
    glViewport(0, 0, width, height);
    settings_set_window_size(width, height);
    window_set_swap_interval(swap_interval_for(settings.vsync));
}

void window_key_callback(GLFWwindow* w, int key, int scancode, int action, int mods) {
    (void)w;
    if(!hold_release(false, key, scancode, action, mods))
        deliver_key(key, scancode, action, mods);
}

void window_char_callback(GLFWwindow* w, unsigned int codepoint) {
    (void)w;
    char* line = chat[CHAT_MAIN][0];
    size_t length = strnlen(line, CHAT_LINE_SIZE);
    if(!chat_input_mode || length >= CHAT_INPUT_MAX)
        return;
    // Only the low byte of the code point is kept: the fonts cover Latin-1.
    line[length] = static_cast<char>(codepoint & 0xFF);
    line[length + 1] = 0;
}

void window_mouse_button_callback(GLFWwindow* w, int button, int action, int mods) {
    (void)w;
    if(!hold_release(true, button, 0, action, mods))
        deliver_button(button, action, mods);
}

void window_cursor_callback(GLFWwindow* w, double x, double y) {
    (void)w;
    cursor_jump = cursor_entered;
    cursor_entered = false;
    if(window_hooks.mouselocation)
        window_hooks.mouselocation(x, y);
    cursor_jump = false;
}

bool window_cursor_jumped() {
    return cursor_jump;
}

void window_scroll_callback(GLFWwindow* w, double xoffset, double yoffset) {
    (void)w;
    (void)xoffset;
    if(window_hooks.scroll)
        window_hooks.scroll(yoffset);
}

// GLFW reports errors here; they are logged and the program goes on. An empty clipboard
// (or one holding no text) is reported as an error too, but it is not one for us.
void window_error_callback(int code, const char* description) {
    if(code == GLFW_FORMAT_UNAVAILABLE) {
        log_debug("clipboard: %s", description ? description : "no text");
        return;
    }
    log_fatal("Major error occured: [%i] %s", code, description ? description : "");
}
