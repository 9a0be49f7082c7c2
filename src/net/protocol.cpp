// The parts of the protocol that are not templates: the world update forms, cache names, logging.
#include "net/protocol.h"

#include "core/log.h"

#include <cstdio>

// Turns world update payloads into player entries and back, and forms map cache file names.
// Reading only checks the length and picks the stride; entries are decoded later, one by one, from
// the same bytes.
void protocol_log_rejected(const char* name, size_t length) {
    log_debug("%s of %zu bytes does not fit its layout, ignored", name, length);
}

bool protocol_read(std::span<const uint8_t> payload, PacketWorldUpdate* out) {
    uint8_t stride;
    // 24 is tested first, so 600 bytes read as 25 entries without ids; an empty payload passes
    // with none.
    if(payload.size() % 24 == 0)
        stride = 24;
    else if(payload.size() % 25 == 0)
        stride = 25;
    else {
        protocol_log_rejected(PacketWorldUpdate::name, payload.size());
        return false;
    }
    // Only a view is kept, so the payload must outlive the packet.
    out->data = payload;
    out->stride = stride;
    return true;
}

world_update_entry PacketWorldUpdate::entry(size_t i) const {
    world_update_entry e;
    if(i >= count())
        return e;
    std::span<const uint8_t> bytes = data.subspan(i * stride, stride);
    if(stride == 25) {
        e.player_id = bytes[0];
        bytes = bytes.subspan(1);
    } else {
        // count() stops at 256, so the index fits a byte.
        e.player_id = static_cast<uint8_t>(i);
    }
    protocol_reader reader(bytes);
    protocol_layout(reader, e);
    return e;
}

int protocol_write_world_update(std::span<const world_update_entry> entries, bool with_ids,
                                std::span<uint8_t> out) {
    protocol_writer writer(out);
    // A copy, because protocol_layout takes a mutable reference.
    for(world_update_entry e : entries) {
        if(with_ids)
            writer(e.player_id);
        protocol_layout(writer, e);
    }
    return writer.ok() ? static_cast<int>(writer.length()) : -1;
}

void protocol_cache_name(const std::array<uint8_t, 4>& crc, char out[PROTOCOL_CACHE_NAME_SIZE]) {
    snprintf(out, PROTOCOL_CACHE_NAME_SIZE, "%s/%02X%02X%02X%02X.vxl", PROTOCOL_CACHE_FOLDER,
             crc[0], crc[1], crc[2], crc[3]);
}

// 0x0A0B0C0D gives "cache/0A0B0C0D.vxl", as do its protocol_crc_wire bytes.
void protocol_cache_name_crc(uint32_t crc, char out[PROTOCOL_CACHE_NAME_SIZE]) {
    snprintf(out, PROTOCOL_CACHE_NAME_SIZE, "%s/%08X.vxl", PROTOCOL_CACHE_FOLDER,
             static_cast<unsigned>(crc));
}
