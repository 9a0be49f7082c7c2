// The server list screen: draws the served list with its pings, polls the list and version
// requests, takes the address field's keys, and joins a server or opens a local map file.
#include "ui/hud_serverlist.h"

#include "core/config.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/text.h"
#include "core/window.h"
#include "net/http.h"
#include "net/network.h"
#include "net/ping.h"
#include "net/serverlist.h"
#include "render/font.h"
#include "render/texture.h"
#include "ui/hud_ingame.h"
#include "ui/hud_settings.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#ifndef TORVANE_RELEASE_URL
#define TORVANE_RELEASE_URL ""
#endif

// Main thread only; init resets the fields the header marks so.
serverlist_screen_record serverlist_screen = {.scroll = 0.0f,
                                              .hover = -1,
                                              .request = nullptr,
                                              .version_request = nullptr,
                                              .version_outdated = 0,
                                              .unavailable = "",
                                              .sort_column = SERVERLIST_COLUMN_NONE,
                                              .sort_reverse = 0,
                                              .selected = "",
                                              .connect_notice = ""};

hud hud_serverlist = {hud_serverlist_init,     nullptr, hud_serverlist_render,
                      hud_serverlist_keyboard, nullptr, hud_serverlist_mouseclick,
                      hud_serverlist_scroll,   0,       0};

namespace {

// The list area in layout units: rows of 20 below the headers at 450, down to 50.
constexpr float LIST_TOP = 450.0f;
constexpr float LIST_HEIGHT = 380.0f;
constexpr float LIST_BOTTOM = 50.0f;
constexpr float LIST_WIDTH = 600.0f;
constexpr float ROW_HEIGHT = 20.0f;
// Pixels per wheel step and per scroll key (not scaled).
constexpr float SCROLL_STEP = 20.0f;

// Flag cell of png/ui/flags.png: 18 × 12 pixels of the 256-pixel atlas.
constexpr float FLAG_U = 18.0f / 256.0f;
constexpr float FLAG_V = 12.0f / 256.0f;

// Left edges of the columns (layout units from the list's left edge), and the list's right
// edge; a text is clipped a little before the next column starts.
constexpr float COLUMN_LEFT[SERVERLIST_COLUMNS + 1] = {0.0f, 75.0f, 335.0f, 490.0f, 560.0f, 600.0f};
constexpr float COLUMN_GAP = 6.0f;
// Where a player count ends: the flag sits at 55.
constexpr float PLAYERS_WIDTH = 55.0f;
// The join button beside the address field (top edge, y up) and its size.
constexpr float JOIN_X = 105.0f; // from the window's centre
constexpr float JOIN_Y = 485.0f;
constexpr float JOIN_SIZE = 32.0f;

// Seconds before a failed list request is made again: doubled after every failure up to the
// limit, back to the first after a success.
constexpr double RETRY_FIRST = 1.0;
constexpr double RETRY_MAX = 30.0;
// Seconds between local-network discoveries while this screen shows.
constexpr double DISCOVERY_INTERVAL = 10.0;

// Main thread only; init resets the fields the header marks so.
double retry_delay = RETRY_FIRST;
double retry_at = -1.0;      // window_time of the next list request; negative: none due
double next_discovery = 0.0; // window_time of the next local-network discovery
// The rows as the last frame drew them, in their drawn order: a click joins what it shows.
std::vector<serverlist_entry> rows_drawn;

float window_w() {
    return static_cast<float>(settings.xres);
}

float window_h() {
    return static_cast<float>(settings.yres);
}

// Left edge of the list.
float list_left(float w, float s) {
    return (w - LIST_WIDTH * s) / 2.0f;
}

void free_requests() {
    http_request_free(serverlist_screen.request);
    http_request_free(serverlist_screen.version_request);
    serverlist_screen.request = nullptr;
    serverlist_screen.version_request = nullptr;
}

void font_right(float x_end, float y, float size, const char* text) {
    font_render(x_end - font_length(size, text), y, size, text);
}

// Step 1-7 of a frame: background, panel, title, buttons, counters, address field, headers.
void draw_frame(float w, float h, float s, float left) {
    float t = static_cast<float>(window_frame_time()) / 32.0f;
    glColor3f(0.5f, 0.5f, 0.5f);
    // The 512-pixel tile drifts diagonally.
    texture_draw_sector(&texture_ui_bg, 0, h, w, h, t, t, w / 512.0f, h / 512.0f);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.0f, 0.0f, 0.0f, 0.66f);
    texture_draw_empty((w - 640.0f * s) / 2.0f, 550.0f * s, 640.0f * s, 600.0f * s);
    glDisable(GL_BLEND);

    glColor3f(1.0f, 1.0f, 0.0f);
    font_render(left, 535.0f * s, 36.0f * s, "Server list");

    glColor3f(0.5f, 0.5f, 0.5f);
    font_centered(left + 250.0f * s, 523.0f * s, 20.0f * s, "Settings");
    font_centered(left + 340.0f * s, 523.0f * s, 20.0f * s, "Controls");

    int players = 0, servers = 0;
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        players = serverlist_players;
        servers = serverlist_count;
    }
    char text[64];
    glColor3f(1.0f, 1.0f, 0.0f);
    snprintf(text, sizeof(text), "%i players", players);
    font_right(w / 2.0f + 300.0f * s, 535.0f * s, 36.0f * s, text);
    snprintf(text, sizeof(text), "on %i servers", servers);
    font_right(w / 2.0f + 300.0f * s, 499.0f * s, 18.0f * s, text);

    glColor3f(1.0f, 1.0f, 1.0f);
    float field_y = 485.0f * s, field_h = 32.0f * s;
    texture_draw_sector(&texture_ui_input, w / 2.0f - 300.0f * s, field_y, 8.0f * s, field_h, 0.0f,
                        0.0f, 0.25f, 1.0f);
    texture_draw_sector(&texture_ui_input, w / 2.0f - 292.0f * s, field_y, 368.0f * s, field_h,
                        0.25f, 0.0f, 0.5f, 1.0f);
    texture_draw_sector(&texture_ui_input, w / 2.0f + 76.0f * s, field_y, 8.0f * s, field_h, 0.75f,
                        0.0f, 0.25f, 1.0f);
    texture_draw(&texture_ui_join, w / 2.0f + 105.0f * s, field_y, 32.0f * s, 32.0f * s);
    char field[CHAT_LINE_SIZE + 2];
    snprintf(field, sizeof(field), "%s_", chat[CHAT_MAIN][0]);
    font_render(left + font_length(24.0f * s, " "), 481.0f * s, 24.0f * s, field);

    float header = 18.0f * s, y = LIST_TOP * s;
    font_render(left, y, header, "Players");
    font_render(left + 75.0f * s, y, header, "Name");
    font_render(left + 335.0f * s, y, header, "Map");
    font_render(left + 490.0f * s, y, header, "Mode");
    font_render(left + 560.0f * s, y, header, "Ping");
}

// A text cut (with "..." when cut) so that it ends within width pixels.
void font_clipped(float x, float y, float size, const char* text, float width) {
    if(font_length(size, text) <= width) {
        font_render(x, y, size, text);
        return;
    }
    char cut[CHAT_LINE_SIZE + 4];
    size_t n = strnlen(text, CHAT_LINE_SIZE - 1);
    while(true) {
        memcpy(cut, text, n);
        memcpy(cut + n, "...", 4);
        if(n == 0 || font_length(size, cut) <= width)
            break;
        n--;
    }
    font_render(x, y, size, cut);
}

// Step 10.3-10.7: one row's texts, flag and ping, each text clipped to its column.
void draw_row(const serverlist_entry* e, float top, float left, float s, bool hovered) {
    // Empty and full servers are dimmed.
    bool bright = (e->players_current > 0 && e->players_current < e->players_max) ||
                  e->players_current < 0 || hovered;
    float b = bright ? 1.0f : 0.5f;
    glColor3f(b, b, b);
    float size = 16.0f * s;
    char text[64];
    if(e->players_current < 0)
        snprintf(text, sizeof(text), "-");
    else
        snprintf(text, sizeof(text), "%i/%i", e->players_current, e->players_max);
    font_clipped(left, top, size, text, PLAYERS_WIDTH * s);
    const char* texts[] = {e->name, e->map, e->game_mode};
    for(int k = 0; k < 3; k++) {
        float x = left + COLUMN_LEFT[SERVERLIST_COLUMN_NAME + k] * s;
        float width = (COLUMN_LEFT[SERVERLIST_COLUMN_NAME + k + 1] -
                       COLUMN_LEFT[SERVERLIST_COLUMN_NAME + k] - COLUMN_GAP) *
                      s;
        font_clipped(x, top, size, texts[k], width);
    }

    float u = 0, v = 0;
    texture_flag_offset(e->country, &u, &v);
    texture_draw_sector(&texture_ui_flags, left + 55.0f * s, top - 2.0f * s, 18.0f * s, 12.0f * s,
                        u, v, FLAG_U, FLAG_V);

    if(e->ping < 0)
        glColor3f(0.6f * b, 0.6f * b, 0.6f * b); // not measured: neither good nor bad
    else if(e->ping <= 109)
        glColor3f(0.0f, b, 0.0f);
    else if(e->ping <= 199)
        glColor3f(b, b, 0.0f);
    else
        glColor3f(b, 0.0f, 0.0f);
    if(e->ping < 0)
        snprintf(text, sizeof(text), "?");
    else
        snprintf(text, sizeof(text), "%ims", e->ping);
    // The last column: the list area's scissor is its edge.
    font_render(left + COLUMN_LEFT[SERVERLIST_COLUMN_PING] * s, top, size, text);
    glColor3f(1.0f, 1.0f, 1.0f);
}

// The shared list copied in one go (the ping thread may change it any time), in the order the
// player chose.
void rows_snapshot() {
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        rows_drawn.assign(serverlist, serverlist + serverlist_count);
    }
    if(serverlist_screen.sort_column != SERVERLIST_COLUMN_NONE)
        std::stable_sort(rows_drawn.begin(), rows_drawn.end(),
                         [](const serverlist_entry& a, const serverlist_entry& b) {
                             return serverlist_column_before(&a, &b, serverlist_screen.sort_column,
                                                             serverlist_screen.sort_reverse);
                         });
}

// Step 8-11: the scroll marker and the clipped rows with the hover highlight.
void draw_list(float w, float h, float s, float left) {
    rows_snapshot();
    int count = static_cast<int>(rows_drawn.size());
    float marker = hud_serverlist_scroll_limit(&serverlist_screen.scroll, count, s);
    glColor3f(1.0f, 1.0f, 1.0f);
    texture_draw_empty(left - 20.0f * s, LIST_TOP * s - marker * LIST_HEIGHT * s, 10.0f * s,
                       ROW_HEIGHT * s);

    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<int>(left), static_cast<int>(LIST_BOTTOM * s),
              static_cast<int>(LIST_WIDTH * s), static_cast<int>(LIST_HEIGHT * s));
    double cx = 0, cy = 0;
    window_cursor_position(&cx, &cy);
    int hover = hud_serverlist_row_at(cx, h - cy, w, s, serverlist_screen.scroll, count);
    for(int i = 0; i < count; i++) {
        float top = LIST_TOP * s - (i + 1) * ROW_HEIGHT * s - serverlist_screen.scroll;
        // Rows wholly outside the list area draw nothing the scissor would keep.
        if(top - ROW_HEIGHT * s > LIST_TOP * s || top + ROW_HEIGHT * s < LIST_BOTTOM * s)
            continue;
        bool selected = serverlist_screen.selected[0] &&
                        strcmp(rows_drawn[i].identifier, serverlist_screen.selected) == 0;
        if(i == hover || selected) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glColor4f(1.0f, 1.0f, 1.0f, i == hover ? 0.5f : 0.2f);
            texture_draw_empty(left, top + 2.0f * s, LIST_WIDTH * s, ROW_HEIGHT * s);
            glDisable(GL_BLEND);
            glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        }
        draw_row(&rows_drawn[i], top, left, s, i == hover);
    }
    serverlist_screen.hover = hover;
    glDisable(GL_SCISSOR_TEST);

    if(serverlist_screen.unavailable[0]) {
        // Below the headers, above the rows of a short list (local servers hug the bottom).
        glColor3f(1.0f, 0.45f, 0.45f);
        font_centered(w / 2.0f, (LIST_TOP - 24.0f) * s, 16.0f * s, serverlist_screen.unavailable);
        glColor3f(1.0f, 1.0f, 1.0f);
    }
}

// A notice box in the middle of the window: a title, one line, and a hint below.
void draw_box(float w, float h, float s, const float rgba[4], const char* title, const char* line,
              const char* hint) {
    float base = (h - 100.0f * s) / 2.0f;
    glColor4f(rgba[0], rgba[1], rgba[2], rgba[3]);
    texture_draw_empty((w - 350.0f * s) / 2.0f, base + 100.0f * s, 350.0f * s, 100.0f * s);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    font_centered(w / 2.0f, base + 88.0f * s, 20.0f * s, title);
    font_clipped((w - 330.0f * s) / 2.0f +
                     std::max(0.0f, (330.0f * s - font_length(16.0f * s, line)) / 2.0f),
                 base + 60.0f * s, 16.0f * s, line, 330.0f * s);
    glColor4f(0.75f, 0.75f, 0.75f, 1.0f);
    font_centered(w / 2.0f, base + 24.0f * s, 14.0f * s, hint);
}

// While connecting: where to, a turning spinner (the frame runs on) and how to stop it.
void draw_connecting(float w, float h, float s) {
    char line[320];
    snprintf(line, sizeof(line), "Connecting to %s...", network_connect_address());
    static const float dark[4] = {0.0f, 0.0f, 0.0f, 0.9f};
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    draw_box(w, h, s, dark, "Please wait", line, "Esc to cancel");
    float base = (h - 100.0f * s) / 2.0f;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    texture_filter(&texture_ui_wait, TEXTURE_FILTER_LINEAR);
    texture_draw_rotated(&texture_ui_wait, w / 2.0f, base + 32.0f * s, 18.0f * s, 18.0f * s,
                         -5.0f * static_cast<float>(window_frame_time()));
    glDisable(GL_BLEND);
}

// A failed connect stays in view until the player closes it.
void draw_connect_notice(float w, float h, float s) {
    static const float red[4] = {0.7f, 0.0f, 0.0f, 0.95f};
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    draw_box(w, h, s, red, "Could not connect", serverlist_screen.connect_notice,
             "Click or press Esc to close");
    glDisable(GL_BLEND);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// Step 12-13: the new-version and disconnect notices.
void draw_notices(float w, float h, float s) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if(serverlist_screen.version_outdated) {
        float base = (h - 200.0f * s) / 2.0f;
        glColor4f(0.0f, 0.0f, 0.0f, 0.9f);
        texture_draw_empty((w - 350.0f * s) / 2.0f, base + 200.0f * s, 350.0f * s, 200.0f * s);
        glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
        font_centered(w / 2.0f, base + 150.0f * s, 22.0f * s, "NEW CLIENT VERSION AVAILABLE!");
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        font_centered(w / 2.0f, base + 78.0f * s, 16.0f * s, "Your game is outdated and should be");
        font_centered(w / 2.0f, base + 62.0f * s, 16.0f * s, "updated immediately.");
        const char* release = serverlist_release_url();
        // Without a release page there is nowhere to send the user; a click still hides it.
        if(release[0]) {
            char line[512];
            snprintf(line, sizeof(line), "Head over to %s or click", release);
            font_centered(w / 2.0f, base + 46.0f * s, 16.0f * s, line);
        }
    }
    float now = static_cast<float>(window_frame_time());
    if(centre_message.duration > 0 && now - centre_message.start < centre_message.duration) {
        // 0 when shown, -1 when it ends; the last quarter fades out.
        float f = (centre_message.start - now) / centre_message.duration;
        float base = (h - 100.0f * s) / 2.0f;
        glColor4f(1.0f, 0.0f, 0.0f, f > -0.75f ? 0.9f : (1.0f + f) * 3.6f);
        texture_draw_empty((w - 350.0f * s) / 2.0f, base + 100.0f * s, 350.0f * s, 100.0f * s);
        glColor4f(1.0f, 1.0f, 1.0f, f > -0.75f ? 1.0f : (1.0f + f) * 4.0f);
        font_centered(w / 2.0f, base + 80.0f * s, 22.0f * s, "Disconnected from server");
        char line[300];
        snprintf(line, sizeof(line), "Reason: %s.", centre_message.text);
        font_centered(w / 2.0f, base + 40.0f * s, 22.0f * s, line);
    }
    glDisable(GL_BLEND);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// Step 14: the version check.
void poll_version() {
    if(!serverlist_screen.version_request)
        return;
    int status = http_request_poll(serverlist_screen.version_request);
    if(status == HTTP_COMPLETED) {
        const char* body = serverlist_screen.version_request->response_data
                               ? serverlist_screen.version_request->response_data
                               : "";
        log_info("newest game version: %s", text_safe(body, 64).c_str());
        log_info("current game version: %s", GAME_VERSION);
        // The whole body counts: a trailing newline is another version text.
        serverlist_screen.version_outdated =
            static_cast<size_t>(serverlist_screen.version_request->response_size) !=
                strlen(GAME_VERSION) ||
            memcmp(body, GAME_VERSION, strlen(GAME_VERSION)) != 0;
    }
    if(status != HTTP_PENDING) {
        http_request_free(serverlist_screen.version_request);
        serverlist_screen.version_request = nullptr;
    }
}

// Step 15: the list request; the spinner while it is pending. A failure is shown as one line
// and the request made again after a growing pause; the rest of the screen stays usable.
void poll_list(float w, float h, float s) {
    double now = window_frame_time();
    if(!serverlist_screen.request && retry_at >= 0 && now >= retry_at) {
        retry_at = -1.0;
        serverlist_screen.request = http_request_get(serverlist_service_url(), nullptr);
    }
    if(!serverlist_screen.request)
        return;
    int status = http_request_poll(serverlist_screen.request);
    if(status == HTTP_COMPLETED) {
        serverlist_load(serverlist_screen.request->response_data);
        http_request_free(serverlist_screen.request);
        serverlist_screen.request = nullptr;
        serverlist_screen.unavailable[0] = 0;
        retry_delay = RETRY_FIRST;
    } else if(status == HTTP_PENDING) {
        glColor3f(1.0f, 1.0f, 1.0f);
        texture_filter(&texture_ui_wait, TEXTURE_FILTER_LINEAR);
        texture_draw_rotated(&texture_ui_wait, w / 2.0f, h / 2.0f, 48.0f * s, 48.0f * s,
                             -5.0f * static_cast<float>(now));
        font_centered(w / 2.0f, h / 2.0f - 24.0f * s, 18.0f * s, "Please wait...");
    } else {
        char why[160];
        http_request_failure_text(serverlist_screen.request, why, sizeof(why));
        http_request_free(serverlist_screen.request);
        serverlist_screen.request = nullptr;
        snprintf(serverlist_screen.unavailable, sizeof(serverlist_screen.unavailable),
                 "Server list unavailable: %s", why);
        log_warn("%s; asking again in %.0f s", serverlist_screen.unavailable, retry_delay);
        retry_at = now + retry_delay;
        retry_delay = std::min(retry_delay * 2.0, RETRY_MAX);
    }
}

// Local-network discovery, whether or not a list has come.
void discover_now_and_then() {
    double now = window_frame_time();
    if(now < next_discovery)
        return;
    next_discovery = now + DISCOVERY_INTERVAL;
    ping_start(serverlist_ping_finished, serverlist_ping_result);
}

// A failed connect leaves its reason on screen until closed (success goes in game by itself).
void take_connect_result() {
    if(network_connect_poll() == NETWORK_CONNECT_FAILED)
        snprintf(serverlist_screen.connect_notice, sizeof(serverlist_screen.connect_notice), "%s",
                 network_connect_failure());
}

// Joins the row's server, remembered as the selected one for the join button.
void join_row(const serverlist_entry& row) {
    memcpy(serverlist_screen.selected, row.identifier, sizeof(serverlist_screen.selected));
    char identifier[sizeof(row.identifier)];
    memcpy(identifier, row.identifier, sizeof(identifier)); // the join may redraw the rows
    serverlist_join(identifier);
}

// The join button: the typed address, else the selected row while it is listed.
void join_button() {
    if(chat[CHAT_MAIN][0][0]) {
        char text[CHAT_LINE_SIZE];
        memcpy(text, chat[CHAT_MAIN][0], sizeof(text));
        serverlist_join(text);
        return;
    }
    for(const serverlist_entry& row : rows_drawn)
        if(serverlist_screen.selected[0] &&
           strcmp(row.identifier, serverlist_screen.selected) == 0) {
            join_row(row);
            return;
        }
}

} // namespace

void hud_serverlist_init() {
    network_disconnect();
    window_show_cursor(1);
    serverlist_clear();
    serverlist_screen.scroll = 0.0f;
    serverlist_screen.hover = -1;
    // Requests of an earlier visit that never finished are replaced.
    free_requests();
    serverlist_screen.request = http_request_get(serverlist_service_url(), nullptr);
    serverlist_screen.version_request = http_request_get(serverlist_version_url(), nullptr);
    serverlist_screen.unavailable[0] = 0;
    if(!serverlist_screen.request) {
        log_warn("cannot request the server list from %s", serverlist_service_url());
        snprintf(serverlist_screen.unavailable, sizeof(serverlist_screen.unavailable),
                 "Server list unavailable: bad address");
    }
    retry_delay = RETRY_FIRST;
    retry_at = -1.0;
    next_discovery = 0.0;
    rows_drawn.clear();
    chat_input_open(1, "");
    serverlist_screen.version_outdated = 0;
}

void hud_serverlist_render(float scalex, float scaley) {
    (void)scalex;
    float w = window_w(), h = window_h(), s = scaley;
    float left = list_left(w, s);
    take_connect_result();
    font_select(FONT_FIXEDSYS);
    discover_now_and_then();
    draw_frame(w, h, s, left);
    draw_list(w, h, s, left);
    draw_notices(w, h, s);
    poll_version();
    poll_list(w, h, s);
    if(network_connect_pending())
        draw_connecting(w, h, s);
    else if(serverlist_screen.connect_notice[0])
        draw_connect_notice(w, h, s);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

void hud_serverlist_keyboard(int key, int action, int mods, int internal) {
    (void)mods;
    // A tap acts once when the key comes up; a held key repeats.
    if(action == GLFW_PRESS)
        return;
    if(network_connect_pending()) {
        if(internal == GLFW_KEY_ESCAPE && action == GLFW_RELEASE)
            network_connect_cancel();
        return;
    }
    if(serverlist_screen.connect_notice[0] && action == GLFW_RELEASE &&
       (internal == GLFW_KEY_ESCAPE || key == ACTION_ENTER)) {
        serverlist_screen.connect_notice[0] = 0;
        return;
    }
    if(key == ACTION_MOVE_FORWARD || key == ACTION_CUBE_COLOR_UP)
        serverlist_screen.scroll += SCROLL_STEP;
    else if(key == ACTION_MOVE_BACKWARD || key == ACTION_CUBE_COLOR_DOWN)
        serverlist_screen.scroll -= SCROLL_STEP;
    else if(key == ACTION_BACKSPACE)
        chat_input_backspace();
    else if(key == ACTION_ENTER && chat[CHAT_MAIN][0][0]) {
        // The join may re-enter this screen, which empties the field: join a copy.
        char text[CHAT_LINE_SIZE];
        memcpy(text, chat[CHAT_MAIN][0], sizeof(text));
        serverlist_join(text);
    }
}

void hud_serverlist_mouseclick(int button, int action, int mods) {
    (void)button;
    (void)mods;
    if(action != INPUT_PRESS)
        return;
    // What is under the pointer now, not where it was when the last frame was drawn.
    double x = 0, y = 0;
    window_cursor_position(&x, &y);
    hud_serverlist_click_at(x, y);
}

void hud_serverlist_click_at(double x, double y) {
    if(serverlist_screen.version_outdated) {
        serverlist_screen.version_outdated = 0;
        const char* release = serverlist_release_url();
        if(release[0])
            open_web_page(release);
        return;
    }
    if(network_connect_pending())
        return; // Esc cancels; nothing else starts meanwhile
    if(serverlist_screen.connect_notice[0]) {
        serverlist_screen.connect_notice[0] = 0; // this click only closes it
        return;
    }
    const float w = window_w(), h = window_h(), s = h / 600.0f;
    int row = hud_serverlist_row_at(x, h - y, w, s, serverlist_screen.scroll,
                                    static_cast<int>(rows_drawn.size()));
    if(row >= 0) {
        join_row(rows_drawn[static_cast<size_t>(row)]);
        return;
    }
    if(hud_serverlist_join_button_at(x, y, w, s)) {
        join_button();
        return;
    }
    int column = hud_serverlist_header_at(x, y, w, s);
    if(column != SERVERLIST_COLUMN_NONE) {
        // The same header again turns the order round.
        serverlist_screen.sort_reverse =
            column == serverlist_screen.sort_column ? !serverlist_screen.sort_reverse : 0;
        serverlist_screen.sort_column = column; // the next frame draws the new order
        return;
    }
    switch(hud_serverlist_button_at(x, y, w, s)) {
        case 1:
            hud_change(&hud_settings);
            break;
        case 2:
            hud_change(&hud_controls);
            break;
        default:
            break;
    }
}

bool hud_serverlist_join_button_at(double x, double y, float w, float s) {
    float left = w / 2.0f + JOIN_X * s, top = (600.0f - JOIN_Y) * s;
    return x >= left && x < left + JOIN_SIZE * s && y >= top && y < top + JOIN_SIZE * s;
}

int hud_serverlist_header_at(double x, double y, float w, float s) {
    // The header texts: 18 high with their top at 450 (y up), 150 … 168 from the top.
    if(y < (600.0f - LIST_TOP) * s || y >= (600.0f - LIST_TOP + 18.0f) * s)
        return SERVERLIST_COLUMN_NONE;
    float left = list_left(w, s);
    for(int k = 0; k < SERVERLIST_COLUMNS; k++)
        if(x >= left + COLUMN_LEFT[k] * s && x < left + COLUMN_LEFT[k + 1] * s)
            return k;
    return SERVERLIST_COLUMN_NONE;
}

bool serverlist_column_before(const serverlist_entry* a, const serverlist_entry* b, int column,
                              int reverse) {
    if(reverse)
        std::swap(a, b);
    int order = 0;
    switch(column) {
        case SERVERLIST_COLUMN_PLAYERS: // more players first
            order = (a->players_current < b->players_current) -
                    (a->players_current > b->players_current);
            break;
        case SERVERLIST_COLUMN_NAME:
            order = strcasecmp(a->name, b->name);
            break;
        case SERVERLIST_COLUMN_MAP:
            order = strcasecmp(a->map, b->map);
            break;
        case SERVERLIST_COLUMN_MODE:
            order = strcasecmp(a->game_mode, b->game_mode);
            break;
        case SERVERLIST_COLUMN_PING: { // fastest first, unmeasured last
            unsigned pa = static_cast<unsigned>(a->ping), pb = static_cast<unsigned>(b->ping);
            order = (pa > pb) - (pa < pb);
            break;
        }
        default:
            break;
    }
    if(order != 0)
        return order < 0;
    return serverlist_compare(a, b) < 0;
}

int hud_serverlist_button_at(double x, double y, float w, float s) {
    if(y < 77.0f * s || y >= 97.0f * s)
        return 0;
    const float left = list_left(w, s);
    const char* labels[] = {"Settings", "Controls"};
    const float centres[] = {250.0f, 340.0f};
    for(int k = 0; k < 2; k++) {
        float half = font_length(20.0f * s, labels[k]) / 2.0f;
        float centre = left + centres[k] * s;
        if(x >= centre - half && x < centre + half)
            return k + 1;
    }
    return 0;
}

void hud_serverlist_scroll(double yoffset) {
    serverlist_screen.scroll += static_cast<float>(yoffset) * SCROLL_STEP;
}

void serverlist_join(const char* text) {
    if(hud_ingame_map_file(text)) {
        hud_ingame_open_map(text); // stays here when the file is not a map
        return;
    }
    serverlist_screen.connect_notice[0] = 0;
    // Under way: the frame shows its progress and takes the result.
    if(network_connect_string(text))
        return;
    char shown[CHAT_LINE_SIZE];
    snprintf(shown, sizeof(shown), "%s", text);
    hud_change(&hud_serverlist); // a fresh list, as after every failed join
    snprintf(serverlist_screen.connect_notice, sizeof(serverlist_screen.connect_notice),
             "Not a server address: %s", shown);
}

int hud_serverlist_row_at(double x, double y, float w, float s, float scroll, int count) {
    float left = list_left(w, s);
    if(x < left || x >= left + LIST_WIDTH * s || y < LIST_BOTTOM * s ||
       y >= (LIST_BOTTOM + LIST_HEIGHT) * s)
        return -1;
    for(int i = 0; i < count; i++) {
        float low = LIST_TOP * s - (i + 1.9f) * ROW_HEIGHT * s - scroll;
        float high = LIST_TOP * s - (i + 0.9f) * ROW_HEIGHT * s - scroll;
        if(y >= low && y < high)
            return i;
    }
    return -1;
}

float hud_serverlist_scroll_limit(float* scroll, int count, float s) {
    if(*scroll > 0.0f)
        *scroll = 0.0f;
    float m = (LIST_HEIGHT - ROW_HEIGHT * count) * s;
    // A short list (m >= 0) always sits at its lower limit; equal limits count as applied,
    // so 19 rows (m = 0) do not divide by zero.
    if(m >= *scroll) {
        *scroll = m;
        return 1.0f;
    }
    return *scroll / m;
}

const char* serverlist_release_url() {
    const char* address = getenv("TORVANE_RELEASE_URL");
    return address && address[0] ? address : TORVANE_RELEASE_URL;
}
