// Players: the table of player records, the two teams, the local player's resources, and
// the box-collision movement every player is simulated with.
#pragma once

#include "game/aabb.h"
#include "net/protocol.h"

#include <cstdint>

inline constexpr int PLAYERS_MAX = 256;

// Bits of Player::input_keys.
inline constexpr uint8_t PLAYER_KEY_UP = 0x01; // forward
inline constexpr uint8_t PLAYER_KEY_DOWN = 0x02;
inline constexpr uint8_t PLAYER_KEY_LEFT = 0x04;
inline constexpr uint8_t PLAYER_KEY_RIGHT = 0x08;
inline constexpr uint8_t PLAYER_KEY_JUMP = 0x10;
inline constexpr uint8_t PLAYER_KEY_CROUCH = 0x20;
inline constexpr uint8_t PLAYER_KEY_SNEAK = 0x40;
inline constexpr uint8_t PLAYER_KEY_SPRINT = 0x80;
// Bits of Player::input_buttons.
inline constexpr uint8_t PLAYER_BUTTON_PRIMARY = 0x01;   // fire, dig, build, throw
inline constexpr uint8_t PLAYER_BUTTON_SECONDARY = 0x02; // aim, heavy dig, line build

// One player. Positions and vectors are in the world frame (y up) except while a movement
// step has converted the record into the physics frame (player_frame_to_physics). Times are
// window_time values in seconds; velocities are blocks per 1/32 s.
struct Player {
    char name[20];
    Vector3f pos;                // head reference point: feet 2.25 lower standing, 1.35 crouched
    Vector3f orientation;        // unit look direction
    Vector3f orientation_smooth; // smoothed look direction
    Vector3f gun_pos;            // muzzle, written when the player is drawn
    Vector3f casing_dir;         // casing ejection direction, written with gun_pos
    float gun_shoot_timer;       // last simulated shot of a remote player
    int32_t ammo;                // clip rounds of a remote player
    float spade_use_timer;       // last spade action
    uint8_t spade_used;          // a spade action is in progress
    uint8_t spade_use_type;      // 0 none, 1 swing, 2 heavy dig
    int32_t score;
    uint8_t team;        // 0, 1 or TEAM_SPECTATOR
    uint8_t weapon;      // WEAPON_*
    uint8_t held_item;   // TOOL_*
    uint8_t alive;       // 0: drawn and simulated as a corpse
    uint8_t connected;   // the id is in use
    float item_disabled; // last item use; items wait 0.5 s after it
    float item_showup;   // last item switch, reload step or sprint frame
    float item_switch_time;
    uint8_t item_switching; // the gun cannot be aimed while set
    uint8_t block[3];       // build colour red, green, blue
    uint8_t input_keys;     // PLAYER_KEY_* bits
    uint8_t input_buttons;  // PLAYER_BUTTON_* bits
    float primary_press_time;
    float secondary_press_time;
    uint8_t jump_pending; // consumed by the next velocity step
    uint8_t airborne;
    uint8_t wade;    // standing in the water layer
    float lastclimb; // last step-up
    Vector3f velocity;
    Vector3f eye; // pos after the last move, with the step-up smoothing
    float step_sound_time;
    float leg_swing_time;
    uint8_t leg_swing_forward;
};

struct Team {
    char name[11]; // up to 10 characters and the terminating zero
    uint8_t red, green, blue;
};

// Lives for the process; a record is in use while connected is set. Main thread only.
extern Player players[PLAYERS_MAX];
extern Team teams[2];

// The local player: its id and resources (restocked on joining and respawning) and its
// respawn countdown. Lives for a connection, main thread only; written in player.cpp only,
// other modules call the functions below.
struct local_player_record {
    uint8_t id;
    uint8_t health;   // starts at 100
    uint8_t blocks;   // starts at 50, at most 50
    uint8_t grenades; // starts at 3
    // World height of the first-person view model: eye y minus a velocity lag.
    float eye_y;
    // The respawn countdown after a death, shown and beeped by the HUD.
    float death_time;     // window_time of the death
    uint8_t respawn_time; // seconds from the death to the respawn
    uint8_t respawn_beep; // last countdown second beeped, 255 none
};
extern local_player_record local_player;
// A connection's start: id 0, restocked, view model at 0, no death.
void local_player_reset();
// Full health, blocks and grenades, and weapon_set for the local player's weapon (joining,
// respawning, the restock packet).
void local_player_restock();
void local_player_set_id(uint8_t id);
void local_player_set_health(uint8_t health);
void local_player_set_eye_y(float y);
// One block more from digging, up to the most a player carries.
void local_player_gain_block();
// Blocks built; the caller has checked there are that many.
void local_player_use_blocks(int count);
// One grenade thrown; the caller has checked there is one.
void local_player_use_grenade();
// Killed at time, respawning respawn_time seconds later: the countdown starts, unbeeped.
void local_player_die(float time, uint8_t respawn_time);
// The countdown's second last beeped.
void local_player_respawn_beeped(uint8_t second);

// A player whose eyes the camera takes (a demo following it), not drawn; -1 none.
extern int player_view_owner;
void player_set_view_owner(int id);

// The local player's input from the in-game screen (ui/hud_ingame writes it; the camera and
// the weapon act on it): the mouse buttons held (0 left, 1 right, 2 middle) and the menu
// open. The gun does not fire while the team or weapon menu is open. Main thread only, lives
// for the process. Other modules change it through the three functions below.
extern uint8_t mouse_buttons_down[3];
inline constexpr uint8_t SELECT_NONE = 0;
inline constexpr uint8_t SELECT_TEAM = 1;
inline constexpr uint8_t SELECT_WEAPON = 2;
extern uint8_t hud_select_mode; // SELECT_*
// The team menu shown (a server's state data asks the player to pick a team).
void hud_ingame_open_team_menu();
// Neither menu shown (a connection reset, a demo taking over the recorder's menu).
void hud_ingame_close_menu();
// The button counts as up until it is pressed again (a press whose grenade is spent).
void hud_ingame_mouse_release(int button);

// Player under the crosshair, recomputed by player_aim_test: distance (1024 when none), part
// (-1 none, 0 torso, 1 head, 2 arms, 3 legs) and id.
extern float player_aim_distance;
extern int player_aim_part;
extern int player_aim_id;

// Sounds a movement step asks for. Returned to the caller, which hands them to
// player_step_sounds_play.
enum player_sound : uint8_t {
    PLAYER_SOUND_NONE = 0,
    PLAYER_SOUND_JUMP,
    PLAYER_SOUND_WATERJUMP,
    PLAYER_SOUND_LAND,
    PLAYER_SOUND_WATERLAND,
    PLAYER_SOUND_FALLHURT,
};
struct player_step_sounds {
    player_sound jump;    // NONE, JUMP or WATERJUMP
    player_sound landing; // NONE, LAND, WATERLAND or FALLHURT
    int8_t footstep;      // -1 none; 0 … 3 footstep1 … 4, 4 … 7 wade1 … 4
};

// Clears a record for a (re)joining player: velocity 0, not connected, not alive, the gun
// held, block colour (111, 111, 111), no jump, on the ground, no input.
void player_reset(Player* p);
// player_reset on all records and every score 0 (start-up and map start).
void player_init();
// Both teams nameless and black until a server's state data names them.
void player_teams_reset();
// Whether the body-view camera may follow the player.
bool player_can_spectate(const Player* p);
// Eye height above eye: 1.05 crouched, else 1.1.
float player_height(const Player* p);

// Converts pos, eye, velocity and orientation in place between the world frame and the
// physics frame, whose height runs downwards: physics (x, y, z) = world (x, z, 63 - y)
// for positions and (x, z, -y) for directions.
void player_frame_to_physics(Player* p);
void player_frame_to_world(Player* p);

// Physics frame: whether the point is inside something solid. Beside the map is solid,
// above it free; depth 63 is tested against height 1 and deeper is solid.
bool player_clipbox(float x, float y, float z);
// One collision step of a record in the physics frame; now is the window_time used for
// the step-up smoothing.
void player_move(Player* p, float dt, float now);
// Physics frame: tries to stand up from crouching; the caller clears the crouch bit when
// it succeeds. Rising moves the record (and local_player.eye_y for the local player).
bool player_uncrouch(Player* p);

// Starts the sounds a movement step asked for, at player id's position: at the listener for
// the local player in the first-person camera, in the world otherwise. Footsteps follow the
// player.
void player_step_sounds_play(int id, const player_step_sounds& sounds);

// The local player's frame: velocity step and move, or the corpse step while dead.
player_step_sounds player_local_update(Player* p, float dt, float now);
// Rebuilds the local player's input_keys from the held actions (crouch is sticky: it stays
// until player_uncrouch succeeds) and requests a jump on the ground. With text input
// active the keys and buttons are cleared instead.
void player_local_input(Player* p, bool typing);
// Every player's simulation step of the frame: the others' look smoothing, the spade (the
// local player's too), the others' movement with its sounds or their corpse step, and their
// simulated shots.
void player_update(float dt, float now);
// Recomputes the player under the crosshair (player_aim_*) from the camera ray and the body
// parts of the others in view, posed as they are drawn.
void player_aim_test(float now);
// Draws every other player in view, and the local player outside first person. World
// matrices set; main thread.
void player_render_all(float now);
