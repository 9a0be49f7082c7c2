// Log line formats on real output, level filtering and whole lines under threads.
#include "core/log.h"

#include "support/harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Captures console and file output for the life of the object.
struct Capture {
    // Temporary files stand in for the terminal and the log file, so tests can read back exactly
    // what was written. fclose deletes them.
    FILE* console = tmpfile();
    FILE* file = tmpfile();
    // Member initialisers run before the constructor body, so this is the caller's level and not
    // LOG_TRACE.
    int old_level = log_get_level();
    Capture() {
        log_set_console(console);
        log_set_fp(file);
        log_set_level(LOG_TRACE);
    }
    ~Capture() {
        // Both streams are detached while still open. Changing the output can itself write a
        // pending repeat count, and afterwards the logger must not hold a pointer to a closed
        // FILE.
        log_set_console(nullptr);
        log_set_fp(nullptr);
        log_set_level(old_level);
        fclose(console);
        fclose(file);
    }
};

TEST(Log, ConsoleAndFileFormats) {
    struct Case {
        int level;
        const char* padded; // level name padded to six
        const char* color;
    };
    const Case cases[] = {
        {LOG_TRACE, "TRACE ", "\x1b[92m"}, {LOG_DEBUG, "DEBUG ", "\x1b[96m"},
        {LOG_INFO, "INFO  ", "\x1b[92m"},  {LOG_WARN, "WARN  ", "\x1b[33m"},
        {LOG_ERROR, "ERROR ", "\x1b[91m"}, {LOG_FATAL, "FATAL ", "\x1b[91m"},
    };
    for(const Case& c : cases) {
        // A new Capture for each level leaves exactly one line in each stream, so regex_match can
        // judge the stream as a whole.
        Capture cap;
        log_log(c.level, "src/x/y.cpp", 17, "value %d", 5);
        std::string console = read_stream(cap.console);
        std::string file = read_stream(cap.file);
        // The '[' of the colour code is escaped, as it would open a character set in the regex.
        // The console line has the time without a date; the file line has both and no colours.
        std::regex console_re(std::string("\x1b\\[37m[0-9]{2}:[0-9]{2}:[0-9]{2} ") +
                              std::regex_replace(c.color, std::regex("\\["), "\\[") + c.padded +
                              "\x1b\\[90msrc/x/y.cpp:17: \x1b\\[0mvalue 5\n");
        EXPECT_TRUE(std::regex_match(console, console_re)) << console;
        std::string name = c.padded;
        // The file pads the level to five and the console to six. "INFO  " is cut to "INFO", and
        // %-5s then gives " INFO  src/x/y.cpp".
        name = name.substr(0, name.find(' '));
        char expect_prefix[32];
        snprintf(expect_prefix, sizeof(expect_prefix), " %-5s src/x/y.cpp:17: value 5\n",
                 name.c_str());
        std::regex file_re("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" +
                           std::string(expect_prefix));
        EXPECT_TRUE(std::regex_match(file, file_re)) << file;
    }
}

TEST(Log, BelowMinimumIsDropped) {
    Capture cap;
    log_set_level(LOG_INFO);
    log_debug("hidden");
    log_info("shown");
    std::string file = read_stream(cap.file);
    EXPECT_EQ(file.find("hidden"), std::string::npos);
    EXPECT_NE(file.find("shown"), std::string::npos);
}

TEST(Log, QuietKeepsTheFile) {
    Capture cap;
    // Capture does not restore the quiet flag, so the test clears it itself. Left on, it would
    // silence the console for later tests.
    log_set_quiet(true);
    log_warn("only in the file");
    log_set_quiet(false);
    EXPECT_EQ(read_stream(cap.console), "");
    EXPECT_NE(read_stream(cap.file).find("only in the file"), std::string::npos);
}

TEST(Log, ThreadsNeverInterleaveLines) {
    Capture cap;
    constexpr int THREADS = 4, LINES = 500;
    std::vector<std::thread> threads;
    for(int t = 0; t < THREADS; t++) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            for(int k = 0; k < LINES; k++)
                log_info("thread %d line %d %s", t, k, "payload-payload-payload-payload");
        });
    }
    // All threads must be done before the file is read, or lines could still be missing from the 4
    // × 500 = 2000.
    for(auto& th : threads)
        th.join();
    std::istringstream in(read_stream(cap.file));
    std::string line;
    // A line torn by another thread fails this pattern, and a lost one shows in the count. Thread
    // and line number make each message different, so none is folded as a repeat.
    std::regex line_re("[0-9-]{10} [0-9:]{8} INFO  tests/core/log_test.cpp:[0-9]+: "
                       "thread [0-9] line [0-9]+ payload-payload-payload-payload");
    int count = 0;
    while(std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, line_re)) << line;
        count++;
    }
    EXPECT_EQ(count, THREADS * LINES);
}

TEST(Log, DatedFileUnderLogs) {
    TempDir dir;
    ASSERT_TRUE(log_open_dated_file());
    log_set_quiet(true);
    int old = log_get_level();
    log_set_level(LOG_INFO);
    log_info("into the dated file");
    log_set_level(old);
    log_set_quiet(false);
    // Closed before it is read back, so no text can still sit in a stream buffer.
    log_close_file();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[64];
    strftime(name, sizeof(name), "logs/%m-%d-%Y.log", &local);
    EXPECT_NE(dir.read(name).find("into the dated file"), std::string::npos);
}

TEST(Log, RepeatsAreFolded) {
    Capture cap;
    // 1235 equal calls: the first is written and the other 1234 are only counted.
    for(int k = 0; k < 1234 + 1; k++)
        log_error("Invalid packet id %i, length: %i", 35, 0);
    log_error("Invalid packet id %i, length: %i", 36, 0); // another text: written
    log_info("something else");
    std::string file = read_stream(cap.file);
    std::string console = read_stream(cap.console);
    for(const std::string& out : {file, console}) {
        size_t first = out.find("Invalid packet id 35");
        ASSERT_NE(first, std::string::npos) << out;
        EXPECT_EQ(out.find("Invalid packet id 35", first + 1), std::string::npos);
        size_t folded = out.find("\u2026 repeated 1234 times");
        ASSERT_NE(folded, std::string::npos) << out;
        // The count has to come before the message that ended the run, or it would seem to belong
        // to that one.
        EXPECT_LT(folded, out.find("Invalid packet id 36"));
        EXPECT_NE(out.find("something else"), std::string::npos);
    }
}

TEST(Log, RepeatCountIsWrittenWhenTheOutputChanges) {
    Capture cap;
    for(int k = 0; k < 2; k++)
        log_warn("twice");
    // No further message follows, so taking the file away is what must write the pending count.
    // cap.file itself stays open and can still be read.
    log_set_fp(nullptr);
    std::string file = read_stream(cap.file);
    EXPECT_NE(file.find("\u2026 repeated 1 times"), std::string::npos) << file;
}

TEST(Log, FileStopsAtItsCapOnce) {
    Capture cap;
    log_set_quiet(true);
    const std::string filler(200, 'x');
    // Each line is longer than its 200 filler bytes, so this many surely pass the cap. The number
    // k keeps them from being folded as repeats.
    for(long k = 0; k < static_cast<long>(LOG_FILE_MAX / 200) + 100; k++)
        log_info("line %ld %s", k, filler.c_str());
    log_set_quiet(false);
    std::string file = read_stream(cap.file);
    EXPECT_LE(file.size(), LOG_FILE_MAX);
    // The lower bound shows that logging went on until the cap was near, with two messages of the
    // greatest length as slack.
    EXPECT_GT(file.size(), LOG_FILE_MAX - 2 * LOG_MESSAGE_MAX);
    size_t said = file.find("nothing more is written to it today");
    ASSERT_NE(said, std::string::npos);
    EXPECT_EQ(file.find("nothing more", said + 1), std::string::npos);
    // The closing notice must be the last thing in the file; "today\n" is its last six bytes.
    EXPECT_EQ(file.substr(file.size() - 6), "today\n");
}

TEST(Log, LongMessagesAreCut) {
    Capture cap;
    std::string body(200000, 'b');
    log_info("body %s", body.c_str());
    std::string file = read_stream(cap.file);
    // The extra 100 bytes leave room for the date, level and source position in front of the cut
    // message.
    EXPECT_LT(file.size(), static_cast<size_t>(LOG_MESSAGE_MAX) + 100);
    EXPECT_EQ(file.back(), '\n');
}

TEST(Log, LevelNames) {
    EXPECT_EQ(log_level_from_name("debug"), LOG_DEBUG);
    EXPECT_EQ(log_level_from_name("FATAL"), LOG_FATAL);
    // A number is taken as the level itself. Unknown names and null both give -1.
    EXPECT_EQ(log_level_from_name("3"), LOG_WARN);
    EXPECT_EQ(log_level_from_name("loud"), -1);
    EXPECT_EQ(log_level_from_name(nullptr), -1);
}

} // namespace
