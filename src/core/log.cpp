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

// The message last written, so that a run of the same message is written once and then
// counted: a flood of one complaint does not fill the disk or hide what came before.
struct last_message {
    int level = -1;
    std::string file;
    int line = 0;
    std::string message;
    long repeats = 0;
};
last_message last;
// Bytes in the log file; once past LOG_FILE_MAX, it gets one last line and nothing more.
uint64_t log_fp_bytes = 0;
bool log_fp_full = false;

void emit_file(int level, const char* file, int line, const char* text, const struct tm& local) {
    if(!log_fp || log_fp_full)
        return;
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    int n;
    if(log_fp_bytes + LOG_MESSAGE_MAX + 256 > LOG_FILE_MAX) {
        log_fp_full = true;
        n = fprintf(log_fp,
                    "%s %-5s %s:%d: log file reached %llu bytes: nothing more is written to it "
                    "today\n",
                    stamp, level_names[LOG_WARN], __FILE__, __LINE__,
                    static_cast<unsigned long long>(LOG_FILE_MAX));
    } else {
        n = fprintf(log_fp, "%s %-5s %s:%d: %s\n", stamp, level_names[level], file, line, text);
    }
    if(n > 0)
        log_fp_bytes += static_cast<uint64_t>(n);
    fflush(log_fp);
}

// Writes one message to the console and the file (caller holds log_mutex).
void emit(int level, const char* file, int line, const char* text) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if(!log_quiet) {
        FILE* out = log_console ? log_console : stderr;
        char clock[16];
        strftime(clock, sizeof(clock), "%H:%M:%S", &local);
        fprintf(out, "%s%s %s%-6s%s%s:%d: %s%s\n", COLOR_WHITE, clock, level_colors[level],
                level_names[level], COLOR_GREY, file, line, COLOR_RESET, text);
        fflush(out);
    }
    emit_file(level, file, line, text, local);
}

// Says how often the last message came again (caller holds log_mutex).
void flush_repeats() {
    if(last.repeats == 0)
        return;
    char text[64];
    snprintf(text, sizeof(text), "\u2026 repeated %ld times", last.repeats);
    emit(last.level, last.file.c_str(), last.line, text);
    last.repeats = 0;
}

// A new output stream starts without a run to continue (caller holds log_mutex).
void forget_last() {
    flush_repeats();
    last = {};
}

} // namespace

void log_log(int level, const char* file, int line, const char* fmt, ...) {
    if(level < log_min_level)
        return;
    if(level < LOG_TRACE)
        level = LOG_TRACE;
    if(level > LOG_FATAL)
        level = LOG_FATAL;

    va_list args;
    va_start(args, fmt);
    char text[LOG_MESSAGE_MAX + 1];
    int n = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if(n < 0)
        text[0] = 0;

    std::lock_guard<std::mutex> lock(log_mutex);
    if(level == last.level && line == last.line && last.file == file && last.message == text) {
        last.repeats++;
        return;
    }
    flush_repeats();
    emit(level, file, line, text);
    last = {level, file, line, text, 0};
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
    forget_last();
    log_fp = fp;
    // Appending to a file of today continues its count.
    struct stat info;
    int fd = fp ? fileno(fp) : -1;
    log_fp_bytes = fd >= 0 && fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    log_fp_full = false;
}

void log_set_console(FILE* fp) {
    std::lock_guard<std::mutex> lock(log_mutex);
    forget_last();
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
    // At exit the file still learns how often its last message came again.
    static bool closed_at_exit = atexit(log_close_file) == 0;
    (void)closed_at_exit;
    return true;
}

void log_close_file() {
    if(!log_dated_fp)
        return;
    std::lock_guard<std::mutex> lock(log_mutex);
    forget_last();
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
