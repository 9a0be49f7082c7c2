// The in-game screen during demo playback: keys, clicks and the time bar.
#include "ui/hud_demo.h"

#include "client/demo_playback.h"
#include "core/window.h"
#include "game/player.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud.h"
#include "ui/hud_serverlist.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>

namespace {

// The n-th (from 0) connected player in a team, in id order; -1 when there is none.
int nth_player(int n) {
    // The order of the tests matters: n counts down only for players who are connected and not
    // spectators. With such players at ids 0, 3 and 5, n = 2 returns 5.
    for(int id = 0; id < PLAYERS_MAX; id++)
        if(players[id].connected && players[id].team != TEAM_SPECTATOR && n-- == 0)
            return id;
    return -1;
}

// Fractions are dropped and minutes are not split into hours: 125.9 gives "2:05" and 3600 gives
// "60:00".
void time_text(char* out, size_t size, double seconds) {
    int s = static_cast<int>(seconds);
    snprintf(out, size, "%d:%02d", s / 60, s % 60);
}

} // namespace

void hud_demo_keyboard(int key, int action, int mods, int internal) {
    (void)key;
    (void)mods;
    // Holding an arrow key keeps seeking, while the other keys act once per press; otherwise a
    // held Space would flip the pause over and over.
    if(action != GLFW_PRESS &&
       !(action == GLFW_REPEAT && (internal == GLFW_KEY_LEFT || internal == GLFW_KEY_RIGHT)))
        return;
    switch(internal) {
        case GLFW_KEY_SPACE:
            demo_playback_toggle_pause();
            return;
        case GLFW_KEY_LEFT_BRACKET:
            demo_playback_speed(-1);
            return;
        case GLFW_KEY_RIGHT_BRACKET:
            demo_playback_speed(1);
            return;
        case GLFW_KEY_LEFT:
            demo_playback_seek(demo_playback.time - DEMO_SEEK_STEP);
            return;
        case GLFW_KEY_RIGHT:
            demo_playback_seek(demo_playback.time + DEMO_SEEK_STEP);
            return;
        case GLFW_KEY_F3:
            demo_playback_free_camera();
            return;
        case GLFW_KEY_ESCAPE:
            // Playback ends first, so the server list's init runs after the demo has been stopped.
            demo_playback_stop();
            hud_change(&hud_serverlist);
            return;
        default:
            break;
    }
    // GLFW's digit codes are consecutive. Adding 9 modulo 10 turns key 1 into 0, key 9 into 8 and
    // key 0 into 9. A digit beyond the number of players does nothing.
    if(internal >= GLFW_KEY_0 && internal <= GLFW_KEY_9) {
        // 1 … 9 the first nine players, 0 the tenth.
        int id = nth_player((internal - GLFW_KEY_0 + 9) % 10);
        if(id >= 0)
            demo_playback_follow(id);
    }
}

void hud_demo_mouseclick(int button, int action) {
    if(action != INPUT_PRESS)
        return;
    if(button == MOUSE_LEFT)
        demo_playback_follow_step(1);
    else if(button == MOUSE_RIGHT)
        demo_playback_follow_step(-1);
}

void hud_demo_render(float W, float H, float s) {
    (void)H;
    // The right half of the bottom edge: the chat and the kill feed keep their places.
    float bar_h = 26.0f * s, margin = 10.0f * s;
    // For W = 800 and s = 1 the bar starts at x = 360, is 430 wide and spans y from 10 to 36.
    // Rectangles hang down from their y, hence the y + bar_h below.
    float x = W * 0.45f, w = W - x - margin, y = margin;
    // A length of 0 shows a full bar instead of dividing by zero, and the clamp keeps the strip
    // inside the bar.
    double r = demo_playback.length > 0 ? demo_playback.time / demo_playback.length : 1.0;
    r = std::clamp(r, 0.0, 1.0);
    glEnable(GL_BLEND);
    glColor4f(0.0f, 0.0f, 0.0f, 0.6f);
    texture_draw_empty(x, y + bar_h, w, bar_h);
    glColor4f(1.0f, 0.8f, 0.2f, 0.8f);
    texture_draw_empty(x, y + bar_h, static_cast<float>(w * r), 4.0f * s);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);

    char now[16], length[16], text[160];
    time_text(now, sizeof(now), demo_playback.time);
    time_text(length, sizeof(length), demo_playback.length);
    const char* whom = "free camera";
    // Declared outside the block because whom may still point at it when the text is put together.
    char follow[40];
    if(!demo_playback.free_camera) {
        // A negative follow stands for the local player's own slot.
        int id = demo_playback.follow < 0 ? local_player.id : demo_playback.follow;
        snprintf(follow, sizeof(follow), "%.19s", players[id].name);
        whom = follow;
    }
    char speed[16];
    // Slow speeds print as a fraction: 0.25 gives "1/4x". Adding 0.5 rounds the reciprocal, so a
    // slightly inexact quotient does not drop to the next lower number.
    if(demo_playback.speed < 1.0f)
        snprintf(speed, sizeof(speed), "1/%dx",
                 static_cast<int>(1.0f / demo_playback.speed + 0.5f));
    else
        snprintf(speed, sizeof(speed), "%dx", static_cast<int>(demo_playback.speed));
    snprintf(text, sizeof(text), "%s / %s  %s  %s", now, length, speed, whom);
    font_render(x + 6.0f * s, y + bar_h - 4.0f * s, 18.0f * s, text);
    // While paused, the keys above the bar.
    if(demo_playback.paused)
        font_render(x, y + 2.0f * bar_h, 16.0f * s, "PAUSED  Space  [ ]  <- ->  F3  1-9  Esc");
}
