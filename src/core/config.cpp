// config.ini: settings defaults, the key-binding and settings-entry tables, reading and saving.
#include "core/config.h"

#include "audio/sound.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/window.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Lives for the process.
game_settings settings;
game_settings settings_edit;
list config_lines;
list key_bindings;
list settings_entries;

namespace {

// config.ini, in the run folder or the user's configuration folder (set on reading).
std::string config_path = "config.ini";

const char* config_file() {
    return config_path.c_str();
}

// The defaults, in table order: a key translates to the first binding that has it, which is
// why V gives sneak rather than paste, and Y and Z both answer yes.
const key_binding default_bindings[KEY_BINDING_DEFAULT_COUNT] = {
    {ACTION_MOVE_FORWARD, 87, 0, "move_forward", "Forward"},
    {ACTION_MOVE_BACKWARD, 83, 0, "move_backward", "Backward"},
    {ACTION_MOVE_LEFT, 65, 0, "move_left", "Left"},
    {ACTION_MOVE_RIGHT, 68, 0, "move_right", "Right"},
    {ACTION_JUMP, 32, 0, "jump", "Jump"},
    {ACTION_SPRINT, 340, 0, "sprint", "Sprint"},
    {ACTION_CUBE_COLOR_UP, 265, 0, "cube_color_up", "Color up"},
    {ACTION_CUBE_COLOR_DOWN, 264, 0, "cube_color_down", "Color down"},
    {ACTION_CUBE_COLOR_LEFT, 263, 0, "cube_color_left", "Color left"},
    {ACTION_CUBE_COLOR_RIGHT, 262, 0, "cube_color_right", "Color right"},
    {ACTION_BACKSPACE, 259, 0, "", ""},
    {ACTION_TOOL_1, 49, 0, "", ""},
    {ACTION_TOOL_2, 50, 0, "", ""},
    {ACTION_TOOL_3, 51, 0, "", ""},
    {ACTION_TOOL_4, 52, 0, "", ""},
    {ACTION_VIEW_SCORE, 258, 0, "view_score", "Score"},
    {ACTION_QUIT_GAME, 256, 0, "quit_game", "Quit"},
    {ACTION_VIEW_MAP, 77, 1, "view_map", "Map"},
    {ACTION_CROUCH, 341, 0, "crouch", "Crouch"},
    {ACTION_SNEAK, 86, 0, "sneak", "Sneak"},
    {ACTION_ENTER, 257, 0, "", ""},
    {ACTION_F1, 290, 0, "", ""},
    {ACTION_F2, 291, 0, "", ""},
    {ACTION_F3, 292, 0, "", ""},
    {ACTION_F4, 293, 0, "", ""},
    {ACTION_YES, 89, 0, "", ""},
    {ACTION_YES, 90, 0, "", ""},
    {ACTION_NO, 78, 0, "", ""},
    {ACTION_VOLUME_UP, 334, 0, "volume_up", "Volume up"},
    {ACTION_VOLUME_DOWN, 333, 0, "volume_down", "Volume down"},
    {ACTION_PASTE, 86, 0, "", ""},
    {ACTION_RELOAD, 82, 0, "reload", "Reload"},
    {ACTION_CHAT_GLOBAL, 84, 0, "chat_global", "Chat"},
    {ACTION_FULLSCREEN, 300, 0, "fullscreen", "Fullscreen"},
    {ACTION_SCREENSHOT, 294, 0, "screenshot", "Screenshot"},
    {ACTION_CHANGE_TEAM, 44, 0, "change_team", "Team select"},
    {ACTION_CHANGE_WEAPON, 46, 0, "change_weapon", "Gun select"},
    {ACTION_CUBE_COLOR_SAMPLE, 69, 0, "cube_color_sample", "Pick color"},
    {ACTION_CHAT_COMMAND, 47, 0, "chat_command", "Command"},
    {ACTION_HIDE_HUD, 295, 1, "hide_hud", "Hide HUD"},
};

constexpr int32_t NO_LIMIT = 2147483647;
// GLFW's key codes: Space (32) is the lowest, the Menu key (348) the highest.
constexpr long KEY_CODE_MIN = 32;
constexpr long KEY_CODE_MAX = 348;

// Copies at most max characters and always terminates (dst holds max + 1 bytes).
void copy_cut(char* dst, const char* src, size_t max) {
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Leading-digit decimal parse as atoi does it, without atoi's overflow: out of range
// values saturate.
int32_t parse_int(const char* text, int base) {
    long v = strtol(text, nullptr, base);
    if(v > INT32_MAX)
        return INT32_MAX;
    if(v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void add_entry(void* value, int kind, int max, const char* label, const char* help,
               std::initializer_list<int32_t> suggestions, int min = 0) {
    setting_entry e = {};
    e.value = value;
    e.kind = kind;
    e.max = max;
    e.min = min;
    copy_cut(e.label, label, sizeof(e.label) - 1);
    copy_cut(e.help, help, sizeof(e.help) - 1);
    for(int32_t s : suggestions) {
        if(e.suggestion_count < 8)
            e.suggestions[e.suggestion_count++] = s;
    }
    list_add(&settings_entries, &e);
}

void build_settings_entries() {
    add_entry(settings_edit.name, SETTING_TEXT, 15, "Name", "ingame player name", {});
    add_entry(&settings_edit.mouse_sensitivity, SETTING_FLOAT, NO_LIMIT, "Mouse sensitivity", "",
              {});
    add_entry(&settings_edit.volume, SETTING_INT, 10, "Volume", "", {});
    add_entry(&settings_edit.xres, SETTING_INT, WINDOW_SIZE_MAX, "Game width", "",
              {640, 800, 854, 1024, 1280, 1920}, WINDOW_SIZE_MIN);
    add_entry(&settings_edit.yres, SETTING_INT, WINDOW_SIZE_MAX, "Game height", "",
              {480, 600, 720, 768, 1024, 1080}, WINDOW_SIZE_MIN);
    add_entry(&settings_edit.vsync, SETTING_INT, NO_LIMIT, "V-Sync", "limits your game's fps",
              {0, 1, 60, 120, 240});
    add_entry(&settings_edit.fullscreen, SETTING_INT, 1, "Fullscreen", "", {});
    add_entry(&settings_edit.multisamples, SETTING_INT, 16, "Multisamples",
              "smooth out block edges", {0, 1, 2, 4, 8, 16});
    add_entry(&settings_edit.show_fps, SETTING_INT, 1, "Show fps", "show your current fps and ping",
              {});
    add_entry(&settings_edit.show_news, SETTING_INT, 1, "Show news", "opens the zeq news on exit",
              {});
}

void reset_list(list* l, int element_size) {
    if(list_is_ready(l))
        list_clear(l);
    else
        list_init(l, element_size);
}

// The INI parser's handler for one row: the row's pairs go to config_read_key.
int read_row_pair(void* user, const char* section, const char* name, const char* value) {
    *static_cast<bool*>(user) = true;
    return config_read_key(nullptr, section, name, value);
}

// One row of the file. Section headers set the section; a row the INI parser makes a pair
// of is a setting; anything else (comments, rows it cannot read) is kept verbatim. Blank
// rows are dropped: saving writes its own blank line before every section header.
void read_config_row(std::string& section, std::string row) {
    size_t start = row.find_first_not_of(" \t");
    if(start == std::string::npos)
        return;
    size_t close = row.find(']', start);
    if(row[start] == '[' && close != std::string::npos) {
        section = row.substr(start + 1, close - start - 1);
        return;
    }
    // Each row is parsed on its own, under its section, so that a row can never run into
    // the next one.
    bool paired = false;
    std::string one = "[" + section + "]\n" + row + "\n";
    ini_parse_string(one.c_str(), read_row_pair, &paired);
    if(paired)
        return;
    config_line line{};
    copy_cut(line.section, section.c_str(), sizeof(line.section) - 1);
    copy_cut(line.raw, row.c_str(), sizeof(line.raw) - 1);
    list_add(&config_lines, &line);
}

// Reads config.ini row by row. Rows end at CR, LF or any run of them; a row longer than the
// INI parser's line buffer is cut there, so its tail never becomes a setting of its own.
void read_config_file() {
    config_path = paths_place("config.ini");
    FILE* f = fopen(config_file(), "rb");
    if(!f)
        return;
    std::string text;
    char buf[4096];
    size_t n;
    while((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if(failed) {
        log_warn("could not read %s", config_file());
        return;
    }
    if(text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3); // UTF-8 byte order mark
    std::string section;
    size_t at = 0;
    while(at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if(end == std::string::npos)
            end = text.size();
        std::string row = text.substr(at, end - at);
        at = end + 1;
        if(row.size() > static_cast<size_t>(CONFIG_ROW_MAX)) {
            log_warn("%s: a line longer than %i characters is cut: %.40s...", config_file(),
                     CONFIG_ROW_MAX, row.c_str());
            row.resize(CONFIG_ROW_MAX);
        }
        read_config_row(section, row);
    }
}

// A window size that cannot be opened (negative, zero, beyond any screen or not a number)
// would stop every start until the file is edited by hand.
void check_window_size() {
    auto fits = [](int32_t v) { return v >= WINDOW_SIZE_MIN && v <= WINDOW_SIZE_MAX; };
    if(fits(settings.xres) && fits(settings.yres))
        return;
    log_warn("%s: window size %i x %i cannot be used (%i to %i), using 800 x 600", config_file(),
             settings.xres, settings.yres, WINDOW_SIZE_MIN, WINDOW_SIZE_MAX);
    settings.xres = 800;
    settings.yres = 600;
}

// First config line whose key matches, in any section.
config_line* find_line(const char* key) {
    for(int k = 0; k < list_count(&config_lines); k++) {
        config_line* line = list_get<config_line>(&config_lines, k);
        if(strcmp(line->name, key) == 0)
            return line;
    }
    return nullptr;
}

// Updates the first line of the key, in any section. A key without a line gets one after
// the last line of its section (or a new section at the end), so no change is lost.
void store_value(const char* section, const char* key, const char* value) {
    config_line* line = find_line(key);
    if(!line) {
        int at = list_count(&config_lines);
        for(int k = list_count(&config_lines) - 1; k >= 0; k--) {
            if(strcmp(list_get<config_line>(&config_lines, k)->section, section) == 0) {
                at = k + 1;
                break;
            }
        }
        config_line added{};
        copy_cut(added.section, section, sizeof(added.section) - 1);
        copy_cut(added.name, key, sizeof(added.name) - 1);
        list_add(&config_lines, &added);
        for(int k = list_count(&config_lines) - 1; k > at; k--)
            std::swap(*list_get<config_line>(&config_lines, k),
                      *list_get<config_line>(&config_lines, k - 1));
        line = list_get<config_line>(&config_lines, at);
    }
    copy_cut(line->value, value, sizeof(line->value) - 1);
}

void store_int(const char* section, const char* key, int value) {
    char text[16];
    snprintf(text, sizeof(text), "%i", value);
    store_value(section, key, text);
}

// The whole file as saved: CR LF endings, a header whenever the section changes.
std::string format_config_lines() {
    std::string out;
    const char* section = "";
    char row[160];
    for(int k = 0; k < list_count(&config_lines); k++) {
        const config_line* line = list_get<config_line>(&config_lines, k);
        if(strcmp(line->section, section) != 0) {
            snprintf(row, sizeof(row), "\r\n[%s]\r\n", line->section);
            out += row;
            section = line->section;
        }
        if(line->name[0]) {
            snprintf(row, sizeof(row), "%-31s= %s\r\n", line->name, line->value);
            out += row;
        } else {
            out += line->raw;
            out += "\r\n";
        }
    }
    return out;
}

// Why the last save failed; empty after a good one.
char save_error[160] = "";

void set_save_error(const char* path, int error) {
    snprintf(save_error, sizeof(save_error), "Could not save %s: %s", path, strerror(error));
    log_warn("%s, old file kept", save_error);
}

// Writes a new file beside the old one and renames it over it, so a failed or interrupted
// save never leaves a truncated config.ini. Returns false with the old file untouched.
bool write_file_atomically(const char* path, const std::string& bytes) {
    // A file the user made read-only stays as it is, although the folder would allow
    // replacing it.
    if(access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        set_save_error(path, errno);
        return false;
    }
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if(fd < 0) {
        set_save_error(path, errno);
        return false;
    }
    // mkstemp makes the file private; a settings file is ordinary user data.
    fchmod(fd, 0644);
    size_t done = 0;
    bool ok = true;
    while(done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if(n < 0 && errno == EINTR)
            continue;
        if(n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    int saved_errno = errno;
    if(ok && fsync(fd) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if(close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if(ok && rename(temp.c_str(), path) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if(!ok) {
        unlink(temp.c_str());
        set_save_error(path, saved_errno);
    }
    return ok;
}

} // namespace

void settings_set_defaults() {
    copy_cut(settings.name, "DEV_CLIENT", sizeof(settings.name) - 1);
    settings.xres = 800;
    settings.yres = 600;
    settings.multisamples = 0;
    settings.fullscreen = 0;
    settings.greedy_meshing = 0;
    settings.mouse_sensitivity = 5.0f; // × 0.0004: 0.002 rad per pixel
    settings.show_news = 1;
    settings.show_fps = 0;
    settings.volume = 10;
    settings.render_distance = 128.0f;
}

void config_reload() {
    reset_list(&config_lines, sizeof(config_line));
    reset_list(&key_bindings, sizeof(key_binding));
    for(const key_binding& b : default_bindings)
        list_add(&key_bindings, &b);
    read_config_file();
    check_window_size();
    reset_list(&settings_entries, sizeof(setting_entry));
    build_settings_entries();
}

int config_read_key(void* user, const char* section, const char* name, const char* value) {
    (void)user;
    config_line line{};
    copy_cut(line.section, section, sizeof(line.section) - 1);
    copy_cut(line.name, name, sizeof(line.name) - 1);
    copy_cut(line.value, value, sizeof(line.value) - 1);
    list_add(&config_lines, &line);

    if(strcmp(section, "client") == 0) {
        if(strcmp(name, "name") == 0) {
            copy_cut(settings.name, value, sizeof(settings.name) - 1);
        } else if(strcmp(name, "xres") == 0) {
            settings.xres = parse_int(value, 10);
        } else if(strcmp(name, "yres") == 0) {
            settings.yres = parse_int(value, 10);
        } else if(strcmp(name, "vsync") == 0) {
            settings.vsync = parse_int(value, 10);
            if(settings.vsync < 0) {
                log_warn("%s: vsync %s is not a frame rate, using 0", config_file(), value);
                settings.vsync = 0;
            }
        } else if(strcmp(name, "greedy_meshing") == 0) {
            settings.greedy_meshing = parse_int(value, 10);
        } else if(strcmp(name, "show_news") == 0) {
            settings.show_news = parse_int(value, 10);
        } else if(strcmp(name, "show_fps") == 0) {
            settings.show_fps = parse_int(value, 10);
        } else if(strcmp(name, "windowed") == 0) {
            settings.fullscreen = parse_int(value, 10) == 0 ? 1 : 0;
        } else if(strcmp(name, "multisamples") == 0) {
            settings.multisamples = static_cast<uint8_t>(parse_int(value, 10) & 0xFF);
            // More samples than any driver offers make the window impossible to open.
            if(settings.multisamples > 16) {
                log_warn("%s: multisamples %s is more than 16, using 0", config_file(), value);
                settings.multisamples = 0;
            }
        } else if(strcmp(name, "mouse_sensitivity") == 0) {
            float v = strtof(value, nullptr);
            if(std::isfinite(v) && v > 0)
                settings.mouse_sensitivity = v;
            else
                log_warn("%s: mouse_sensitivity %s cannot be used, keeping %g", config_file(),
                         value, static_cast<double>(settings.mouse_sensitivity));
        } else if(strcmp(name, "vol") == 0) {
            int v = parse_int(value, 10);
            settings.volume = v > 9 ? 10 : (v < 1 ? 0 : v);
            sound_volume(settings.volume * 0.1f); // no effect before the device opens
        }
    } else if(strcmp(section, "controls") == 0 && name[0]) {
        // An empty name would match the first binding that cannot be configured.
        for(int k = 0; k < list_count(&key_bindings); k++) {
            key_binding* b = list_get<key_binding>(&key_bindings, k);
            if(strcmp(b->name, name) == 0) {
                char* end = nullptr;
                long key = strtol(value, &end, 0);
                if(end == value || key < KEY_CODE_MIN || key > KEY_CODE_MAX) {
                    log_warn("%s: %s = %s is not a key code, keeping %i", config_file(), name,
                             value, b->key);
                    break;
                }
                log_debug("found override for %s, from %i to %li", b->name, b->key, key);
                b->key = static_cast<int32_t>(key);
                break;
            }
        }
    }
    return 1;
}

bool config_save() {
    store_value("client", "name", settings.name);
    store_int("client", "xres", settings.xres);
    store_int("client", "yres", settings.yres);
    store_int("client", "windowed", settings.fullscreen ? 0 : 1);
    store_int("client", "multisamples", settings.multisamples);
    store_int("client", "greedy_meshing", settings.greedy_meshing);
    store_int("client", "vsync", settings.vsync);
    char text[64];
    snprintf(text, sizeof(text), "%0.6f", settings.mouse_sensitivity);
    store_value("client", "mouse_sensitivity", text);
    store_int("client", "show_news", settings.show_news);
    store_int("client", "vol", settings.volume);
    store_int("client", "show_fps", settings.show_fps);

    for(int k = 0; k < list_count(&key_bindings); k++) {
        const key_binding* b = list_get<key_binding>(&key_bindings, k);
        if(b->name[0])
            store_int("controls", b->name, b->key);
    }

    save_error[0] = 0;
    return write_file_atomically(config_file(), format_config_lines());
}

const char* config_save_error() {
    return save_error;
}

int key_translate(int value, int direction) {
    for(int k = 0; k < list_count(&key_bindings); k++) {
        const key_binding* b = list_get<key_binding>(&key_bindings, k);
        if(direction == 0 && b->key == value)
            return b->action;
        if(direction != 0 && b->action == value)
            return b->key;
    }
    return -1;
}

key_binding* key_binding_find(int action) {
    for(int k = 0; k < list_count(&key_bindings); k++) {
        key_binding* b = list_get<key_binding>(&key_bindings, k);
        if(b->action == action)
            return b;
    }
    return nullptr;
}

void key_toggles_reset() {
    for(int k = 0; k < list_count(&key_bindings); k++) {
        const key_binding* b = list_get<key_binding>(&key_bindings, k);
        if(b->toggle && b->action >= 0 && b->action < ACTION_COUNT)
            key_state[b->action] = 0;
    }
}
