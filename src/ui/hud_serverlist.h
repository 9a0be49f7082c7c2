// The server list screen: the served list with pings, the address field, the new-version and
// disconnect notices, and joining a server or opening a local map file.
#pragma once

#include "ui/hud.h"

struct http_request;
struct serverlist_entry;

extern hud hud_serverlist;

// This client's version, compared with the version service's answer.
inline constexpr const char* GAME_VERSION = "v0.1.3";

// The screen's state; main thread only, lives for the process. Written by this screen only
// and read by no other module (the tests look at it).
struct serverlist_screen_record {
    // Reset by every init.
    float scroll;                  // list offset in pixels; 0 shows the first row, negative later
    int hover;                     // row under the cursor in the last drawn frame, -1 for none
    http_request* request;         // list service request, null when finished
    http_request* version_request; // version check request, null when finished
    int version_outdated;          // the version service named another version: the notice shows
    // Why the list is missing ("Server list unavailable: ..."), empty while it is not.
    char unavailable[192];

    // Kept across visits.
    // The column the player sorted by (SERVERLIST_COLUMN_NONE: the list's own order), and
    // whether the order is turned round.
    int sort_column;
    int sort_reverse;
    // Identifier of the row last clicked: the join button joins it when the field is empty.
    char selected[32];
    // Why the last connect failed; shown until closed by a click, Esc or Enter. Empty: none.
    char connect_notice[320];
};
extern serverlist_screen_record serverlist_screen;

// The list's columns, left to right.
enum serverlist_column {
    SERVERLIST_COLUMN_NONE = -1,
    SERVERLIST_COLUMN_PLAYERS,
    SERVERLIST_COLUMN_NAME,
    SERVERLIST_COLUMN_MAP,
    SERVERLIST_COLUMN_MODE,
    SERVERLIST_COLUMN_PING,
    SERVERLIST_COLUMNS
};

// Screen callbacks (the slots of hud_serverlist).
void hud_serverlist_init();
void hud_serverlist_render(float scalex, float scaley);
void hud_serverlist_keyboard(int key, int action, int mods, int internal);
void hud_serverlist_mouseclick(int button, int action, int mods);
void hud_serverlist_scroll(double yoffset);
// What a click does at (x, y) (window pixels from the top left): the mouseclick slot passes
// the pointer's position at the time of the click.
void hud_serverlist_click_at(double x, double y);

// Plays text offline when it names a map file, else starts connecting to it as a "vex://"
// identifier: this screen shows the progress and goes in game on success, or keeps the reason
// of a failure in view. A text that is neither enters this screen again (fresh list).
void serverlist_join(const char* text);

// Row index under a cursor at (x, y) (window pixels, y upwards) for a window width w, the
// layout scale s, the list offset and count; -1 outside every row and the list area.
int hud_serverlist_row_at(double x, double y, float w, float s, float scroll, int count);
// Which label a click at (x, y from the top) hits: 1 "Settings", 2 "Controls", 0 neither.
int hud_serverlist_button_at(double x, double y, float w, float s);
// Whether (x, y from the top) is on the join button beside the address field.
bool hud_serverlist_join_button_at(double x, double y, float w, float s);
// The column whose header is at (x, y from the top), or SERVERLIST_COLUMN_NONE.
int hud_serverlist_header_at(double x, double y, float w, float s);
// The order of a sorted column: more players first, names, maps and modes alphabetically
// (case ignored), faster pings first with unmeasured ones last; reverse turns it round. Ties
// keep the list's own order.
bool serverlist_column_before(const serverlist_entry* a, const serverlist_entry* b, int column,
                              int reverse);
// Applies the list limits to scroll (pixels) for count rows at scale s and returns the scroll
// marker's position, 0 at the top … 1 at the bottom.
float hud_serverlist_scroll_limit(float* scroll, int count, float s);

// The release page shown by the new-version notice: TORVANE_RELEASE_URL from the environment
// when set, else the build's address; empty when there is none.
const char* serverlist_release_url();
