// Window layer: input routing to the active screen, key state, typed text, screenshots, and
// the real window's size, fullscreen toggle, cursor and clipboard.
#include "core/window.h"

#include "core/config.h"
#include "core/log.h"
#include "core/shared.h"
#include "render/font.h"
#include "render/glx.h"
#include "support/harness.h"
#include "support/process.h"
#include "ui/hud.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A screen that records what reaches it.
struct Recorded {
    // Each callback appends its arguments in order of arrival, so tests can check number, order
    // and content of the events.
    std::vector<std::vector<int>> keyboard;
    std::vector<std::vector<int>> mouseclick;
    std::vector<std::pair<double, double>> mouselocation;
    std::vector<double> scroll;
};
// Global because the screen's callbacks are plain function pointers made from lambdas without
// captures, which cannot carry an object of their own.
Recorded recorded;

// The members are filled by position, so the order here must follow the declaration of hud. The
// first three callbacks are not needed and stay null.
hud recorder = {
    nullptr,
    nullptr,
    nullptr,
    [](int key, int action, int mods, int raw) {
        recorded.keyboard.push_back({key, action, mods, raw});
    },
    [](double x, double y) { recorded.mouselocation.emplace_back(x, y); },
    [](int button, int action, int mods) {
        recorded.mouseclick.push_back({button, action, mods});
    },
    [](double y) { recorded.scroll.push_back(y); },
    0,
    0,
};

// Default bindings, the recorder active, nothing held or typed.
struct InputFixture : testing::Test {
    // As a member it is built before SetUp runs, so the configuration is reloaded with the
    // temporary folder already in place.
    TempDir dir;
    void SetUp() override {
        // The tests send raw key codes and expect the default actions for them, so bindings
        // changed by an earlier test must not remain.
        settings_set_defaults();
        config_reload();
        memset(key_state, 0, sizeof(key_state));
        memset(chat, 0, sizeof(chat));
        chat_input_mode = 0;
        hud_change(&recorder);
        window_update(); // nothing held back from an earlier test
        // Cleared a second time because window_update may just have delivered releases and changed
        // entries.
        memset(key_state, 0, sizeof(key_state));
        // Reset last: the screen change and the update above can already have reached the
        // recorder.
        recorded = Recorded();
    }
};

using WindowInput = InputFixture;

TEST_F(WindowInput, KeysReachScreenAndKeyState) {
    struct Case {
        int key, action, mods;
        std::vector<int> screen; // what the screen's keyboard callback receives
        int state_action;        // key_state entry to check afterwards
        int state;
    };
    // GLFW's codes for letters are their ASCII capitals: 87 is W, 86 V, 90 Z and 81 Q. The screen
    // gets the bound action first and the raw code last. A repeat is passed on as action 2 but
    // leaves the key state at 1.
    const Case cases[] = {
        {87, GLFW_PRESS, 0, {ACTION_MOVE_FORWARD, 1, 0, 87}, ACTION_MOVE_FORWARD, 1},
        {87, GLFW_REPEAT, 0, {ACTION_MOVE_FORWARD, 2, 0, 87}, ACTION_MOVE_FORWARD, 1},
        {87, GLFW_RELEASE, 0, {ACTION_MOVE_FORWARD, 0, 0, 87}, ACTION_MOVE_FORWARD, 0},
        {86,
         GLFW_PRESS,
         GLFW_MOD_CONTROL,
         {ACTION_SNEAK, 1, GLFW_MOD_CONTROL, 86},
         ACTION_SNEAK,
         1},
        {90, GLFW_PRESS, 0, {ACTION_YES, 1, 0, 90}, ACTION_YES, 1},
        // Unbound: action 0 for the screen, no key state anywhere.
        {81, GLFW_PRESS, GLFW_MOD_SHIFT, {0, 1, GLFW_MOD_SHIFT, 81}, 0, 0},
    };
    for(const Case& c : cases) {
        // Without a new frame, the press and release of W would fall into the same one and the
        // release would be held back.
        window_update(); // one event per frame
        recorded.keyboard.clear();
        window_key_callback(nullptr, c.key, 0, c.action, c.mods);
        ASSERT_EQ(recorded.keyboard.size(), 1u) << c.key;
        EXPECT_EQ(recorded.keyboard[0], c.screen) << c.key;
        EXPECT_EQ(key_state[c.state_action], c.state) << c.key;
    }
    // Index 0 is what an unbound key maps to, so the press of Q must not mark it as held.
    EXPECT_EQ(key_state[0], 0);
    // V was pressed and not released, so it still counts as down several frames later. With
    // Control held it remains the sneak action and does not become paste.
    EXPECT_EQ(window_key_down(ACTION_SNEAK), 1);
    EXPECT_EQ(window_key_down(ACTION_PASTE), 0);
    // Values outside the actions, here -1 and ACTION_COUNT, read as not held and do not index past
    // the array.
    EXPECT_EQ(window_key_down(-1), 0);
    EXPECT_EQ(window_key_down(ACTION_COUNT), 0);
}

// A tap shorter than a frame: its release waits for the next frame, so that frame sees the
// key or button down once. A press held across frames is released as it comes.
TEST_F(WindowInput, TapWithinOneFrameIsSeenByTheNextFrame) {
    window_update();
    window_key_callback(nullptr, GLFW_KEY_SPACE, 0, GLFW_PRESS, 0);
    window_key_callback(nullptr, GLFW_KEY_SPACE, 0, GLFW_RELEASE, 0);
    window_mouse_button_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    window_mouse_button_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_EQ(window_key_down(ACTION_JUMP), 1) << "the frame after the poll sees the jump";
    // Only the presses have arrived so far; both releases are waiting for the next update.
    EXPECT_EQ(recorded.keyboard, (std::vector<std::vector<int>>{{ACTION_JUMP, 1, 0, 32}}));
    EXPECT_EQ(recorded.mouseclick, (std::vector<std::vector<int>>{{MOUSE_LEFT, INPUT_PRESS, 0}}));
    // This update delivers the waiting releases to the key state as well as to the screen.
    window_update(); // after that frame
    EXPECT_EQ(window_key_down(ACTION_JUMP), 0);
    EXPECT_EQ(recorded.keyboard.back(), (std::vector<int>{ACTION_JUMP, 0, 0, 32}));
    EXPECT_EQ(recorded.mouseclick.back(), (std::vector<int>{MOUSE_LEFT, INPUT_RELEASE, 0}));
    // A further update must find nothing left to deliver, or the screen would see a second
    // release.
    window_update();
    EXPECT_EQ(recorded.keyboard.size(), 2u) << "released once";
    EXPECT_EQ(recorded.mouseclick.size(), 2u);

    // Two taps in one poll: the first one's release goes before the second press, which
    // stays down for the frame.
    recorded = Recorded();
    // Three events arrive at once: the press, its release pushed out by the second press, and that
    // press. The last release waits, so the fourth event comes with window_update.
    for(int action : {GLFW_PRESS, GLFW_RELEASE, GLFW_PRESS, GLFW_RELEASE})
        window_key_callback(nullptr, GLFW_KEY_R, 0, action, 0);
    EXPECT_EQ(window_key_down(ACTION_RELOAD), 1);
    EXPECT_EQ(recorded.keyboard.size(), 3u);
    window_update();
    EXPECT_EQ(window_key_down(ACTION_RELOAD), 0);
    EXPECT_EQ(recorded.keyboard.size(), 4u);

    // Held across a frame: the release is passed on at once.
    recorded = Recorded();
    window_key_callback(nullptr, GLFW_KEY_W, 0, GLFW_PRESS, 0);
    window_update();
    EXPECT_EQ(window_key_down(ACTION_MOVE_FORWARD), 1);
    // The update in between has already shown W as down to a frame, so nothing is lost by
    // releasing it now.
    window_key_callback(nullptr, GLFW_KEY_W, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(window_key_down(ACTION_MOVE_FORWARD), 0);
    EXPECT_EQ(recorded.keyboard.size(), 2u);
}

TEST_F(WindowInput, TogglesNotFlippedWhileTyping) {
    struct Step {
        int typing; // chat_input_mode during the event
        int action; // GLFW action on the M key
        int map;    // key_state of view_map afterwards
    };
    // The first sequence shows that a press flips the toggle and a release does not. The second
    // shows that both typing modes block it. In the third, a map opened before typing stays open
    // through it and closes with the next press afterwards. The fourth shows that holding the key
    // does not flip it again.
    const std::vector<std::vector<Step>> sequences = {
        {{0, GLFW_PRESS, 1}, {0, GLFW_RELEASE, 1}, {0, GLFW_PRESS, 0}, {0, GLFW_RELEASE, 0}},
        {{1, GLFW_PRESS, 0}, {1, GLFW_RELEASE, 0}, {2, GLFW_PRESS, 0}},
        {{0, GLFW_PRESS, 1}, {1, GLFW_RELEASE, 1}, {1, GLFW_PRESS, 1}, {0, GLFW_PRESS, 0}},
        {{0, GLFW_PRESS, 1}, {0, GLFW_REPEAT, 1}, {0, GLFW_REPEAT, 1}},
    };
    for(size_t s = 0; s < sequences.size(); s++) {
        // Each sequence starts with the map off; within a sequence the state carries over from
        // step to step.
        key_state[ACTION_VIEW_MAP] = 0;
        for(size_t k = 0; k < sequences[s].size(); k++) {
            const Step& step = sequences[s][k];
            chat_input_mode = step.typing;
            window_key_callback(nullptr, 77, 0, step.action, 0);
            EXPECT_EQ(key_state[ACTION_VIEW_MAP], step.map) << "sequence " << s << " step " << k;
        }
    }
    // Switching screens releases toggles.
    key_state[ACTION_HIDE_HUD] = 1;
    // Even a change to the screen that is already active counts as a switch.
    hud_change(&recorder);
    EXPECT_EQ(key_state[ACTION_HIDE_HUD], 0);
}

TEST_F(WindowInput, MouseAndScrollReachScreen) {
    struct Case {
        int button, action, mods;
        std::vector<int> screen;
    };
    // Buttons 4 and 8 arrive as the left one. The modifiers arrive as a plain 1: GLFW_MOD_ALT is
    // 4, yet the screen gets 1, whereas the keyboard callback gets the mask itself. The right
    // button's release has no press in this frame, so it is not held back.
    const Case cases[] = {
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, {MOUSE_LEFT, INPUT_PRESS, 0}},
        {GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0, {MOUSE_RIGHT, INPUT_RELEASE, 0}},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, GLFW_MOD_ALT, {MOUSE_MIDDLE, INPUT_PRESS, 1}},
        {GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0, {MOUSE_LEFT, INPUT_PRESS, 0}},
        {GLFW_MOUSE_BUTTON_8, GLFW_REPEAT, GLFW_MOD_SHIFT, {MOUSE_LEFT, INPUT_REPEAT, 1}},
    };
    for(const Case& c : cases) {
        recorded.mouseclick.clear();
        window_mouse_button_callback(nullptr, c.button, c.action, c.mods);
        ASSERT_EQ(recorded.mouseclick.size(), 1u);
        EXPECT_EQ(recorded.mouseclick[0], c.screen) << c.button;
    }
    window_cursor_callback(nullptr, 12.5, 40.25);
    // Only the vertical offset reaches the screen; the horizontal 3.0 is dropped.
    window_scroll_callback(nullptr, 3.0, -1.5);
    ASSERT_EQ(recorded.mouselocation.size(), 1u);
    EXPECT_EQ(recorded.mouselocation[0], std::make_pair(12.5, 40.25));
    EXPECT_EQ(recorded.scroll, std::vector<double>{-1.5});

    // A screen without callbacks drops the events.
    hud empty = {};
    hud_change(&empty);
    window_key_callback(nullptr, 87, 0, GLFW_PRESS, 0);
    window_mouse_button_callback(nullptr, 0, GLFW_PRESS, 0);
    window_cursor_callback(nullptr, 1, 1);
    window_scroll_callback(nullptr, 0, 1);
    // The key state is kept apart from the screen's callback, so W counts as held although no
    // screen heard of it.
    EXPECT_EQ(key_state[ACTION_MOVE_FORWARD], 1);
}

TEST_F(WindowInput, TypedCharactersFillInputLine) {
    // Not typing: dropped.
    window_char_callback(nullptr, 'a');
    EXPECT_STREQ(chat[CHAT_MAIN][0], "");

    chat_input_mode = 1;
    window_char_callback(nullptr, 'h');
    window_char_callback(nullptr, 0xE9);    // é, Latin-1
    window_char_callback(nullptr, 0x263A);  // above 255: its low byte 0x3A ':'
    window_char_callback(nullptr, 0x1F641); // low byte 0x41 'A'
    // The input line holds one byte per character, so é is the single byte 0xE9 and not a UTF-8
    // pair.
    EXPECT_STREQ(chat[CHAT_MAIN][0], "h\xE9:A");

    memset(chat[CHAT_MAIN][0], 0, CHAT_LINE_SIZE);
    // The input line takes 128 characters, fewer than the 255 that chat_add keeps. The 129th is a
    // 'y', so it would be noticed if it got in or replaced an 'x'.
    for(int k = 0; k < 129; k++)
        window_char_callback(nullptr, k < 128 ? 'x' : 'y');
    EXPECT_EQ(strlen(chat[CHAT_MAIN][0]), 128u);
    EXPECT_EQ(std::string(chat[CHAT_MAIN][0]).find('y'), std::string::npos);
    // The messages of line 1 are untouched.
    EXPECT_STREQ(chat[CHAT_MAIN][1], "");
}

TEST(WindowError, LogsAndGoesOn) {
    ChildResult r = run_in_child([] {
        // A callback that waited on the console would block on this pipe for good.
        int fds[2];
        // The child keeps the write end open as well, so a read from standard input would wait and
        // not meet an end of file.
        if(pipe(fds) == 0)
            dup2(fds[0], STDIN_FILENO);
        log_set_level(LOG_INFO);
        window_error_callback(65544, "something broke");
        // Printed after the callback, so finding it in the output proves that the callback
        // returned in spite of the FATAL level.
        printf("still running\n");
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("FATAL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Major error occured: [65544] something broke"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("still running"), std::string::npos) << r.output;
}

// Reading an empty clipboard makes GLFW report "format unavailable": not an error for us.
TEST(WindowError, EmptyClipboardIsNoError) {
    ChildResult r = run_in_child([] {
        log_set_level(LOG_INFO);
        // The same callback as in the test before, but this one code must be logged neither as
        // FATAL nor as ERROR.
        window_error_callback(GLFW_FORMAT_UNAVAILABLE,
                              "X11: Failed to convert selection to string");
        printf("still running\n");
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("still running"), std::string::npos) << r.output;
}

using WindowScreenshot = GlTest;

TEST_F(WindowScreenshot, OnReleaseOnlyTopRowFirst) {
    settings_set_defaults();
    config_reload();
    memset(chat, 0, sizeof(chat));
    glViewport(0, 0, 800, 600);
    glDisable(GL_SCISSOR_TEST);
    // The alpha is cleared to 0 while the image is expected with 255, so the screenshot has to
    // make its pixels opaque by itself.
    glClearColor(0.0f, 0.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The lower 100 rows red: they must end up at the bottom of the image.
    glEnable(GL_SCISSOR_TEST);
    // OpenGL counts rows from the bottom, so this covers its rows 0 to 99. In the image, which
    // starts at the top, they are rows 500 to 599.
    glScissor(0, 0, 800, 100);
    glClearColor(1.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    // Press and repeat must leave no file and no chat line, or holding the key would take a whole
    // series of shots.
    keys(ACTION_SCREENSHOT, 0, INPUT_PRESS, 0);
    keys(ACTION_SCREENSHOT, 0, INPUT_REPEAT, 0);
    EXPECT_TRUE(files_in("screenshots").empty());
    EXPECT_STREQ(chat[CHAT_MAIN][1], "");

    keys(ACTION_SCREENSHOT, 0, INPUT_RELEASE, 0);
    std::vector<std::string> files = files_in("screenshots");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::string(chat[CHAT_MAIN][1]), "Saved screenshot as screenshots/" + files[0]);
    EXPECT_EQ(chat_color[CHAT_MAIN][1], 0xFFu);

    // lodepng allocates the pixels and the caller owns them, hence the free at the end.
    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, ("screenshots/" + files[0]).c_str()), 0u);
    ASSERT_EQ(w, 800u);
    ASSERT_EQ(h, 600u);
    auto pixel = [&](unsigned x, unsigned y) {
        // Four bytes per pixel, row after row from the top: pixel (0, 500) starts at byte 500 ×
        // 800 × 4 = 1600000.
        const unsigned char* p = image + (y * w + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 255, 255}));
    // Rows 499 and 500 lie on either side of the colour border, so an image that is upside down or
    // shifted by one row fails here.
    EXPECT_EQ(pixel(799, 499), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(0, 500), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(799, 599), (std::vector<int>{255, 0, 0, 255}));
    free(image);
}

// Shots taken within one second get their own names; the files there are never replaced.
TEST_F(WindowScreenshot, SameSecondNeverOverwrites) {
    settings_set_defaults();
    config_reload();
    glViewport(0, 0, 800, 600);
    long now = static_cast<long>(time(nullptr));
    std::filesystem::create_directory("screenshots");
    // The names of this second and the next are both taken, so the first shot still meets an
    // existing file if the clock moves on in between.
    for(long t : {now, now + 1})
        dir.write("screenshots/" + std::to_string(t) + ".png", "keep");
    for(int k = 0; k < 3; k++)
        keys(ACTION_SCREENSHOT, 0, INPUT_RELEASE, 0);
    std::vector<std::string> files = files_in("screenshots");
    // The two files from before and one for each of the three shots.
    EXPECT_EQ(files.size(), 5u);
    for(long t : {now, now + 1})
        EXPECT_EQ(dir.read("screenshots/" + std::to_string(t) + ".png"), "keep");
    std::string line = chat[CHAT_MAIN][1];
    EXPECT_TRUE(
        std::regex_match(line, std::regex("Saved screenshot as screenshots/[0-9]+-[0-9]+\\.png")))
        << line;
}

TEST_F(WindowScreenshot, FailedWriteIsReportedAsFailure) {
    settings_set_defaults();
    config_reload();
    memset(chat, 0, sizeof(chat));
    // A plain file under the folder's name makes each path below it impossible. Unlike missing
    // permissions, this also stops a privileged user.
    dir.write("screenshots", "a file where the folder should be");
    keys(ACTION_SCREENSHOT, 0, INPUT_RELEASE, 0);
    std::string line = chat[CHAT_MAIN][1];
    // rfind with position 0 matches only at the start of the line.
    EXPECT_EQ(line.rfind("Could not save screenshot as screenshots/", 0), 0u) << line;
    EXPECT_EQ(line.find("Saved"), std::string::npos) << line;
}

// Runs body in a fresh process with a real game window; the body prints "FAIL …" lines on
// failure.
void expect_in_window(const std::function<void()>& body) {
    ChildResult r = run_in_fresh_process([&] {
        settings_set_defaults();
        config_reload();
        window_init();
        body();
        window_deinit();
        // Comes after window_deinit, so a crash in the body or while closing the window shows up
        // as a missing DONE.
        printf("DONE\n");
    });
    // The parent sees only the exit code and the text, so all three checks are needed: a failed
    // CHILD_EXPECT prints FAIL but changes neither the exit code nor DONE.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DONE"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

// A gtest failure recorded in the child would not reach the parent's result, so this prints the
// line and the condition for expect_in_window to find. It does not stop the body, and later checks
// still run. The do-while makes it a single statement that takes a semicolon.
#define CHILD_EXPECT(cond)                                                                         \
    do {                                                                                           \
        if(!(cond))                                                                                \
            printf("FAIL line %d: %s\n", __LINE__, #cond);                                         \
    } while(0)

// Processes events until done() or two seconds pass.
bool pump_until(const std::function<bool()>& done) {
    // 200 rounds of 10 ms make the two seconds. Moves, resizes and mode changes may take effect
    // only after the call that asked for them, so the tests wait for the result and do not check
    // it once.
    for(int k = 0; k < 200 && !done(); k++) {
        glfwPollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more, so that a condition met by the very last poll still counts.
    return done();
}

TEST(WindowReal, CreatedCentredAndVisible) {
    expect_in_window([] {
        GLFWwindow* w = window_handle();
        CHILD_EXPECT(w != nullptr);
        CHILD_EXPECT(glfwGetCurrentContext() == w);
        int width = 0, height = 0, x = 0, y = 0;
        glfwGetWindowSize(w, &width, &height);
        CHILD_EXPECT(width == 800 && height == 600);
        const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
        // The position is half of what the monitor has left over: on 1920 × 1080 that is (1920 -
        // 800) / 2 = 560 and (1080 - 600) / 2 = 240. It is read anew on each round, as the window
        // may be moved after it appears.
        CHILD_EXPECT(pump_until([&] {
            glfwGetWindowPos(w, &x, &y);
            return x == (mode->width - 800) / 2 && y == (mode->height - 600) / 2;
        }));
        CHILD_EXPECT(glfwGetWindowAttrib(w, GLFW_VISIBLE) == 1);
        CHILD_EXPECT(window_closed() == 0);
        CHILD_EXPECT(window_time() > 0.0);
        // The request must show both in the program's own query and in GLFW's close flag.
        window_request_close();
        CHILD_EXPECT(window_closed() == 1);
        CHILD_EXPECT(glfwWindowShouldClose(w) == 1);
    });
}

TEST(WindowReal, FullscreenToggleOnRelease) {
    expect_in_window([] {
        GLFWwindow* w = window_handle();
        const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
        // Only the release toggles. If the repeat did too, holding the key would switch back and
        // forth.
        keys(ACTION_FULLSCREEN, 0, INPUT_PRESS, 0);
        keys(ACTION_FULLSCREEN, 0, INPUT_REPEAT, 0);
        // GLFW gives a window a monitor only in fullscreen, so null means that it is still
        // windowed.
        CHILD_EXPECT(glfwGetWindowMonitor(w) == nullptr);
        CHILD_EXPECT(settings.fullscreen == 0);

        keys(ACTION_FULLSCREEN, 0, INPUT_RELEASE, 0);
        CHILD_EXPECT(glfwGetWindowMonitor(w) != nullptr);
        CHILD_EXPECT(settings.fullscreen == 1);
        // The framebuffer-size event brings the new size into the settings.
        CHILD_EXPECT(pump_until([&] { return settings.xres == mode->width; }));
        // No second wait is needed: the width and height of the framebuffer come with the same
        // event.
        CHILD_EXPECT(settings.yres == mode->height);

        // The setting is 1 by now, so this release goes the other way. The wait below then shows
        // the windowed size coming back into the settings as well.
        keys(ACTION_FULLSCREEN, 0, INPUT_RELEASE, 0);
        CHILD_EXPECT(glfwGetWindowMonitor(w) == nullptr);
        CHILD_EXPECT(settings.fullscreen == 0);
        CHILD_EXPECT(pump_until([&] { return settings.xres == 800 && settings.yres == 600; }));
    });
}

TEST(WindowReal, ApplySettingsResizesAndCentres) {
    expect_in_window([] {
        GLFWwindow* w = window_handle();
        const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
        settings.xres = 1024;
        settings.yres = 768;
        settings.vsync = 60;
        window_apply_settings();
        int width = 0, height = 0, x = 0, y = 0;
        // Size and position can change at different moments, so both are read again on each round
        // and must be right together. On 1920 × 1080 the target is (1920 - 1024) / 2 = 448 and
        // (1080 - 768) / 2 = 156.
        CHILD_EXPECT(pump_until([&] {
            glfwGetWindowSize(w, &width, &height);
            glfwGetWindowPos(w, &x, &y);
            return width == 1024 && height == 768 && x == (mode->width - 1024) / 2 &&
                   y == (mode->height - 768) / 2;
        }));
        // Leaving fullscreen gives 800 × 600 whatever the settings say.
        settings.fullscreen = 1;
        // Here fullscreen comes from the setting and not from the key, so this covers the second
        // way into it.
        window_apply_settings();
        CHILD_EXPECT(glfwGetWindowMonitor(w) != nullptr);
        // The toggle must notice the fullscreen state set through the settings and leave it, not
        // enter it a second time.
        keys(ACTION_FULLSCREEN, 0, INPUT_RELEASE, 0);
        CHILD_EXPECT(pump_until([&] {
            glfwGetWindowSize(w, &width, &height);
            return width == 800 && height == 600;
        }));
    });
}

TEST(WindowReal, CursorModesAndClipboard) {
    expect_in_window([] {
        GLFWwindow* w = window_handle();
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_NORMAL);
        window_show_cursor(1);
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_NORMAL);
        // With 0 the cursor is captured, not merely hidden: GLFW_CURSOR_DISABLED also keeps it
        // inside the window and gives unbounded motion.
        window_show_cursor(0);
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_DISABLED);
        // Repeating a call with the same value must not flip the mode.
        window_show_cursor(0);
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_DISABLED);
        window_show_cursor(1);
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_NORMAL);
        // A hidden (not captured) cursor is left as it is.
        glfwSetInputMode(w, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        // Both values are tried, since either one could overwrite the hidden mode.
        window_show_cursor(1);
        window_show_cursor(0);
        CHILD_EXPECT(glfwGetInputMode(w, GLFW_CURSOR) == GLFW_CURSOR_HIDDEN);

        glfwSetClipboardString(w, "vex://127.0.0.1:32887");
        const char* text = window_clipboard();
        // The pointer is tested first because GLFW returns null when it cannot read the clipboard
        // as text, and strcmp must not get that.
        CHILD_EXPECT(text != nullptr && strcmp(text, "vex://127.0.0.1:32887") == 0);
    });
}

TEST(WindowReal, ReshapeSetsViewportAndSizeAndFreesTheBakedFonts) {
    expect_in_window([] {
        // A font baked for the old size (the child may change folder freely).
        CHILD_EXPECT(chdir(run_dir().c_str()) == 0);
        glext_init();
        font_init();
        font_select(FONT_FIXEDSYS);
        CHILD_EXPECT(font_find(24.0f) != nullptr);
        // One baked font has to be there first; otherwise the count of 0 at the end would prove
        // nothing.
        CHILD_EXPECT(font_count() == 1);
        // Called directly with the new size, so the effects can be checked at once without waiting
        // for a window event.
        window_reshape(window_handle(), 640, 480);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // GL_VIEWPORT gives x, y, width and height, so the size is in the last two entries.
        CHILD_EXPECT(viewport[2] == 640 && viewport[3] == 480);
        CHILD_EXPECT(settings.xres == 640 && settings.yres == 480);
        CHILD_EXPECT(font_count() == 0);
    });
}

} // namespace
