// Outside text made safe: terminal escapes, forged log lines, broken UTF-8, length.
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, ControlsAndBrokenUtf8BecomeQuestionMarks) {
    using namespace std::string_literals;
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain name", "plain name"},
        {"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J"}, // retitle, clear
        {"ok\n2026-12-20 10:00:00 ERROR x:1: forged", "ok?2026-12-20 10:00:00 ERROR x:1: forged"},
        {"tab\there\rcr\x7f", "tab?here?cr?"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"\xc2\x9b"
         "2J",
         "??2J"},                          // U+009B, the one-byte CSI
        {"\x9b\xff\xc3", "???"},           // stray continuation, never UTF-8, cut short
        {"\xc0\xaf\xed\xa0\x80", "?????"}, // overlong '/', a surrogate
        {"cut\0after"s, "cut"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text_safe(c.in), c.out);
    }
}

TEST(Text, LengthIsCapped) {
    std::string body(200000, 'v');
    EXPECT_EQ(text_safe(body).size(), TEXT_OUTSIDE_MAX);
    EXPECT_EQ(text_safe(body, 10), std::string(10, 'v'));
    // A letter cut in two at the cap is not left half there.
    EXPECT_EQ(text_safe("ab\xc3\xa9", 3), "ab?");
    EXPECT_EQ(text_safe(""), "");
}

} // namespace
