// Receive handlers of the game events: game state, fog, handshake and version requests.
#include "net/handlers.h"

#include "core/log.h"
#include "net/protocol.h"
#include "render/glx.h"
#include "render/model.h"
#include "render/texture.h"

#include <array>
#include <cstdlib>

namespace {

// The fog colour from a packet, with the fog gradient texture refilled in it.
void set_fog(wire_color c) {
    fog_color[0] = c.red * 0.003921569f;
    fog_color[1] = c.green * 0.003921569f;
    fog_color[2] = c.blue * 0.003921569f;
    auto* pixels =
        static_cast<uint8_t*>(malloc(size_t{TEXTURE_GRADIENT_SIZE} * TEXTURE_GRADIENT_SIZE * 4));
    CHECK_ALLOC(pixels);
    texture_gradient_fog(pixels);
    texture_create_buffer(&texture_gradient, TEXTURE_GRADIENT_SIZE, TEXTURE_GRADIENT_SIZE, pixels);
}

} // namespace

void handlers_register(network_handler table[35]) {
    table[PacketStateData::id] = read_PacketStateData;
    table[PacketFogColor::id] = read_PacketFogColor;
    table[PacketHandshakeInit::id] = read_PacketHandshakeInit;
    table[PacketVersionRequest::id] = read_PacketVersionRequest;
}

void handlers_map_start() {}

void handlers_send_local_state() {}

void read_PacketStateData(const uint8_t* data, int length) {
    PacketStateData p;
    if(!protocol_read(data, length, &p))
        return;
    set_fog(p.fog);
    network_map_finish();
    kv6_rebuild_player_models();
}

void read_PacketFogColor(const uint8_t* data, int length) {
    PacketFogColor p;
    if(protocol_read(data, length, &p))
        set_fog(p.color);
}

void read_PacketHandshakeInit(const uint8_t* data, int length) {
    // The answer is the challenge unchanged; one too long for a packet is not answered.
    if(!network_connected)
        return;
    if(length > NETWORK_PAYLOAD_MAX) {
        log_warn("handshake challenge of %i bytes is too long to answer", length);
        return;
    }
    network_send(PacketHandshakeReturn::id, data, length);
}

void read_PacketVersionRequest(const uint8_t*, int) {
    if(!network_connected)
        return;
    std::array<uint8_t, NETWORK_PAYLOAD_MAX> out;
    int n = protocol_write(PacketVersionResponse{}, out);
    if(n >= 0)
        network_send(PacketVersionResponse::id, out.data(), n);
}
