// The application spine: start-up, main loop and exit handler (the chat lines, centre
// message and random generator every layer uses are in core/shared.h).
#pragma once

// The program: start-up, command line, main loop. Returns 0 when the window closes; exits
// with 0 after the usage text and with 1 when the argument is neither a map file nor a
// server address (a connect that fails is shown in the window instead).
int app_main(int argc, char** argv);
// One-time GL state and module initialisation, in their fixed order.
void init();
// Exit handler, registered right after init.
void on_exit();

// Seconds the frame limiter sleeps after a frame that started at frame_start and ends at now:
// 0 unless vsync asks for a frame rate above 1 and the frame was shorter than 1 / vsync.
double frame_limiter_delay(float frame_start, double now, int vsync);

// The news page: TORVANE_NEWS_URL from the environment when set, else the build's address.
const char* news_page_address();
