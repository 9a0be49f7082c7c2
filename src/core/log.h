// Levelled logging to the console and the dated log file, plus the fatal-exit helpers.
#pragma once

#include <cstdio>

enum log_level {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_FATAL = 5,
};

// Longest message written (longer ones are cut) and the size a log file may reach; past it
// the file gets one line saying so and nothing more.
inline constexpr int LOG_MESSAGE_MAX = 4096;
inline constexpr unsigned long long LOG_FILE_MAX = 10ull * 1024 * 1024;

// Formats and writes one message; thread-safe, lines never interleave. The same message
// from the same place again and again is written once, then "… repeated N times" when
// another message comes (or the output changes).
void log_log(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

void log_set_level(int level);
int log_get_level();
// Console output can be switched off (tests that only read the file).
void log_set_quiet(bool quiet);
// The file receives a copy of every message; null stops that. The caller owns the file.
void log_set_fp(FILE* fp);
// Redirects the console stream (stderr by default); tests capture it this way.
void log_set_console(FILE* fp);
// Opens "logs/%m-%d-%Y.log" (local date) for appending, creating logs/ when missing,
// and sets it as the log file. Returns false when it cannot be opened.
bool log_open_dated_file();
// Flushes and closes the dated file opened above.
void log_close_file();
// Parses "TRACE" … "FATAL" or "0" … "5"; returns -1 for anything else.
int log_level_from_name(const char* name);

#define log_trace(...) log_log(LOG_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_log(LOG_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define log_info(...) log_log(LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_log(LOG_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define log_error(...) log_log(LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_log(LOG_FATAL, __FILE__, __LINE__, __VA_ARGS__)

// Out of memory is fatal everywhere: logs the function and line, exits with status 1.
[[noreturn]] void fatal_out_of_memory(const char* func, int line);
// A required file is missing or unreadable: logs the path, exits with status 1.
[[noreturn]] void fatal_missing_file(const char* path);

// Ends the process when an allocation returned null.
#define CHECK_ALLOC(ptr)                                                                           \
    do {                                                                                           \
        if(!(ptr))                                                                                 \
            fatal_out_of_memory(__func__, __LINE__);                                               \
    } while(0)
