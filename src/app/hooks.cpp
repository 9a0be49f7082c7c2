// How the lower layers reach the ones above them: every hook the window, the world and the
// connection call, pointed here at the screens, fonts, particles, handlers and demo playback.
// Constant data, set before any code runs (tests replace an entry where they need to).
#include "client/demo_playback.h"
#include "client/handlers.h"
#include "core/window.h"
#include "game/particle.h"
#include "game/player.h"
#include "net/demo.h"
#include "net/network.h"
#include "render/font.h"
#include "ui/hud.h"
#include "ui/hud_ingame.h"
#include "ui/hud_serverlist.h"
#include "world/physics.h"

namespace {

// Input goes to the active screen's callbacks; a null callback drops the event.
void screen_keyboard(int key, int action, int mods, int internal) {
    if(hud_active && hud_active->keyboard)
        hud_active->keyboard(key, action, mods, internal);
}

void screen_mouselocation(double x, double y) {
    if(hud_active && hud_active->mouselocation)
        hud_active->mouselocation(x, y);
}

void screen_mouseclick(int button, int action, int mods) {
    if(hud_active && hud_active->mouseclick)
        hud_active->mouseclick(button, action, mods);
}

void screen_scroll(double yoffset) {
    if(hud_active && hud_active->scroll)
        hud_active->scroll(yoffset);
}

// In game before the next input is read: the keys that follow are the game's.
void enter_game() {
    hud_change(&hud_ingame);
}

void leave_to_server_list() {
    hud_change(&hud_serverlist);
}

void log_state_at_end() {
    demo_state_log("connection ended");
}

demo_view local_view() {
    const Player& p = players[local_player.id];
    return {{p.pos.x, p.pos.y, p.pos.z},
            {p.orientation.x, p.orientation.y, p.orientation.z},
            p.held_item,
            {p.block[0], p.block[1], p.block[2]}};
}

} // namespace

window_hooks_record window_hooks = {screen_keyboard, screen_mouselocation, screen_mouseclick,
                                    screen_scroll, font_reset};

map_debris_fn map_collapsing_debris = particle_create;

network_hooks_record network_hooks = {
    handlers_register,    demo_playback_update,      demo_playing,       enter_game,
    leave_to_server_list, handlers_send_local_state, handlers_map_start, log_state_at_end};

demo_view (*demo_local_view)() = local_view;
