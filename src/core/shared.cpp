// The services every layer shares: chat lines, centre message, the shared random generator,
// the last frame's rate and opening a web page.
#include "core/shared.h"

#include "core/log.h"
#include "core/text.h"
#include "core/window.h"

#include <atomic>
#include <cstring>
#include <spawn.h>
#include <string>

extern char** environ;

// Lives for the process; main thread only.
char chat[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_SIZE];
uint32_t chat_color[CHAT_CHANNELS][CHAT_LINES];
float chat_timer[CHAT_CHANNELS][CHAT_LINES];
int chat_input_mode = 0;
centre_message_record centre_message;
int fps = 0;

namespace {

// Lives for the process.
// The map job draws from it on its own thread: relaxed atomic steps keep that free of data
// races (two threads drawing at once may get the same value, which noise does not mind).
std::atomic<int32_t> rand_seed{1};
int lines_added[CHAT_CHANNELS] = {}; // main thread only, like the lines

void copy_cut(char* dst, const char* src, size_t max) {
    size_t n = strnlen(src, max);
    memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

void chat_add(int channel, uint32_t color, const char* text) {
    if(channel < 0 || channel >= CHAT_CHANNELS)
        return;
    for(int i = CHAT_LINES - 1; i >= 2; i--) {
        memcpy(chat[channel][i], chat[channel][i - 1], CHAT_LINE_SIZE);
        chat_color[channel][i] = chat_color[channel][i - 1];
        chat_timer[channel][i] = chat_timer[channel][i - 1];
    }
    // Lines carry server text (chat, names, reasons): no terminal escapes, no forged log lines.
    const std::string safe = text_safe(text ? text : "", CHAT_LINE_SIZE - 1);
    copy_cut(chat[channel][1], safe.c_str(), CHAT_LINE_SIZE - 1);
    chat_color[channel][1] = color;
    chat_timer[channel][1] = static_cast<float>(window_frame_time());
    lines_added[channel]++;
    if(channel == CHAT_MAIN)
        log_info("%s", safe.c_str());
}

int chat_lines_added(int channel) {
    return channel >= 0 && channel < CHAT_CHANNELS ? lines_added[channel] : 0;
}

void chat_clear() {
    memset(chat, 0, sizeof(chat));
    memset(chat_color, 0, sizeof(chat_color));
    memset(chat_timer, 0, sizeof(chat_timer));
    chat_input_mode = 0;
    centre_message = {};
}

void chat_input_open(int mode, const char* text) {
    chat_input_mode = mode;
    snprintf(chat[CHAT_MAIN][0], CHAT_LINE_SIZE, "%s", text);
}

void chat_input_close() {
    chat_input_mode = 0;
}

void chat_input_backspace() {
    char* line = chat[CHAT_MAIN][0];
    size_t length = strnlen(line, CHAT_LINE_SIZE);
    if(length > 0)
        line[length - 1] = 0;
}

void centre_message_show(const char* text, float duration) {
    const std::string safe = text_safe(text ? text : "", sizeof(centre_message.text) - 1);
    copy_cut(centre_message.text, safe.c_str(), sizeof(centre_message.text) - 1);
    centre_message.start = static_cast<float>(window_frame_time());
    centre_message.duration = duration;
}

int game_rand() {
    const auto seed = static_cast<int32_t>(
        static_cast<uint32_t>(rand_seed.load(std::memory_order_relaxed)) * 214013u + 2531011u);
    rand_seed.store(seed, std::memory_order_relaxed);
    return (seed >> 16) & 0x7FFF;
}

void game_rand_seed(int seed) {
    rand_seed.store(seed, std::memory_order_relaxed);
}

int game_rand_state() {
    return rand_seed;
}

pid_t open_web_page(const char* address) {
    if(!address || (strncmp(address, "http://", 7) != 0 && strncmp(address, "https://", 8) != 0)) {
        log_warn("not opening '%s': only http and https pages are opened", address ? address : "");
        return -1;
    }
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address), nullptr};
    pid_t pid = -1;
    int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if(error != 0) {
        log_warn("could not start xdg-open: %s", strerror(error));
        return -1;
    }
    return pid;
}
