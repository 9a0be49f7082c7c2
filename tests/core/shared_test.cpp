// Chat lines, centre message, the shared generator and opening web pages.
#include "core/shared.h"

#include "core/log.h"
#include "support/fake_opener.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Checks state that the whole program shares, namely chat lines with their colours, the centre
// message and the random generator, and also the opening of web pages. The chat arrays are global
// and outlive a test, so tests that judge chat lines clear them first. Log output is caught by
// pointing the console at a temporary file while a callback runs. Web addresses go to FakeOpener,
// which records what it was given.
void clear_chat() {
    memset(chat, 0, sizeof(chat));
    memset(chat_color, 0, sizeof(chat_color));
}

TEST(Shared, GameRandSequence) {
    game_rand_seed(1);
    // Exact values pin the algorithm: another generator would give a different sequence for the
    // same seed.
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

TEST(Shared, ChatAddShiftsAndCuts) {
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
    // Index 254 is the last character kept of the 300, so the 'y' shows that the cut falls right
    // behind it.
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
    // Detached before the stream is read and closed, so the logger keeps no pointer to a closed
    // FILE.
    log_set_console(nullptr);
    log_set_level(old_level);
    std::string out = read_stream(console);
    fclose(console);
    return out;
}

TEST(Shared, OnlyMainChatIsLogged) {
    clear_chat();
    std::string out = console_during([] {
        chat_add(CHAT_MAIN, 0, "100% sure %s %n");
        chat_add(CHAT_KILLFEED, 0, "killfeed line");
    });
    // Logged verbatim, never used as a format.
    EXPECT_NE(out.find("100% sure %s %n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("killfeed line"), std::string::npos) << out;
}

TEST(Shared, ChatAndCentreMessageCarryNoEscapes) {
    clear_chat();
    std::string out = console_during([] {
        chat_add(CHAT_MAIN, 0, "Deuce: \x1b]0;pwned\x07\x1b[2J\n12:00:00 ERROR fake");
        centre_message_show("Kicked\x1b[31m", 3.0f);
    });
    EXPECT_STREQ(chat[CHAT_MAIN][1], "Deuce: ?]0;pwned??[2J?12:00:00 ERROR fake");
    EXPECT_NE(out.find("Deuce: ?]0;pwned??[2J?12:00:00 ERROR fake\n"), std::string::npos) << out;
    EXPECT_STREQ(centre_message.text, "Kicked?[31m");
}

TEST(Shared, CentreMessageCut) {
    std::string text(400, 'c');
    centre_message_show(text.c_str(), 10.0f);
    EXPECT_EQ(strlen(centre_message.text), 255u);
    EXPECT_FLOAT_EQ(centre_message.duration, 10.0f);
    // A shorter text after a longer one must leave nothing of the old one behind.
    centre_message_show("short", 2.5f);
    EXPECT_STREQ(centre_message.text, "short");
    EXPECT_FLOAT_EQ(centre_message.duration, 2.5f);
}

TEST(Shared, WebPageOpenedWithoutShell) {
    FakeOpener opener;
    // A shell would split this at the ';' and the blank and run the parts in $() and backticks. It
    // must arrive whole as one argument, and no file "pwned" may appear.
    const char* address = "http://127.0.0.1:1/news/?a=1;touch pwned&b=$(id)`id` x";
    pid_t pid = open_web_page(address);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(opener.opened(pid), std::string(address) + "\n");
    EXPECT_FALSE(std::filesystem::exists(opener.dir.path() + "/pwned"));
}

TEST(Shared, WebPageRejectsOtherSchemes) {
    FakeOpener opener;
    // A leading '-' could be taken as an option by the opener. The third string even contains an
    // http address, so the scheme has to be checked at the very start.
    for(const char* address :
        {"", "-h", "--help http://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)"}) {
        EXPECT_EQ(open_web_page(address), -1) << address;
    }
    EXPECT_EQ(open_web_page(nullptr), -1);
    EXPECT_EQ(opener.opened(-1), "");
}

} // namespace
