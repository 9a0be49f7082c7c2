// Weapons and tools: the three guns' numbers (clip, reserve, rate, spread, recoil, reload),
// the local player's shots with their hit scans and hit reports, the simulated shots of other
// players, the spade's swing and dig, and the block tool's single blocks and block lines.
#pragma once

#include "audio/sound.h"
#include "game/player.h"
#include "world/map.h"

#include <cstdint>

// The local weapon (main thread only; lives for the process). Written in weapon.cpp only.
extern uint8_t local_player_ammo;         // rounds in the clip
extern uint8_t local_player_ammo_reserve; // rounds in reserve

// Table values by weapon index; an index above 2 has clip 0, no spread and no recoil.
int weapon_clip(int weapon);    // rounds a full clip holds
float weapon_delay(int weapon); // seconds between shots
float weapon_kick(int weapon);  // how far the view model jumps back on a shot, blocks
Sound* weapon_sound_reload(int weapon);

// window_time of the local player's last shot (the view model's kick, the scope's growth).
float weapon_last_shot();

// Refills the local weapon: a full clip, the weapon's reserve, no reload in progress.
void weapon_set();
// The rounds the server counts for the local weapon (its reload answer).
void weapon_set_rounds(uint8_t ammo, uint8_t reserve);
// Starts a reload when there is something to load (reload sound, PacketWeaponReload).
void weapon_reload(float now);
// Cancels a shotgun reload so the next shot can leave at once; other guns keep reloading.
void weapon_reload_abort();
bool weapon_reloading();

// The local player's gun each frame in first person: reload progress, then automatic fire
// while the primary button is held. A shot sends every pellet's hit scan with its hit
// report, and kicks the view (recoil from the clock's milliseconds) with the shot sound.
void weapon_update(float now);

// Per player from player_update: the spade (any connected living player holding it with a
// button down, the local one included), and the simulated shot of another living player
// holding the gun with the primary button down. Every shot spreads by the weapon's numbers:
// halved while aiming, and halved while crouching except with the shotgun.
void weapon_spade_step(int id, float now);
void weapon_remote_shot(int id, float now);

// ---- grenades (local player, first person)

// Throws the local player's grenade primed since its primary_press_time: PacketGrenade goes
// out through network_send and the same packet starts the grenade here, as a received one
// would. The caller takes the grenade off local_player.grenades.
void weapon_grenade_throw(float now);
// While the primary button stays down with the grenade held: once it has been primed for
// more than 3 s it goes off in the hand (fuse 0, no velocity), one grenade is used and the
// press is spent (its release throws nothing). Nothing without grenades.
void weapon_grenade_cook(float now);

// ---- the block tool (local player, first person)

// The block tool's target is the air cell in front of the block under the crosshair, above
// height 1, closer than 5 blocks to the camera, and neither the camera's own cell nor the
// one below it.
// While the primary button is held: builds one block at the target when the tool is ready
// and blocks are left.
void weapon_block_build(float now);
// Follows the secondary button of the block tool: pressing it starts a line at the target,
// releasing it sends the line (map_cube_line's cells from start to target) when the player
// can afford it.
void weapon_block_line_input(float now);
// The target outline or the block-line outline, with depth test and depth writes off, line
// width 1 (restored afterwards). World matrices set; main thread.
void weapon_block_outline_render();

// Back to the start state: no reload, no line, no last shot, empty clip and reserve.
void weapon_reset();
