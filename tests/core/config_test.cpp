// config.ini reading and saving, the binding table and key lookups.
#include "core/config.h"

#include "core/window.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// A fresh start: defaults, then config.ini of the current folder.
void reload() {
    settings_set_defaults();
    settings.vsync = 0;
    config_reload();
}

std::vector<std::string> lines_as_text() {
    std::vector<std::string> out;
    for(int k = 0; k < list_count(&config_lines); k++) {
        const config_line* l = list_get<config_line>(&config_lines, k);
        out.push_back(std::string(l->section) + "|" + l->name + "|" + l->value);
    }
    return out;
}

TEST(Config, ReadsSettingsAndBindings) {
    struct Case {
        const char* ini;
        const char* what;
        bool (*check)();
    };
    const Case cases[] = {
        {"[controls]\njump = 0x20\nreload = 0x4B\ncrouch = 010\n", "auto-base key codes",
         [] {
             return key_translate(ACTION_JUMP, 1) == 32 && key_translate(ACTION_RELOAD, 1) == 75 &&
                    key_translate(ACTION_CROUCH, 1) == 8;
         }},
        {"[client]\nvol = 15\n", "vol above 9 is 10", [] { return settings.volume == 10; }},
        {"[client]\nvol = -3\n", "vol below 1 is 0", [] { return settings.volume == 0; }},
        {"[client]\nvol = 7\n", "vol in range", [] { return settings.volume == 7; }},
        {"[client]\nwindowed = 0\n", "windowed 0 is fullscreen",
         [] { return settings.fullscreen == 1; }},
        {"[client]\nwindowed = 2\n", "windowed nonzero is windowed",
         [] { return settings.fullscreen == 0; }},
        {"[client]\nmultisamples = 260\n", "multisamples keeps its low byte",
         [] { return settings.multisamples == 4; }},
        {"[client]\nxres = 1024px\nyres = abc\n", "leading digits only",
         [] { return settings.xres == 1024 && settings.yres == 0; }},
        {"[client]\nvsync = 60\ngreedy_meshing = 1\nshow_news = 0\nshow_fps = 1\n",
         "plain integers",
         [] {
             return settings.vsync == 60 && settings.greedy_meshing == 1 &&
                    settings.show_news == 0 && settings.show_fps == 1;
         }},
        {"[client]\nmouse_sensitivity = 0.25\n", "float",
         [] { return settings.mouse_sensitivity == 0.25f; }},
        {"[client]\nname = abcdefghijklmnopqrstuvwxyz\n", "name cut at 15",
         [] { return strcmp(settings.name, "abcdefghijklmno") == 0; }},
        {"[Client]\nxres = 1\n[other]\nyres = 2\n[controls]\nxres = 3\n",
         "section and key match exactly",
         [] {
             return settings.xres == 800 && settings.yres == 600 && list_count(&config_lines) == 3;
         }},
        {"[client]\nxres = 1000\nxres = 1100\n", "later duplicate wins on read",
         [] { return settings.xres == 1100; }},
        {"[controls]\nsneak = 67\n", "V gives paste once sneak moves",
         [] {
             return key_translate(86, 0) == ACTION_PASTE && key_translate(67, 0) == ACTION_SNEAK;
         }},
    };
    for(const Case& c : cases) {
        TempDir dir;
        dir.write("config.ini", c.ini);
        reload();
        EXPECT_TRUE(c.check()) << c.what;
    }
}

TEST(Config, MissingFileKeepsDefaults) {
    TempDir dir;
    reload();
    EXPECT_EQ(list_count(&config_lines), 0);
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(settings.yres, 600);
    EXPECT_EQ(settings.fullscreen, 0);
    EXPECT_EQ(settings.show_news, 1);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.002f);
    EXPECT_FLOAT_EQ(settings.render_distance, 128.0f);
    EXPECT_EQ(settings.record_demos, 1);
    EXPECT_EQ(settings.demos_kept, 50);
    EXPECT_EQ(list_count(&key_bindings), KEY_BINDING_DEFAULT_COUNT);
    EXPECT_EQ(list_count(&settings_entries), 12);
}

// Without a config.ini the first save writes every setting and named binding, so a
// change made on a fresh install survives the next start.
TEST(Config, FirstSaveWithoutFileKeepsEverySetting) {
    TempDir dir;
    reload();
    settings.xres = 1024;
    settings.volume = 3;
    key_binding_find(ACTION_JUMP)->key = 75;
    config_save();
    std::string text = dir.read("config.ini");
    EXPECT_EQ(text.rfind("\r\n[client]\r\nname", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n[controls]\r\n"), std::string::npos) << text;
    reload();
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(settings.volume, 3);
    EXPECT_EQ(key_translate(ACTION_JUMP, 1), 75);
    EXPECT_EQ(settings.fullscreen, 0);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.002f);
    int named = 0;
    for(int k = 0; k < list_count(&key_bindings); k++)
        named += list_get<key_binding>(&key_bindings, k)->name[0] != 0;
    EXPECT_EQ(list_count(&config_lines), 13 + named);
}

TEST(Config, LineEndingsAndCuts) {
    const std::string body = "[client]#xres = 1280#[a_section_name_longer_than_31_chars]#"
                             "a_key_name_that_is_longer_than_31 = "
                             "a_value_that_is_much_longer_than_thirty_one_characters#";
    std::vector<std::string> expected;
    for(const char* ending : {"\n", "\r\n", "\r", "\r\r\n\n"}) {
        std::string ini = body;
        for(size_t at; (at = ini.find('#')) != std::string::npos;)
            ini.replace(at, 1, ending);
        TempDir dir;
        dir.write("config.ini", ini);
        reload();
        EXPECT_EQ(settings.xres, 1280) << "ending " << testing::PrintToString(ending);
        std::vector<std::string> lines = lines_as_text();
        if(expected.empty())
            expected = lines;
        EXPECT_EQ(lines, expected) << "ending " << testing::PrintToString(ending);
    }
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[1], "a_section_name_longer_than_31_c|a_key_name_that_is_longer_than_"
                           "|a_value_that_is_much_longer_tha");
}

TEST(Config, SaveRewritesLinesInPlace) {
    TempDir dir;
    dir.write("config.ini", "; comment lines are not kept\n"
                            "[client]\n"
                            "name = Someone\n"
                            "xres = 1024\n"
                            "future_key = keep me\n"
                            "xres = 1280\n"
                            "vol = 4\n"
                            "[extra]\n"
                            "windowed = 1\n"
                            "[controls]\n"
                            "jump = 0x20\n"
                            "sneak = 67\n"
                            "[client]\n"
                            "mouse_sensitivity = 1\n");
    reload();
    EXPECT_EQ(settings.xres, 1280);
    strcpy(settings.name, "Other");
    settings.xres = 640;
    settings.fullscreen = 1;
    settings.volume = 9;
    settings.mouse_sensitivity = 0.5f;
    settings.yres = 480; // no yres line: not written
    key_binding_find(ACTION_JUMP)->key = 75;
    config_save();

    const std::string expected = "\r\n[client]\r\n"
                                 "name                           = Other\r\n"
                                 "xres                           = 640\r\n"
                                 "future_key                     = keep me\r\n"
                                 "xres                           = 1280\r\n"
                                 "vol                            = 9\r\n"
                                 "\r\n[extra]\r\n"
                                 "windowed                       = 0\r\n"
                                 "\r\n[controls]\r\n"
                                 "jump                           = 75\r\n"
                                 "sneak                          = 67\r\n"
                                 "\r\n[client]\r\n"
                                 "mouse_sensitivity              = 0.500000\r\n";
    EXPECT_EQ(dir.read("config.ini"), expected);

    // Reading the saved file back gives the same lines; the later xres wins again.
    std::vector<std::string> before = lines_as_text();
    reload();
    EXPECT_EQ(lines_as_text(), before);
    EXPECT_EQ(key_translate(ACTION_JUMP, 1), 75);
    EXPECT_EQ(settings.xres, 1280);
}

TEST(Config, FailedSaveKeepsOldFile) {
    TempDir dir;
    std::string old = "[client]\r\nname = Keep\r\nxres = 1024\r\n";
    for(int k = 0; k < 8; k++)
        old += "key" + std::to_string(k) + " = some value to make it long\r\n";
    dir.write("config.ini", old);
    ChildResult r = run_in_child([] {
        reload();
        settings.xres = 1920;
        // Writes past 64 bytes fail, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        config_save();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("old file kept"), std::string::npos) << r.output;
    EXPECT_EQ(dir.read("config.ini"), old);
    // No temporary file is left behind.
    int files = 0;
    for(const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(Config, KeyTranslateBothWays) {
    TempDir dir;
    reload();
    struct Case {
        int value;
        int direction;
        int expected;
    };
    const Case cases[] = {
        {87, 0, ACTION_MOVE_FORWARD},
        {86, 0, ACTION_SNEAK}, // sneak comes before paste
        {89, 0, ACTION_YES},
        {90, 0, ACTION_YES},
        {78, 0, ACTION_NO},
        {294, 0, ACTION_SCREENSHOT},
        {295, 0, ACTION_HIDE_HUD},
        {81, 0, -1}, // Q is unbound
        {ACTION_PASTE, 1, 86},
        {ACTION_YES, 1, 89}, // first binding of the action
        {ACTION_JUMP, 7, 32},
        {0, 1, -1},
        {40, 1, -1},
    };
    for(const Case& c : cases)
        EXPECT_EQ(key_translate(c.value, c.direction), c.expected)
            << c.value << " direction " << c.direction;
}

TEST(Config, DefaultTables) {
    TempDir dir;
    reload();
    ASSERT_EQ(list_count(&key_bindings), 40);
    const key_binding* first = list_get<key_binding>(&key_bindings, 0);
    const key_binding* last = list_get<key_binding>(&key_bindings, 39);
    EXPECT_EQ(first->action, ACTION_MOVE_FORWARD);
    EXPECT_STREQ(first->name, "move_forward");
    EXPECT_STREQ(first->display, "Forward");
    EXPECT_EQ(last->action, ACTION_HIDE_HUD);
    EXPECT_EQ(last->toggle, 1);
    int toggles = 0, configurable = 0;
    std::vector<bool> seen(ACTION_COUNT, false);
    for(int k = 0; k < 40; k++) {
        const key_binding* b = list_get<key_binding>(&key_bindings, k);
        toggles += b->toggle;
        configurable += b->name[0] ? 1 : 0;
        ASSERT_GE(b->action, 1);
        ASSERT_LT(b->action, ACTION_COUNT);
        seen[b->action] = true;
    }
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(configurable, 26);
    for(int a = 1; a < ACTION_COUNT; a++)
        EXPECT_TRUE(seen[a]) << "action " << a << " has no binding";
    EXPECT_EQ(key_binding_find(ACTION_VIEW_MAP)->key, 77);
    EXPECT_EQ(key_binding_find(0), nullptr);

    struct Entry {
        void* value;
        int kind;
        int max;
        const char* label;
        int suggestions;
    };
    const Entry entries[] = {
        {settings_edit.name, SETTING_TEXT, 15, "Name", 0},
        {&settings_edit.mouse_sensitivity, SETTING_FLOAT, 2147483647, "Mouse sensitivity", 0},
        {&settings_edit.volume, SETTING_INT, 10, "Volume", 0},
        {&settings_edit.xres, SETTING_INT, 2147483647, "Game width", 6},
        {&settings_edit.yres, SETTING_INT, 2147483647, "Game height", 6},
        {&settings_edit.vsync, SETTING_INT, 2147483647, "V-Sync", 5},
        {&settings_edit.fullscreen, SETTING_INT, 1, "Fullscreen", 0},
        {&settings_edit.multisamples, SETTING_INT, 16, "Multisamples", 6},
        {&settings_edit.show_fps, SETTING_INT, 1, "Show fps", 0},
        {&settings_edit.show_news, SETTING_INT, 1, "Show news", 0},
        {&settings_edit.record_demos, SETTING_INT, 1, "Record demos", 0},
        {&settings_edit.demos_kept, SETTING_INT, 10000, "Demos kept", 4},
    };
    ASSERT_EQ(list_count(&settings_entries), 12);
    for(int k = 0; k < 12; k++) {
        const setting_entry* e = list_get<setting_entry>(&settings_entries, k);
        EXPECT_EQ(e->value, entries[k].value) << k;
        EXPECT_EQ(e->kind, entries[k].kind) << k;
        EXPECT_EQ(e->max, entries[k].max) << k;
        EXPECT_STREQ(e->label, entries[k].label);
        EXPECT_EQ(e->suggestion_count, entries[k].suggestions) << k;
    }
    EXPECT_EQ(list_get<setting_entry>(&settings_entries, 7)->suggestions[5], 16);

    // Reloading rebuilds the tables instead of appending to them.
    config_reload();
    EXPECT_EQ(list_count(&key_bindings), 40);
    EXPECT_EQ(list_count(&settings_entries), 12);
}

TEST(Config, TogglesResetLeavesHeldKeys) {
    TempDir dir;
    reload();
    key_state[ACTION_VIEW_MAP] = 1;
    key_state[ACTION_HIDE_HUD] = 1;
    key_state[ACTION_MOVE_FORWARD] = 1;
    key_toggles_reset();
    EXPECT_EQ(key_state[ACTION_VIEW_MAP], 0);
    EXPECT_EQ(key_state[ACTION_HIDE_HUD], 0);
    EXPECT_EQ(key_state[ACTION_MOVE_FORWARD], 1);
    key_state[ACTION_MOVE_FORWARD] = 0;
}

} // namespace
