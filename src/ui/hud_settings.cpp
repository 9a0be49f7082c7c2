// The settings and controls menu screens: drawing, clicks, value editing and key rebinding.
#include "ui/hud_settings.h"

#include "ui/hud_serverlist.h"

#include "audio/sound.h"
#include "core/shared.h"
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
char settings_notice[160] = "";

namespace {

constexpr const char* REBIND_PROMPT = "Press a key (Esc to cancel)";

// Both screens are laid out in units of s = window height / 600 around a 600s wide column;
// y runs up from the bottom edge, as drawing does.
struct layout {
    float s;
    float w; // window width, pixels
    float h; // window height, pixels
    float left;
};

// s is the frame's vertical scale when drawing; clicks derive the same value from yres.
layout layout_at(float s) {
    layout l;
    l.w = static_cast<float>(settings.xres);
    l.h = static_cast<float>(settings.yres);
    l.s = s;
    l.left = (l.w - 600.0f * l.s) / 2.0f;
    return l;
}

layout click_layout() {
    return layout_at(static_cast<float>(settings.yres) / 600.0f);
}

// png/ui/input.png is drawn as two caps this wide (in s) around a stretched middle.
constexpr float FRAME_CAP = 8.0f;

// A label that works as a button: centred on cx, its top edge at top.
struct text_button {
    float cx;
    float top;
    float height;
    const char* text;
};

void draw_button(const text_button& b) {
    font_centered(b.cx, b.top, b.height, b.text);
}

// Hit over the label's drawn width and height; y is the cursor's, from the top edge. The
// height counts from the window edge the button is nearer to.
bool button_hit(const layout& l, const text_button& b, double x, double y) {
    float half = font_length(b.height, b.text) / 2.0f;
    if(x < b.cx - half || x >= b.cx + half)
        return false;
    if(b.top > l.h / 2.0f) {
        double from_top = l.h - b.top;
        return y >= from_top && y < from_top + b.height;
    }
    double up = l.h - y;
    return up >= b.top - b.height && up < b.top;
}

// The settings screen's buttons; its lines are settings_row_at.
struct settings_screen {
    text_button apply;
    text_button controls;
    text_button serverlist;
};

settings_screen settings_screen_at(const layout& l) {
    float s = l.s;
    return {{l.left + 174 * s, 70 * s, 30 * s, "Apply"},
            {l.left + 210 * s, 523 * s, 20 * s, "Controls"},
            {l.left + 320 * s, 523 * s, 20 * s, "Server list"}};
}

// One line of the settings screen: where its parts are drawn, and its hit boxes in whole
// pixels, as the boxes are drawn on the pixel grid.
struct settings_row {
    float y; // centre line of the boxes
    float label_top;
    float value_x; // centre of the value text, the flag box and the value's hit box
    float value_top;
    float arrow_left_x;
    float arrow_right_x;
    float box;     // side of the arrows and flag boxes
    float frame_x; // text field frame: left edge, top edge, middle width, right edge
    float frame_top;
    float frame_middle;
    float frame_end;
    float text_x;   // text inside the frame
    int line;       // the centre line in whole pixels
    int half_box;   // half height of every hit box; half width of arrows and flags
    int half_value; // half width of a number's hit box
};

settings_row settings_row_at(const layout& l, int i, int count) {
    float s = l.s;
    float left = l.left;
    // Lines 40s apart from 450s down; more than ten share 450s … 90s, above Apply.
    float pitch = count > 10 ? 360.0f / static_cast<float>(count - 1) : 40.0f;
    settings_row r;
    r.y = (450.0f - pitch * static_cast<float>(i)) * s;
    r.label_top = r.y + 10 * s;
    r.value_x = left + 240 * s;
    r.value_top = r.y + 10 * s;
    r.arrow_left_x = left + 190 * s;
    r.arrow_right_x = left + 290 * s;
    r.box = 32 * s;
    r.frame_x = left + 174 * s;
    r.frame_top = r.y + 16 * s;
    r.frame_middle = 200 * s;
    r.frame_end = left + (174 + FRAME_CAP + 200 + FRAME_CAP) * s;
    r.text_x = left + (174 + FRAME_CAP) * s;
    r.line = static_cast<int>(std::floor(r.y));
    r.half_box = static_cast<int>(std::floor(32 * s)) / 2;
    r.half_value = static_cast<int>(std::floor(68 * s)) / 2;
    return r;
}

// A box centred on cx (in whole pixels) with half-width half, as high as the row's boxes.
bool row_hit(const settings_row& r, double x, double y, float cx, int half) {
    int c = static_cast<int>(std::floor(cx));
    return x >= c - half && x < c + half && y >= r.line - r.half_box && y < r.line + r.half_box;
}

// A text field reacts over the whole frame it is drawn in.
bool frame_hit(const settings_row& r, double x, double y) {
    return x >= std::floor(r.frame_x) && x < std::floor(r.frame_end) && y >= r.line - r.half_box &&
           y < r.line + r.half_box;
}

// The controls screen's buttons; its cells are binding_cell_at.
struct controls_screen {
    text_button serverlist;
    text_button settings;
};

controls_screen controls_screen_at(const layout& l) {
    float s = l.s;
    return {{l.left + 225 * s, 523 * s, 20 * s, "Server list"},
            {l.left + 340 * s, 523 * s, 20 * s, "Settings"}};
}

constexpr int CONTROLS_ROWS = 11; // shown bindings per column

// The k-th shown binding: label, key frame and key name, and the frame's hit box in whole
// pixels.
struct binding_cell {
    float x0;
    float label_top; // also the top of the key name
    float frame_x;
    float frame_top;
    float frame_middle;
    float key_x; // centre of the key name
    int box_x;
    int box_y; // bottom edge
    int box_w;
    int box_h;
};

binding_cell binding_cell_at(const layout& l, int k) {
    float s = l.s;
    int column = k / CONTROLS_ROWS;
    float row = static_cast<float>(k % CONTROLS_ROWS);
    float frame_top = 466.0f - 40.0f * row;
    binding_cell c;
    c.x0 = l.left + 200.0f * static_cast<float>(column) * s;
    c.label_top = (460.0f - 40.0f * row) * s;
    c.frame_x = c.x0 + 110 * s;
    c.frame_top = frame_top * s;
    c.frame_middle = 64 * s;
    c.key_x = c.x0 + 150 * s;
    c.box_x = static_cast<int>(std::floor(c.frame_x));
    c.box_y = static_cast<int>(std::floor((frame_top - 32) * s));
    c.box_w = static_cast<int>(std::floor((FRAME_CAP + 64 + FRAME_CAP) * s));
    c.box_h = static_cast<int>(std::floor(32 * s));
    return c;
}

char* edit_text() {
    return chat[CHAT_MAIN][0];
}

bool is_flag(const setting_entry* e) {
    return e->kind == SETTING_INT && e->max == 1;
}

// An integer field is 32 bits wide, or a byte (multisamples).
int32_t entry_int(const setting_entry* e) {
    if(e->size == 1)
        return *static_cast<const uint8_t*>(e->value);
    return *static_cast<const int32_t*>(e->value);
}

void entry_set_int(const setting_entry* e, int32_t v) {
    if(e->size == 1)
        *static_cast<uint8_t*>(e->value) = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    else
        *static_cast<int32_t*>(e->value) = v;
}

float entry_float(const setting_entry* e) {
    return *static_cast<const float*>(e->value);
}

void entry_set_float(const setting_entry* e, float v) {
    *static_cast<float*>(e->value) = v;
}

// The value with as many decimals as it needs to read back the same (at least two), so
// 0.002 is not shown, and committed, as 0.00.
void format_float(char* out, size_t size, float v) {
    for(int decimals = 2; decimals <= 9; decimals++) {
        snprintf(out, size, "%.*f", decimals, static_cast<double>(v));
        if(strtof(out, nullptr) == v)
            return;
    }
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
            if(v < e->min) {
                // A window 0 pixels wide cannot be opened: the value is refused, not saved.
                snprintf(settings_notice, sizeof(settings_notice), "%s must be at least %i",
                         e->label, e->min);
                return;
            }
            if(v >= e->max)
                v = e->max;
            entry_set_int(e, static_cast<int32_t>(v));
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
    if(!up && v < e->min)
        v = e->min;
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

// png/ui/input.png in three slices, the top edge at y.
void input_frame(const layout& l, float x, float y, float middle) {
    float cap = FRAME_CAP * l.s;
    float h = 32 * l.s;
    const texture* t = &texture_ui_input;
    texture_draw_sector(t, x, y, cap, h, 0.0f, 0.0f, 0.25f, 1.0f);
    texture_draw_sector(t, x + cap, y, middle, h, 0.25f, 0.0f, 0.5f, 1.0f);
    texture_draw_sector(t, x + cap + middle, y, cap, h, 0.75f, 0.0f, 0.25f, 1.0f);
}

// Scrolling tile and the dark panel, as behind the server list.
void menu_backdrop(const layout& l) {
    float s = l.s;
    float t = static_cast<float>(window_frame_time() / 32.0);
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sector(&texture_ui_bg, 0, l.h, l.w, l.h, t, t, l.w / 512.0f, l.h / 512.0f);
    glColor4f(0.0f, 0.0f, 0.0f, 0.66f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    texture_draw_empty((l.w - 640.0f * s) / 2.0f, 550.0f * s, 640.0f * s, 600.0f * s);
    glDisable(GL_BLEND);
}

// A bar after the edit text, blinking twice a second, in the current colour.
void draw_caret(const layout& l, float x, float top) {
    if(std::fmod(window_frame_time(), 1.0) < 0.5)
        texture_draw_empty(x + 1 * l.s, top, 2 * l.s, 20 * l.s);
}

// What went wrong with the last action (a refused value, a failed save), in red.
void draw_notice(const layout& l) {
    if(!settings_notice[0])
        return;
    glColor3f(1.0f, 0.2f, 0.2f);
    font_render(l.left, 30 * l.s, 16 * l.s, settings_notice);
}

// Saves config.ini; a failure is shown on the screen, since the change would be lost.
void save_and_report() {
    if(config_save())
        settings_notice[0] = 0;
    else
        snprintf(settings_notice, sizeof(settings_notice), "%s", config_save_error());
}

void settings_init() {
    settings_notice[0] = 0;
    settings_edit = settings;
    settings_selected = nullptr;
    chat_input_open(1, "");
}

void settings_render(float scalex, float scaley) {
    (void)scalex;
    layout l = layout_at(scaley);
    float s = l.s;
    settings_screen screen = settings_screen_at(l);
    font_select(FONT_FIXEDSYS);
    menu_backdrop(l);

    glColor3f(1.0f, 1.0f, 0.0f);
    font_render(l.left, 535 * s, 36 * s, "Settings");
    draw_button(screen.apply);
    glColor3f(0.5f, 0.5f, 0.5f);
    draw_button(screen.controls);
    draw_button(screen.serverlist);

    char text[64];
    int count = list_count(&settings_entries);
    for(int i = 0; i < count; i++) {
        setting_entry* e = list_get<setting_entry>(&settings_entries, i);
        settings_row r = settings_row_at(l, i, count);
        bool selected = e == settings_selected;
        glColor3f(1.0f, 1.0f, 1.0f);
        font_render(l.left, r.label_top, 16 * s, e->label);
        if(is_flag(e)) {
            const texture* box = entry_int(e) ? &texture_ui_box_check : &texture_ui_box_empty;
            texture_draw_rotated(box, r.value_x, r.y, r.box, r.box, 0.0f);
        } else if(e->kind == SETTING_INT || e->kind == SETTING_FLOAT) {
            texture_draw_rotated(&texture_ui_arrow, r.arrow_right_x, r.y, r.box, r.box, 0.0f);
            texture_draw_rotated(&texture_ui_arrow, r.arrow_left_x, r.y, r.box, r.box, 3.1415f);
            const char* value = text;
            if(selected)
                value = edit_text();
            else if(e->kind == SETTING_INT)
                snprintf(text, sizeof(text), "%i", entry_int(e));
            else
                format_float(text, sizeof(text), entry_float(e));
            if(selected)
                glColor3f(1.0f, 0.0f, 0.0f);
            font_centered(r.value_x, r.value_top, 20 * s, value);
            if(selected)
                draw_caret(l, r.value_x + font_length(20 * s, value) / 2.0f, r.value_top);
        } else if(e->kind == SETTING_TEXT) {
            input_frame(l, r.frame_x, r.frame_top, r.frame_middle);
            if(selected)
                glColor3f(1.0f, 0.0f, 0.0f);
            const char* value = selected ? edit_text() : static_cast<const char*>(e->value);
            font_render(r.text_x, r.value_top, 20 * s, value);
            if(selected)
                draw_caret(l, r.text_x + font_length(20 * s, value), r.value_top);
        }
    }
    draw_notice(l);
    glColor3f(1.0f, 1.0f, 1.0f);
}

void settings_keyboard(int key, int action, int mods, int internal) {
    (void)mods;
    (void)internal;
    if(!settings_selected || action == GLFW_PRESS || key != ACTION_BACKSPACE)
        return;
    chat_input_backspace();
}

// A press goes to the screen's hit test at the pointer.
void click_at_pointer(int action, void (*click)(double x, double y)) {
    if(action != INPUT_PRESS)
        return;
    double x = 0;
    double y = 0;
    window_cursor_position(&x, &y);
    click(x, y);
}

void settings_mouseclick(int button, int action, int mods) {
    (void)button;
    (void)mods;
    click_at_pointer(action, hud_settings_click);
}

void controls_render(float scalex, float scaley) {
    (void)scalex;
    layout l = layout_at(scaley);
    float s = l.s;
    controls_screen screen = controls_screen_at(l);
    font_select(FONT_FIXEDSYS);
    menu_backdrop(l);

    glColor3f(1.0f, 1.0f, 0.0f);
    font_render(l.left, 535 * s, 36 * s, "Controls");
    glColor3f(0.5f, 0.5f, 0.5f);
    draw_button(screen.serverlist);
    draw_button(screen.settings);

    int k = 0;
    for(int i = 0; i < list_count(&key_bindings); i++) {
        key_binding* b = list_get<key_binding>(&key_bindings, i);
        if(b->display[0] == 0)
            continue;
        binding_cell c = binding_cell_at(l, k++);
        glColor3f(1.0f, 1.0f, 1.0f);
        font_render(c.x0, c.label_top, 16 * s, b->display);
        input_frame(l, c.frame_x, c.frame_top, c.frame_middle);
        if(b == controls_selected)
            glColor3f(1.0f, 0.0f, 0.0f);
        const char* name = key_label(b->key);
        font_centered(c.key_x, c.label_top, 20 * s, name ? name : "?");
    }
    // Below the last row, where the notice of a failed save would go.
    if(controls_selected) {
        glColor3f(1.0f, 1.0f, 0.0f);
        font_centered(l.w / 2.0f, 30 * s, 20 * s, REBIND_PROMPT);
    } else {
        draw_notice(l);
    }
    glColor3f(1.0f, 1.0f, 1.0f);
}

void controls_keyboard(int key, int action, int mods, int internal) {
    (void)key;
    (void)action;
    (void)mods;
    if(!controls_selected)
        return;
    key_binding* b = controls_selected;
    controls_selected = nullptr;
    if(internal == GLFW_KEY_ESCAPE)
        return; // cancelled: the binding keeps its key
    b->key = internal;
    save_and_report();
}

void controls_mouseclick(int button, int action, int mods) {
    (void)button;
    (void)mods;
    click_at_pointer(action, hud_controls_click);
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
    layout l = click_layout();
    settings_screen screen = settings_screen_at(l);
    font_select(FONT_FIXEDSYS);
    if(button_hit(l, screen.serverlist, x, y)) {
        settings_notice[0] = 0;
        hud_change(hud_menu_serverlist);
        return;
    }
    if(button_hit(l, screen.controls, x, y)) {
        settings_notice[0] = 0;
        hud_change(&hud_controls);
        return;
    }
    if(button_hit(l, screen.apply, x, y)) {
        settings_take_edit();
        window_apply_settings();
        sound_volume(static_cast<float>(settings.volume) * 0.1f);
        save_and_report();
    }

    y = l.h - y;
    int count = list_count(&settings_entries);
    for(int i = 0; i < count; i++) {
        setting_entry* e = list_get<setting_entry>(&settings_entries, i);
        settings_row r = settings_row_at(l, i, count);
        if(is_flag(e)) {
            if(row_hit(r, x, y, r.value_x, r.half_box))
                entry_set_int(e, entry_int(e) == 0 ? 1 : 0);
            continue;
        }
        bool value_hit = e->kind == SETTING_TEXT ? frame_hit(r, x, y)
                                                 : row_hit(r, x, y, r.value_x, r.half_value);
        if(value_hit) {
            settings_selected = e;
            char* line = edit_text();
            if(e->kind == SETTING_INT)
                snprintf(line, CHAT_LINE_SIZE, "%i", entry_int(e));
            else if(e->kind == SETTING_FLOAT)
                format_float(line, CHAT_LINE_SIZE, entry_float(e));
            else
                snprintf(line, CHAT_LINE_SIZE, "%s", static_cast<const char*>(e->value));
        }
        bool right = row_hit(r, x, y, r.arrow_right_x, r.half_box);
        bool left_arrow = row_hit(r, x, y, r.arrow_left_x, r.half_box);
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
    layout l = click_layout();
    controls_screen screen = controls_screen_at(l);
    font_select(FONT_FIXEDSYS);
    if(button_hit(l, screen.serverlist, x, y)) {
        settings_notice[0] = 0;
        hud_change(hud_menu_serverlist);
        return;
    }
    if(button_hit(l, screen.settings, x, y)) {
        hud_change(&hud_settings);
        return;
    }
    y = l.h - y;

    int k = 0;
    for(int i = 0; i < list_count(&key_bindings); i++) {
        key_binding* b = list_get<key_binding>(&key_bindings, i);
        if(b->display[0] == 0)
            continue;
        binding_cell c = binding_cell_at(l, k++);
        if(x >= c.box_x && x < c.box_x + c.box_w && y >= c.box_y && y < c.box_y + c.box_h) {
            controls_selected = b;
            return;
        }
    }
}
