// config.ini: settings defaults, the key-binding and settings-entry tables, reading and saving.
#include "core/config.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/window.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

// Lives for the process.
game_settings settings;
game_settings settings_edit;

void settings_take_edit() {
    settings = settings_edit;
}

void settings_set_fullscreen(int32_t fullscreen) {
    settings.fullscreen = fullscreen;
}

void settings_set_window_size(int32_t width, int32_t height) {
    settings.xres = width;
    settings.yres = height;
}

void settings_set_volume(int32_t volume) {
    settings.volume = std::clamp(volume, 0, 10);
}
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

// How a setting's field is stored, from its C type.
enum setting_type { TYPE_TEXT, TYPE_INT, TYPE_BYTE, TYPE_FLOAT };

template <typename T> constexpr setting_type type_of() {
    if constexpr(std::is_same_v<T, setting_text>)
        return TYPE_TEXT;
    else if constexpr(std::is_same_v<T, int32_t>)
        return TYPE_INT;
    else if constexpr(std::is_same_v<T, uint8_t>)
        return TYPE_BYTE;
    else {
        static_assert(std::is_same_v<T, float>, "a setting is text, int32_t, uint8_t or float");
        return TYPE_FLOAT;
    }
}

// One line of the settings table, as reading, writing and the screen use it.
struct setting_def {
    const char* key; // in section "client"; "" when config.ini does not hold it
    setting_type type;
    size_t offset; // of the field in game_settings
    int32_t min;
    int32_t max;
    setting_rule rule;
    int row; // on the settings screen; -1 when not shown
    const char* label;
    const char* help;
    int32_t suggestions[8];
    int suggestion_count;
};

template <typename... T> constexpr int count_of(T...) {
    return sizeof...(T);
}

constexpr game_settings SETTINGS_DEFAULT = {
#define SETTING_DEFAULT(field, type, key, value, ...) .field = value,
    GAME_SETTINGS(SETTING_DEFAULT)
#undef SETTING_DEFAULT
};

constexpr setting_def SETTING_DEFS[] = {
#define SETTING_DEF(field, type, key, value, min, max, rule, row, label, help, ...)                \
    {key,  type_of<type>(), offsetof(game_settings, field), min, max, rule, row, label,            \
     help, {__VA_ARGS__},   count_of(__VA_ARGS__)},
    GAME_SETTINGS(SETTING_DEF)
#undef SETTING_DEF
};

// The screen shows rows 0, 1, … with none missing or twice, and a text fits its field.
constexpr bool table_is_sound() {
    int rows = 0;
    for(const setting_def& d : SETTING_DEFS)
        rows += d.row >= 0 ? 1 : 0;
    for(int r = 0; r < rows; r++) {
        int found = 0;
        for(const setting_def& d : SETTING_DEFS)
            found += d.row == r ? 1 : 0;
        if(found != 1)
            return false;
    }
    for(const setting_def& d : SETTING_DEFS) {
        if(d.type == TYPE_TEXT && (d.max < 0 || d.max >= static_cast<int>(sizeof(setting_text))))
            return false;
        if(d.min > d.max)
            return false;
    }
    return true;
}
static_assert(table_is_sound(), "settings table: screen rows must be 0, 1, … and texts fit");

void* field_of(game_settings& s, const setting_def& d) {
    return reinterpret_cast<char*>(&s) + d.offset;
}

const void* field_of(const game_settings& s, const setting_def& d) {
    return reinterpret_cast<const char*>(&s) + d.offset;
}

// A numeric field as a double (exact for every type the table allows).
double number_of(const game_settings& s, const setting_def& d) {
    const void* f = field_of(s, d);
    switch(d.type) {
        case TYPE_INT:
            return *static_cast<const int32_t*>(f);
        case TYPE_BYTE:
            return *static_cast<const uint8_t*>(f);
        case TYPE_FLOAT:
            return *static_cast<const float*>(f);
        default:
            return 0;
    }
}

void set_number(game_settings& s, const setting_def& d, double v) {
    void* f = field_of(s, d);
    switch(d.type) {
        case TYPE_INT:
            *static_cast<int32_t*>(f) = static_cast<int32_t>(v);
            break;
        case TYPE_BYTE:
            *static_cast<uint8_t*>(f) = static_cast<uint8_t>(v);
            break;
        case TYPE_FLOAT:
            *static_cast<float*>(f) = static_cast<float>(v);
            break;
        default:
            break;
    }
}

const setting_def* find_def(const char* key) {
    for(const setting_def& d : SETTING_DEFS) {
        if(d.key[0] && strcmp(d.key, key) == 0)
            return &d;
    }
    return nullptr;
}

// The screen's lines in row order.
void build_settings_entries() {
    for(int row = 0;; row++) {
        const setting_def* d = nullptr;
        for(const setting_def& c : SETTING_DEFS)
            d = c.row == row ? &c : d;
        if(!d)
            return;
        setting_entry e = {};
        e.value = field_of(settings_edit, *d);
        e.kind = d->type == TYPE_TEXT ? SETTING_TEXT
                                      : (d->type == TYPE_FLOAT ? SETTING_FLOAT : SETTING_INT);
        e.size = d->type == TYPE_BYTE ? 1 : 4;
        e.max = d->max;
        e.min = d->min;
        copy_cut(e.label, d->label, sizeof(e.label) - 1);
        copy_cut(e.help, d->help, sizeof(e.help) - 1);
        std::copy(d->suggestions, d->suggestions + d->suggestion_count, e.suggestions);
        e.suggestion_count = d->suggestion_count;
        list_add(&settings_entries, &e);
    }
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
    log_warn("%s: window size %i x %i cannot be used (%i to %i), using %i x %i", config_file(),
             settings.xres, settings.yres, WINDOW_SIZE_MIN, WINDOW_SIZE_MAX, SETTINGS_DEFAULT.xres,
             SETTINGS_DEFAULT.yres);
    settings.xres = SETTINGS_DEFAULT.xres;
    settings.yres = SETTINGS_DEFAULT.yres;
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

// One [client] value into its field, by the table line's type and rule.
void read_setting(const setting_def& d, const char* value) {
    if(d.type == TYPE_TEXT) {
        copy_cut(static_cast<char*>(field_of(settings, d)), value, static_cast<size_t>(d.max));
        return;
    }
    double v = 0;
    if(d.type == TYPE_FLOAT) {
        v = strtof(value, nullptr);
    } else {
        v = parse_int(value, 10);
        if(d.type == TYPE_BYTE)
            v = static_cast<int32_t>(v) & 0xFF; // the field keeps the low byte
    }
    double def = number_of(SETTINGS_DEFAULT, d);
    switch(d.rule) {
        case SETTING_PLAIN:
            break;
        case SETTING_CLAMPED:
            v = std::isfinite(v)
                    ? std::clamp(v, static_cast<double>(d.min), static_cast<double>(d.max))
                    : def;
            break;
        case SETTING_OR_DEFAULT:
            // Out of range values (a negative frame rate, more samples than any driver
            // offers) would make the window impossible to open.
            if(!std::isfinite(v) || v < d.min || v > d.max) {
                log_warn("%s: %s = %s is outside %i to %i, using %g", config_file(), d.key, value,
                         d.min, d.max, def);
                v = def;
            }
            break;
        case SETTING_POSITIVE:
            if(!std::isfinite(v) || v <= 0) {
                log_warn("%s: %s = %s cannot be used, keeping %g", config_file(), d.key, value,
                         number_of(settings, d));
                return;
            }
            break;
        case SETTING_INVERTED:
            v = v == 0 ? 1 : 0;
            break;
    }
    set_number(settings, d, v);
}

// A setting's value into its line, as config.ini holds it.
void store_setting(const setting_def& d) {
    char text[64];
    if(d.type == TYPE_TEXT) {
        copy_cut(text, static_cast<const char*>(field_of(settings, d)), sizeof(setting_text) - 1);
    } else if(d.type == TYPE_FLOAT) {
        snprintf(text, sizeof(text), "%0.6f", number_of(settings, d));
    } else {
        int v = static_cast<int>(number_of(settings, d));
        snprintf(text, sizeof(text), "%i", d.rule == SETTING_INVERTED ? (v == 0 ? 1 : 0) : v);
    }
    store_value("client", d.key, text);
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
    settings = SETTINGS_DEFAULT;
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
        if(const setting_def* d = find_def(name))
            read_setting(*d, value);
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
    for(const setting_def& d : SETTING_DEFS) {
        if(d.key[0])
            store_setting(d);
    }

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
        if(b->toggle)
            window_key_clear(b->action);
    }
}
