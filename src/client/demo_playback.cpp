// Demo playback: the timeline over a loaded demo, the records fed to the packet handlers,
// seeking by replay, the followed player's camera, and the state digest shared with the
// recorder.
#include "client/demo_playback.h"

#include "audio/sound.h"
#include "client/handlers.h"
#include "core/log.h"
#include "core/shared.h"
#include "core/text.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/player.h"
#include "net/demo.h"
#include "net/network.h"
#include "world/map.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

demo_playback_state demo_playback = {};

namespace {

// Lives from open to stop.
demo_file demo;
size_t next_record = 0;  // the first record not yet played
double last_tick = 0;    // playback_clock() of the last update
bool view_known = false; // a view record has been played since the start
demo_view last_view;
bool map_decoding = false; // a PacketStateData has started a map job not yet done
// Demo seconds at which each chat line appeared. chat_timer is derived from these, so a line
// fades after its time in the demo, whatever the speed, and a seek's fast replay does not
// make every replayed line new.
float chat_stamp[CHAT_CHANNELS][CHAT_LINES];

// Playback's one source of real time: the speed scales it into demo time, and the chat's
// fade timers are set against it.
double playback_clock() {
    return window_frame_time();
}

// The chat timers as the renderer reads them (the clock when the line appeared), each line's
// age being its age in the demo.
void chat_timers_set() {
    const double now = playback_clock();
    for(int c = 0; c < CHAT_CHANNELS; c++)
        for(int i = 0; i < CHAT_LINES; i++)
            chat_timer[c][i] = static_cast<float>(now - (demo_playback.time - chat_stamp[c][i]));
}

// Feeds a packet to its handler; the chat lines it adds get the record's demo time, the
// lines they pushed down keep theirs.
void dispatch(const demo_record& r) {
    int added[CHAT_CHANNELS];
    for(int c = 0; c < CHAT_CHANNELS; c++)
        added[c] = chat_lines_added(c);
    network_dispatch(&demo.bytes[r.offset], r.length);
    for(int c = 0; c < CHAT_CHANNELS; c++) {
        const int n = std::min(chat_lines_added(c) - added[c], CHAT_LINES - 1);
        float* stamp = chat_stamp[c];
        for(int i = CHAT_LINES - 1; i > n; i--)
            stamp[i] = stamp[i - n];
        for(int i = 1; i <= n; i++)
            stamp[i] = static_cast<float>(r.time_ms / 1000.0);
    }
    chat_timers_set();
    if(r.length > 0 && demo.bytes[r.offset] == PacketStateData::id)
        map_decoding = true;
}

// Whether a map job still runs (network_map_poll); the state is logged once the map of a
// transfer is in place, for a test to tell the pristine map from the one edits left.
bool map_busy() {
    if(network_map_poll())
        return true;
    if(map_decoding) {
        map_decoding = false;
        demo_state_log("demo map loaded");
    }
    return false;
}

void apply_view(const demo_view& v) {
    Player& p = players[local_player.id];
    p.pos = {v.pos[0], v.pos[1], v.pos[2]};
    p.eye = p.pos;
    p.velocity = {0, 0, 0};
    p.orientation = {v.orientation[0], v.orientation[1], v.orientation[2]};
    p.orientation_smooth = p.orientation;
    if(v.held_item <= TOOL_GRENADE)
        p.held_item = v.held_item;
    std::copy(v.color, v.color + 3, p.block);
}

// Plays every record up to ms. Views apply in order too: the recorder's tool colour is what
// its own blocks are built in. While a map job runs the records behind it wait, as packets
// wait in ENet online: landing before the map, the decode would overwrite them. A seek
// (wait) sits the job out; playing on, the next frame goes on from there.
void advance_to(uint32_t ms, bool wait) {
    while(next_record < demo.records.size() && demo.records[next_record].time_ms <= ms) {
        while(map_busy()) {
            if(!wait)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const demo_record& r = demo.records[next_record++];
        int32_t seed;
        if(r.kind == DEMO_RECORD_PACKET) {
            dispatch(r);
        } else if(demo_seed_decode(demo, r, &seed)) {
            game_rand_seed(seed);
        } else if(demo_view_decode(demo, r, &last_view)) {
            view_known = true;
            apply_view(last_view);
        }
    }
    // The end comes once the last map job is done too: the final state includes its map.
    while(wait && map_busy())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if(!demo_playback.ended && next_record >= demo.records.size() && !map_busy()) {
        demo_playback.ended = true;
        demo_state_log("demo ended");
        centre_message_show("End of demo", 3.0f);
    }
}

// The camera: a followed player's eyes, its body view after a death, or the free camera.
void place_camera() {
    hud_ingame_close_menu(); // the team menu of the state data is the recorder's
    player_set_view_owner(-1);
    if(demo_playback.free_camera) {
        camera_set_mode(CAMERAMODE_SPECTATOR);
        return;
    }
    int id = demo_playback.follow;
    if(id < 0 || id >= PLAYERS_MAX || !players[id].connected)
        id = local_player.id;
    const Player& p = players[id];
    if(map_transfer.loading || !p.connected || (id == local_player.id && !view_known)) {
        camera_set_mode(CAMERAMODE_OVERVIEW);
        return;
    }
    if(!p.alive) {
        camera_set_mode(CAMERAMODE_BODYVIEW);
        camera_set_follow(id);
        return;
    }
    camera_set_mode(CAMERAMODE_SPECTATOR);
    player_set_view_owner(id);
    camera_set_position(p.pos.x, p.pos.y + player_height(&p), p.pos.z);
    camera_stop();
    const Vector3f& o = id == local_player.id ? p.orientation : p.orientation_smooth;
    float length = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z);
    if(length > 0.001f) {
        camera_set_angles(std::atan2(o.x, o.z), std::acos(std::clamp(o.y / length, -1.0f, 1.0f)));
        camera_overflow_adjust();
    }
}

// Rounded, not truncated: the length in seconds times 1000 may fall a hair short of the
// last record's time, which would then never play.
uint32_t to_ms(double seconds) {
    return static_cast<uint32_t>(std::llround(std::max(seconds, 0.0) * 1000.0));
}

void restart() {
    network_connection_reset();
    next_record = 0;
    view_known = false;
    map_decoding = false;
    // The reset emptied the chat: its lines count as long gone.
    std::fill(&chat_stamp[0][0], &chat_stamp[0][0] + CHAT_CHANNELS * CHAT_LINES, -1e6f);
    demo_playback.time = 0;
    demo_playback.ended = false;
    chat_timers_set();
}

} // namespace

bool demo_playing() {
    return demo_playback.active;
}

bool demo_playback_open(const char* path) {
    demo_playback_stop();
    demo_status status = demo_load(path, &demo);
    if(status == DEMO_NOT_A_DEMO || status == DEMO_UNKNOWN_VERSION) {
        log_error("%s: %s", path, demo.message.c_str());
        centre_message_show(demo.message.c_str(), 10.0f);
        demo = demo_file{};
        return false;
    }
    if(status == DEMO_DAMAGED) {
        log_warn("%s: %s", path, demo.message.c_str());
        centre_message_show(demo.message.c_str(), 6.0f);
    }
    demo_playback = {};
    demo_playback.active = true;
    demo_playback.speed = 1.0f;
    demo_playback.length = demo_length(demo);
    demo_playback.follow = -1;
    std::string message = demo.message; // the restart clears the centre message
    restart();
    if(status == DEMO_DAMAGED)
        centre_message_show(message.c_str(), 6.0f);
    last_tick = playback_clock();
    log_info("playing the demo %s: %s, %.1f s, %zu records", path,
             text_safe(demo.header.server, 64).c_str(), demo_playback.length, demo.records.size());
    return true;
}

void demo_playback_update() {
    if(!demo_playback.active)
        return;
    double now = playback_clock();
    double dt = std::clamp(now - last_tick, 0.0, 0.25);
    last_tick = now;
    if(!demo_playback.paused)
        demo_playback.time =
            std::min(demo_playback.time + dt * demo_playback.speed, demo_playback.length);
    advance_to(to_ms(demo_playback.time), false);
    chat_timers_set(); // paused, the lines keep their ages
    place_camera();
}

void demo_playback_seek(double seconds) {
    if(!demo_playback.active)
        return;
    seconds = std::clamp(seconds, 0.0, demo_playback.length);
    double started = window_time(); // the real time the replay takes, for the log
    if(seconds < demo_playback.time)
        restart();
    demo_playback.time = seconds;
    // Minutes replayed in one frame would all sound at once.
    uint8_t sound = sound_enabled;
    sound_set_enabled(0);
    advance_to(to_ms(seconds), true);
    sound_set_enabled(sound);
    chat_timers_set();
    place_camera();
    log_debug("demo seek to %.1f s took %.0f ms", seconds, (window_time() - started) * 1000.0);
}

void demo_playback_toggle_pause() {
    demo_playback.paused = !demo_playback.paused;
}

void demo_playback_speed(int step) {
    float speed = step > 0 ? demo_playback.speed * 2.0f : demo_playback.speed * 0.5f;
    demo_playback.speed = std::clamp(speed, DEMO_SPEED_MIN, DEMO_SPEED_MAX);
}

void demo_playback_follow(int id) {
    if(id >= 0 && id < PLAYERS_MAX && players[id].connected) {
        demo_playback.follow = id;
        demo_playback.free_camera = false;
    }
}

void demo_playback_follow_step(int step) {
    int from = demo_playback.follow < 0 ? local_player.id : demo_playback.follow;
    for(int k = 1; k <= PLAYERS_MAX; k++) {
        int id = ((from + step * k) % PLAYERS_MAX + PLAYERS_MAX) % PLAYERS_MAX;
        if(players[id].connected && players[id].team != TEAM_SPECTATOR) {
            demo_playback_follow(id);
            return;
        }
    }
}

void demo_playback_free_camera() {
    demo_playback.free_camera = !demo_playback.free_camera;
    if(!demo_playback.free_camera) {
        place_camera();
        return;
    }
    // From the followed eyes a step back and up, so that the camera starts outside the body
    // and shows it; it stops short of a block behind.
    constexpr int STEPS = 12;
    const float back = DEMO_FREE_CAMERA_BACK / STEPS, up = DEMO_FREE_CAMERA_UP / STEPS;
    const float fx = std::sin(camera_rot_x), fz = std::cos(camera_rot_x);
    for(int step = 0; step < STEPS; step++) {
        const float x = camera_x - fx * back, z = camera_z - fz * back, y = camera_y + up;
        if(map_get(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                   static_cast<int>(std::floor(z))) != MAP_AIR)
            break;
        camera_set_position(x, y, z);
    }
    camera_stop();
    place_camera();
}

void demo_playback_stop() {
    if(!demo_playback.active)
        return;
    demo_playback = {};
    player_set_view_owner(-1);
    demo = demo_file{};
    network_connection_reset();
    log_info("demo playback ended");
}

std::string demo_state_digest() {
    char text[160];
    uint32_t crc =
        map_colors ? libdeflate_crc32(0, map_colors, sizeof(uint32_t) * MAP_X * MAP_Y * MAP_Z) : 0;
    snprintf(text, sizeof(text), "map %08X scores %u:%u", static_cast<unsigned>(crc),
             gamemode == GAMEMODE_CTF ? gamestate.ctf.team_1_score : 0,
             gamemode == GAMEMODE_CTF ? gamestate.ctf.team_2_score : 0);
    std::string out = text;
    for(int i = 0; i < PLAYERS_MAX; i++)
        if(players[i].connected) {
            snprintf(text, sizeof(text), " | %d %.19s team %u score %d", i, players[i].name,
                     players[i].team, static_cast<int>(players[i].score));
            out += text;
        }
    for(int channel = 0; channel < CHAT_CHANNELS; channel++)
        for(int line = 1; line < CHAT_LINES; line++)
            if(chat[channel][line][0])
                out += std::string(" | chat ") + chat[channel][line];
    return out;
}

void demo_state_log(const char* label) {
    // The digest reads the whole map store: only when someone reads DEBUG lines.
    if(log_get_level() > LOG_DEBUG)
        return;
    log_debug("%s: %s", label, demo_state_digest().c_str());
}
