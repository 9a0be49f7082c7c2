// The receive handlers of the game events (read_ plus the packet name) and the game-state
// side of the connection: the reset at a map start and the local player's periodic sends.
#pragma once

#include "net/network.h"

#include <cstdint>

// Puts every handler of this file into the dispatch table (ids without one stay empty).
void handlers_register(network_handler table[35]);
// At every PacketMapStart: every player record reset, the camera in the overview mode.
void handlers_map_start();
// The service step's sends while logged in: input, weapon input and held item when they
// change, position at most once a second, orientation at most 20 times a second; nothing
// while the local player is a spectator.
void handlers_send_local_state();

void read_PacketFogColor(const uint8_t* data, int length);
void read_PacketStateData(const uint8_t* data, int length);
void read_PacketHandshakeInit(const uint8_t* data, int length);
void read_PacketVersionRequest(const uint8_t* data, int length);
