// Screen framework: switching the active screen and choosing the first one.
#include "ui/hud.h"

#include "core/config.h"
#include "ui/hud_serverlist.h"

// Lives for the process.
hud* hud_active = nullptr;

void hud_change(hud* h) {
    key_toggles_reset();
    hud_active = h;
    if(h->init)
        h->init();
}

void hud_setup() {
    hud_change(&hud_serverlist);
}
