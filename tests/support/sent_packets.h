// What the client sends, caught at network_send's capture: every packet, id byte first.
#pragma once

#include <cstdint>
#include <vector>

// The packets caught since the last sent_packets_start.
extern std::vector<std::vector<uint8_t>> sent_packets;
// Clears sent_packets and from now on catches every packet network_send is given, connected
// or not, instead of sending it.
void sent_packets_start();
// Packets go to the connection again; what was caught stays in sent_packets.
void sent_packets_stop();
