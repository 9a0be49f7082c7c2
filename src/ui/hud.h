// Screen framework: every screen is a table of callbacks; one of them is active.
#pragma once

#include <cstdint>

// A screen. Any callback may be null: its events are then dropped.
struct hud {
    void (*init)();                                // on becoming the active screen
    void (*render_3D)();                           // 3D pass, after the world
    void (*render_2D)(float scalex, float scaley); // 2D pass; scale = window size / 800 × 600
    // key: bound action id or 0; action: GLFW action (0 release, 1 press, 2 repeat);
    // mods: GLFW modifier bits; internal: the GLFW key code
    void (*keyboard)(int key, int action, int mods, int internal);
    void (*mouselocation)(double x, double y);            // window pixels
    void (*mouseclick)(int button, int action, int mods); // internal button and action
    void (*scroll)(double yoffset);
    uint8_t render_world;       // the frame draws the 3D world only when set
    uint8_t render_localplayer; // the frame draws the first-person view model only when set
};

// The active screen; never null after start-up.
extern hud* hud_active;

// Releases toggled keys, makes h active and runs its init.
void hud_change(hud* h);
// Selects the first screen (start-up, once).
void hud_setup();
