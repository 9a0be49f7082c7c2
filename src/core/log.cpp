// Levelled logging: one mutex, coloured console lines and plain file lines.
#include "core/log.h"

#include "core/paths.h"

#include <cstdarg>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

// Lives for the process.
std::mutex log_mutex;
int log_min_level = LOG_TRACE;
bool log_quiet = false;
FILE* log_fp = nullptr;
FILE* log_console = nullptr; // null means stderr
FILE* log_dated_fp = nullptr;

const char* const level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
const char* const level_colors[] = {"\x1b[92m", "\x1b[96m", "\x1b[92m",
                                    "\x1b[33m", "\x1b[91m", "\x1b[91m"};
constexpr const char* COLOR_WHITE = "\x1b[37m";
constexpr const char* COLOR_GREY = "\x1b[90m";
constexpr const char* COLOR_RESET = "\x1b[0m";

} // namespace

void log_log(int level, const char* file, int line, const char* fmt, ...) {
    if(level < log_min_level)
        return;
    if(level < LOG_TRACE)
        level = LOG_TRACE;
    if(level > LOG_FATAL)
        level = LOG_FATAL;

    std::lock_guard<std::mutex> lock(log_mutex);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    if(!log_quiet) {
        FILE* out = log_console ? log_console : stderr;
        char clock[16];
        strftime(clock, sizeof(clock), "%H:%M:%S", &local);
        fprintf(out, "%s%s %s%-6s%s%s:%d: %s", COLOR_WHITE, clock, level_colors[level],
                level_names[level], COLOR_GREY, file, line, COLOR_RESET);
        va_list args;
        va_start(args, fmt);
        vfprintf(out, fmt, args);
        va_end(args);
        fputc('\n', out);
        fflush(out);
    }

    if(log_fp) {
        char stamp[32];
        strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
        fprintf(log_fp, "%s %-5s %s:%d: ", stamp, level_names[level], file, line);
        va_list args;
        va_start(args, fmt);
        vfprintf(log_fp, fmt, args);
        va_end(args);
        fputc('\n', log_fp);
        fflush(log_fp);
    }
}

void log_set_level(int level) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_min_level = level;
}

int log_get_level() {
    std::lock_guard<std::mutex> lock(log_mutex);
    return log_min_level;
}

void log_set_quiet(bool quiet) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_quiet = quiet;
}

void log_set_fp(FILE* fp) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_fp = fp;
}

void log_set_console(FILE* fp) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_console = fp;
}

bool log_open_dated_file() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char dated[64];
    strftime(dated, sizeof(dated), "logs/%m-%d-%Y.log", &local);
    std::string name = paths_place(dated); // makes the folder
    FILE* fp = fopen(name.c_str(), "a");
    if(!fp) {
        log_warn("could not open log file '%s': %s", name.c_str(), strerror(errno));
        return false;
    }
    log_close_file();
    log_dated_fp = fp;
    log_set_fp(fp);
    return true;
}

void log_close_file() {
    if(!log_dated_fp)
        return;
    std::lock_guard<std::mutex> lock(log_mutex);
    if(log_fp == log_dated_fp)
        log_fp = nullptr;
    fclose(log_dated_fp);
    log_dated_fp = nullptr;
}

int log_level_from_name(const char* name) {
    if(!name)
        return -1;
    for(int k = 0; k <= LOG_FATAL; k++) {
        if(strcasecmp(name, level_names[k]) == 0)
            return k;
    }
    if(name[0] >= '0' && name[0] <= '5' && name[1] == 0)
        return name[0] - '0';
    return -1;
}

void fatal_out_of_memory(const char* func, int line) {
    log_fatal("Critical error: memory allocation failed (%s:%d)", func, line);
    exit(1);
}

void fatal_missing_file(const char* path) {
    log_fatal("ERROR: failed to open '%s', exiting", path);
    exit(1);
}
