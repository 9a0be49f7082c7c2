// The one GLFW window: context, timer, swap interval, cursor, clipboard and input routing.
#pragma once

#include "core/config.h"

#include <cstdint>

struct GLFWwindow;

// Internal key and button actions (GLFW press, release and repeat map to these).
enum input_action {
    INPUT_PRESS = 0,
    INPUT_RELEASE = 1,
    INPUT_REPEAT = -1,
};

// Internal mouse buttons.
enum mouse_button {
    MOUSE_LEFT = 0,
    MOUSE_MIDDLE = 1,
    MOUSE_RIGHT = 2,
};

// Held and toggled actions, indexed by action id; lives for the process. Written by the
// window's key handling only.
extern int32_t key_state[ACTION_COUNT];
// The action counts as not held (a toggle switched off); nothing for an id out of range.
void window_key_clear(int action);

// Where the input callbacks hand their events on (the active screen's callbacks) and what a
// new framebuffer size must drop (the fonts baked for the old size). The layers above the
// window fill it (app/hooks.cpp); a null entry drops the event.
struct window_hooks_record {
    // key: bound action id or 0; action: GLFW action; mods: GLFW modifier bits; internal:
    // the GLFW key code
    void (*keyboard)(int key, int action, int mods, int internal);
    void (*mouselocation)(double x, double y);            // window pixels
    void (*mouseclick)(int button, int action, int mods); // internal button and action
    void (*scroll)(double yoffset);
    void (*reshaped)(); // the framebuffer has a new size
};
extern window_hooks_record window_hooks;

// Creates the window from the settings and makes its context current; fatal on failure.
void window_init();
// Re-applies size, swap interval and fullscreen after the settings screen's Apply.
void window_apply_settings();
// Swaps buffers, then processes pending events (every input callback runs in here). A
// release that came in the same poll as its press reaches the game only here, one frame
// later, so that frame sees the key or button down.
void window_update();
// Nonzero once the window has been asked to close (by the user or by SIGINT/SIGTERM).
int window_closed();
// Asks the window to close at the next check; safe to call from a signal handler.
void window_request_close();
void window_deinit();
// Seconds since GLFW started: the wall clock. Only the frame limiter and timing measurements
// read it; everything else reads the frame clock.
double window_time();
// The frame clock: window_time as read once at the top of the frame. Whatever the frame
// simulates, draws, handles (packets, input) or shows reads this "now", so one frame has
// one time.
double window_frame_time();
// Sets the frame clock: the main loop at the top of each frame, tests to the time they play.
void window_frame_time_set(double seconds);
void window_set_swap_interval(int interval);
// 1: visible, free cursor; 0: hidden and captured (unbounded relative motion).
void window_show_cursor(int mode);
void window_cursor_position(double* x, double* y);
// True while a screen handles a cursor position that came with the pointer entering the
// window (a captured cursor is put inside it from wherever the pointer was): a jump to
// count from, not motion.
bool window_cursor_jumped();
int window_key_down(int action);
// The clipboard's text, or null when it holds none. Valid until the next clipboard call.
const char* window_clipboard();
// The window handle (null before window_init).
GLFWwindow* window_handle();

// Global key handler: key state, fullscreen toggle and screenshot.
void keys(int action, int scancode, int input, int mods);

// Callbacks installed on the window. They are public so that input can be replayed
// without a window system event (tests).
void window_reshape(GLFWwindow* window, int width, int height);
void window_key_callback(GLFWwindow* window, int key, int scancode, int action, int mods);
void window_char_callback(GLFWwindow* window, unsigned int codepoint);
void window_mouse_button_callback(GLFWwindow* window, int button, int action, int mods);
void window_cursor_callback(GLFWwindow* window, double x, double y);
void window_scroll_callback(GLFWwindow* window, double xoffset, double yoffset);
void window_error_callback(int code, const char* description);
