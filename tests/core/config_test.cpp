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
    // Defaults go in first and the file is read over them, so a key absent from config.ini keeps
    // its default instead of a value from the previous test.
    settings_set_defaults();
    // Pinned so that the vsync row expected in saved files does not depend on the default.
    settings.vsync = 0;
    config_reload();
}

// The sensitivity a fresh start has, whatever the default is.
float default_sensitivity() {
    // Puts the live settings back before returning, so a check can call it in the middle of
    // comparing them.
    game_settings kept = settings;
    settings_set_defaults();
    float v = settings.mouse_sensitivity;
    settings = kept;
    return v;
}

// Flattens the kept lines to "section|name|value|raw", so two reads can be compared with one
// vector comparison. For a key and value pair the raw part is empty.
std::vector<std::string> lines_as_text() {
    std::vector<std::string> out;
    for(int k = 0; k < list_count(&config_lines); k++) {
        const config_line* l = list_get<config_line>(&config_lines, k);
        out.push_back(std::string(l->section) + "|" + l->name + "|" + l->value + "|" + l->raw);
    }
    return out;
}

TEST(Config, ReadsSettingsAndBindings) {
    // check is a plain function pointer, so its lambdas cannot capture anything and look at the
    // global settings and bindings instead.
    struct Case {
        const char* ini;
        const char* what;
        bool (*check)();
    };
    // Integers are read up to the first character that is no digit, so "1024px" gives 1024.
    // Multisamples is stored in one byte: 260 - 256 = 4. An empty key must be skipped, because
    // bindings that cannot be configured have an empty name and would match it.
    const Case cases[] = {
        {"[controls]\njump = 0x20\nreload = 0x4B\ncrouch = 0130\n", "auto-base key codes",
         [] {
             // The prefix picks the base: 0x20 is 32, 0x4B is 75, and the leading zero makes 0130
             // octal, 64 + 24 = 88.
             return key_translate(ACTION_JUMP, 1) == 32 && key_translate(ACTION_RELOAD, 1) == 75 &&
                    key_translate(ACTION_CROUCH, 1) == 88;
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
        {"[client]\nxres = 1024px\nyres = 700 \n", "leading digits only",
         [] { return settings.xres == 1024 && settings.yres == 700; }},
        {"[client]\nvsync = -1\nmultisamples = 32\n", "vsync and samples out of range",
         [] { return settings.vsync == 0 && settings.multisamples == 0; }},
        {"[client]\nmouse_sensitivity = nan\n", "a sensitivity that is not a number",
         [] { return settings.mouse_sensitivity == default_sensitivity(); }},
        {"[client]\nmouse_sensitivity = -1\n", "a negative sensitivity",
         [] { return settings.mouse_sensitivity == default_sensitivity(); }},
        {"[controls]\n= 65\n", "an empty key binds nothing",
         [] { return key_translate(ACTION_BACKSPACE, 1) == 259 && key_translate(65, 0) == 3; }},
        {"[controls]\njump =\nreload = 9999\ncrouch = abc\n", "values that are not key codes",
         [] {
             // Nothing after the equals sign, a number beyond the key range and plain text each
             // leave the default key in place: 32, 82 and 341.
             return key_translate(ACTION_JUMP, 1) == 32 && key_translate(ACTION_RELOAD, 1) == 82 &&
                    key_translate(ACTION_CROUCH, 1) == 341;
         }},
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
             // None of the three assignments is applied, yet all three stay in config_lines, so a
             // save does not lose lines the client does not understand.
             return settings.xres == 800 && settings.yres == 600 && list_count(&config_lines) == 3;
         }},
        {"[client]\nxres = 1000\nxres = 1100\n", "later duplicate wins on read",
         [] { return settings.xres == 1100; }},
        {"[controls]\nsneak = 67\n", "V gives paste once sneak moves",
         [] {
             // Key 86 is bound to both sneak and paste, and the earlier binding wins. Once sneak
             // has moved to 67, the lookup gets as far as paste.
             return key_translate(86, 0) == ACTION_PASTE && key_translate(67, 0) == ACTION_SNEAK;
         }},
    };
    // The folder and its file must exist before reload, which reads config.ini from the current
    // folder. A new folder per case keeps the cases apart.
    for(const Case& c : cases) {
        TempDir dir;
        dir.write("config.ini", c.ini);
        reload();
        EXPECT_TRUE(c.check()) << c.what;
    }
}

// A size no window can have would stop every start: both fall back to 800 × 600.
TEST(Config, BadWindowSizesFallBack) {
    // One bad side discards both, so a good 768 is not paired with a width of 800. "1e9" is read
    // by its leading digits as 1, which is below the smallest width.
    const char* sizes[][2] = {{"-5", "600"},     {"99999999", "600"}, {"abc", "600"},
                              {"0", "600"},      {"159", "600"},      {"1024", "-5"},
                              {"1024", "20000"}, {"", "768"},         {"1e9", "768"}};
    for(const auto& size : sizes) {
        TempDir dir;
        dir.write("config.ini",
                  std::string("[client]\nxres = ") + size[0] + "\nyres = " + size[1] + "\n");
        // Run in a child process so that the warning it logs can be captured and searched along
        // with the printed size.
        ChildResult r = run_in_child([] {
            reload();
            printf("size %d %d\n", settings.xres, settings.yres);
            // Output that does not go to a terminal is held in a buffer, so it is pushed out
            // before the child ends.
            fflush(stdout);
        });
        EXPECT_NE(r.output.find("size 800 600"), std::string::npos) << size[0] << r.output;
        EXPECT_NE(r.output.find("WARN"), std::string::npos) << size[0] << r.output;
        EXPECT_NE(r.output.find("using 800 x 600"), std::string::npos) << size[0] << r.output;
    }
    TempDir dir;
    // 160 and 8192 are themselves accepted. With 159 and 20000 refused above, this fixes the lower
    // limit exactly.
    dir.write("config.ini", "[client]\nxres = 160\nyres = 8192\n");
    reload();
    EXPECT_EQ(settings.xres, 160);
    EXPECT_EQ(settings.yres, 8192);
}

// inih cuts lines at 199 characters and reads the rest as a line of its own; here the
// rest never becomes a setting.
TEST(Config, OverlongLineIsCut) {
    TempDir dir;
    std::string comment = "; " + std::string(250, 'c');
    // "name = Bob" and 192 letters make 202 characters, so the cut falls three letters before
    // "xres". The rest reads "aaaxres = 1234", and neither that key nor xres may be set from it.
    dir.write("config.ini", "[client]\nname = Bob" + std::string(192, 'a') + "xres = 1234\n" +
                                comment + "\nyres = 700\n");
    reload();
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(settings.yres, 700);
    // Two cuts act on this value: the line limit, then the name's own limit of 15 characters,
    // which leaves Bob and twelve letters.
    EXPECT_STREQ(settings.name, "Bobaaaaaaaaaaaa");
    // Name, comment and yres are the three. The leftovers of both long lines must not be kept, or
    // a save would write them out as new lines.
    ASSERT_EQ(list_count(&config_lines), 3);
    // A long comment keeps its first 199 characters; the other 53 are dropped.
    EXPECT_EQ(std::string(list_get<config_line>(&config_lines, 1)->raw), comment.substr(0, 199));
}

// config.ini as a folder cannot be replaced (not even by root): the save says so.
TEST(Config, FailedSaveReportsWhy) {
    TempDir dir;
    // Settings are loaded while no config.ini exists, so it is the save alone that meets the
    // folder.
    reload();
    std::filesystem::create_directory(dir.path() + "/config.ini");
    EXPECT_FALSE(config_save());
    EXPECT_NE(std::string(config_save_error()).find("Could not save config.ini"), std::string::npos)
        << config_save_error();
    std::filesystem::remove(dir.path() + "/config.ini");
    EXPECT_TRUE(config_save());
    // A save that works must clear the message, or an old failure would still be reported after
    // it.
    EXPECT_STREQ(config_save_error(), "");
}

TEST(Config, MissingFileKeepsDefaults) {
    TempDir dir;
    reload();
    // With no file there are no kept lines, and the next save has to build the whole text from the
    // tables.
    EXPECT_EQ(list_count(&config_lines), 0);
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(settings.yres, 600);
    EXPECT_EQ(settings.fullscreen, 0);
    EXPECT_EQ(settings.show_news, 1);
    // A fresh install turns 0.002 rad per pixel of mouse motion and plays at full volume.
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 5.0f);
    EXPECT_EQ(settings.volume, 10);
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
    // The returned pointer leads into the binding table itself, so this assignment is what the
    // save writes.
    key_binding_find(ACTION_JUMP)->key = 75;
    config_save();
    std::string text = dir.read("config.ini");
    // rfind with position 0 can match at the very start and nowhere else. The file begins with the
    // blank line that precedes each section header.
    EXPECT_EQ(text.rfind("\r\n[client]\r\nname", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n[controls]\r\n"), std::string::npos) << text;
    reload();
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(settings.volume, 3);
    EXPECT_EQ(key_translate(ACTION_JUMP, 1), 75);
    EXPECT_EQ(settings.fullscreen, 0);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 5.0f);
    int named = 0;
    for(int k = 0; k < list_count(&key_bindings); k++)
        named += list_get<key_binding>(&key_bindings, k)->name[0] != 0;
    // 13 settings plus one line for each binding with a name. That is one more than the 12 entries
    // of the settings menu, since greedy_meshing is saved but not listed there.
    EXPECT_EQ(list_count(&config_lines), 13 + named);
}

TEST(Config, LineEndingsAndCuts) {
    // '#' marks where a line ends and is replaced by the ending under test, so one text serves for
    // all four.
    const std::string body = "[client]#xres = 1280#[a_section_name_longer_than_31_chars]#"
                             "a_key_name_that_is_longer_than_31 = "
                             "a_value_that_is_much_longer_than_thirty_one_characters#";
    std::vector<std::string> expected;
    for(const char* ending : {"\n", "\r\n", "\r", "\r\r\n\n"}) {
        std::string ini = body;
        // Searches from the start again after each replacement. This ends because none of the
        // endings contains a '#'.
        for(size_t at; (at = ini.find('#')) != std::string::npos;)
            ini.replace(at, 1, ending);
        TempDir dir;
        dir.write("config.ini", ini);
        reload();
        EXPECT_EQ(settings.xres, 1280) << "ending " << testing::PrintToString(ending);
        std::vector<std::string> lines = lines_as_text();
        // The first ending, a plain newline, supplies the reference that the other three must
        // match.
        if(expected.empty())
            expected = lines;
        EXPECT_EQ(lines, expected) << "ending " << testing::PrintToString(ending);
    }
    // Just the two pairs are kept. Section headers are stored with the pairs below them, and blank
    // lines, such as the mixed ending produces, leave no entry.
    ASSERT_EQ(expected.size(), 2u);
    // Section, key and value are each cut to 31 characters, leaving room for a terminator in a
    // field of 32.
    EXPECT_EQ(expected[1], "a_section_name_longer_than_31_c|a_key_name_that_is_longer_than_"
                           "|a_value_that_is_much_longer_tha|");
}

// "name = value" padded as the saver writes it.
std::string row(const std::string& key, const std::string& value) {
    std::string out = key;
    // Pads the key to 31 columns, so the equals sign falls in the same column on every row. A
    // longer key would be cut here.
    out.resize(31, ' ');
    return out + "= " + value + "\r\n";
}

// Every setting config.ini holds, each away from its default, comes back from a save to a
// fresh file and a new start (the inverted windowed key, the byte, the float, the text).
TEST(Config, EverySettingSurvivesSaveAndRestart) {
    TempDir dir;
    reload();
    // Starting from a copy of the loaded settings keeps the fields not changed below equal, which
    // the memory comparison at the end relies on.
    game_settings changed = settings;
    strcpy(changed.name, "Saved");
    changed.xres = 1024;
    changed.yres = 768;
    changed.fullscreen = 1;
    changed.multisamples = 8;
    changed.greedy_meshing = 1;
    changed.vsync = 120;
    // 0.75 has an exact binary form, so it comes back from its decimal text bit for bit.
    changed.mouse_sensitivity = 0.75f;
    changed.show_news = 0;
    changed.volume = 4;
    changed.show_fps = 1;
    settings = changed;
    ASSERT_TRUE(config_save());
    std::string text = dir.read("config.ini");
    // The file stores the opposite of the field: fullscreen 1 is written as windowed 0.
    EXPECT_NE(text.find(row("windowed", "0")), std::string::npos) << text;
    EXPECT_EQ(text.find("render_distance"), std::string::npos) << "not a config.ini setting";
    reload();
    // Compares the structure as a whole, so a setting that is read but not saved, or saved but not
    // read, shows up without a check of its own.
    EXPECT_EQ(memcmp(&settings, &changed, sizeof(settings)), 0) << text;
}

TEST(Config, SaveRewritesLinesInPlace) {
    TempDir dir;
    // The text mixes comments, an unknown key, a duplicate, a line that is no pair and a second
    // [client] section, which a rewrite must keep in their order.
    dir.write("config.ini", "; my settings, by hand\n"
                            "[client]\n"
                            "name = Someone\n"
                            "xres = 1024\n"
                            "future_key = keep me\n"
                            "# notes\n"
                            "xres = 1280\n"
                            "vol = 4\n"
                            "not a pair\n"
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
    // The new width differs from both xres lines, so the saved text shows which of the two is
    // rewritten.
    settings.xres = 640;
    settings.fullscreen = 1;
    settings.volume = 9;
    settings.mouse_sensitivity = 0.5f;
    settings.yres = 480; // no yres line: one is added to [client]
    key_binding_find(ACTION_JUMP)->key = 75;
    key_binding_find(ACTION_RELOAD)->key = 76; // no line either: added to [controls]
    ASSERT_TRUE(config_save());

    // Just the first xres line takes the new 640; the duplicate keeps 1280. Comments, the unknown
    // key and the stray line come back unchanged, apart from line endings and padding.
    std::string expected =
        "; my settings, by hand\r\n"
        "\r\n[client]\r\n" +
        row("name", "Other") + row("xres", "640") + row("future_key", "keep me") + "# notes\r\n" +
        row("xres", "1280") + row("vol", "9") +
        "not a pair\r\n"
        "\r\n[extra]\r\n" +
        row("windowed", "0") + "\r\n[controls]\r\n" + row("jump", "75") + row("sneak", "67");
    // Named bindings without a line of their own are added at the end of [controls], in table
    // order. Jump and sneak are left out because the file already has them.
    for(int k = 0; k < list_count(&key_bindings); k++) {
        const key_binding* b = list_get<key_binding>(&key_bindings, k);
        if(b->name[0] && b->action != ACTION_JUMP && b->action != ACTION_SNEAK)
            expected += row(b->name, std::to_string(b->key));
    }
    // Missing settings go to the end of the last [client] section, after the line already there.
    // Floats are written with six decimals.
    expected += "\r\n[client]\r\n" + row("mouse_sensitivity", "0.500000") + row("yres", "480") +
                row("multisamples", "0") + row("greedy_meshing", "0") + row("vsync", "0") +
                row("show_news", "1") + row("show_fps", "0") + row("record_demos", "1") +
                row("demos_kept", "50");
    EXPECT_EQ(dir.read("config.ini"), expected);

    // Reading the saved file back gives the same lines; the later xres wins again.
    std::vector<std::string> before = lines_as_text();
    // This read replaces the 640 in memory: the duplicate line comes later and sets the width to
    // 1280 again.
    reload();
    EXPECT_EQ(lines_as_text(), before);
    EXPECT_EQ(key_translate(ACTION_JUMP, 1), 75);
    EXPECT_EQ(key_translate(ACTION_RELOAD, 1), 76);
    EXPECT_EQ(settings.xres, 1280);
    EXPECT_EQ(settings.yres, 480);
    // Read and saved again and again, the file stays the same: nothing piles up.
    ASSERT_TRUE(config_save());
    // The reference is taken after this second save, not from the first. The save has just put the
    // reloaded 1280 into the first xres line, so the text differs from the one expected above.
    std::string again = dir.read("config.ini");
    reload();
    ASSERT_TRUE(config_save());
    EXPECT_EQ(dir.read("config.ini"), again);
}

TEST(Config, FailedSaveKeepsOldFile) {
    TempDir dir;
    std::string old = "[client]\r\nname = Keep\r\nxres = 1024\r\n";
    // The extra lines make the file far longer than 64 bytes, so the write limit set below is sure
    // to strike partway through the save.
    for(int k = 0; k < 8; k++)
        old += "key" + std::to_string(k) + " = some value to make it long\r\n";
    dir.write("config.ini", old);
    // The size limit holds for a whole process and its hard part cannot normally be raised again,
    // so it is set in a child and the tests that follow can still write files.
    ChildResult r = run_in_child([] {
        reload();
        settings.xres = 1920;
        // Writes past 64 bytes fail, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
        // ignored, the write fails with an error that the save can handle.
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        config_save();
    });
    // Exit code 0 shows that the child came back from the failed save and was not ended by the
    // signal.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("old file kept"), std::string::npos) << r.output;
    EXPECT_EQ(dir.read("config.ini"), old);
    // No temporary file is left behind.
    int files = 0;
    // The count covers regular files of any name, so a leftover from the save is found without
    // knowing what it would be called.
    for(const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST(Config, KeyTranslateBothWays) {
    TempDir dir;
    reload();
    // Direction 0 looks up the action for a key, and any other value, such as the 7 below, the key
    // for an action. -1 means that nothing is bound.
    struct Case {
        int value;
        int direction;
        int expected;
    };
    // Keys 89 and 90 both mean yes, so the way back is ambiguous and yields 89, the first in the
    // table. The order of the bindings is therefore part of the behaviour.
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
    // Stops the test if the count is off, because entry 39 and the loop below rely on there being
    // 40.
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
        // An empty name marks a binding that config.ini cannot change: 26 of the 40 have a name,
        // which leaves 14 fixed.
        configurable += b->name[0] ? 1 : 0;
        // The bounds are asserted, not just expected, because the action is used as an index into
        // seen two lines further down.
        ASSERT_GE(b->action, 1);
        ASSERT_LT(b->action, ACTION_COUNT);
        seen[b->action] = true;
    }
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(configurable, 26);
    // Starts at 1 because 0 is no action; looking it up below gives a null pointer. A new action
    // without a default binding fails here.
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
    // The entries must point into settings_edit, the copy the menu works on, and not into the live
    // settings. The order is the order of the menu.
    const Entry entries[] = {
        {settings_edit.name, SETTING_TEXT, 15, "Name", 0},
        {&settings_edit.mouse_sensitivity, SETTING_FLOAT, 2147483647, "Mouse sensitivity", 0},
        {&settings_edit.volume, SETTING_INT, 10, "Volume", 0},
        {&settings_edit.xres, SETTING_INT, WINDOW_SIZE_MAX, "Game width", 6},
        {&settings_edit.yres, SETTING_INT, WINDOW_SIZE_MAX, "Game height", 6},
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
    // Entry 7 is the multisamples row. The last of its six suggestions equals the maximum of 16.
    EXPECT_EQ(list_get<setting_entry>(&settings_entries, 7)->suggestions[5], 16);

    // Reloading rebuilds the tables instead of appending to them.
    config_reload();
    EXPECT_EQ(list_count(&key_bindings), 40);
    EXPECT_EQ(list_count(&settings_entries), 12);
}

TEST(Config, TogglesResetLeavesHeldKeys) {
    TempDir dir;
    reload();
    // key_state is indexed by action, not by key code. The first two are toggles that stay on
    // after release, while moving forward lasts as long as its key is held.
    key_state[ACTION_VIEW_MAP] = 1;
    key_state[ACTION_HIDE_HUD] = 1;
    key_state[ACTION_MOVE_FORWARD] = 1;
    key_toggles_reset();
    EXPECT_EQ(key_state[ACTION_VIEW_MAP], 0);
    EXPECT_EQ(key_state[ACTION_HIDE_HUD], 0);
    // Clearing a held key here would stop a player who is still pressing it.
    EXPECT_EQ(key_state[ACTION_MOVE_FORWARD], 1);
    // key_state is global, so the held key is released by hand before other tests run.
    key_state[ACTION_MOVE_FORWARD] = 0;
}

} // namespace
