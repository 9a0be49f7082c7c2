// The in-game screen's drawing: the 3D overlays (item bar, menu previews, objective icon)
// and the 2D layer (loading screen, health, items, chat, scoreboard, maps, messages).
#include "ui/hud_ingame.h"

#include "audio/sound.h"
#include "client/demo_playback.h"
#include "client/handlers.h"
#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/model.h"
#include "game/player.h"
#include "game/player_render.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/network.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "ui/hud_demo.h"
#include "ui/hud_settings.h"
#include "world/map.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// Terminal text of chat, kill feed, names and map letters: the smallest size that reads at
// 800 × 600, and the line spacing it needs.
constexpr float SMALL_TEXT = 11.0f;
// Line step for the terminal text: at 11 units of text it leaves 3 units between neighbouring
// lines. chat_lines multiplies both constants by s, so they keep their ratio at other window
// sizes.
constexpr float SMALL_LINE = 14.0f;

// The test keeps a team number of 2 or more from being used as an index into teams; such a number,
// the spectators' among them, gives white.
void colour_team(uint8_t team) {
    if(team < 2)
        glColor3ub(teams[team].red, teams[team].green, teams[team].blue);
    else
        glColor3f(1.0f, 1.0f, 1.0f);
}

// Differs from colour_team in the fallback: an owner outside 0 and 1 gives black, which is how a
// territory held by neither team appears on the maps. f darkens the team colour, so 0.94 turns a
// channel of 255 into about 240.
void colour_team_scaled(uint8_t team, float f) {
    if(team < 2)
        glColor3f(teams[team].red / 255.0f * f, teams[team].green / 255.0f * f,
                  teams[team].blue / 255.0f * f);
    else
        glColor3f(0.0f, 0.0f, 0.0f);
}

// Squared distance of the local player to a wire-axes point (x, z, 63 − y).
float local_distance2(float x, float y, float z) {
    const Player& p = players[local_player.id];
    // The axes swap here: wire y is compared with the player's z, and wire z with 63 minus the
    // player's height. A player at height 40 is therefore level with a point whose wire z is 23.
    float dx = p.pos.x - x, dy = p.pos.z - y, dz = (63.0f - p.pos.y) - z;
    // Left squared to save the root, so callers compare with a squared range: their 400 means 20
    // blocks.
    return dx * dx + dy * dy + dz * dz;
}

// A wire-axes position copied out of the packed game state.
struct wire_point {
    // x and y are the ground plane and z is the height counted downward, so markers pass y where a
    // map position needs its world z. Check usable() before drawing at such a point.
    float x, y, z;
    bool usable() const { return handlers_position_usable(x, y, z); }
};

// The 440 × 20 bar (scaled) centred across the window with its top at a quarter height:
// the remaining part in the current colour of `rest`, the done part in `done`.
void progress_bar(float W, float H, float s, float r, const float rest[3], const float done[3]) {
    // r must lie in 0 to 1, or one of the two parts gets a negative width; both callers clamp it
    // first. With W = 800, s = 1 and r = 0.25 the bar starts at 180, the done part ends at 290 and
    // the rest runs on to 620.
    float x = (W - 440.0f * s) / 2.0f;
    glColor3fv(rest);
    texture_draw(&texture_white, x + 440.0f * s * r, H / 4.0f, (1.0f - r) * 440.0f * s, 20.0f * s);
    glColor3fv(done);
    texture_draw(&texture_white, x, H / 4.0f, 440.0f * s * r, 20.0f * s);
}

// x is the right edge. The size passed to font_length must be the one drawn with, otherwise the
// text no longer ends at x: a length of 50 at x = 400 starts at 350.
void right_text(float x, float y, float size, const char* text) {
    font_render(x - font_length(size, text), y, size, text);
}

// Window y grows upward and a draw call's y is the top edge. The splash keeps a 4:3 shape because
// both sides derive from H: at H = 600 it is about 560 by 420, its top at 560 and its bottom at
// 140, just above the text at 130.
void loading_screen(float W, float H, float s) {
    glColor3f(1.0f, 1.0f, 1.0f);
    texture_draw(&texture_splash, (W - 0.93333f * H) / 2.0f, 560.0f * s, 0.93333f * H, 0.7f * H);
    // A size of zero means no total to divide by, so the bar stays empty then instead of dividing
    // by zero.
    float r = map_transfer.size > 0 ? static_cast<float>(map_transfer.received) /
                                          static_cast<float>(map_transfer.size)
                                    : 0.0f;
    // More bytes received than announced would push r above 1 and give the grey part a negative
    // width.
    r = std::clamp(r, 0.0f, 1.0f);
    const float grey[3] = {0x44 / 255.0f, 0x44 / 255.0f, 0x44 / 255.0f};
    const float yellow[3] = {1.0f, 1.0f, 50 / 255.0f};
    progress_bar(W, H, s, r, grey, yellow);
    char text[64];
    // Integer division rounds down, so 1535 bytes show as 1KB and the text can lag the bar by less
    // than one KB.
    snprintf(text, sizeof(text), "Loading Map %iKB/%iKB", map_transfer.received / 1024,
             map_transfer.size / 1024);
    glColor3ub(0x45, 0x45, 0x45);
    font_centered(W / 2.0f, 130.0f * s, 27.0f * s, text);
    font_select(FONT_TERMINAL);
    glColor3f(1.0f, 1.0f, 0.0f);
    font_render(0.0f, 1.5f * SMALL_TEXT * s, SMALL_TEXT * s, "Torvane - a voxel team shooter");
    // FONT_FIXEDSYS is the layer's resting font. The helpers that switch to the terminal font put
    // it back, because most of those drawn after them don't select a font themselves.
    font_select(FONT_FIXEDSYS);
}

// Three labels centred at a quarter, half and three quarters of the width, made smaller
// where long team names would make them run into each other or off the window.
void three_labels(float W, float s, const char* left, const char* middle, const char* right) {
    const float gap = 20.0f * s;
    float size = 18.0f * s;
    const float l = font_length(size, left), m = font_length(size, middle),
                r = font_length(size, right);
    // Half widths that fit: neighbours share a quarter of the width, the outer ones also
    // keep a gap to the window's edge.
    const float need =
        std::max({(l + m) / 2.0f + gap, (m + r) / 2.0f + gap, l / 2.0f + gap, r / 2.0f + gap});
    // need is compared with a quarter of the width, the distance between label centres. With W =
    // 800, s = 1 and need = 230, size 18 becomes 18 * 200 / 230 = 15.6, rounded down to 15.
    // Rounding up instead could bring the overlap back.
    if(need > W * 0.25f)
        size = std::floor(size * W * 0.25f / need);
    font_centered(W * 0.25f, 61.0f * s, size, left);
    font_centered(W * 0.5f, 61.0f * s, size, middle);
    font_centered(W * 0.75f, 61.0f * s, size, right);
}

// The labels stand in the order of the previews drawn by team_previews and weapon_previews, so a
// change of order there has to be made here too. snprintf cuts a team name that is too long for
// its buffer.
void selection_prompts(float W, float s) {
    char join1[64], join2[64];
    glColor3f(1.0f, 0.0f, 0.0f);
    if(hud_select_mode == SELECT_TEAM) {
        snprintf(join1, sizeof(join1), "Press 1 to join %s", teams[0].name);
        snprintf(join2, sizeof(join2), "Press 2 to join %s", teams[1].name);
        three_labels(W, s, join1, "Press 3 to spectate", join2);
    } else if(hud_select_mode == SELECT_WEAPON) {
        three_labels(W, s, "Press 1 to select", "Press 2 to select", "Press 3 to select");
    }
    glColor3f(1.0f, 1.0f, 1.0f);
}

// The count comes from the game state and may be larger than the array, so it is capped before the
// loop indexes with it. A comparison counts as 1 when true, which makes n the number of
// territories held.
int territories_owned(uint8_t team) {
    int n = 0;
    for(int i = 0; i < std::min<int>(gamestate.tc.territory_count, TC_TERRITORIES_MAX); i++)
        n += gamestate.tc.territory[i].team == team;
    return n;
}

// Draws three columns from one sorted list: team 0 at a quarter of the width, spectators in the
// middle and team 1 at three quarters. The team totals stand above their columns.
void scoreboard(float W, float H, float s) {
    char text[64];
    // Offline play and the time before login have no round trip to show, so the ping line is left
    // out then.
    if(connection.connected && connection.logged_in) {
        font_select(FONT_TERMINAL);
        glColor3f(1.0f, 0.0f, 0.0f);
        snprintf(text, sizeof(text), "PING: %ims", network_ping());
        font_centered(W / 2.0f, 0.92f * H, SMALL_TEXT * s, text);
        font_select(FONT_FIXEDSYS);
    }
    for(int t = 0; t < 2; t++) {
        int own = 0, limit = 0;
        // In territory mode the total is the number of territories held out of those on the map,
        // for example 3-7. Other modes show the captures out of the capture limit.
        if(gamemode == GAMEMODE_TC) {
            own = territories_owned(static_cast<uint8_t>(t));
            limit = std::min<int>(gamestate.tc.territory_count, TC_TERRITORIES_MAX);
        } else {
            own = t == 0 ? gamestate.ctf.team_1_score : gamestate.ctf.team_2_score;
            limit = gamestate.ctf.capture_limit;
        }
        snprintf(text, sizeof(text), "%i-%i", own, limit);
        colour_team(static_cast<uint8_t>(t));
        font_centered(W * (t == 0 ? 0.25f : 0.75f), 487.0f * s, 53.0f * s, text);
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    // Fixed storage: at most every player id once.
    struct entry {
        uint8_t id;
        int32_t score;
    };
    std::array<entry, PLAYERS_MAX> list;
    int count = 0;
    for(int i = 0; i < PLAYERS_MAX; i++)
        if(players[i].connected)
            list[count++] = {static_cast<uint8_t>(i), players[i].score};
    // Sorting once before the split is enough: players are taken from the list in falling score
    // order, so each column is in that order as well. std::sort promises no order between equal
    // scores.
    std::sort(list.begin(), list.begin() + count,
              [](const entry& a, const entry& b) { return a.score > b.score; });
    int rows[3] = {0, 0, 0}; // team 0, team 1, spectators
    for(int i = 0; i < count; i++) {
        const Player& p = players[list[i].id];
        int column = p.team < 2 ? p.team : 2;
        float c = column == 0 ? W / 4.0f : column == 1 ? 3.0f * W / 4.0f : W / 2.0f;
        // The column's counter is read and then raised, so its first row is at 427, the next at
        // 409, whatever the other columns hold.
        float y = (427.0f - 18.0f * rows[column]++) * s;
        char name[sizeof(p.name) + 1];
        // The precision stops the read at the end of p.name, so a name that fills its field
        // without a terminating zero is still handled; the extra byte in name holds the zero.
        snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(p.name)), p.name);
        // c divides a row: the name ends there and the id starts just right of it, followed by the
        // score for the two teams. Spectators get no score.
        right_text(c, y, 18.0f * s, name);
        snprintf(text, sizeof(text), "#%i", list[i].id);
        font_render(c + 8.82f * s, y, 18.0f * s, text);
        if(column != 2) {
            snprintf(text, sizeof(text), "%i", list[i].score);
            font_render(c + 44.1f * s, y, 18.0f * s, text);
        }
    }
}

// The card's name of the key bound to an action: letters upper case, the usual names of the
// modifier and special keys, "?" for an action without a key.
std::string card_key(int action) {
    const key_binding* b = key_binding_find(action);
    if(!b)
        return "?";
    // Left and right modifiers share one name, so the card doesn't tell which of the two is bound.
    switch(b->key) {
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL:
            return "CTRL";
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT:
            return "SHIFT";
        case GLFW_KEY_TAB:
            return "TAB";
        case GLFW_KEY_ESCAPE:
            return "ESC";
        default:
            break;
    }
    const char* label = key_label(b->key);
    if(!label || !*label)
        return "?";
    std::string out = label;
    // toupper is undefined for negative values, which a plain char above 127 can have; the cast to
    // unsigned char prevents that.
    for(char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out == "SPACE" ? "Space" : out;
}

// Several actions' keys in one cell, e.g. the four movement keys.
std::string card_keys(std::initializer_list<int> actions, const char* separator) {
    std::string out;
    for(int a : actions) {
        // card_key returns at least "?", so an empty out means the first action, and separators
        // end up between keys and not at either end.
        if(!out.empty())
            out += separator;
        out += card_key(a);
    }
    return out;
}

void controls_card(float W, float s) {
    // Compares the finished text, so the short name "Arrow Keys" appears when the four bindings
    // read exactly as the arrows in this order. Rebinding a single one makes the row list the four
    // keys instead.
    const bool arrows = card_keys({ACTION_CUBE_COLOR_UP, ACTION_CUBE_COLOR_DOWN,
                                   ACTION_CUBE_COLOR_LEFT, ACTION_CUBE_COLOR_RIGHT},
                                  " ") == "UP DOWN LEFT RIGHT";
    // The keys as bound now, so that a rebound key shows its new name.
    const std::pair<const char*, std::string> rows[] = {
        {"Movement",
         card_keys({ACTION_MOVE_FORWARD, ACTION_MOVE_BACKWARD, ACTION_MOVE_LEFT, ACTION_MOVE_RIGHT},
                   " ")},
        {"Fire", "L. Mouse"},
        {"Gunsight", "R. Mouse"},
        {"Weapons", card_keys({ACTION_TOOL_1, ACTION_TOOL_4}, "-") + "/Wheel"},
        {"Reload", card_key(ACTION_RELOAD)},
        {"Jump", card_key(ACTION_JUMP)},
        {"Crouch", card_key(ACTION_CROUCH)},
        {"Sneak", card_key(ACTION_SNEAK)},
        {"Sprint", card_key(ACTION_SPRINT)},
        {"View Score", card_key(ACTION_VIEW_SCORE)},
        {"Map", card_key(ACTION_VIEW_MAP)},
        {"Change Team", card_key(ACTION_CHANGE_TEAM)},
        {"Change Weapon", card_key(ACTION_CHANGE_WEAPON)},
        {"Global Chat", card_key(ACTION_CHAT_GLOBAL)},
        {"Team Chat", card_key(ACTION_YES)},
        {"Color Select", arrows ? std::string("Arrow Keys")
                                : card_keys({ACTION_CUBE_COLOR_UP, ACTION_CUBE_COLOR_DOWN,
                                             ACTION_CUBE_COLOR_LEFT, ACTION_CUBE_COLOR_RIGHT},
                                            " ")},
        {"Grab Color", card_key(ACTION_CUBE_COLOR_SAMPLE)},
        {"Quit", card_key(ACTION_QUIT_GAME)},
    };
    glColor3f(1.0f, 1.0f, 1.0f);
    texture_draw(&texture_splash, (W - 240.0f * s) / 2.0f, 599.0f * s, 240.0f * s, 180.0f * s);
    glColor3f(1.0f, 1.0f, 0.0f);
    font_centered(W / 2.0f, 420.0f * s, 27.0f * s, "CONTROLS");
    glColor3f(1.0f, 1.0f, 1.0f);
    float size = 18.0f * s;
    float gap = font_length(size, " ");
    // The 18 rows start at 393 and step down by 18, which puts the last at 393 - 17 * 18 = 87.
    // Another row would begin at 69 and run into the menu prompts, whose top is at 61.
    for(int i = 0; i < static_cast<int>(std::size(rows)); i++) {
        float y = (393.0f - 18.0f * i) * s;
        right_text(W / 2.0f, y, size, rows[i].first);
        font_render(W / 2.0f + gap, y, size, rows[i].second.c_str());
    }
}

void body_view(float W, float H, float s, float now) {
    // camera_follow is checked against the table's range before it is used as an index. When it is
    // the local player's own id no name is shown.
    if(camera_follow != local_player.id && camera_follow >= 0 && camera_follow < PLAYERS_MAX) {
        const Player& p = players[camera_follow];
        char name[sizeof(p.name) + 1];
        snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(p.name)), p.name);
        font_select(FONT_TERMINAL);
        colour_team(p.team);
        font_centered(W / 2.0f, H / 4.0f, SMALL_TEXT * s, name);
        font_select(FONT_FIXEDSYS);
    }
    glColor3f(1.0f, 1.0f, 0.0f);
    font_centered(W / 2.0f, H, 18.0f * s, "Click to switch players");
    if(now - local_player.death_time <= local_player.respawn_time) {
        // Whole seconds passed are taken off, so the number starts at respawn_time and changes
        // once a second: with a respawn time of 5, 2.4 seconds after death it reads 5 - 2 = 3.
        int n = local_player.respawn_time - static_cast<int>(now - local_player.death_time);
        char text[32];
        snprintf(text, sizeof(text), "INSERT COIN:%i", n);
        glColor3f(1.0f, 0.0f, 0.0f);
        font_centered(W / 2.0f, 53.0f * s, 53.0f * s, text);
        // One beep per second of the last three, the final one in the other tone.
        if(n != local_player.respawn_beep) {
            if(n <= 3)
                sound_create(SOUND_LOCAL, n == 1 ? &sound_beep1 : &sound_beep2, 0.0f, 0.0f, 0.0f);
            // Recorded for silent seconds as well. Without it the comparison above would stay true
            // and the beep would start again in every frame of that second.
            local_player_respawn_beeped(static_cast<uint8_t>(n));
        }
    }
    glColor3f(1.0f, 1.0f, 1.0f);
}

// Draws what belongs to the player's own view: scope or crosshair, damage marker, health, the held
// item's supply and, with a block in hand, the colour palette.
void first_person(float W, float H, float s, float now) {
    const Player& p = players[local_player.id];
    glColor3f(1.0f, 1.0f, 1.0f);
    if(p.held_item == TOOL_GUN && (p.input_buttons & PLAYER_BUTTON_SECONDARY)) {
        const texture* zoom = p.weapon == WEAPON_SMG       ? &texture_zoom_smg
                              : p.weapon == WEAPON_SHOTGUN ? &texture_zoom_shotgun
                                                           : &texture_zoom_semi;
        // Right after a shot the scope grows by up to a quarter, back to rest within the
        // weapon's delay.
        float k =
            std::max(0.0f, 0.25f * (1.0f - (now - weapon_last_shot()) / weapon_delay(p.weapon)));
        // With a delay of 0.5 seconds, 0.1 seconds after the shot k is 0.25 * (1 - 0.2) = 0.2 and
        // the scope is 1.2 H high. Its top then lies at 1.1 H, so it overhangs the window equally
        // above and below and its centre stays on the aim point.
        float h = (1.0f + k) * H;
        texture_draw(zoom, (W - 4.0f / 3.0f * h) / 2.0f, H * (1.0f + k / 2.0f), 4.0f / 3.0f * h, h);
    } else {
        // The crosshair is 16 pixels at any window size, as s is not applied; the offsets of 8 put
        // its middle on the window's centre.
        texture_draw(&texture_target, (W - 16.0f) / 2.0f, (H + 16.0f) / 2.0f, 16.0f, 16.0f);
    }
    // The damage marker points from the view toward where the last damage came from.
    if(now - damage_source.time <= 0.5f) {
        // The second atan2 gives the direction from the source to the camera, and adding pi to the
        // view's heading cancels a source straight ahead. Looking along +x with the source ahead,
        // that direction is pi, so the angle comes out near 0 and the marker stays unrotated.
        float angle = std::atan2(p.orientation.z, p.orientation.x) + 3.1415f -
                      std::atan2(camera_z - damage_source.z, camera_x - damage_source.x);
        texture_draw_rotated(&texture_indicator, W / 2.0f, H / 2.0f, 200.0f, 200.0f, angle);
    }

    char text[32];
    if(local_player.health <= 30)
        glColor3f(1.0f, 0.0f, 0.0f);
    else
        glColor3f(1.0f, 1.0f, 1.0f);
    snprintf(text, sizeof(text), "%i", local_player.health);
    right_text(W / 2.0f, 53.0f * s, 53.0f * s, text);
    texture_draw(&texture_health, W / 2.0f, 44.0f * s, 32.0f * s, 32.0f * s);

    // A held item without a case leaves icon null and text still holding the health number, so the
    // null check below keeps both from being drawn.
    const texture* icon = nullptr;
    float offset = 0.0f;
    glColor3f(1.0f, 1.0f, 0.0f);
    switch(p.held_item) {
        case TOOL_GRENADE:
            snprintf(text, sizeof(text), "%i", local_player.grenades);
            icon = &texture_grenade;
            break;
        case TOOL_SPADE:
        case TOOL_BLOCK:
            snprintf(text, sizeof(text), "%i", local_player.blocks);
            icon = &texture_block;
            // The palette takes up the 64-unit corner while a block is held, so icon and count
            // move left by its width. The spade shows the same block count but no palette and
            // needs no shift.
            offset = p.held_item == TOOL_BLOCK ? std::trunc(64.0f * s) : 0.0f;
            break;
        case TOOL_GUN:
            snprintf(text, sizeof(text), "%i-%i", local_player_ammo, local_player_ammo_reserve);
            icon = p.weapon == WEAPON_SMG       ? &texture_ammo_smg
                   : p.weapon == WEAPON_SHOTGUN ? &texture_ammo_shotgun
                                                : &texture_ammo_semi;
            // Just the magazine counts here: 0-50 is red although there is ammunition in reserve.
            // The colour tints the icon too.
            if(local_player_ammo == 0)
                glColor3f(1.0f, 0.0f, 0.0f);
            break;
        default:
            break;
    }
    if(icon) {
        texture_draw(icon, W - 44.0f * s - offset, 44.0f * s, 32.0f * s, 32.0f * s);
        right_text(W - 44.0f * s - offset, 53.0f * s, 53.0f * s, text);
    }

    if(p.held_item == TOOL_BLOCK) {
        // Packed with red in the lowest byte, the order the comparison with texture_block_color
        // relies on. Red 255, green 128 and blue 0 give 0x0080FF.
        uint32_t block = p.block[0] | (p.block[1] << 8) | (p.block[2] << 16);
        for(int y = 0; y < 8; y++)
            for(int x = 0; x < 8; x++) {
                if(texture_block_color(x, y) != block)
                    continue;
                // The parity of quarter seconds makes the mark blink: at 1.3 seconds 5 is odd and
                // gives white, at 1.6 seconds 6 is even and gives black.
                float grey = static_cast<int>(now * 4.0f) % 2 ? 1.0f : 0.0f;
                glColor3f(grey, grey, grey);
                // Cells are 8 units wide, counted from the palette's top-left corner and moved out
                // by one unit: x = 2, y = 1 puts the mark at W - 49 with its top at 57. The
                // palette is drawn after the marks and so lies over them.
                texture_draw_empty(W + (8.0f * x - 65.0f) * s, (65.0f - 8.0f * y) * s, 8.0f * s,
                                   8.0f * s);
            }
        glColor3f(1.0f, 1.0f, 1.0f);
        texture_draw(&texture_color_selection, W - 64.0f * s, 64.0f * s, 64.0f * s, 64.0f * s);
    }
}

// Entry 0 of the main chat is the line being typed, entries 1 to 6 are the lines shown. At H = 600
// and s = 1 these start at 90 and step down by 14, with the typed line at 104 and its label at 118
// above them.
void chat_lines(float H, float s, float now) {
    glColor3f(1.0f, 1.0f, 1.0f);
    font_select(FONT_TERMINAL);
    float size = SMALL_TEXT * s, x = 11.0f * s, line_step = SMALL_LINE * s;
    if(chat_input_mode) {
        font_render(x, 0.15f * H + 2.0f * line_step, size,
                    chat_input_mode == 2 ? "Team:" : "Global:");
        // One byte more than a chat line, which leaves room for the underscore that serves as the
        // cursor.
        char line[CHAT_LINE_SIZE + 1];
        snprintf(line, sizeof(line), "%s_", chat[CHAT_MAIN][0]);
        font_render(x, 0.15f * H + line_step, size, line);
    }
    for(int i = 1; i <= 6; i++) {
        // A line stays for 10 seconds, but opening the chat input brings back the older ones too.
        // The kill feed below ignores the input mode and keeps to its 10 seconds.
        if(now - chat_timer[CHAT_MAIN][i] < 10.0f || chat_input_mode) {
            // Colours are packed with red in the lowest byte, so 0x0000FF is pure red.
            uint32_t c = chat_color[CHAT_MAIN][i];
            glColor3ub(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            font_render(x, 0.15f * H - (i - 1) * line_step, size, chat[CHAT_MAIN][i]);
        }
        if(now - chat_timer[CHAT_KILLFEED][i] < 10.0f) {
            uint32_t c = chat_color[CHAT_KILLFEED][i];
            glColor3ub(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            font_render(x, H - 22.0f * s - (i - 1) * line_step, size, chat[CHAT_KILLFEED][i]);
        }
    }
    font_select(FONT_FIXEDSYS);
    glColor3f(1.0f, 1.0f, 1.0f);
}

// Shows the capture of a territory near the player, with the progress carried on from the last
// update so the bar moves smoothly in between. The checks leave early when there is nothing to
// show, and they come before the values they protect are used.
void capture_bar(float W, float H, float s, float now) {
    if(gamemode != GAMEMODE_TC)
        return;
    const progressbar_record& bar = progressbar;
    int count = std::min<int>(gamestate.tc.territory_count, TC_TERRITORIES_MAX);
    // tent is an index into the territories, so one at or past the capped count must not reach the
    // array.
    if(bar.tent >= count)
        return;
    const gamestate_territory& t = gamestate.tc.territory[bar.tent];
    if(t.team == bar.team_capturing)
        return;
    // With a progress of 0.4, a rate of 2 and 3 seconds since the update, p is 0.4 + 3 * 2 * 0.05
    // = 0.7.
    float p = bar.progress + (now - bar.update) * bar.rate * 0.05f;
    // Written as a negation so that a NaN, for which each comparison is false, leaves here too
    // instead of reaching the drawing code.
    if(!(p < 1.0f))
        return;
    // A negative rate can carry the estimate below zero between two updates.
    p = std::max(p, 0.0f);
    if(!handlers_position_usable(t.x, t.y, t.z) || local_distance2(t.x, t.y, t.z) > 400.0f)
        return;
    // Same fallback as colour_team_scaled, but written to an array because progress_bar needs both
    // colours at once: the owner's for the rest and the capturing team's for the done part.
    auto colour = [](uint8_t team, float out[3]) {
        out[0] = out[1] = out[2] = 0.0f;
        if(team < 2) {
            out[0] = teams[team].red / 255.0f;
            out[1] = teams[team].green / 255.0f;
            out[2] = teams[team].blue / 255.0f;
        }
    };
    float rest[3], done[3];
    colour(t.team, rest);
    colour(bar.team_capturing, done);
    progress_bar(W, H, s, p, rest, done);
    glColor3f(1.0f, 1.0f, 1.0f);
}

// Where world points land on the map being drawn, and whether they are clamped/culled.
struct map_view {
    // Chooses between the two mappings in place(). The full map needs an origin and a scale; the
    // minimap also needs left and top, because it shows a 128 by 128 block section that moves with
    // the camera.
    bool full;
    float x0, y0, s; // full map: origin; minimap: the window's top-left
    float left, top; // minimap: world x and z of the window's top-left corner
    // Window position of the world point; false when a culled marker is outside.
    bool place(float x, float z, bool clamp, float* sx, float* sy) const {
        // The full map covers the whole world, so clamp is ignored and nothing is culled. z is
        // subtracted because it runs down the map while window y grows upward.
        if(full) {
            *sx = x0 + x * s;
            *sy = y0 - z * s;
            return true;
        }
        // With the camera at x = 256, left is 192, and a point at x = 300 lands 108 units from the
        // minimap's left edge.
        float rx = x - left, rz = z - top;
        // Clamped markers stick to the border and so still show the direction of a far objective;
        // the others vanish outside. On a false return sx and sy are not written, so callers must
        // not use them.
        if(clamp) {
            rx = std::clamp(rx, 0.0f, 128.0f);
            rz = std::clamp(rz, 0.0f, 128.0f);
        } else if(!(rx > 0.0f && rx < 128.0f && rz > 0.0f && rz < 128.0f)) {
            return false;
        }
        *sx = x0 + rx * s;
        *sy = y0 - rz * s;
        return true;
    }
};

// A base: a square in the team colour under the medical cross.
void marker_base(const map_view& v, uint8_t team, wire_point pos) {
    float x, y;
    // The wire y goes in as the map's z. Clamping is on, so a base beyond the minimap's section
    // stays visible at its border.
    if(!pos.usable() || !v.place(pos.x, pos.y, true, &x, &y))
        return;
    colour_team_scaled(team, 0.94f);
    texture_draw_empty_rotated(x, y, 12.0f * v.s, 12.0f * v.s, 0.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    texture_draw_rotated(&texture_medical, x, y, 12.0f * v.s, 12.0f * v.s, 0.0f);
}

void marker_intel(const map_view& v, uint8_t team, wire_point pos, uint8_t held) {
    float x, y;
    // held is the bit of intels that says this intel is being carried; while it is set no marker
    // is drawn for it.
    if((gamestate.ctf.intels & held) || !pos.usable() || !v.place(pos.x, pos.y, true, &x, &y))
        return;
    colour_team(team);
    texture_draw_rotated(&texture_intel, x, y, 12.0f * v.s, 12.0f * v.s, 0.0f);
}

void map_markers(const map_view& v) {
    // tracers may be null, in which case the loop doesn't run. The finite checks are needed
    // because place() accepts any number on the full map.
    for(int i = 0; tracers && i < TRACERS_MAX; i++) {
        const Tracer& t = tracers[i];
        float x, y;
        if(!t.active || !std::isfinite(t.x) || !std::isfinite(t.z) ||
           !v.place(t.x, t.z, false, &x, &y))
            continue;
        // The minus sign follows from z running down the map, and the quarter turn makes up for
        // the picture's own direction: flying up the map, toward -z, gives about 0, flying along
        // +x gives about -1.57.
        texture_draw_rotated(&texture_tracer, x, y, 15.0f * v.s, 15.0f * v.s,
                             -(std::atan2(t.dz, t.dx) + 1.57075f));
    }
    if(gamemode == GAMEMODE_CTF) {
        const gamestate_ctf& g = gamestate.ctf;
        wire_point intel1{g.team_1_intel.pos[0], g.team_1_intel.pos[1], g.team_1_intel.pos[2]};
        wire_point intel2{g.team_2_intel.pos[0], g.team_2_intel.pos[1], g.team_2_intel.pos[2]};
        wire_point base1{g.team_1_base[0], g.team_1_base[1], g.team_1_base[2]};
        wire_point base2{g.team_2_base[0], g.team_2_base[1], g.team_2_base[2]};
        // What is drawn later lies on top, and the two views differ in this: on the full map a
        // base covers its intel when they share a place, on the minimap the intel covers the base.
        if(v.full) {
            marker_intel(v, 0, intel1, INTEL_TEAM1_HELD);
            marker_base(v, 0, base1);
            marker_intel(v, 1, intel2, INTEL_TEAM2_HELD);
            marker_base(v, 1, base2);
        } else {
            marker_base(v, 0, base1);
            marker_intel(v, 0, intel1, INTEL_TEAM1_HELD);
            marker_base(v, 1, base2);
            marker_intel(v, 1, intel2, INTEL_TEAM2_HELD);
        }
    } else if(gamemode == GAMEMODE_TC) {
        int count = std::min<int>(gamestate.tc.territory_count, TC_TERRITORIES_MAX);
        for(int i = 0; i < count; i++) {
            const gamestate_territory& t = gamestate.tc.territory[i];
            float x, y;
            if(!handlers_position_usable(t.x, t.y, t.z) || !v.place(t.x, t.y, true, &x, &y))
                continue;
            colour_team_scaled(t.team, 0.94f);
            texture_draw_rotated(&texture_command, x, y, 12.0f * v.s, 12.0f * v.s, 0.0f);
        }
    }
    const Player& local = players[local_player.id];
    for(int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if(!p.connected || !p.alive)
            continue;
        // Players see their own team here, and the spectator camera sees both teams. Loosening
        // this test would reveal enemy positions.
        if(!(p.team == local.team || (camera_mode == CAMERAMODE_SPECTATOR && p.team < 2)))
            continue;
        if(v.full && p.team == TEAM_SPECTATOR)
            continue;
        bool self = i == local_player.id;
        if(v.full && self)
            continue; // drawn after the loop
        float x, y;
        // The local player's marker uses the camera's position, not the player's, so it stays in
        // the middle of the minimap, whose section is centred on the camera too.
        float wx = self ? camera_x : p.pos.x, wz = self ? camera_z : p.pos.z;
        if(!std::isfinite(wx) || !std::isfinite(wz) || !v.place(wx, wz, false, &x, &y))
            continue;
        float angle = -(std::atan2(p.orientation.z, p.orientation.x) + 1.57075f);
        if(self) {
            glColor3f(0.0f, 1.0f, 1.0f);
            angle = camera_rot_x + 3.1415f;
        } else if(p.team < 2) {
            colour_team(p.team);
        }
        texture_draw_rotated(&texture_player, x, y, 12.0f * v.s, 12.0f * v.s, angle);
    }
    if(v.full) {
        float x, y;
        // The result can be ignored because place() always succeeds on the full map. Drawn last,
        // this marker lies above the others, and it appears even when the local player is dead.
        v.place(camera_x, camera_z, false, &x, &y);
        glColor3f(0.0f, 1.0f, 1.0f);
        texture_draw_rotated(&texture_player, x, y, 12.0f * v.s, 12.0f * v.s,
                             camera_rot_x + 3.1415f);
    }
    glColor3f(1.0f, 1.0f, 1.0f);
}

// Fills in the view first, then draws the background and lets map_markers place the symbols with
// the same numbers. Shifting a map therefore takes a change to x0 or y0, and the markers follow.
void maps(float W, float s) {
    map_view v{};
    v.s = s;
    if(window_key_down(ACTION_VIEW_MAP)) {
        v.full = true;
        v.x0 = (W - (MAP_X + 1) * s) / 2.0f;
        // Puts the map's middle at half of 601, about the middle of a window 600 units high.
        v.y0 = ((601.0f + MAP_Z) / 2.0f) * s;
        glColor3f(1.0f, 1.0f, 1.0f);
        texture_draw(&texture_minimap, v.x0, v.y0, 512.0f * s, 512.0f * s);
        font_select(FONT_TERMINAL);
        // Eight squares of 64 blocks span the 512 of the map. Labels sit at the middle of their
        // square: C, with i = 2, is at 32 + 128 = 160. The second char of label stays zero and
        // ends the string.
        for(int i = 0; i < 8; i++) {
            char label[2] = {static_cast<char>('A' + i), 0};
            // The letters stand just above the map, the digits left of it.
            font_centered(v.x0 + (32.0f + 64.0f * i) * s, v.y0 + 1.2f * SMALL_TEXT * s,
                          SMALL_TEXT * s, label);
            label[0] = static_cast<char>('1' + i);
            font_centered(v.x0 - 8.0f * s, v.y0 - (28.0f + 64.0f * i) * s, SMALL_TEXT * s, label);
        }
        font_select(FONT_FIXEDSYS);
    } else {
        v.x0 = W - 143.0f * s;
        v.y0 = 585.0f * s;
        // Half of the 128 blocks shown, which keeps the camera in the centre.
        v.left = camera_x - 64.0f;
        v.top = camera_z - 64.0f;
        glColor3f(0.0f, 0.0f, 0.0f);
        // One unit larger than the minimap on each side, so what remains visible of it after the
        // map is drawn is a thin black border.
        texture_draw_empty(W - 144.0f * s, 586.0f * s, 130.0f * s, 130.0f * s);
        glColor3f(1.0f, 1.0f, 1.0f);
        // The section is given as fractions of the 512-wide texture: 128 blocks are 0.25, and with
        // the camera at x = 256 it starts at 192 / 512 = 0.375.
        texture_draw_sector(&texture_minimap, v.x0, v.y0, 128.0f * s, 128.0f * s, v.left / 512.0f,
                            v.top / 512.0f, 0.25f, 0.25f);
    }
    map_markers(v);
}

void aim_text(float W, float H, float s) {
    // Both values are used as array indices below, so anything outside the four parts or the
    // player table means there is no target to name.
    if(player_aim_part < 0 || player_aim_part > 3 || player_aim_id < 0 ||
       player_aim_id >= PLAYERS_MAX)
        return;
    const Player& local = players[local_player.id];
    const Player& p = players[player_aim_id];
    // Outside the spectator team, names appear for team mates and not for opponents.
    if(local.team != TEAM_SPECTATOR && local.team != p.team)
        return;
    static constexpr const char* parts[] = {"torso", "head", "arms", "legs"};
    char text[64];
    snprintf(text, sizeof(text), "%.*s's %s", static_cast<int>(sizeof(p.name)), p.name,
             parts[player_aim_part]);
    font_select(FONT_TERMINAL);
    colour_team(p.team);
    font_centered(W / 2.0f, 0.2f * H, SMALL_TEXT * s, text);
    font_select(FONT_FIXEDSYS);
}

void exit_prompt(float W, float H, float s) {
    glColor3f(1.0f, 0.0f, 0.0f);
    const char* ask = "EXIT GAME? Y/N";
    font_render((W - font_length(53.0f * s, ask)) / 2.0f, H / 2.0f + 53.0f * s, 53.0f * s, ask);
    // Time in this game, in the top-right corner under the minimap.
    int t = std::max(0, static_cast<int>(window_frame_time() - hud_join_time));
    char text[64];
    snprintf(text, sizeof(text), "Playing for %im%is", t / 60, t % 60);
    right_text(W - 14.0f * s, 450.0f * s, 27.0f * s, text);
}

void frame_statistics(float H, float s) {
    if(!settings.show_fps)
        return;
    font_select(FONT_FIXEDSYS);
    glColor3f(1.0f, 1.0f, 1.0f);
    char text[32];
    snprintf(text, sizeof(text), "PING: %ims", network_ping());
    font_render(11.0f * s, 0.33f * H, 20.0f * s, text);
    snprintf(text, sizeof(text), "FPS: %i", fps);
    font_render(11.0f * s, 0.33f * H - 20.0f * s, 20.0f * s, text);
}

// Model drawn with its middle on the axis, spinning; used by the item bar and menus.
void centre_on_axis(const kv6_model* m, float unit) {
    // Moves the model by its pivot less half its size, in model units times unit: a pivot of 4 in
    // a size of 10 gives -1. Model z is the height, so it goes into the second argument. Call it
    // after matrix_rotate, so that the spin turns about the centred axis.
    matrix_translate((m->xpiv - m->xsiz * 0.5f) * unit, (m->zpiv - m->zsiz * 0.5f) * unit,
                     (m->ypiv - m->ysiz * 0.5f) * unit);
}

void item_bar(float now) {
    Player* p = &players[local_player.id];
    // Drawing the bar also changes the player's input: it releases the aim button, so first_person
    // finds no zoom while items are being switched.
    p->input_buttons &= static_cast<uint8_t>(~PLAYER_BUTTON_SECONDARY);
    struct item {
        kv6_model* model;
        int k;
    };
    // Four places are enough because each kind of item is added at most once. The spade has no
    // supply to run out and is added without a test.
    item items[4];
    int n = 0;
    items[n++] = {&model_spade, TOOL_SPADE};
    if(local_player.blocks > 0)
        items[n++] = {&model_block, TOOL_BLOCK};
    // A gun with an empty magazine but ammunition in reserve still counts as available.
    if(local_player_ammo + local_player_ammo_reserve > 0) {
        kv6_model* gun = p->weapon == WEAPON_SMG       ? &model_smg
                         : p->weapon == WEAPON_SHOTGUN ? &model_shotgun
                                                       : &model_semi;
        items[n++] = {gun, TOOL_GUN};
    }
    if(local_player.grenades > 0)
        items[n++] = {&model_grenade, TOOL_GRENADE};
    for(int i = 0; i < n; i++) {
        kv6_model* m = items[i].model;
        bool held = items[i].k == p->held_item;
        matrix_identity();
        matrix_translate(-2.25f, held ? -2.0f : -1.5f, -6.0f);
        // The place comes from the tool's number and not from i, so an item keeps its position and
        // a missing one leaves a gap.
        matrix_translate(1.5f * items[i].k, 0.0f, 0.0f);
        matrix_rotate(now * 57.4f, 0.0f, 1.0f, 0.0f);
        matrix_translate((m->xpiv - m->xsiz / 2) * 0.05f, (m->zpiv - m->zsiz / 2) * 0.05f,
                         (m->ypiv - m->ysiz / 2) * 0.05f);
        if(held)
            matrix_scale(1.5f);
        if(m == &model_block) {
            // The colour is stored in the shared block model itself, so it has to be set before
            // the render call below for the bar to show the player's current colour.
            m->red = p->block[0] / 255.0f;
            m->green = p->block[1] / 255.0f;
            m->blue = p->block[2] / 255.0f;
        }
        matrix_upload();
        kv6_render(m, p->team);
    }
}

// Renders a made-up player once per team, which leaves the real player table untouched. The fields
// set here are shared by both figures; team, place and turn change in the loop.
void team_previews(float now) {
    Player preview{};
    preview.orientation = preview.orientation_smooth = {1.0f, 0.0f, 0.0f};
    preview.spade_use_timer = FLT_MAX;
    preview.alive = 1;
    for(int t = 0; t < 2; t++) {
        preview.team = static_cast<uint8_t>(t);
        matrix_identity();
        matrix_translate(t == 0 ? -1.4f : 1.4f, -2.0f, -3.0f);
        // The two angles lie 22.5 degrees on either side of -90, so the figures are turned as
        // mirror images of each other.
        matrix_rotate(t == 0 ? -67.5f : -112.5f, 0.0f, 1.0f, 0.0f);
        matrix_upload();
        // PLAYERS_MAX is one past the last real id, so the preview cannot be taken for a player in
        // the table.
        player_render(&preview, PLAYERS_MAX, nullptr, true, now);
    }
}

void weapon_previews(float now) {
    // Left to right, at -1.5, 0 and 1.5, matching the three labels of selection_prompts.
    kv6_model* guns[3] = {&model_semi, &model_smg, &model_shotgun};
    for(int i = 0; i < 3; i++) {
        matrix_identity();
        matrix_translate(-1.5f + 1.5f * i, -1.25f, -3.25f);
        matrix_rotate(now * 90.0f, 0.0f, 1.0f, 0.0f);
        centre_on_axis(guns[i], guns[i]->scale);
        matrix_upload();
        kv6_render(guns[i], 255);
    }
}

void objective_icon(float now) {
    const Player& p = players[local_player.id];
    kv6_model* model = nullptr;
    uint8_t colour = 0;
    const int carried = handlers_intel_carried(local_player.id);
    // carried is the team whose intel is held, negative for none. With carried = 0 the icon
    // appears for a player of team 1, in team 0's colour.
    if(carried >= 0 && p.team == 1 - carried) { // a player carries the other team's intel
        model = &model_intel;
        colour = static_cast<uint8_t>(carried);
    } else if(gamemode == GAMEMODE_TC) {
        int count = std::min<int>(gamestate.tc.territory_count, TC_TERRITORIES_MAX);
        // Stops at the first territory within 20 blocks, so where two are in range the one with
        // the lower index decides the colour.
        for(int i = 0; i < count && !model; i++) {
            const gamestate_territory& t = gamestate.tc.territory[i];
            if(handlers_position_usable(t.x, t.y, t.z) && local_distance2(t.x, t.y, t.z) <= 400) {
                model = &model_cp;
                colour = t.team;
            }
        }
    }
    if(!model)
        return;
    matrix_identity();
    matrix_translate(0.0f, -(model->zsiz * 0.5f + model->zpiv) * model->scale, -10.0f);
    matrix_rotate(now * 90.0f, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    int W = settings.xres, H = settings.yres;
    // Moving the viewport shifts the picture without touching the projection. At 800 by 600 it
    // starts at (-320, 120), so its centre, where the icon is, falls on (80, 420), in the upper
    // left. It has to be set back below or later drawing would be shifted as well.
    glViewport(static_cast<int>(-0.4f * W), static_cast<int>(0.2f * H), W, H);
    kv6_render(model, colour);
    glViewport(0, 0, W, H);
}

} // namespace

void hud_ingame_render3D() {
    float now = static_cast<float>(window_frame_time());
    // Squeezes the overlays into the nearest twentieth of the depth range, so they still hide
    // their own back sides but are not cut by world geometry close to the camera. The full range
    // is restored at the end.
    glDepthRange(0.0, 0.05);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(camera_fov,
                       static_cast<float>(settings.xres) / static_cast<float>(settings.yres), 0.1f,
                       settings.render_distance + 192.0f);
    matrix_upload_projection();
    // With an identity view the overlays are placed relative to the eye, -z being forward, so they
    // don't move when the player looks around.
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    if(!map_transfer.loading) {
        // An item switch shows the bar; a reload (which also keeps the gun down) does not.
        if(camera_mode == CAMERAMODE_FPS && players[local_player.id].item_switching &&
           !weapon_reloading())
            item_bar(now);
        if(hud_select_mode == SELECT_TEAM)
            team_previews(now);
        else if(hud_select_mode == SELECT_WEAPON)
            weapon_previews(now);
        objective_icon(now);
    }
    // Leaves view and model at identity, so later drawing doesn't inherit the last overlay's
    // transform.
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    glDepthRange(0.0, 1.0);
}

void hud_ingame_render(float scalex, float scaley) {
    (void)scalex;
    float now = static_cast<float>(window_frame_time());
    float s = scaley;
    float W = static_cast<float>(settings.xres), H = static_cast<float>(settings.yres);
    const Player& local = players[local_player.id];

    // Never set for a spectator. For others, an open team or weapon menu hides the local player in
    // first person but not in the other camera modes.
    hud_active->render_localplayer =
        local.team != TEAM_SPECTATOR &&
        (hud_select_mode == SELECT_NONE || camera_mode != CAMERAMODE_FPS);

    font_select(FONT_FIXEDSYS);
    // Every text of this layer with a dark outline, one pixel at 800 × 600.
    struct outline_scope {
        // Rounded to whole pixels with a minimum of 1: a scale of 1.8 gives 2, and 0.4 would round
        // to 0 but still gives 1.
        explicit outline_scope(float s) { font_outline(std::max(1, static_cast<int>(s + 0.5f))); }
        // Being a destructor, it also runs on the early returns below, so the outline cannot leak
        // into text drawn elsewhere.
        ~outline_scope() { font_outline(0); }
    } outline(s);
    if(map_transfer.loading) {
        loading_screen(W, H, s);
        frame_statistics(H, s);
        return;
    }
    // Comes after the loading branch, so the loading screen cannot be hidden. While the key is
    // held the ping and FPS lines are left out too.
    if(window_key_down(ACTION_HIDE_HUD))
        return;
    selection_prompts(W, s);
    if(window_key_down(ACTION_VIEW_SCORE) || camera_mode == CAMERAMODE_OVERVIEW)
        scoreboard(W, H, s);
    if(camera_mode == CAMERAMODE_OVERVIEW)
        controls_card(W, s);
    if(camera_mode == CAMERAMODE_BODYVIEW)
        body_view(W, H, s, now);
    if(camera_mode == CAMERAMODE_FPS)
        first_person(W, H, s, now);
    if(camera_mode != CAMERAMODE_OVERVIEW)
        chat_lines(H, s, now);
    capture_bar(W, H, s, now);
    if(camera_mode != CAMERAMODE_OVERVIEW)
        maps(W, s);
    aim_text(W, H, s);
    if(hud_exit_prompt)
        exit_prompt(W, H, s);
    // The message shows for duration seconds from start; a duration of zero never passes the test,
    // so nothing is drawn.
    if(now - centre_message.start < centre_message.duration) {
        glColor3f(1.0f, 0.0f, 0.0f);
        font_render((W - font_length(53.0f * s, centre_message.text)) / 2.0f, H / 2.0f, 53.0f * s,
                    centre_message.text);
    }
    if(demo_playing())
        hud_demo_render(W, H, s);
    glColor3f(1.0f, 1.0f, 1.0f);
    frame_statistics(H, s);
}
