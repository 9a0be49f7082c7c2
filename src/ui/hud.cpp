// Screen framework: switching the active screen, and the plain start screen.
#include "ui/hud.h"

#include "core/config.h"

#include <GLFW/glfw3.h>

// Lives for the process.
hud* hud_active = nullptr;

const float HUD_START_COLOR[4] = {0.5f, 0.9098f, 1.0f, 1.0f};

namespace {

void hud_start_render_2D(float scalex, float scaley) {
    (void)scalex;
    (void)scaley;
    glClearColor(HUD_START_COLOR[0], HUD_START_COLOR[1], HUD_START_COLOR[2], HUD_START_COLOR[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

} // namespace

hud hud_start = {nullptr, nullptr, hud_start_render_2D, nullptr, nullptr, nullptr, nullptr, 0, 0};

void hud_change(hud* h) {
    key_toggles_reset();
    hud_active = h;
    if(h->init)
        h->init();
}

void hud_setup() {
    // The server list takes this place once it exists.
    hud_change(&hud_start);
}
