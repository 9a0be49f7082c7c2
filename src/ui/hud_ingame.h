// The in-game screen: cursor capture, mouse look and buttons, its overlays (drawn in
// hud_ingame_draw.cpp), its keyboard (hud_ingame_keys.cpp), and offline play on a map file.
#pragma once

#include "game/player.h"
#include "ui/hud.h"

#include <cstdint>

extern hud hud_ingame;

// In-game input state; main thread only, lives for the process.
extern double hud_mouse_last[2]; // last cursor position, window pixels
extern uint8_t hud_exit_prompt;  // the exit prompt is shown and the cursor is free
extern float hud_join_time;      // window_time when the in-game screen was entered

// The team and weapon menus (which one is open: hud_select_mode in game/player.h, with the
// held mouse buttons).
extern uint8_t hud_selected_team; // chosen in the team menu before joining

// Screen callbacks (the slots of hud_ingame).
void hud_ingame_init();
// The 3D overlays: item bar while switching, team and weapon previews, objective icon.
void hud_ingame_render3D();
// The 2D layer; also sets render_localplayer for the frame. s = scaley, scalex unused.
void hud_ingame_render(float scalex, float scaley);
void hud_ingame_mouselocation(double x, double y);
// button 0 left, 1 middle, 2 right; action GLFW press 1 / release 0.
void hud_ingame_mouseclick(int button, int action, int mods);
// The wheel picks the next or previous item the player has (first person only).
void hud_ingame_scroll(double yoffset);
void hud_ingame_keyboard(int key, int action, int mods, int internal);

// True when path names a regular file: a local map to play offline.
bool hud_ingame_map_file(const char* path);
// Plays the map file offline: decodes it into the map store, queues every chunk for
// meshing, puts the local player at the map's centre one block below its top in first
// person and makes the in-game screen active. False (nothing changed) when the file is
// not a valid map image.
bool hud_ingame_open_map(const char* path);
