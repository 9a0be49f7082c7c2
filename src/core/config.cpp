// config.ini: settings defaults, the key-binding and settings-entry tables, reading and saving.
#include "core/config.h"

#include "audio/sound.h"

#include "core/log.h"
#include "core/window.h"

#include <ini.h>

#include <cerrno>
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

constexpr const char* CONFIG_FILE = "config.ini";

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
               std::initializer_list<int32_t> suggestions) {
    setting_entry e = {};
    e.value = value;
    e.kind = kind;
    e.max = max;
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
    add_entry(&settings_edit.xres, SETTING_INT, NO_LIMIT, "Game width", "",
              {640, 800, 854, 1024, 1280, 1920});
    add_entry(&settings_edit.yres, SETTING_INT, NO_LIMIT, "Game height", "",
              {480, 600, 720, 768, 1024, 1080});
    add_entry(&settings_edit.vsync, SETTING_INT, NO_LIMIT, "V-Sync", "limits your game's fps",
              {0, 1, 60, 120, 240});
    add_entry(&settings_edit.fullscreen, SETTING_INT, 1, "Fullscreen", "", {});
    add_entry(&settings_edit.multisamples, SETTING_INT, 16, "Multisamples",
              "smooth out block edges", {0, 1, 2, 4, 8, 16});
    add_entry(&settings_edit.show_fps, SETTING_INT, 1, "Show fps", "show your current fps and ping",
              {});
    add_entry(&settings_edit.show_news, SETTING_INT, 1, "Show news", "opens the zeq news on exit",
              {});
    add_entry(&settings_edit.record_demos, SETTING_INT, 1, "Record demos", "keeps every match", {});
    add_entry(&settings_edit.demos_kept, SETTING_INT, 10000, "Demos kept", "newest demos kept",
              {10, 50, 100, 500});
}

void reset_list(list* l, int element_size) {
    if(list_is_ready(l))
        list_clear(l);
    else
        list_init(l, element_size);
}

// Reads config.ini through the INI parser. The parser splits lines at LF only, so CR and
// CR LF endings are turned into LF first (blank lines are ignored by it).
void read_config_file() {
    FILE* f = fopen(CONFIG_FILE, "rb");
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
        log_warn("could not read %s", CONFIG_FILE);
        return;
    }
    for(char& c : text) {
        if(c == '\r')
            c = '\n';
    }
    ini_parse_string(text.c_str(), config_read_key, nullptr);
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

void store_value(const char* key, const char* value) {
    config_line* line = find_line(key);
    if(line)
        copy_cut(line->value, value, sizeof(line->value) - 1);
}

void store_int(const char* key, int value) {
    char text[16];
    snprintf(text, sizeof(text), "%i", value);
    store_value(key, text);
}

// The whole file as saved: CR LF endings, a header whenever the section changes.
std::string format_config_lines() {
    std::string out;
    const char* section = "";
    char row[128];
    for(int k = 0; k < list_count(&config_lines); k++) {
        const config_line* line = list_get<config_line>(&config_lines, k);
        if(strcmp(line->section, section) != 0) {
            snprintf(row, sizeof(row), "\r\n[%s]\r\n", line->section);
            out += row;
            section = line->section;
        }
        snprintf(row, sizeof(row), "%-31s= %s\r\n", line->name, line->value);
        out += row;
    }
    return out;
}

// Writes a new file beside the old one and renames it over it, so a failed or interrupted
// save never leaves a truncated config.ini. Returns false with the old file untouched.
bool write_file_atomically(const char* path, const std::string& bytes) {
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if(fd < 0) {
        log_warn("could not save %s: %s", path, strerror(errno));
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
        log_warn("could not save %s, old file kept: %s", path, strerror(saved_errno));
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
    settings.mouse_sensitivity = 0.002f;
    settings.show_news = 1;
    settings.show_fps = 0;
    settings.volume = 0;
    settings.render_distance = 128.0f;
    settings.record_demos = 1;
    settings.demos_kept = 50;
}

void config_reload() {
    reset_list(&config_lines, sizeof(config_line));
    reset_list(&key_bindings, sizeof(key_binding));
    for(const key_binding& b : default_bindings)
        list_add(&key_bindings, &b);
    read_config_file();
    reset_list(&settings_entries, sizeof(setting_entry));
    build_settings_entries();
}

int config_read_key(void* user, const char* section, const char* name, const char* value) {
    (void)user;
    config_line line;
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
        } else if(strcmp(name, "greedy_meshing") == 0) {
            settings.greedy_meshing = parse_int(value, 10);
        } else if(strcmp(name, "show_news") == 0) {
            settings.show_news = parse_int(value, 10);
        } else if(strcmp(name, "show_fps") == 0) {
            settings.show_fps = parse_int(value, 10);
        } else if(strcmp(name, "record_demos") == 0) {
            settings.record_demos = parse_int(value, 10);
        } else if(strcmp(name, "demos_kept") == 0) {
            settings.demos_kept = parse_int(value, 10);
        } else if(strcmp(name, "windowed") == 0) {
            settings.fullscreen = parse_int(value, 10) == 0 ? 1 : 0;
        } else if(strcmp(name, "multisamples") == 0) {
            settings.multisamples = static_cast<uint8_t>(parse_int(value, 10) & 0xFF);
        } else if(strcmp(name, "mouse_sensitivity") == 0) {
            settings.mouse_sensitivity = strtof(value, nullptr);
        } else if(strcmp(name, "vol") == 0) {
            int v = parse_int(value, 10);
            settings.volume = v > 9 ? 10 : (v < 1 ? 0 : v);
            sound_volume(settings.volume * 0.1f); // no effect before the device opens
        }
    } else if(strcmp(section, "controls") == 0) {
        for(int k = 0; k < list_count(&key_bindings); k++) {
            key_binding* b = list_get<key_binding>(&key_bindings, k);
            if(strcmp(b->name, name) == 0) {
                int key = parse_int(value, 0);
                log_debug("found override for %s, from %i to %i", b->name, b->key, key);
                b->key = key;
                break;
            }
        }
    }
    return 1;
}

// A fresh install has no config.ini, so there would be no lines to update and every
// change made in the settings screens would be lost: start such a file with every setting
// and every named binding.
void seed_empty_config() {
    if(list_count(&config_lines) > 0)
        return;
    auto add = [](const char* section, const char* key) {
        config_line line{};
        copy_cut(line.section, section, sizeof(line.section) - 1);
        copy_cut(line.name, key, sizeof(line.name) - 1);
        list_add(&config_lines, &line);
    };
    for(const char* key :
        {"name", "xres", "yres", "windowed", "multisamples", "greedy_meshing", "vsync",
         "mouse_sensitivity", "show_news", "vol", "show_fps", "record_demos", "demos_kept"})
        add("client", key);
    for(int k = 0; k < list_count(&key_bindings); k++) {
        const key_binding* b = list_get<key_binding>(&key_bindings, k);
        if(b->name[0])
            add("controls", b->name);
    }
}

void config_save() {
    seed_empty_config();
    store_value("name", settings.name);
    store_int("xres", settings.xres);
    store_int("yres", settings.yres);
    store_int("windowed", settings.fullscreen ? 0 : 1);
    store_int("multisamples", settings.multisamples);
    store_int("greedy_meshing", settings.greedy_meshing);
    store_int("vsync", settings.vsync);
    char text[64];
    snprintf(text, sizeof(text), "%0.6f", settings.mouse_sensitivity);
    store_value("mouse_sensitivity", text);
    store_int("show_news", settings.show_news);
    store_int("vol", settings.volume);
    store_int("show_fps", settings.show_fps);
    store_int("record_demos", settings.record_demos);
    store_int("demos_kept", settings.demos_kept);

    for(int k = 0; k < list_count(&key_bindings); k++) {
        const key_binding* b = list_get<key_binding>(&key_bindings, k);
        if(b->name[0])
            store_int(b->name, b->key);
    }

    write_file_atomically(CONFIG_FILE, format_config_lines());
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
