// The settings and controls menu screens: editing settings_edit, Apply, and key rebinding.
#pragma once

#include "core/config.h"
#include "ui/hud.h"

extern hud hud_settings;
extern hud hud_controls;

// The screen the "Server list" buttons lead to: hud_serverlist (tests put a stand-in here).
extern hud* hud_menu_serverlist;

// The entry whose value is being typed into the chat input line, or null.
extern setting_entry* settings_selected;
// The binding waiting for the next key, or null.
extern key_binding* controls_selected;
// Shown in red on both screens: why a typed value was refused or a save failed ("" when
// all went well).
extern char settings_notice[160];

// Name of a GLFW key code on the controls screen, or null when it has none (shown as "?").
const char* key_label(int key);

// What a press at the cursor position (window pixels, y down from the top edge) does on each
// screen; the mouseclick callbacks read the cursor and call these.
void hud_settings_click(double x, double y);
void hud_controls_click(double x, double y);
