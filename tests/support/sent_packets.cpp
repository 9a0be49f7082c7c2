// The capture of what the client sends (see sent_packets.h).
#include "support/sent_packets.h"

#include "net/network.h"

// Records outgoing packets through a hook that is set between start and stop. Each call appends
// the id as one byte, then the payload, so an empty payload gives one byte.
std::vector<std::vector<uint8_t>> sent_packets;

namespace {

void catch_packet(int id, const void* payload, int length) {
    std::vector<uint8_t> packet{static_cast<uint8_t>(id)};
    const auto* bytes = static_cast<const uint8_t*>(payload);
    packet.insert(packet.end(), bytes, bytes + length);
    sent_packets.push_back(packet);
}

} // namespace

void sent_packets_start() {
    sent_packets.clear();
    network_send_capture = catch_packet;
}

void sent_packets_stop() {
    network_send_capture = nullptr;
}
