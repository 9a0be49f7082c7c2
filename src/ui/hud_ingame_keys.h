// The in-game keyboard: chat input and name/command completion, item and palette keys, the
// team and weapon menus, volume keys and the exit prompt (hud_ingame_keyboard itself is
// declared with the other in-game screen callbacks).
#pragma once

#include <string>

// The best completion of a partly typed word among the connected players' names and "#id"
// texts, the team names and the server commands; empty when nothing matches. Equal scores
// keep the candidates' order.
std::string hud_chat_complete(const char* word);
