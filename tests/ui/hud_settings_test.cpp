// The settings and controls screens: editing, Apply, cancelling, rebinding, and drawing.
#include "ui/hud_settings.h"

#include "core/config.h"
#include "core/shared.h"
#include "core/window.h"
#include "render/font.h"
#include "render/texture.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Stands for the server list screen, which the "Server list" buttons lead to.
hud menu_stand_in = {};

// The 800 × 600 layout: s = 1, the content column starts at x 100.
constexpr double LEFT = 100;
// With LEFT at 100 the value box centre is x 340 and the two arrows sit 50 pixels either side of
// it, at 290 and 390. At s = 1 the layout units are pixels, so these offsets are used unscaled;
// ClicksFollowTheWindowScale multiplies them itself.
constexpr double VALUE_X = LEFT + 240;
constexpr double RIGHT_ARROW_X = LEFT + 290;
constexpr double LEFT_ARROW_X = LEFT + 190;

// The order must match settings_entries, because the values serve as list indices as well as
// screen positions. A row added to the screen needs its place here too: ROW_COUNT sets the spacing
// in row_y and is compared with the list length.
enum row {
    ROW_NAME,
    ROW_SENSITIVITY,
    ROW_VOLUME,
    ROW_XRES,
    ROW_YRES,
    ROW_VSYNC,
    ROW_FULLSCREEN,
    ROW_MULTISAMPLES,
    ROW_SHOW_FPS,
    ROW_SHOW_NEWS,
    ROW_RECORD_DEMOS,
    ROW_DEMOS_KEPT,
    ROW_COUNT
};

// Cursor y (from the top) of the centre line of settings row i: the twelve rows share
// 450 … 90 from the bottom.
double row_y(int i) {
    // ROW_COUNT - 1 counts the gaps, so twelve rows stand 360 / 11 = 32.7 pixels apart. Row 0
    // gives 150 and row 11 gives 510. The 360.0 keeps the division in floating point; whole
    // numbers would move the lower rows up by several pixels.
    return 600.0 - (450.0 - 360.0 / (ROW_COUNT - 1) * i);
}

void click_row(int i, double x) {
    hud_settings_click(x, row_y(i));
}

// The top left corner lies outside the rows and buttons. On the settings screen such a click
// commits an open edit and changes nothing else.
void click_nothing() {
    hud_settings_click(5, 5);
}

// This is 55 above the bottom edge, the middle of the button's 40 … 70 band. The x is the left end
// of the button's area.
void click_apply() {
    hud_settings_click(LEFT + 174, 600 - 55);
}

// Sends the text through the window's character callback, so it lands in the chat input buffer
// like real typing; text input must already be on. The cast keeps a char above 127 from turning
// negative and becoming a huge code point.
void type(const char* text) {
    for(const char* c = text; *c; c++)
        window_char_callback(nullptr, static_cast<unsigned char>(*c));
}

// Clicks the value box of a row, replaces the offered text and commits it with a click.
void enter_value(int i, const char* text) {
    // The click opens the edit and puts the current value into the chat buffer. Ending that string
    // at once makes the typed text replace the value instead of being appended to it; with an
    // empty text the field is committed empty.
    click_row(i, VALUE_X);
    chat[CHAT_MAIN][0][0] = 0;
    type(text);
    click_nothing();
}

// Defaults first, then whatever config.ini holds on top. Without a file this gives a clean start;
// after a save it shows what was really written, since a value other than the default can only
// have come from the file.
void fresh_settings() {
    settings_set_defaults();
    settings.vsync = 0;
    config_reload();
}

// Each case starts on the settings screen at 800 × 600 with no config.ini. The edits go to
// settings_edit, which hud_change refills from settings, so a case that alters settings directly
// has to enter the screen again to see it there.
class HudSettings : public GlAssetTest {
  protected:
    void SetUp() override {
        GlAssetTest::SetUp();
        // Googletest builds a new fixture object for each case, so the flag is static: the font
        // and the minimap texture are loaded by the first case and shared by the rest.
        static bool assets_loaded = false;
        if(!assets_loaded) {
            font_init();
            chunk_minimap_init(); // the one minimap buffer, as the game hands it over
            texture_init(map_minimap, MAP_X, MAP_Z);
            assets_loaded = true;
        }
        fresh_settings();
        // The size and the values below must be in place before hud_change at the end, which
        // copies them into settings_edit. The click helpers are only right for this size.
        settings.xres = 800;
        settings.yres = 600;
        // The cases step from volume 0 and sensitivity 0.002, not from the start values.
        settings.volume = 0;
        settings.mouse_sensitivity = 0.002f;
        hud_menu_serverlist = &menu_stand_in; // the real list would start its requests
        hud_change(&hud_settings);
    }
    void TearDown() override {
        // The selections, the input mode and the chat buffer are globals that would carry over
        // into the next case.
        settings_selected = nullptr;
        controls_selected = nullptr;
        hud_change(&menu_stand_in);
        chat_input_mode = 0;
        chat[CHAT_MAIN][0][0] = 0;
        // The file has to go before fresh_settings, which would otherwise read the saved values
        // back in. Removing a file that does not exist is no error, so cases that never save need
        // no special path.
        std::filesystem::remove(dir.path() + "/config.ini");
        fresh_settings();
    }
    bool config_written() { return std::filesystem::exists(dir.path() + "/config.ini"); }
};

// Follows one edit through its three stages: the chat buffer while typing, settings_edit once
// committed, and settings together with config.ini after Apply.
TEST_F(HudSettings, EditThenApplyChangesSettingsAndConfig) {
    EXPECT_EQ(chat_input_mode, 1);
    click_row(ROW_NAME, VALUE_X);
    ASSERT_EQ(settings_selected, list_get<setting_entry>(&settings_entries, ROW_NAME));
    EXPECT_STREQ(chat[CHAT_MAIN][0], "DEV_CLIENT");
    // Backspace acts on release and repeat, not on the press.
    hud_settings.keyboard(ACTION_BACKSPACE, GLFW_PRESS, 0, GLFW_KEY_BACKSPACE);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "DEV_CLIENT");
    // One release and six repeats delete seven characters, so the ten of "DEV_CLIENT" shrink to
    // "DEV".
    for(int k = 0; k < 7; k++)
        hud_settings.keyboard(ACTION_BACKSPACE, k == 0 ? GLFW_RELEASE : GLFW_REPEAT, 0,
                              GLFW_KEY_BACKSPACE);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "DEV");
    type("_Alice");
    click_row(ROW_VOLUME, RIGHT_ARROW_X); // commits the name, then steps the volume
    click_row(ROW_VOLUME, RIGHT_ARROW_X);
    EXPECT_EQ(settings_selected, nullptr);
    EXPECT_STREQ(settings_edit.name, "DEV_Alice");
    EXPECT_EQ(settings_edit.volume, 2);
    EXPECT_STREQ(settings.name, "DEV_CLIENT") << "only Apply changes the settings";
    EXPECT_FALSE(config_written());

    click_apply();
    EXPECT_STREQ(settings.name, "DEV_Alice");
    EXPECT_EQ(settings.volume, 2);
    std::string ini = dir.read("config.ini");
    EXPECT_NE(ini.find("DEV_Alice"), std::string::npos) << ini;
    // Resets the settings in memory and reads the file again, so the checks below prove that the
    // values were saved and not merely left in place.
    fresh_settings();
    EXPECT_STREQ(settings.name, "DEV_Alice");
    EXPECT_EQ(settings.volume, 2);
}

// Here no click elsewhere closes the edit before Apply. If Apply copied settings_edit without
// committing first, the typed 5 would be lost and the volume would stay 0.
TEST_F(HudSettings, ApplyWhileEditingCommitsTheEditFirst) {
    click_row(ROW_VOLUME, VALUE_X);
    EXPECT_STREQ(chat[CHAT_MAIN][0], "0");
    chat[CHAT_MAIN][0][0] = 0;
    type("5");
    click_apply();
    EXPECT_EQ(settings.volume, 5);
    fresh_settings();
    EXPECT_EQ(settings.volume, 5);
}

TEST_F(HudSettings, LeavingWithoutApplyKeepsSettingsAndReentryDiscardsEdits) {
    game_settings before = settings;
    // One typed value and one flag are changed, as the two take different paths into
    // settings_edit; leaving must drop both.
    enter_value(ROW_XRES, "1234");
    click_row(ROW_FULLSCREEN, VALUE_X);
    EXPECT_EQ(settings_edit.xres, 1234);
    EXPECT_EQ(settings_edit.fullscreen, 1);
    hud_settings_click(LEFT + 320, 87); // "Server list"
    EXPECT_EQ(hud_active, &menu_stand_in);
    EXPECT_EQ(memcmp(&settings, &before, sizeof(settings)), 0);
    EXPECT_FALSE(config_written());

    hud_change(&hud_settings);
    EXPECT_EQ(settings_edit.xres, 800);
    EXPECT_EQ(settings_edit.fullscreen, 0);
    EXPECT_EQ(chat[CHAT_MAIN][0][0], 0);
}

TEST_F(HudSettings, TypedValuesAreCheckedAndLimited) {
    struct Case {
        int row;
        const char* text;
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; they read the
        // globals when called, after the edit is committed.
        bool (*check)();
    };
    // Refused text leaves the value from SetUp: 800, 600 or 0.002. Numbers out of range are pulled
    // to the limit instead, so 99 becomes 10. The 300 must be limited before it is stored, as a
    // byte would keep only 300 - 256 = 44. The twenty letters are cut to fifteen.
    const Case cases[] = {
        {ROW_VOLUME, "7", "plain integer", [] { return settings_edit.volume == 7; }},
        {ROW_VOLUME, "99", "int clamps to max", [] { return settings_edit.volume == 10; }},
        {ROW_XRES, "12a", "letter leaves the field", [] { return settings_edit.xres == 800; }},
        {ROW_XRES, "-5", "sign is not a digit", [] { return settings_edit.xres == 800; }},
        {ROW_YRES, "999999999999", "too long saturates, then the largest window",
         [] { return settings_edit.yres == WINDOW_SIZE_MAX; }},
        {ROW_XRES, "0", "a width that cannot work is refused",
         [] { return settings_edit.xres == 800 && strstr(settings_notice, "Game width"); }},
        {ROW_YRES, "159", "so is a height below the smallest window",
         [] { return settings_edit.yres == 600 && strstr(settings_notice, "at least 160"); }},
        {ROW_MULTISAMPLES, "300", "byte field clamps, neighbours kept",
         [] { return settings_edit.multisamples == 16 && settings_edit.fullscreen == 0; }},
        {ROW_SENSITIVITY, ".", "lone point is 0",
         [] { return settings_edit.mouse_sensitivity == 0.0f; }},
        {ROW_SENSITIVITY, "1.5", "decimal", [] { return settings_edit.mouse_sensitivity == 1.5f; }},
        {ROW_SENSITIVITY, "1.2.3", "two points rejected",
         [] { return settings_edit.mouse_sensitivity == 0.002f; }},
        {ROW_SENSITIVITY, "1e3", "exponent rejected",
         [] { return settings_edit.mouse_sensitivity == 0.002f; }},
        {ROW_NAME, "ABCDEFGHIJKLMNOPQRST", "text cut at max length",
         [] { return strcmp(settings_edit.name, "ABCDEFGHIJKLMNO") == 0; }},
        {ROW_NAME, "", "empty text leaves the field",
         [] { return strcmp(settings_edit.name, "DEV_CLIENT") == 0; }},
    };
    for(const Case& c : cases) {
        // Entering the screen again restores settings_edit, so a value accepted in one case cannot
        // pass for the untouched value in the next.
        hud_change(&hud_settings);
        enter_value(c.row, c.text);
        EXPECT_TRUE(c.check()) << c.what;
        EXPECT_EQ(settings_selected, nullptr) << c.what;
    }
    // A float is offered with the decimals it has, so committing it unchanged keeps it.
    struct Shown {
        float value;
        const char* text;
    };
    for(Shown c : {Shown{0.002f, "0.002"}, Shown{5.0f, "5.00"}, Shown{0.25f, "0.25"},
                   Shown{0.000125f, "0.000125"}}) {
        // Set in settings, not settings_edit, because the hud_change that follows overwrites the
        // latter.
        settings.mouse_sensitivity = c.value;
        hud_change(&hud_settings);
        click_row(ROW_SENSITIVITY, VALUE_X);
        EXPECT_STREQ(chat[CHAT_MAIN][0], c.text);
        click_nothing();
        // The comparison is exact: the offered text must read back as the very same float. With a
        // fixed two decimals 0.002 would be offered as "0.00" and a mere click in and out would
        // set it to 0.
        EXPECT_EQ(settings_edit.mouse_sensitivity, c.value) << c.text;
    }
}

// The Name field reacts over the whole frame it is drawn in (L + 174 … L + 390), not only
// near the centre of the column.
TEST_F(HudSettings, TextFieldReactsAnywhereOnItsFrame) {
    const setting_entry* name = list_get<setting_entry>(&settings_entries, ROW_NAME);
    // The left edge belongs to the frame and the right edge does not: 174 and 389 hit, while 173
    // and 390 miss.
    for(double x : {LEFT + 174, LEFT + 180, LEFT + 300, LEFT + 389}) {
        click_row(ROW_NAME, x);
        EXPECT_EQ(settings_selected, name) << x;
        // Closes the edit again, so that the next position has to select the field by itself.
        click_nothing();
    }
    for(double x : {LEFT + 173, LEFT + 390, LEFT + 60}) {
        click_row(ROW_NAME, x);
        EXPECT_EQ(settings_selected, nullptr) << x;
    }
    hud_settings_click(LEFT + 300, row_y(ROW_NAME) - 17); // above the frame
    EXPECT_EQ(settings_selected, nullptr);
}

TEST_F(HudSettings, ArrowsStepThroughSuggestionsAndLimits) {
    struct Case {
        int row;
        int32_t* field;
        int32_t start;
        double arrow_x;
        int32_t expected;
    };
    // 1000 is not a suggestion itself, so the arrows go to its neighbours, 1024 above and 854
    // below. With no suggestion further on, as at 1920 going up or 500 going down, the value
    // stays. Volume moves by 1 and stops at 0 and 10.
    const Case cases[] = {
        {ROW_XRES, &settings_edit.xres, 1000, RIGHT_ARROW_X, 1024},
        {ROW_XRES, &settings_edit.xres, 1000, LEFT_ARROW_X, 854},
        {ROW_XRES, &settings_edit.xres, 1920, RIGHT_ARROW_X, 1920},
        {ROW_XRES, &settings_edit.xres, 500, LEFT_ARROW_X, 500},
        {ROW_VOLUME, &settings_edit.volume, 10, RIGHT_ARROW_X, 10},
        {ROW_VOLUME, &settings_edit.volume, 0, LEFT_ARROW_X, 0},
        {ROW_VOLUME, &settings_edit.volume, 4, LEFT_ARROW_X, 3},
    };
    for(const Case& c : cases) {
        *c.field = c.start;
        click_row(c.row, c.arrow_x);
        EXPECT_EQ(*c.field, c.expected) << "row " << c.row << " from " << c.start;
    }
    // Five clicks from 0 walk through the suggestions; the repeated 240 shows that the last one
    // does not wrap round to the first.
    const int32_t vsync_steps[] = {1, 60, 120, 240, 240};
    settings_edit.vsync = 0;
    for(int32_t expected : vsync_steps) {
        click_row(ROW_VSYNC, RIGHT_ARROW_X);
        EXPECT_EQ(settings_edit.vsync, expected);
    }
    settings_edit.multisamples = 16;
    click_row(ROW_MULTISAMPLES, RIGHT_ARROW_X);
    EXPECT_EQ(settings_edit.multisamples, 16);
    click_row(ROW_MULTISAMPLES, LEFT_ARROW_X);
    EXPECT_EQ(settings_edit.multisamples, 8);

    // The step is 0.1. From 1.0 the sum is compared with a small tolerance, as 1.1 has no exact
    // float. From 0.05 the step would give -0.05, which is limited to exactly 0.
    settings_edit.mouse_sensitivity = 1.0f;
    click_row(ROW_SENSITIVITY, RIGHT_ARROW_X);
    EXPECT_FLOAT_EQ(settings_edit.mouse_sensitivity, 1.1f);
    settings_edit.mouse_sensitivity = 0.05f;
    click_row(ROW_SENSITIVITY, LEFT_ARROW_X);
    EXPECT_EQ(settings_edit.mouse_sensitivity, 0.0f);
    EXPECT_EQ(settings_selected, nullptr) << "arrows do not select";
}

// Fifteen pixels right and sixteen left of the box centre still toggle, on and then off again;
// seventeen to the right, or a click on the label, leaves the flag at 0.
TEST_F(HudSettings, FlagToggledOnlyNearItsBox) {
    click_row(ROW_FULLSCREEN, VALUE_X + 15);
    EXPECT_EQ(settings_edit.fullscreen, 1);
    click_row(ROW_FULLSCREEN, VALUE_X - 16);
    EXPECT_EQ(settings_edit.fullscreen, 0);
    click_row(ROW_FULLSCREEN, VALUE_X + 17);
    click_row(ROW_FULLSCREEN, LEFT + 20); // the label
    EXPECT_EQ(settings_edit.fullscreen, 0);
    EXPECT_EQ(settings_selected, nullptr);
}

// The demo settings are the last two rows, above Apply; the rows above them keep their own
// clicks though the twelve rows stand closer than ten would.
TEST_F(HudSettings, DemoSettingsAreTheLastRows) {
    // Fatal on a mismatch, because with another number of entries the row positions used below
    // would point at the wrong rows.
    ASSERT_EQ(list_count(&settings_entries), ROW_COUNT);
    // The neighbouring flags both start at 1, so a click that reached the wrong row, or two rows
    // at once, would show.
    settings_edit.record_demos = 1;
    settings_edit.demos_kept = 50;
    settings_edit.show_news = 1;
    click_row(ROW_RECORD_DEMOS, VALUE_X);
    EXPECT_EQ(settings_edit.record_demos, 0);
    EXPECT_EQ(settings_edit.show_news, 1);
    click_row(ROW_DEMOS_KEPT, RIGHT_ARROW_X);
    EXPECT_EQ(settings_edit.demos_kept, 100); // the next suggestion
    click_row(ROW_DEMOS_KEPT, LEFT_ARROW_X);
    EXPECT_EQ(settings_edit.demos_kept, 50);
    EXPECT_EQ(settings_edit.record_demos, 0);
    click_row(ROW_SHOW_NEWS, VALUE_X);
    EXPECT_EQ(settings_edit.show_news, 0);
    EXPECT_EQ(settings_edit.record_demos, 0);
}

// At 1280 × 900 the unit is 1.5 pixels and the column starts at x 190.
TEST_F(HudSettings, ClicksFollowTheWindowScale) {
    settings.xres = 1280;
    settings.yres = 900;
    // Refills settings_edit with the new size as well. Otherwise the Apply click below would bring
    // 800 × 600 back and the "Controls" click after it would use the wrong scale.
    hud_change(&hud_settings);
    // The column is 600 units wide and centred: (1280 - 600 × 1.5) / 2 = 190, just as (800 - 600)
    // / 2 = 100 in the small layout.
    const double s = 1.5, left = 190;
    // The same positions as row_y, with the distance from the bottom scaled before it is taken
    // from the window height.
    auto y_of = [&](int i) { return 900 - (450 - 360.0 / (ROW_COUNT - 1) * i) * s; };
    hud_settings_click(left + 290 * s, y_of(ROW_VOLUME));
    EXPECT_EQ(settings_edit.volume, 1);
    // The 16 units around the box centre become 16 × 1.5 = 24 pixels, hence a hit at 23 and a miss
    // at 25.
    hud_settings_click(left + 240 * s + 23, y_of(ROW_FULLSCREEN));
    EXPECT_EQ(settings_edit.fullscreen, 1) << "within 24 pixels of the box centre";
    hud_settings_click(left + 240 * s + 25, y_of(ROW_SHOW_FPS));
    EXPECT_EQ(settings_edit.show_fps, 0);
    hud_settings_click(left + 174 * s, 900 - 55 * s); // Apply
    EXPECT_EQ(settings.volume, 1);
    EXPECT_EQ(settings.fullscreen, 1);
    hud_settings_click(left + 210 * s, 87 * s); // "Controls"
    EXPECT_EQ(hud_active, &hud_controls);
}

// A button reacts over the height its label is drawn at, counted from the window edge it is
// nearer to: "Controls" 77 … 97 pixels below the top edge, Apply 40 … 70 above the bottom.
TEST_F(HudSettings, ButtonsReactOverTheirDrawnHeight) {
    struct Case {
        double y; // from the top edge, as the cursor reports it
        bool hit;
    };
    for(Case c : {Case{77, true}, Case{96.5, true}, Case{97, false}, Case{76.5, false}}) {
        // A hit leaves the settings screen, so each position starts by entering it again.
        hud_change(&hud_settings);
        hud_settings_click(LEFT + 210, c.y);
        EXPECT_EQ(hud_active == &hud_controls, c.hit) << "Controls at " << c.y;
    }
    // Counted from the bottom these are 40, 69.5, 70 and 39.5: the lower limit belongs to the
    // button and the upper one does not.
    for(Case c : {Case{560, true}, Case{530.5, true}, Case{530, false}, Case{560.5, false}}) {
        hud_change(&hud_settings);
        // Both volumes are set after hud_change, which would overwrite the 7. They differ, so
        // settings.volume can only become 7 through Apply.
        settings.volume = 0;
        settings_edit.volume = 7;
        hud_settings_click(LEFT + 174, c.y);
        EXPECT_EQ(settings.volume == 7, c.hit) << "Apply at " << c.y;
    }
}

// Kept outside the test because the init callback is a plain function pointer, and a lambda
// converted to one cannot capture a local.
int fake_serverlist_inits = 0;

TEST_F(HudSettings, NavigationBetweenScreens) {
    hud fake_serverlist = {};
    fake_serverlist.init = [] { fake_serverlist_inits++; };
    hud_menu_serverlist = &fake_serverlist;
    fake_serverlist_inits = 0;

    hud_settings_click(LEFT + 210, 87); // "Controls"
    EXPECT_EQ(hud_active, &hud_controls);
    // Switched off by hand, so that the 1 checked below must come from entering the settings
    // screen.
    chat_input_mode = 0;
    hud_controls_click(LEFT + 340, 87); // "Settings"
    EXPECT_EQ(hud_active, &hud_settings);
    EXPECT_EQ(chat_input_mode, 1) << "entering settings starts text input";
    hud_change(&hud_controls);
    hud_controls_click(LEFT + 225, 87); // "Server list"
    EXPECT_EQ(hud_active, &fake_serverlist);
    hud_change(&hud_settings);
    hud_settings_click(LEFT + 320, 96);
    EXPECT_EQ(hud_active, &fake_serverlist);
    // The list was entered once from each screen, and each entry must run init exactly once.
    EXPECT_EQ(fake_serverlist_inits, 2);
    // Just outside the label's height nothing happens.
    hud_change(&hud_settings);
    hud_settings_click(LEFT + 320, 98);
    hud_settings_click(LEFT + 210, 76);
    EXPECT_EQ(hud_active, &hud_settings);
    // The fake is a local of this test, so the global pointer must not outlast it. By now the
    // settings screen is active again, so hud_active does not point at it either.
    hud_menu_serverlist = &menu_stand_in;
}

// Cursor position (from the top) of the key box of the k-th shown binding.
void binding_box(int k, double* x, double* y) {
    // Columns hold 11 bindings, 200 pixels apart, with rows 40 apart. Binding 22 is thus column 2,
    // row 0, and its box is clicked at x 650, y 150 from the top; binding 10 ends the first column
    // at y 550.
    int column = k / 11;
    int row = k % 11;
    *x = LEFT + 200 * column + 110 + 40;
    *y = 600 - (434 - 40 * row + 16);
}

// Counts only bindings with a display text. The && makes k drop only for those, so hidden entries
// do not shift the numbering. Past the last shown binding the result is null, which the caller
// uses to count them.
key_binding* shown_binding(int k) {
    for(int i = 0; i < list_count(&key_bindings); i++) {
        key_binding* b = list_get<key_binding>(&key_bindings, i);
        if(b->display[0] && k-- == 0)
            return b;
    }
    return nullptr;
}

TEST_F(HudSettings, ControlsRebindTheNextKeyAndSave) {
    hud_change(&hud_controls);
    int shown = 0;
    while(shown_binding(shown))
        shown++;
    EXPECT_EQ(shown, 26);
    ASSERT_NE(shown_binding(22), nullptr);
    EXPECT_STREQ(shown_binding(22)->display, "Gun select") << "heads the third column";

    // The first and last of column one, the first of columns two and three, and the very last
    // binding. Each click moves the selection straight on from the previous box without a cancel
    // in between.
    for(int k : {0, 10, 11, 22, 25}) {
        key_binding* b = shown_binding(k);
        double x = 0, y = 0;
        binding_box(k, &x, &y);
        hud_controls_click(x, y);
        EXPECT_EQ(controls_selected, b) << k;
    }
    hud_controls_click(5, 5); // anywhere else cancels
    EXPECT_EQ(controls_selected, nullptr);
    EXPECT_FALSE(config_written());

    key_binding* jump = key_binding_find(ACTION_JUMP);
    ASSERT_NE(jump, nullptr);
    int k = 0;
    while(shown_binding(k) != jump)
        k++;
    double x = 0, y = 0;
    binding_box(k, &x, &y);
    hud_controls_click(x, y);
    ASSERT_EQ(controls_selected, jump);
    // Escape goes to the screen as a key press like any other, but it ends the selection and is
    // not bound itself: jump stays on Space and nothing is saved.
    hud_controls.keyboard(ACTION_QUIT_GAME, GLFW_PRESS, 0, GLFW_KEY_ESCAPE); // cancels
    EXPECT_EQ(controls_selected, nullptr);
    EXPECT_EQ(jump->key, GLFW_KEY_SPACE);
    EXPECT_FALSE(config_written());
    hud_controls_click(x, y);
    ASSERT_EQ(controls_selected, jump);
    // The action argument is 0 here; the key to bind is taken from the last argument.
    hud_controls.keyboard(0, GLFW_PRESS, 0, GLFW_KEY_Q);
    EXPECT_EQ(controls_selected, nullptr);
    EXPECT_EQ(jump->key, GLFW_KEY_Q);
    EXPECT_EQ(key_translate(ACTION_JUMP, 1), GLFW_KEY_Q);
    hud_controls.keyboard(0, GLFW_PRESS, 0, GLFW_KEY_K); // nothing selected: ignored
    EXPECT_EQ(jump->key, GLFW_KEY_Q);
    // Unlike the settings screen there is no Apply here: the rebinding itself writes config.ini,
    // and reading it back below must give the same key.
    ASSERT_TRUE(config_written());
    fresh_settings();
    EXPECT_EQ(key_translate(ACTION_JUMP, 1), GLFW_KEY_Q);
}

TEST_F(HudSettings, KeyLabels) {
    const struct {
        int key;
        // Null means that key_label has no text for the key: F12 has one while F13 does not.
        const char* label;
    } cases[] = {
        {GLFW_KEY_SPACE, "Space"},
        {GLFW_KEY_ESCAPE, "Esc"},
        {GLFW_KEY_ENTER, "Return"},
        {GLFW_KEY_TAB, "Tab"},
        {GLFW_KEY_BACKSPACE, "Backspace"},
        {GLFW_KEY_UP, "Up"},
        {GLFW_KEY_F1, "F1"},
        {GLFW_KEY_F12, "F12"},
        {GLFW_KEY_LEFT_SHIFT, "LShift"},
        {GLFW_KEY_RIGHT_CONTROL, "RCtrl"},
        {GLFW_KEY_INSERT, nullptr},
        {GLFW_KEY_F13, nullptr},
        {GLFW_KEY_UNKNOWN, nullptr},
        {GLFW_KEY_LEFT_ALT, nullptr},
    };
    for(const auto& c : cases) {
        const char* label = key_label(c.key);
        if(c.label)
            EXPECT_STREQ(label, c.label) << c.key;
        else
            EXPECT_EQ(label, nullptr) << c.key;
    }
}

// Pixels of a colour inside a window-pixel rectangle (y up from the bottom).
int count_colour(const Frame& f, int x0, int y0, int x1, int y1, bool (*match)(const uint8_t*)) {
    // The right and top limits are excluded, so 300 … 380 by 400 … 420 looks at 80 × 20 = 1600
    // pixels.
    int n = 0;
    for(int y = y0; y < y1; y++)
        for(int x = x0; x < x1; x++)
            n += match(f.at(x, y)) ? 1 : 0;
    return n;
}

// The three matchers exclude each other: yellow needs little blue, white needs much of it, and red
// needs little green. Text drawn in the wrong colour is therefore not counted. The limits are
// loose enough to accept shades near the pure colour.
bool yellow(const uint8_t* p) {
    return p[0] > 180 && p[1] > 180 && p[2] < 90;
}
bool white(const uint8_t* p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
bool red(const uint8_t* p) {
    return p[0] > 180 && p[1] < 80 && p[2] < 80;
}

TEST_F(HudSettings, ScreensDrawTheirTexts) {
    int w = 0, h = 0;
    // Starts a new frame and reports its size. The rectangles below are fixed pixel positions, so
    // any other size ends the test here.
    render_2d_begin(&w, &h);
    ASSERT_EQ(w, 800);
    ASSERT_EQ(h, 600);
    click_row(ROW_NAME, VALUE_X); // the name is drawn red while edited
    hud_settings.render_2D(1.0f, 1.0f);
    Frame f = read_frame();
    save_frame(f, "hud_settings");
    EXPECT_GT(count_colour(f, 100, 499, 280, 535, yellow), 30) << "title";
    EXPECT_GT(count_colour(f, 230, 40, 320, 70, yellow), 20) << "Apply";
    EXPECT_GT(count_colour(f, 282, 440, 400, 460, red), 10) << "name being edited";
    // The caret: a red bar just after "DEV_CLIENT", in the blinking phase that shows it.
    int caret = 0;
    // The blink may be in its dark phase when a frame is drawn, so up to 30 frames are tried with
    // waits of at most 50 ms, about a second and a half of waiting in all.
    for(int k = 0; k < 30 && caret == 0; k++) {
        render_2d_begin(&w, &h);
        hud_settings.render_2D(1.0f, 1.0f);
        Frame c = read_frame();
        // The edit text starts at x 282, so its measured length gives the place of the caret. The
        // strip begins where the letters end, which keeps the red text itself out of the count.
        int text_end = 282 + static_cast<int>(font_length(20, "DEV_CLIENT"));
        caret = count_colour(c, text_end, 432, text_end + 5, 458, red);
        if(caret == 0)
            glfwWaitEventsTimeout(0.05);
    }
    EXPECT_GT(caret, 20) << "caret after the edit text";
    render_2d_begin(&w, &h);
    hud_settings.render_2D(1.0f, 1.0f);
    f = read_frame();
    // These rectangles lie on the sensitivity row, whose centre is 450 - 32.7 = 417.3 from the
    // bottom. The name row above is still being edited and so drawn in red.
    EXPECT_GT(count_colour(f, 100, 400, 250, 420, white), 10) << "first label";
    EXPECT_GT(count_colour(f, 300, 400, 380, 420, white), 5) << "sensitivity value";

    render_2d_begin(&w, &h);
    hud_change(&hud_controls);
    double x = 0, y = 0;
    // Binding 0 is clicked at x 250, 150 from the top, which is 450 from the bottom; the red
    // pixels are looked for around that point.
    binding_box(0, &x, &y);
    hud_controls_click(x, y);
    hud_controls.render_2D(1.0f, 1.0f);
    f = read_frame();
    save_frame(f, "hud_controls");
    EXPECT_GT(count_colour(f, 100, 499, 280, 535, yellow), 30) << "title";
    EXPECT_GT(count_colour(f, 100, 444, 210, 460, white), 10) << "first label";
    EXPECT_GT(count_colour(f, 230, 440, 290, 460, red), 5) << "selected key";
    EXPECT_GT(count_colour(f, 250, 10, 550, 30, yellow), 40) << "the key prompt";
    EXPECT_GT(count_colour(f, 500, 444, 610, 460, white), 10) << "third column";
}

// A save that fails (here config.ini is a folder, which not even root can replace) is told
// on the screen; the settings stay applied for this run.
TEST_F(HudSettings, FailedSaveIsShown) {
    std::filesystem::create_directory(dir.path() + "/config.ini");
    click_row(ROW_VOLUME, RIGHT_ARROW_X);
    click_apply();
    // Apply takes the edit over even though the save fails, so the failure costs only the copy on
    // disk.
    EXPECT_EQ(settings.volume, 1);
    EXPECT_NE(strstr(settings_notice, "Could not save config.ini"), nullptr) << settings_notice;
    int w = 0, h = 0;
    render_2d_begin(&w, &h);
    hud_settings.render_2D(1.0f, 1.0f);
    Frame f = read_frame();
    EXPECT_GT(count_colour(f, 100, 14, 500, 30, red), 30) << "the notice";
    // The folder is empty, so remove deletes it and the next Apply can create a real file under
    // that name.
    std::filesystem::remove(dir.path() + "/config.ini");
    click_apply();
    EXPECT_STREQ(settings_notice, "") << "a good save clears it";
}

} // namespace
