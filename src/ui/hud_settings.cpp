// The settings and controls menu screens: drawing, clicks, value editing and key rebinding.
#include "ui/hud_settings.h"

#include "ui/hud_serverlist.h"

#include "audio/sound.h"
#include "core/app.h"
#include "core/window.h"
#include "render/font.h"
#include "render/texture.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

hud* hud_menu_serverlist = &hud_serverlist;
setting_entry* settings_selected = nullptr;
key_binding* controls_selected = nullptr;

namespace {

// Both screens are laid out in units of s = window height / 600 around a 600s wide column.
struct layout {
    float s;
    float w; // window width, pixels
    float h; // window height, pixels
    float left;
};

// s is the frame's vertical scale when drawing; clicks derive the same value from yres.
// Settings rows in the first column: more entries continue in a second one, clear of Apply,
// from the row below the name field (which reaches into that column).
constexpr int SETTINGS_ROWS = 10;
float entry_x(int i, float s) {
    return i < SETTINGS_ROWS ? 0.0f : 310.0f * s;
}
float entry_y(int i, float s) {
    int row = i < SETTINGS_ROWS ? i : i - SETTINGS_ROWS + 1;
    return (450.0f - 40.0f * static_cast<float>(row)) * s;
}

layout layout_at(float s) {
    layout l;
    l.w = static_cast<float>(settings.xres);
    l.h = static_cast<float>(settings.yres);
    l.s = s;
    l.left = (l.w - 600.0f * l.s) / 2.0f;
    return l;
}

char* edit_text() {
    return chat[CHAT_MAIN][0];
}

bool is_flag(const setting_entry* e) {
    return e->kind == SETTING_INT && e->max == 1;
}

// multisamples is a byte in the settings record; every other integer entry is 32 bits wide.
int32_t entry_int(const setting_entry* e) {
    if(e->value == &settings_edit.multisamples)
        return settings_edit.multisamples;
    return *static_cast<const int32_t*>(e->value);
}

void entry_set_int(const setting_entry* e, int32_t v) {
    if(e->value == &settings_edit.multisamples)
        settings_edit.multisamples = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    else
        *static_cast<int32_t*>(e->value) = v;
}

float entry_float(const setting_entry* e) {
    return *static_cast<const float*>(e->value);
}

void entry_set_float(const setting_entry* e, float v) {
    *static_cast<float*>(e->value) = v;
}

// Whole text of decimal digits; the value saturates at 2147483647.
bool parse_digits(const char* text, int64_t* out) {
    int64_t v = 0;
    for(const char* c = text; *c; c++) {
        if(*c < '0' || *c > '9')
            return false;
        v = v * 10 + (*c - '0');
        if(v > INT32_MAX)
            v = INT32_MAX;
    }
    *out = v;
    return true;
}

// Digits with at most one '.'; either side of the point may be empty.
bool valid_decimal(const char* text) {
    int points = 0;
    for(const char* c = text; *c; c++) {
        if(*c == '.') {
            if(++points > 1)
                return false;
        } else if(*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

// Stores the edit text into the selected entry (when it is valid) and ends the edit.
void settings_commit() {
    setting_entry* e = settings_selected;
    settings_selected = nullptr;
    const char* text = edit_text();
    if(!e || text[0] == 0)
        return;
    switch(e->kind) {
        case SETTING_INT: {
            int64_t v = 0;
            if(!parse_digits(text, &v))
                return;
            if(v >= e->max)
                v = e->max;
            entry_set_int(e, static_cast<int32_t>(v < 0 ? 0 : v));
            break;
        }
        case SETTING_FLOAT: {
            if(!valid_decimal(text))
                return;
            // strtod reads "." and "5." as 0 and 5 only up to the point, so "." gives 0.
            double v = strtod(text, nullptr);
            if(v >= static_cast<double>(e->max))
                v = static_cast<double>(e->max);
            entry_set_float(e, static_cast<float>(v < 0 ? 0 : v));
            break;
        }
        case SETTING_TEXT: {
            // The field holds max characters and its terminator.
            char* field = static_cast<char*>(e->value);
            strncpy(field, text, static_cast<size_t>(e->max));
            field[e->max] = 0;
            break;
        }
        default:
            break;
    }
}

// The smallest suggestion above v (up) or the greatest below it (down); v when none is.
int32_t suggestion_step(const setting_entry* e, int32_t v, bool up) {
    int64_t best = v;
    bool found = false;
    int count = e->suggestion_count < 8 ? e->suggestion_count : 8;
    for(int k = 0; k < count; k++) {
        int32_t c = e->suggestions[k];
        if(up && c > v && (!found || c < best)) {
            best = c;
            found = true;
        } else if(!up && c < v && (!found || c > best)) {
            best = c;
            found = true;
        }
    }
    return static_cast<int32_t>(best);
}

void int_arrow(const setting_entry* e, bool up) {
    int64_t v = entry_int(e);
    if(e->suggestion_count == 0)
        v += up ? 1 : -1;
    else
        v = suggestion_step(e, static_cast<int32_t>(v), up);
    if(up && v > e->max)
        v = e->max;
    if(!up && v < 0)
        v = 0;
    entry_set_int(e, static_cast<int32_t>(v));
}

void float_arrow(const setting_entry* e, bool up) {
    float v = entry_float(e);
    float max = static_cast<float>(e->max);
    if(up)
        v = v + 0.1f >= max ? max : v + 0.1f;
    else
        v = v > 0.1f ? v - 0.1f : 0.0f;
    entry_set_float(e, v);
}

// A button label centred on cx at height 20s, hit 77s … 97s from the top edge.
bool top_button_hit(const layout& l, double x, double y, float cx, const char* text) {
    float half = font_length(20.0f * l.s, text) / 2.0f;
    return x >= cx - half && x < cx + half && y >= 77.0f * l.s && y < 97.0f * l.s;
}

// png/ui/input.png in three slices (caps 8s wide), the top edge at y.
void input_frame(const layout& l, float x, float y, float middle) {
    float s = l.s;
    const texture* t = &texture_ui_input;
    texture_draw_sector(t, x, y, 8 * s, 32 * s, 0.0f, 0.0f, 0.25f, 1.0f);
    texture_draw_sector(t, x + 8 * s, y, middle, 32 * s, 0.25f, 0.0f, 0.5f, 1.0f);
    texture_draw_sector(t, x + 8 * s + middle, y, 8 * s, 32 * s, 0.75f, 0.0f, 0.25f, 1.0f);
}

// Scrolling tile and the dark panel, as behind the server list.
void menu_backdrop(const layout& l) {
    float s = l.s;
    float t = static_cast<float>(window_time() / 32.0);
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sector(&texture_ui_bg, 0, l.h, l.w, l.h, t, t, l.w / 512.0f, l.h / 512.0f);
    glColor4f(0.0f, 0.0f, 0.0f, 0.66f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    texture_draw_empty((l.w - 640.0f * s) / 2.0f, 550.0f * s, 640.0f * s, 600.0f * s);
    glDisable(GL_BLEND);
}

void settings_init() {
    settings_edit = settings;
    settings_selected = nullptr;
    chat_input_mode = 1;
    edit_text()[0] = 0;
}

void settings_render(float scalex, float scaley) {
    (void)scalex;
    layout l = layout_at(scaley);
    float s = l.s;
    float left = l.left;
    font_select(FONT_FIXEDSYS);
    menu_backdrop(l);

    glColor3f(1.0f, 1.0f, 0.0f);
    font_render(left, 535 * s, 36 * s, "Settings");
    font_centered(left + 174 * s, 70 * s, 30 * s, "Apply");
    glColor3f(0.5f, 0.5f, 0.5f);
    font_centered(left + 210 * s, 523 * s, 20 * s, "Controls");
    font_centered(left + 320 * s, 523 * s, 20 * s, "Server list");

    char text[64];
    for(int i = 0; i < list_count(&settings_entries); i++) {
        setting_entry* e = list_get<setting_entry>(&settings_entries, i);
        float y = entry_y(i, s);
        float x = left + entry_x(i, s);
        bool selected = e == settings_selected;
        glColor3f(1.0f, 1.0f, 1.0f);
        font_render(x, y + 10 * s, 16 * s, e->label);
        if(is_flag(e)) {
            const texture* box = entry_int(e) ? &texture_ui_box_check : &texture_ui_box_empty;
            texture_draw_rotated(box, x + 240 * s, y, 32 * s, 32 * s, 0.0f);
        } else if(e->kind == SETTING_INT || e->kind == SETTING_FLOAT) {
            texture_draw_rotated(&texture_ui_arrow, x + 290 * s, y, 32 * s, 32 * s, 0.0f);
            texture_draw_rotated(&texture_ui_arrow, x + 190 * s, y, 32 * s, 32 * s, 3.1415f);
            const char* value = text;
            if(selected)
                value = edit_text();
            else if(e->kind == SETTING_INT)
                snprintf(text, sizeof(text), "%i", entry_int(e));
            else
                snprintf(text, sizeof(text), "%0.2f", static_cast<double>(entry_float(e)));
            if(selected)
                glColor3f(1.0f, 0.0f, 0.0f);
            font_centered(x + 240 * s, y + 10 * s, 20 * s, value);
        } else if(e->kind == SETTING_TEXT) {
            input_frame(l, x + 174 * s, y + 16 * s, 200 * s);
            if(selected)
                glColor3f(1.0f, 0.0f, 0.0f);
            font_render(x + 182 * s, y + 10 * s, 20 * s,
                        selected ? edit_text() : static_cast<const char*>(e->value));
        }
    }
    glColor3f(1.0f, 1.0f, 1.0f);
}

void settings_keyboard(int key, int action, int mods, int internal) {
    (void)mods;
    (void)internal;
    if(!settings_selected || action == GLFW_PRESS || key != ACTION_BACKSPACE)
        return;
    char* line = edit_text();
    size_t length = strnlen(line, CHAT_LINE_SIZE);
    if(length > 0)
        line[length - 1] = 0;
}

void settings_mouseclick(int button, int action, int mods) {
    (void)button;
    (void)mods;
    if(action != INPUT_PRESS)
        return;
    double x = 0;
    double y = 0;
    window_cursor_position(&x, &y);
    hud_settings_click(x, y);
}

void controls_render(float scalex, float scaley) {
    (void)scalex;
    layout l = layout_at(scaley);
    float s = l.s;
    float left = l.left;
    font_select(FONT_FIXEDSYS);
    menu_backdrop(l);

    glColor3f(1.0f, 1.0f, 0.0f);
    font_render(left, 535 * s, 36 * s, "Controls");
    glColor3f(0.5f, 0.5f, 0.5f);
    font_centered(left + 225 * s, 523 * s, 20 * s, "Server list");
    font_centered(left + 340 * s, 523 * s, 20 * s, "Settings");

    int k = 0;
    for(int i = 0; i < list_count(&key_bindings); i++) {
        key_binding* b = list_get<key_binding>(&key_bindings, i);
        if(b->display[0] == 0)
            continue;
        int column = k / 11;
        int row = k % 11;
        k++;
        float x0 = left + 200.0f * column * s;
        glColor3f(1.0f, 1.0f, 1.0f);
        font_render(x0, (460.0f - 40.0f * row) * s, 16 * s, b->display);
        input_frame(l, x0 + 110 * s, (466.0f - 40.0f * row) * s, 64 * s);
        if(b == controls_selected)
            glColor3f(1.0f, 0.0f, 0.0f);
        const char* name = key_label(b->key);
        font_centered(x0 + 150 * s, (460.0f - 40.0f * row) * s, 20 * s, name ? name : "?");
    }
    glColor3f(1.0f, 1.0f, 1.0f);
}

void controls_keyboard(int key, int action, int mods, int internal) {
    (void)key;
    (void)action;
    (void)mods;
    if(!controls_selected)
        return;
    controls_selected->key = internal;
    controls_selected = nullptr;
    config_save();
}

void controls_mouseclick(int button, int action, int mods) {
    (void)button;
    (void)mods;
    if(action != INPUT_PRESS)
        return;
    double x = 0;
    double y = 0;
    window_cursor_position(&x, &y);
    hud_controls_click(x, y);
}

const char* const FUNCTION_KEY_NAMES[12] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                            "F7", "F8", "F9", "F10", "F11", "F12"};

} // namespace

hud hud_settings = {settings_init,     nullptr, settings_render,
                    settings_keyboard, nullptr, settings_mouseclick,
                    nullptr,           0,       0};
hud hud_controls = {nullptr,           nullptr, controls_render,
                    controls_keyboard, nullptr, controls_mouseclick,
                    nullptr,           0,       0};

const char* key_label(int key) {
    if((key >= 39 && key <= 162) || (key >= 320 && key <= 334) || key == 336)
        return glfwGetKeyName(key, 0);
    if(key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
        return FUNCTION_KEY_NAMES[key - GLFW_KEY_F1];
    switch(key) {
        case GLFW_KEY_SPACE:
            return "Space";
        case GLFW_KEY_ESCAPE:
            return "Esc";
        case GLFW_KEY_ENTER:
            return "Return";
        case GLFW_KEY_TAB:
            return "Tab";
        case GLFW_KEY_BACKSPACE:
            return "Backspace";
        case GLFW_KEY_RIGHT:
            return "Right";
        case GLFW_KEY_LEFT:
            return "Left";
        case GLFW_KEY_DOWN:
            return "Down";
        case GLFW_KEY_UP:
            return "Up";
        case GLFW_KEY_LEFT_SHIFT:
            return "LShift";
        case GLFW_KEY_LEFT_CONTROL:
            return "LCtrl";
        case GLFW_KEY_RIGHT_SHIFT:
            return "RShift";
        case GLFW_KEY_RIGHT_CONTROL:
            return "RCtrl";
        default:
            return nullptr;
    }
}

void hud_settings_click(double x, double y) {
    settings_commit();
    layout l = layout_at(static_cast<float>(settings.yres) / 600.0f);
    float s = l.s;
    float left = l.left;
    font_select(FONT_FIXEDSYS);
    if(top_button_hit(l, x, y, left + 320 * s, "Server list")) {
        hud_change(hud_menu_serverlist);
        return;
    }
    if(top_button_hit(l, x, y, left + 210 * s, "Controls")) {
        hud_change(&hud_controls);
        return;
    }
    y = l.h - y;

    float apply_half = font_length(30 * s, "Apply") / 2.0f;
    if(x >= left + 174 * s - apply_half && x < left + 174 * s + apply_half && y >= 40 * s &&
       y < 70 * s) {
        settings = settings_edit;
        window_apply_settings();
        sound_volume(static_cast<float>(settings.volume) * 0.1f);
        config_save();
    }

    // Hit boxes in whole pixels, as the boxes are drawn on the pixel grid.
    int a = static_cast<int>(std::floor(32 * s)) / 2;
    int b = static_cast<int>(std::floor(68 * s)) / 2;
    auto hit = [&](float cx, int half, int g) {
        int c = static_cast<int>(std::floor(cx));
        return x >= c - half && x < c + half && y >= g - a && y < g + a;
    };
    for(int i = 0; i < list_count(&settings_entries); i++) {
        setting_entry* e = list_get<setting_entry>(&settings_entries, i);
        int g = static_cast<int>(std::floor(entry_y(i, s)));
        float x0 = left + entry_x(i, s);
        if(is_flag(e)) {
            if(hit(x0 + 240 * s, a, g))
                entry_set_int(e, entry_int(e) == 0 ? 1 : 0);
            continue;
        }
        if(hit(x0 + 240 * s, b, g)) {
            settings_selected = e;
            char* line = edit_text();
            if(e->kind == SETTING_INT)
                snprintf(line, CHAT_LINE_SIZE, "%i", entry_int(e));
            else if(e->kind == SETTING_FLOAT)
                snprintf(line, CHAT_LINE_SIZE, "%0.2f", static_cast<double>(entry_float(e)));
            else
                snprintf(line, CHAT_LINE_SIZE, "%s", static_cast<const char*>(e->value));
        }
        bool right = hit(x0 + 290 * s, a, g);
        bool left_arrow = hit(x0 + 190 * s, a, g);
        if(e->kind == SETTING_INT) {
            if(right)
                int_arrow(e, true);
            else if(left_arrow)
                int_arrow(e, false);
        } else if(e->kind == SETTING_FLOAT) {
            if(right)
                float_arrow(e, true);
            else if(left_arrow)
                float_arrow(e, false);
        }
    }
}

void hud_controls_click(double x, double y) {
    controls_selected = nullptr;
    layout l = layout_at(static_cast<float>(settings.yres) / 600.0f);
    float s = l.s;
    float left = l.left;
    font_select(FONT_FIXEDSYS);
    if(top_button_hit(l, x, y, left + 225 * s, "Server list")) {
        hud_change(hud_menu_serverlist);
        return;
    }
    if(top_button_hit(l, x, y, left + 340 * s, "Settings")) {
        hud_change(&hud_settings);
        return;
    }
    y = l.h - y;

    int k = 0;
    for(int i = 0; i < list_count(&key_bindings); i++) {
        key_binding* b = list_get<key_binding>(&key_bindings, i);
        if(b->display[0] == 0)
            continue;
        int column = k / 11;
        int row = k % 11;
        k++;
        int bx = static_cast<int>(std::floor(l.left + 200.0f * column * s + 110 * s));
        int by = static_cast<int>(std::floor((434.0f - 40.0f * row) * s));
        if(x >= bx && x < bx + static_cast<int>(std::floor(80 * s)) && y >= by &&
           y < by + static_cast<int>(std::floor(32 * s))) {
            controls_selected = b;
            return;
        }
    }
}
