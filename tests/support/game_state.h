// Test helper: the game's modules back at their start, each through its own reset, so that a
// test sees what a fresh process would, whatever ran before it.
#pragma once

// An all-air map with no damage, falling structures or queued chunks; no players connected;
// weapon, effects, grenades, held keys and camera at their start; the random generator at its
// first value; sound closed (and on, as before sound_init); the default settings.
void game_state_reset();

// With a GL context current: runs frames of the chunk hand-off until nothing is queued or in
// work. False when that took over a minute.
bool chunks_settle(float camera_x, float camera_z);
// With a GL context current: the chunk workers started and every chunk meshed anew from the
// map as it is now, so that no mesh of an earlier test's map is drawn. False when that took
// over a minute.
bool chunks_mesh_anew(float camera_x = 256, float camera_z = 256);
