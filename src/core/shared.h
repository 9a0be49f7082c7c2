// The services every layer shares: chat lines, centre message, the shared random generator,
// the last frame's rate and opening a web page. The main loop (app/) drives them.
#pragma once

#include <cstdint>
#include <sys/types.h>

// Chat channels: main chat (every line is also logged) and the kill feed.
constexpr int CHAT_MAIN = 0;
constexpr int CHAT_KILLFEED = 1;
constexpr int CHAT_CHANNELS = 2;
constexpr int CHAT_LINES = 10;      // line 0 of CHAT_MAIN is the input line; 1 … 9 messages
constexpr int CHAT_LINE_SIZE = 256; // at most 255 characters and the NUL
constexpr int CHAT_INPUT_MAX = 128; // the input line holds at most this many characters

// Lives for a connection (chat_clear); main thread only. Written in shared.cpp, and the input line
// by the screen that edits it while typing (the window appends the typed characters).
extern char chat[CHAT_CHANNELS][CHAT_LINES][CHAT_LINE_SIZE];
extern uint32_t chat_color[CHAT_CHANNELS][CHAT_LINES]; // 0x00BBGGRR
extern float chat_timer[CHAT_CHANNELS][CHAT_LINES];    // window_time when the line was added
// Nonzero while typed characters go into the input line.
extern int chat_input_mode;

struct centre_message_record {
    char text[256];
    float start;    // window_time when shown
    float duration; // seconds it stays
};
extern centre_message_record centre_message;

// Frames per second of the last frame (includes the limiter's sleep).
extern int fps;

// Shifts the channel's messages down and puts text (cut to 255 characters) in line 1.
void chat_add(int channel, uint32_t color, const char* text);
// Lines chat_add has put in the channel since the start, a running count: what a caller's
// own per-line data must shift by.
int chat_lines_added(int channel);
// Every line, the input line and the centre message empty; not typing.
void chat_clear();
// Typing starts in mode (1 global, 2 team; 1 also for the menus' text fields) with text in
// the input line.
void chat_input_open(int mode, const char* text);
// Typing ends; the input line keeps its text.
void chat_input_close();
// The input line's last character removed (nothing when it is empty).
void chat_input_backspace();
void centre_message_show(const char* text, float duration);

// Next value of the shared 15-bit generator, 0 … 32767 (main thread only).
int game_rand();
// Sets the generator's seed (tests, the map decoder's callers and demo playback).
void game_rand_seed(int seed);
// The generator's whole state, the seed the next draw starts from (the map decoder jumps it
// ahead by one draw per cell; demos keep it so that playback decodes maps alike).
int game_rand_state();

// Opens an http(s) address in the desktop's browser with xdg-open, started directly (no
// shell) with the address as its one argument. Returns the child's pid, or -1 when the
// address is empty or not http(s), or nothing could be started.
pid_t open_web_page(const char* address);
