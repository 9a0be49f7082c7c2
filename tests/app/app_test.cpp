// Chat lines, centre message, the shared generator, frame pacing and opening web pages.
#include "app/app.h"
#include "core/shared.h"

#include "core/config.h"
#include "core/log.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

void clear_chat() {
    memset(chat, 0, sizeof(chat));
    memset(chat_color, 0, sizeof(chat_color));
}

TEST(App, GameRandSequence) {
    game_rand_seed(1);
    EXPECT_EQ(game_rand(), 41);
    EXPECT_EQ(game_rand(), 18467);
    EXPECT_EQ(game_rand(), 6334);
    // The seed wraps around in 32 bits; results stay within 15 bits.
    game_rand_seed(-1);
    for(int k = 0; k < 1000; k++) {
        int v = game_rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 0x7FFF);
    }
}

TEST(App, ChatAddShiftsAndCuts) {
    clear_chat();
    strcpy(chat[CHAT_MAIN][0], "typing");
    for(int k = 1; k <= 10; k++) {
        char text[16];
        snprintf(text, sizeof(text), "message %d", k);
        chat_add(CHAT_MAIN, static_cast<uint32_t>(k), text);
    }
    // Newest in line 1; after ten messages the first is gone.
    for(int line = 1; line <= 9; line++) {
        char text[16];
        snprintf(text, sizeof(text), "message %d", 11 - line);
        EXPECT_STREQ(chat[CHAT_MAIN][line], text);
        EXPECT_EQ(chat_color[CHAT_MAIN][line], static_cast<uint32_t>(11 - line));
    }
    EXPECT_STREQ(chat[CHAT_MAIN][0], "typing");
    EXPECT_STREQ(chat[CHAT_KILLFEED][1], "");

    std::string long_text(300, 'x');
    long_text[254] = 'y';
    chat_add(CHAT_KILLFEED, 0xFF, long_text.c_str());
    EXPECT_EQ(strlen(chat[CHAT_KILLFEED][1]), 255u);
    EXPECT_EQ(chat[CHAT_KILLFEED][1][254], 'y');
    EXPECT_STREQ(chat[CHAT_KILLFEED][0], "");
    // Out-of-range channels are ignored.
    chat_add(2, 0, "nowhere");
    chat_add(-1, 0, "nowhere");
}

// The console log while f runs, at INFO level.
template <class F> std::string console_during(F f) {
    FILE* console = tmpfile();
    int old_level = log_get_level();
    log_set_console(console);
    log_set_level(LOG_INFO);
    f();
    log_set_console(nullptr);
    log_set_level(old_level);
    std::string out = read_stream(console);
    fclose(console);
    return out;
}

TEST(App, OnlyMainChatIsLogged) {
    clear_chat();
    std::string out = console_during([] {
        chat_add(CHAT_MAIN, 0, "100% sure %s %n");
        chat_add(CHAT_KILLFEED, 0, "killfeed line");
    });
    // Logged verbatim, never used as a format.
    EXPECT_NE(out.find("100% sure %s %n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("killfeed line"), std::string::npos) << out;
}

TEST(App, ChatAndCentreMessageCarryNoEscapes) {
    clear_chat();
    std::string out = console_during([] {
        chat_add(CHAT_MAIN, 0, "Deuce: \x1b]0;pwned\x07\x1b[2J\n12:00:00 ERROR fake");
        centre_message_show("Kicked\x1b[31m", 3.0f);
    });
    EXPECT_STREQ(chat[CHAT_MAIN][1], "Deuce: ?]0;pwned??[2J?12:00:00 ERROR fake");
    EXPECT_NE(out.find("Deuce: ?]0;pwned??[2J?12:00:00 ERROR fake\n"), std::string::npos) << out;
    EXPECT_STREQ(centre_message.text, "Kicked?[31m");
}

TEST(App, CentreMessageCut) {
    std::string text(400, 'c');
    centre_message_show(text.c_str(), 10.0f);
    EXPECT_EQ(strlen(centre_message.text), 255u);
    EXPECT_FLOAT_EQ(centre_message.duration, 10.0f);
    centre_message_show("short", 2.5f);
    EXPECT_STREQ(centre_message.text, "short");
    EXPECT_FLOAT_EQ(centre_message.duration, 2.5f);
}

TEST(App, FrameLimiterDelay) {
    struct Case {
        float start;
        double now;
        int vsync;
        double expected;
    };
    const Case cases[] = {
        {10.0f, 10.001, 0, 0.0},               // free running
        {10.0f, 10.001, 1, 0.0},               // the swap interval paces it
        {10.0f, 10.005, 60, 1.0 / 60 - 0.005}, // sleeps out the rest of 1/60 s
        {10.0f, 10.02, 60, 0.0},               // a long frame never sleeps
        {10.0f, 10.0, 240, 1.0 / 240},
        {10.0f, 10.001, -5, 0.0},
    };
    for(const Case& c : cases)
        EXPECT_NEAR(frame_limiter_delay(c.start, c.now, c.vsync), c.expected, 1e-9)
            << c.vsync << " at " << c.now;
}

// Puts a recording xdg-open first on PATH: it writes each argument on its own line.
struct FakeOpener {
    TempDir dir;
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    FakeOpener() {
        dir.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done"
                                  " > \"$(dirname \"$0\")/../opened.tmp\"\n"
                                  "mv \"$(dirname \"$0\")/../opened.tmp\" "
                                  "\"$(dirname \"$0\")/../opened\"\n");
        std::filesystem::permissions(dir.path() + "/bin/xdg-open",
                                     std::filesystem::perms::owner_all);
        setenv("PATH", (dir.path() + "/bin:" + old_path).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", old_path.c_str(), 1); }
    // What the opener received, after waiting for it (empty when it never ran).
    std::string opened(pid_t pid) {
        if(pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        return dir.read("opened");
    }
};

TEST(App, WebPageOpenedWithoutShell) {
    FakeOpener opener;
    const char* address = "http://127.0.0.1:1/news/?a=1;touch pwned&b=$(id)`id` x";
    pid_t pid = open_web_page(address);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(opener.opened(pid), std::string(address) + "\n");
    EXPECT_FALSE(std::filesystem::exists(opener.dir.path() + "/pwned"));
}

TEST(App, WebPageRejectsOtherSchemes) {
    FakeOpener opener;
    for(const char* address :
        {"", "-h", "--help http://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)"}) {
        EXPECT_EQ(open_web_page(address), -1) << address;
    }
    EXPECT_EQ(open_web_page(nullptr), -1);
    EXPECT_EQ(opener.opened(-1), "");
}

TEST(App, ExitOpensNewsPageOnlyWhenAskedAndSet) {
    struct Case {
        int show_news;
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {1, "http://127.0.0.1:1/news/", true},
        {0, "http://127.0.0.1:1/news/", false},
        {1, "", false},
    };
    for(const Case& c : cases) {
        FakeOpener opener;
        ChildResult r = run_in_fresh_process([&] {
            setenv("TORVANE_NEWS_URL", c.address, 1);
            settings_set_defaults();
            settings.show_news = c.show_news;
            on_exit();
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
        // The child does not wait for the opener: give it time to finish (a wrongly started
        // opener has as long to show up).
        if(!c.opens)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string opened = opener.opened(-1);
        for(int k = 0; k < 300 && opened.empty() && c.opens; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            opened = opener.opened(-1);
        }
        EXPECT_EQ(opened, c.opens ? std::string(c.address) + "\n" : "") << c.show_news;
    }
}

} // namespace
