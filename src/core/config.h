// Settings and key bindings: defaults, reading and rewriting config.ini, key lookups.
#pragma once

#include "core/list.h"

#include <cstdint>

// The user's settings, named after their config.ini keys (section "client").
struct game_settings {
    char name[16];           // player name sent on joining, at most 15 characters
    float render_distance;   // view distance in blocks (fog, far plane, chunk culling)
    int32_t xres;            // window width in pixels; follows every framebuffer resize
    int32_t yres;            // window height in pixels; likewise
    uint8_t multisamples;    // MSAA samples asked for when the window is made; 0 = off
    int32_t fullscreen;      // 1 = fullscreen on the primary monitor (key "windowed" inverted)
    int32_t greedy_meshing;  // nonzero selects the greedy chunk mesher
    int32_t vsync;           // 0 free, 1 swap interval 1, above 1 a frame cap of that many fps
    float mouse_sensitivity; // camera turn per pixel of mouse motion
    int32_t show_news;       // nonzero opens the news page on exit
    int32_t show_fps;        // nonzero shows fps and ping in the HUD
    int32_t volume;          // 0 … 10; listener gain is volume / 10
    int32_t record_demos;    // nonzero records every online session into a demo file
    int32_t demos_kept;      // the newest this many demos are kept (at least 1)
};

// Lives for the process: the settings in force, and the copy the settings screen edits.
extern game_settings settings;
extern game_settings settings_edit;

// One line of config.ini as read; each text at most 31 characters (longer text is cut).
struct config_line {
    char section[32];
    char name[32];
    char value[32];
};
// The file's lines in file order; saving rewrites exactly these lines with new values.
extern list config_lines;

// Action ids: indices into key_state (1 … 39; 0 is never bound).
enum key_action {
    ACTION_MOVE_FORWARD = 1,
    ACTION_MOVE_BACKWARD = 2,
    ACTION_MOVE_LEFT = 3,
    ACTION_MOVE_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_CUBE_COLOR_UP = 9,
    ACTION_CUBE_COLOR_DOWN = 10,
    ACTION_CUBE_COLOR_LEFT = 11,
    ACTION_CUBE_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,
    ACTION_QUIT_GAME = 14,
    ACTION_YES = 15,
    ACTION_NO = 16,
    ACTION_RELOAD = 17,
    ACTION_TOOL_1 = 18,
    ACTION_TOOL_2 = 19,
    ACTION_TOOL_3 = 20,
    ACTION_TOOL_4 = 21,
    ACTION_CUBE_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_F1 = 24,
    ACTION_F2 = 25,
    ACTION_F3 = 26,
    ACTION_F4 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_ENTER = 30,
    ACTION_BACKSPACE = 31,
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_PASTE = 35,
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
};
constexpr int ACTION_COUNT = 40; // size of key_state: ids 0 … 39

struct key_binding {
    int32_t action;   // action id, index into key_state
    int32_t key;      // GLFW key code
    int32_t toggle;   // 1: each press flips the state; 0: the state follows the key
    char name[24];    // key in the "controls" section; empty when not configurable
    char display[16]; // label on the controls screen
};
// The bindings in their fixed order: a key translates to the first binding that has it.
extern list key_bindings;
constexpr int KEY_BINDING_DEFAULT_COUNT = 40;

enum setting_kind {
    SETTING_TEXT = 0,
    SETTING_INT = 1,
    SETTING_FLOAT = 2,
};

// One line of the settings screen.
struct setting_entry {
    void* value;  // the field of settings_edit this line edits
    int32_t kind; // setting_kind
    int32_t max;  // text: longest length; int: largest value (2147483647 = none)
    char label[32];
    char help[32];            // may be empty
    int32_t suggestions[8];   // values offered for quick selection
    int32_t suggestion_count; // 0 = free entry only
};
extern list settings_entries;

// The defaults of every setting (vsync is left alone: it starts at 0).
void settings_set_defaults();
// Default bindings, then config.ini (a missing file is not an error), then the entries.
void config_reload();
// Writes settings and bindings into config_lines and rewrites config.ini from them.
// The old file is replaced only by a completely written new one.
void config_save();
// Per-pair callback of the INI reader; always returns 1 (continue).
int config_read_key(void* user, const char* section, const char* name, const char* value);
// direction 0: GLFW key → action of its first binding; otherwise action → key of its first
// binding. -1 when nothing matches.
int key_translate(int value, int direction);
// First binding of the action, or null.
key_binding* key_binding_find(int action);
// Clears the key state of every toggle binding.
void key_toggles_reset();
