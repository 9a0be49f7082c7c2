// The in-game keyboard: the chat input line (send, erase, paste, Tab completion), the chat and
// command keys, offline camera keys, volume, the exit prompt, reload, palette walking and
// colour picking, item keys, and the team and weapon menus that join or change side.
#include "ui/hud_ingame_keys.h"

#include "audio/sound.h"
#include "client/demo_playback.h"
#include "client/handlers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "game/weapon.h"
#include "net/network.h"
#include "net/protocol.h"
#include "render/glx.h"
#include "render/texture.h"
#include "ui/hud_demo.h"
#include "ui/hud_ingame.h"
#include "ui/hud_serverlist.h"
#include "world/map.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Routes each key event of the in-game screen through a fixed order of stages, and the first stage
// that takes the key ends the handling. Demo playback comes first, then the open chat line, then
// the exit prompt, offline camera keys, ordinary action keys, palette keys, and last the tool
// keys, which pick an item or, while a menu is open, a menu entry. Shared globals such as
// chat_input_mode, hud_exit_prompt and hud_select_mode decide what a key means, so one key can
// have several uses. Past the chat stage only key releases count.
constexpr const char* COMMANDS[] = {"/help",  "/medkit",    "/squad",  "/votekick",
                                    "/login", "/airstrike", "/streak", "/ratio",
                                    "/intel", "/time",      "/admin",  "/ping"};

// Row 0 of the main chat is the line being typed. It is handed out in place, so completion and
// paste edit the buffer directly and must keep it zero-terminated.
char* input_line() {
    return chat[CHAT_MAIN][0];
}

Player* me() {
    return &players[local_player.id];
}

// The lowest byte goes to block[0]: 0x332211 is stored as 0x11, 0x22, 0x33. The top byte is
// dropped, so a whole map word can be passed as it is.
void set_block_color(uint32_t bgr) {
    uint8_t* b = me()->block;
    b[0] = static_cast<uint8_t>(bgr);
    b[1] = static_cast<uint8_t>(bgr >> 8);
    b[2] = static_cast<uint8_t>(bgr >> 16);
}

void start_item_switch(Player* p, float now) {
    p->item_showup = now;
    p->item_switch_time = now;
    p->item_switching = 1;
}

void open_chat(int mode, const char* text) {
    chat_input_open(mode, text);
}

void show_exit_prompt(uint8_t shown) {
    hud_exit_prompt = shown;
    window_show_cursor(shown ? 1 : 0);
    // Mouse look goes on from where the freed cursor was left, not from before the prompt.
    if(!shown)
        window_cursor_position(&hud_mouse_last[0], &hud_mouse_last[1]);
}

// Keys while the chat line takes input: they act on release and on repeat.
void typing_key(int key, int action, int mods) {
    // Press is skipped because the following release or repeat does the work; acting on both would
    // handle one tap twice.
    if(action == GLFW_PRESS)
        return;
    char* line = input_line();
    size_t length = strnlen(line, CHAT_LINE_SIZE - 1);
    switch(key) {
        case ACTION_VIEW_SCORE: {
            // Completion ignores repeats, so holding the key changes the line only once, when it
            // comes up.
            if(action != GLFW_RELEASE || length == 0)
                return;
            // Only the last word is completed: in "hello /me" the word is "/me" and the text
            // before it stays. After a trailing space the word is empty, scores nothing and leaves
            // the line alone.
            char* space = strrchr(line, ' ');
            char* word = space ? space + 1 : line;
            // The length check below counts the partial word as well as its replacement, so it
            // errs on the short side: a completion that would just fit may be refused, but the
            // line never reaches CHAT_INPUT_MAX this way.
            std::string text = hud_chat_complete(word);
            if(!text.empty() && length + text.size() < CHAT_INPUT_MAX)
                memcpy(word, text.c_str(), text.size() + 1);
            return;
        }
        case ACTION_PASTE: {
            if(!mods)
                return;
            // The pasted text stops where the typed characters would: the line holds
            // at most CHAT_INPUT_MAX characters however they arrived.
            const char* clip = window_clipboard();
            if(!clip)
                return;
            // A full line gives room 0 rather than an unsigned wrap to a huge count, so nothing is
            // copied and only the terminator is rewritten.
            size_t room = length < CHAT_INPUT_MAX ? CHAT_INPUT_MAX - length : 0;
            size_t n = strnlen(clip, room);
            memcpy(line + length, clip, n);
            line[length + n] = 0;
            return;
        }
        case ACTION_ENTER:
        case ACTION_QUIT_GAME:
            if(key == ACTION_ENTER && length > 0) {
                // The text is a view into the chat line, not a copy, so the packet has to be sent
                // before the line is closed or changed.
                network_send(PacketChatMessage{.player_id = local_player.id,
                                               .chat_type = chat_input_mode == 2 ? CHAT_TYPE_TEAM
                                                                                 : CHAT_TYPE_ALL,
                                               .text = std::string_view(line, length)});
            }
            chat_input_close();
            return;
        case ACTION_BACKSPACE:
            chat_input_backspace();
            return;
        default:
            return;
    }
}

// Offline play on a local map: the camera keys and the sneak key's position dump and reset.
bool offline_key(int key) {
    // True means the key is used up; with false the caller goes on to the ordinary keys, so chat,
    // volume and tools are still handled offline.
    switch(key) {
        case ACTION_F1:
            camera_set_mode(CAMERAMODE_OVERVIEW);
            return true;
        case ACTION_F2:
            camera_set_mode(CAMERAMODE_FPS);
            return true;
        case ACTION_F3:
            camera_set_mode(CAMERAMODE_SPECTATOR);
            return true;
        case ACTION_F4:
            camera_set_mode(CAMERAMODE_BODYVIEW);
            return true;
        case ACTION_SNEAK:
            log_debug("%f,%f,%f,%f,%f", camera_x, camera_y, camera_z, camera_rot_x, camera_rot_y);
            me()->pos = {MAP_X / 2.0f, MAP_Y - 1.0f, MAP_Z / 2.0f};
            return true;
        default:
            return false;
    }
}

// The volume is read back after the setter, so the sound level and the chat text follow the stored
// value rather than the requested sum. A stored 7 plays at 0.7.
void change_volume(int step) {
    settings_set_volume(settings.volume + step);
    sound_volume(settings.volume * 0.1f);
    char text[32];
    snprintf(text, sizeof(text), "Volume: %i", static_cast<int>(settings.volume));
    chat_add(CHAT_MAIN, 0x000000FF, text);
}

// Moves the build colour one palette cell, wrapping within its row or column; a colour that
// is not in the palette restarts from the grey cell.
void palette_key(int key) {
    const uint8_t* b = me()->block;
    // Packed in the same byte order as set_block_color unpacks, with a zero top byte, so it
    // compares directly with the palette's values.
    uint32_t current = b[0] | (b[1] << 8) | (b[2] << 16);
    for(int y = 0; y < 8; y++) {
        for(int x = 0; x < 8; x++) {
            if(texture_block_color(x, y) != current)
                continue;
            // Adding 7 modulo 8 is one step back without going negative: 0 becomes 7 and 3 becomes
            // 2. Changing the loop variables is harmless because the function returns right after
            // using them.
            if(key == ACTION_CUBE_COLOR_LEFT)
                x = (x + 7) % 8;
            else if(key == ACTION_CUBE_COLOR_RIGHT)
                x = (x + 1) % 8;
            else if(key == ACTION_CUBE_COLOR_UP)
                y = (y + 7) % 8;
            else
                y = (y + 1) % 8;
            set_block_color(texture_block_color(x, y));
            network_update_color();
            return;
        }
    }
    set_block_color(texture_block_color(3, 0));
    network_update_color();
}

bool palette_action(int key) {
    return key == ACTION_CUBE_COLOR_UP || key == ACTION_CUBE_COLOR_DOWN ||
           key == ACTION_CUBE_COLOR_LEFT || key == ACTION_CUBE_COLOR_RIGHT;
}

// Before the first join a connected player cannot close the menus: it has to choose.
bool menu_closable() {
    return !(connection.connected && !connection.logged_in);
}

// Takes 0 to 2 from the tool keys. A logged-in player's choice is sent at once as a change; before
// the join, the team is kept in hud_selected_team until the weapon is chosen, and both go out in
// one join.
void menu_choice(int choice) {
    if(hud_select_mode == SELECT_TEAM) {
        uint8_t team = choice == 2 ? TEAM_SPECTATOR : static_cast<uint8_t>(choice);
        if(connection.logged_in) {
            network_send(PacketChangeTeam{.player_id = local_player.id, .team = team});
            hud_select_mode = SELECT_NONE;
        } else if(team == TEAM_SPECTATOR) {
            // A spectator skips the weapon menu, but the join still carries a weapon, so the rifle
            // is filled in.
            handlers_send_join(TEAM_SPECTATOR, WEAPON_RIFLE);
            hud_select_mode = SELECT_NONE;
        } else {
            hud_selected_team = team;
            hud_select_mode = SELECT_WEAPON;
        }
        return;
    }
    uint8_t weapon = static_cast<uint8_t>(choice);
    if(connection.logged_in)
        network_send(PacketChangeWeapon{.player_id = local_player.id, .weapon = weapon});
    else
        handlers_send_join(hud_selected_team, weapon);
    hud_select_mode = SELECT_NONE;
}

void color_sample(float now) {
    Player* p = me();
    start_item_switch(p, now);
    auto hit = camera_terrain_pick(1);
    // No hit is treated like air, so both take the fog colour, scaled from 0..1 to a byte by
    // truncation: 0.5 gives 127.
    uint32_t word = hit ? map_get(hit->x, hit->y, hit->z) : MAP_AIR;
    if(word != MAP_AIR) {
        set_block_color(word);
    } else {
        for(int i = 0; i < 3; i++)
            p->block[i] = static_cast<uint8_t>(fog_color[i] * 255.0f);
    }
    network_update_color();
}

} // namespace

// Scores every candidate character by character against the word and returns the best. The order
// of insertion breaks ties: players by id, each name before its "#id", then teams, then commands.
std::string hud_chat_complete(const char* word) {
    struct candidate {
        std::string text;
        int score;
    };
    std::vector<candidate> candidates;
    for(int i = 0; i < PLAYERS_MAX; i++) {
        if(!players[i].connected)
            continue;
        candidates.push_back(
            {std::string(players[i].name, strnlen(players[i].name, sizeof(players[i].name))), 0});
        // Formatted rather than "#" + std::to_string(i): GCC 12 at -O3 misreads that
        // concatenation as an overlapping copy (-Wrestrict).
        char tag[8];
        snprintf(tag, sizeof(tag), "#%d", i);
        candidates.push_back({tag, 0});
    }
    for(const Team& t : teams)
        candidates.push_back({std::string(t.name, strnlen(t.name, sizeof(t.name))), 0});
    for(const char* c : COMMANDS)
        candidates.push_back({c, 0});

    size_t word_length = strlen(word);
    for(candidate& c : candidates) {
        // Only the common length is compared, so a candidate shorter than the word can still
        // match: "/helpme" gives "/help" 10 points.
        size_t n = std::min(c.text.size(), word_length);
        for(size_t k = 0; k < n; k++) {
            // Bytes above 127 would be negative as plain char where char is signed, which
            // std::tolower does not accept.
            unsigned char a = static_cast<unsigned char>(c.text[k]);
            unsigned char w = static_cast<unsigned char>(word[k]);
            // An exact character earns 2, a case difference or a typed '*' earns 1, so "bl" gives
            // "Blue" 3 points and "Bl" gives it 4. One mismatch discards all points so far.
            if(a == w) {
                c.score += 2;
            } else if(std::tolower(a) == std::tolower(w) || w == '*') {
                c.score += 1;
            } else {
                c.score = 0;
                break;
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const candidate& a, const candidate& b) { return a.score > b.score; });
    if(candidates.empty() || candidates[0].text.empty() || candidates[0].score <= 0)
        return {};
    return candidates[0].text;
}

void hud_ingame_keyboard(int key, int action, int mods, int internal) {
    if(demo_playing()) {
        hud_demo_keyboard(key, action, mods, internal);
        return;
    }
    // Has to come before the release filter, since typing also needs repeats, and before the quit
    // key, which closes the chat line here instead of raising the exit prompt.
    if(chat_input_mode != 0) {
        typing_key(key, action, mods);
        return;
    }
    if(action != GLFW_RELEASE)
        return;
    if(key == ACTION_QUIT_GAME) {
        show_exit_prompt(!hud_exit_prompt);
        return;
    }
    if(!connection.connected && offline_key(key))
        return;
    Player* p = me();
    float now = static_cast<float>(window_frame_time());
    bool fps = camera_mode == CAMERAMODE_FPS;
    switch(key) {
        case ACTION_VOLUME_UP:
            change_volume(1);
            return;
        case ACTION_VOLUME_DOWN:
            change_volume(-1);
            return;
        case ACTION_CHAT_COMMAND:
            open_chat(1, "/");
            return;
        case ACTION_CHAT_GLOBAL:
            open_chat(1, "");
            return;
        case ACTION_NO:
            if(hud_exit_prompt)
                show_exit_prompt(0);
            return;
        // Answers the exit prompt while it shows and otherwise opens team chat: mode 2 is what
        // typing_key turns into CHAT_TYPE_TEAM. Going to the server list runs its init, which
        // disconnects.
        case ACTION_YES:
            if(hud_exit_prompt)
                hud_change(&hud_serverlist);
            else
                open_chat(2, "");
            return;
        case ACTION_RELOAD:
            if(fps && p->held_item == TOOL_GUN)
                weapon_reload(now);
            return;
        case ACTION_CUBE_COLOR_SAMPLE:
            if(p->held_item == TOOL_BLOCK)
                color_sample(now);
            return;
        default:
            break;
    }
    // Palette keys end here even when no block is held, so they never reach the tool and menu
    // handling below.
    if(palette_action(key)) {
        if(fps && p->held_item == TOOL_BLOCK)
            palette_key(key);
        return;
    }
    // Relies on the four tool actions being consecutive and in the order of the held_item values.
    // Other keys fall outside 0 to 3 and are rejected by the range checks.
    int choice = key - ACTION_TOOL_1; // 0 … 3 for the keys 1 to 4
    if(hud_select_mode == SELECT_NONE) {
        if(fps && choice >= 0 && choice <= 3) {
            if(p->held_item == choice)
                return;
            p->held_item = static_cast<uint8_t>(choice);
            sound_create(SOUND_LOCAL, &sound_switch, p->pos.x, p->pos.y, p->pos.z);
            start_item_switch(p, now);
        } else if(key == ACTION_CHANGE_TEAM) {
            hud_select_mode = SELECT_TEAM;
        } else if(key == ACTION_CHANGE_WEAPON) {
            hud_select_mode = SELECT_WEAPON;
        }
        return;
    }
    // With a menu open the first three tool keys choose an entry instead of switching items; the
    // fourth does nothing.
    if(choice >= 0 && choice <= 2) {
        menu_choice(choice);
        return;
    }
    // Only the key belonging to the open menu closes it, and a connected player who has not joined
    // yet is held there by menu_closable.
    if((hud_select_mode == SELECT_TEAM && key == ACTION_CHANGE_TEAM) ||
       (hud_select_mode == SELECT_WEAPON && key == ACTION_CHANGE_WEAPON)) {
        if(menu_closable())
            hud_select_mode = SELECT_NONE;
    }
}
