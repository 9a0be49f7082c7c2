// Demo playback: a recorded session fed back through the packet handlers on a timeline that
// pauses, changes speed and seeks, with the camera following a player or flying free.
#pragma once

#include <string>

// Playback state; main thread only, lives from demo_playback_open to demo_playback_stop.
struct demo_playback_state {
    bool active;
    bool paused;
    float speed;      // ¼ … 8
    double time;      // seconds into the demo
    double length;    // seconds from the start to the last record
    bool free_camera; // the spectator camera instead of a player's eyes
    int follow;       // player id whose eyes the camera takes (the recorder by default)
    bool ended;       // the last record has been played
};
extern demo_playback_state demo_playback;

inline constexpr float DEMO_SPEED_MIN = 0.25f;
inline constexpr float DEMO_SPEED_MAX = 8.0f;
inline constexpr double DEMO_SEEK_STEP = 10.0;
// Where the free camera starts: this far behind the followed view and up (blocks).
inline constexpr float DEMO_FREE_CAMERA_BACK = 3.0f;
inline constexpr float DEMO_FREE_CAMERA_UP = 1.5f;

// True while a demo plays: nothing may then go to a network.
bool demo_playing();
// Loads a demo and starts playing it from its beginning. A file that is not a demo, or of an
// unknown version, is refused (false); a damaged one plays up to its damage. Either problem
// is shown as the centre message and logged.
bool demo_playback_open(const char* path);
// One frame: advances the timeline by the real time since the last call times the speed,
// feeds the records that fall due to the handlers and places the camera.
void demo_playback_update();
// Jumps to seconds (held to the demo's length); earlier than now replays from the start
// without drawing.
void demo_playback_seek(double seconds);
// Halves (step -1) or doubles (step +1) the speed within ¼ … 8.
void demo_playback_speed(int step);
// Follows the next (step +1) or previous (-1) connected player, or player id directly.
void demo_playback_follow_step(int step);
void demo_playback_follow(int id);
// Switches between the free camera and the followed player's eyes; the free camera starts a
// little behind and above the view it takes over.
void demo_playback_free_camera();
// Pauses or resumes the timeline.
void demo_playback_toggle_pause();
// Ends playback and forgets the demo and what the connection had built.
void demo_playback_stop();

// The game state a recording and its playback must agree on: the CRC-32 of the map store,
// the team and player scores and the chat lines. Logged at DEBUG under label.
std::string demo_state_digest();
void demo_state_log(const char* label);
