// The in-game screen during demo playback: its keys and clicks, and the bar with the time.
#pragma once

// Playback keys (key: action id, internal: the GLFW key code). Every key is taken while a
// demo plays, so nothing reaches the keys that would talk to a server.
void hud_demo_keyboard(int key, int action, int mods, int internal);
// Left click follows the next player, right click the previous one (buttons and actions as
// hud_ingame_mouseclick takes them).
void hud_demo_mouseclick(int button, int action);
// The bar along the bottom: time, length, speed, pause and whom the camera follows.
void hud_demo_render(float W, float H, float s);
