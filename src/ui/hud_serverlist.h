// The server list screen: the served list with pings, the address field, the new-version and
// disconnect notices, and joining a server or opening a local map file.
#pragma once

#include "ui/hud.h"

struct http_request;

extern hud hud_serverlist;

// This client's version, compared with the version service's answer.
inline constexpr const char* GAME_VERSION = "v0.1.3";

// Screen state; main thread only, reset by every init.
extern float serverlist_scroll; // list offset in pixels; 0 shows the first row, negative later
extern int serverlist_hover;    // row under the cursor in the last drawn frame, -1 for none
extern http_request* serverlist_request; // list service request, null when finished
extern http_request* version_request;    // version check request, null when finished
extern int version_outdated; // the version service named another version: the notice shows

// Screen callbacks (the slots of hud_serverlist).
void hud_serverlist_init();
void hud_serverlist_render(float scalex, float scaley);
void hud_serverlist_keyboard(int key, int action, int mods, int internal);
void hud_serverlist_mouseclick(int button, int action, int mods);
void hud_serverlist_scroll(double yoffset);

// Plays text offline when it names a map file, else connects to it as a "vex://"
// identifier: the in-game screen on success, this screen again (fresh list) on failure.
void serverlist_join(const char* text);

// Row index under a cursor at (x, y) (window pixels, y upwards) for a window width w, the
// layout scale s, the list offset and count; -1 outside every row and the list area.
int hud_serverlist_row_at(double x, double y, float w, float s, float scroll, int count);
// Which label a click at (x, y from the top) hits: 1 "Settings", 2 "Controls", 0 neither.
int hud_serverlist_button_at(double x, double y, float w, float s);
// Applies the list limits to scroll (pixels) for count rows at scale s and returns the scroll
// marker's position, 0 at the top … 1 at the bottom.
float hud_serverlist_scroll_limit(float* scroll, int count, float s);

// The release page shown by the new-version notice: TORVANE_RELEASE_URL from the environment
// when set, else the build's address; empty when there is none.
const char* serverlist_release_url();
