// Settings and key bindings: defaults, reading and rewriting config.ini, key lookups.
#pragma once

#include "core/list.h"

#include <cstdint>

// The INI reader's line buffer holds 199 characters; longer lines are cut to that.
constexpr int CONFIG_ROW_MAX = 199;
// Window sizes a window can be opened with; anything else read from config.ini gives the
// default 800 × 600.
constexpr int32_t WINDOW_SIZE_MIN = 160;
constexpr int32_t WINDOW_SIZE_MAX = 8192;

// What reading config.ini does with a setting's value (min and max are its table range).
enum setting_rule {
    SETTING_PLAIN,      // stored as read
    SETTING_CLAMPED,    // limited to min … max
    SETTING_OR_DEFAULT, // outside min … max the default is used, with a warning
    SETTING_POSITIVE,   // a finite number above 0, else the value stays, with a warning
    SETTING_INVERTED,   // stored as 1 when the value is 0, else 0 (reading and writing)
};
constexpr int32_t SETTING_NO_LIMIT = 2147483647;
using setting_text = char[16];

// Every setting, one line each, in the order a fresh config.ini lists them (section
// "client"). The settings record, its defaults, reading, writing and the settings screen
// all come from this table:
//   X(field, type, key, default, min, max, rule, row, label, help, suggestions…)
// type: setting_text (at most max characters), int32_t, uint8_t or float; key: "" for a
// setting config.ini does not hold; row: the line on the settings screen (0, 1, …), -1 when
// not shown, each row once; suggestions: at most 8 values the screen's arrows step through.
// Meanings: name is sent on joining a server; xres and yres are the window size, follow
// every framebuffer resize and are checked together once the file is read; fullscreen 1 is
// the primary monitor; multisamples are the MSAA samples asked for when the window is made
// (0 off); greedy_meshing nonzero selects the greedy chunk mesher; vsync 0 is free, 1 swap
// interval 1, above 1 a frame cap of that many fps; mouse_sensitivity turns the camera by
// 0.0004 rad per pixel; show_news opens the news page on exit; volume / 10 is the listener
// gain; render_distance is the view distance in blocks (fog, far plane, chunk culling);
// record_demos nonzero records every online session into a demo file; demos_kept is how
// many of the newest demos are kept.
// clang-format off
#define GAME_SETTINGS(X) \
    X(name,              setting_text, "name",              "DEV_CLIENT", 0, 15, SETTING_PLAIN, 0, "Name", "ingame player name") \
    X(xres,              int32_t, "xres",              800, WINDOW_SIZE_MIN, WINDOW_SIZE_MAX, SETTING_PLAIN, 3, "Game width", "", 640, 800, 854, 1024, 1280, 1920) \
    X(yres,              int32_t, "yres",              600, WINDOW_SIZE_MIN, WINDOW_SIZE_MAX, SETTING_PLAIN, 4, "Game height", "", 480, 600, 720, 768, 1024, 1080) \
    X(fullscreen,        int32_t, "windowed",          0, 0, 1, SETTING_INVERTED, 6, "Fullscreen", "") \
    X(multisamples,      uint8_t, "multisamples",      0, 0, 16, SETTING_OR_DEFAULT, 7, "Multisamples", "smooth out block edges", 0, 1, 2, 4, 8, 16) \
    X(greedy_meshing,    int32_t, "greedy_meshing",    0, 0, 1, SETTING_PLAIN, -1, "", "") \
    X(vsync,             int32_t, "vsync",             0, 0, SETTING_NO_LIMIT, SETTING_OR_DEFAULT, 5, "V-Sync", "limits your game's fps", 0, 1, 60, 120, 240) \
    X(mouse_sensitivity, float,   "mouse_sensitivity", 5.0f, 0, SETTING_NO_LIMIT, SETTING_POSITIVE, 1, "Mouse sensitivity", "") \
    X(show_news,         int32_t, "show_news",         1, 0, 1, SETTING_PLAIN, 9, "Show news", "opens the zeq news on exit") \
    X(volume,            int32_t, "vol",               10, 0, 10, SETTING_CLAMPED, 2, "Volume", "") \
    X(show_fps,          int32_t, "show_fps",          0, 0, 1, SETTING_PLAIN, 8, "Show fps", "show your current fps and ping") \
    X(render_distance,   float,   "",                  128.0f, 0, SETTING_NO_LIMIT, SETTING_PLAIN, -1, "", "") \
    X(record_demos,      int32_t, "record_demos",      1, 0, 1, SETTING_PLAIN, 10, "Record demos", "keeps every match") \
    X(demos_kept,        int32_t, "demos_kept",        50, 1, 10000, SETTING_CLAMPED, 11, "Demos kept", "newest demos kept", 10, 50, 100, 500)
// clang-format on

// The user's settings, one field per line of the table above.
struct game_settings {
#define SETTING_FIELD(field, type, ...) type field;
    GAME_SETTINGS(SETTING_FIELD)
#undef SETTING_FIELD
};

// Lives for the process: the settings in force (written in config.cpp only: others call the
// setters below), and the copy the settings screen edits.
extern game_settings settings;
extern game_settings settings_edit;
// The settings screen's Apply: the edited copy in force.
void settings_take_edit();
void settings_set_fullscreen(int32_t fullscreen);
// The window's size after a resize.
void settings_set_window_size(int32_t width, int32_t height);
// Held to 0 … 10.
void settings_set_volume(int32_t volume);

// One line of config.ini as read; each text at most 31 characters (longer text is cut).
// A line that is not a key/value pair (a comment, an unreadable line) has an empty name and
// is kept verbatim in raw, so saving never drops what the user wrote.
struct config_line {
    char section[32];
    char name[32];
    char value[32];
    char raw[CONFIG_ROW_MAX + 1];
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

// One line of the settings screen, made from the settings table.
struct setting_entry {
    void* value;  // the field of settings_edit this line edits
    int32_t kind; // setting_kind
    int32_t size; // bytes of an integer field: 4, or 1 for uint8_t
    int32_t max;  // text: longest length; int: largest value (2147483647 = none)
    int32_t min;  // int: smallest value that works; a typed value below it is refused
    char label[32];
    char help[32];            // may be empty
    int32_t suggestions[8];   // values offered for quick selection
    int32_t suggestion_count; // 0 = free entry only
};
extern list settings_entries;

// The defaults of every setting.
void settings_set_defaults();
// Default bindings, then config.ini (a missing file is not an error), then the entries.
void config_reload();
// Writes settings and bindings into config_lines (a key without a line gets one at the end
// of its section) and rewrites config.ini from them. The old file is replaced only by a
// completely written new one; false when that failed, with the reason in config_save_error.
bool config_save();
// Why the last config_save failed, for the screens to show ("" after a good save).
const char* config_save_error();
// Per-pair callback of the INI reader; always returns 1 (continue).
int config_read_key(void* user, const char* section, const char* name, const char* value);
// direction 0: GLFW key → action of its first binding; otherwise action → key of its first
// binding. -1 when nothing matches.
int key_translate(int value, int direction);
// First binding of the action, or null.
key_binding* key_binding_find(int action);
// Clears the key state of every toggle binding.
void key_toggles_reset();
