// A synthetic demo for tests and benchmarks: a map transfer, eight players who run in
// circles, dig and build, chat, kill each other and capture intels, and the recorder's view.
#pragma once

#include "net/demo.h"
#include "net/protocol.h"

#include <libdeflate.h>

#include <cmath>
#include <string>
#include <vector>

// Builds a recording in memory: records collect in block, flush encodes them and appends the
// result to image, and image starts out as the encoded header. packet serializes a protocol struct
// and hands it to raw, while view appends directly. synthetic_demo drives this in time order:
// seed, map transfer and joins, then 100 ms steps that each call tick before adding their records.
// Whatever sits in block is missing from image until a flush, so one has to come last.
struct demo_builder {
    std::vector<uint8_t> image;
    std::vector<uint8_t> block;

    demo_builder(const std::string& server = "vex://127.0.0.1:32887") {
        image = demo_header_encode(
            {DEMO_FORMAT_VERSION, 3, 1700000000, server, "Torvane 0.1.3 (Linux)"});
    }
    template <class P> void packet(uint32_t ms, const P& p) {
        std::vector<uint8_t> bytes(1 + 8192);
        bytes[0] = P::id;
        // The payload goes after the id byte. A negative result counts as zero, which records the
        // id byte alone.
        int n = protocol_write(p, std::span<uint8_t>(bytes).subspan(1));
        bytes.resize(1 + static_cast<size_t>(n < 0 ? 0 : n));
        raw(ms, bytes);
    }
    void raw(uint32_t ms, const std::vector<uint8_t>& bytes) {
        demo_record_append(&block, DEMO_RECORD_PACKET, 0, ms, bytes.data(), bytes.size());
        // Checked after the append, so a record is never split and a block can pass 65536 bytes by
        // its last record. view has no such check; its bytes count at the next raw.
        if(block.size() > 64 * 1024)
            flush();
    }
    void view(uint32_t ms, float x, float y, float z) {
        demo_view v{{x, y, z}, {1, 0, 0}, 2, {10, 20, 30}};
        demo_view_append(&block, ms, v);
    }
    void flush() {
        if(block.empty())
            return;
        std::vector<uint8_t> b = demo_block_encode(block);
        image.insert(image.end(), b.begin(), b.end());
        block.clear();
    }
    // Blocks start a new one every half second of recording, as the recorder hands them over.
    void tick(uint32_t ms) {
        // Needs ms to land exactly on multiples of 500, as 100 ms steps do.
        if(ms % 500 == 0)
            flush();
    }
};

// A flat map: every column one coloured top cell at depth 40 over solid ground.
inline std::vector<uint8_t> demo_builder_map() {
    std::vector<uint8_t> out;
    for(int y = 0; y < 512; y++)
        for(int x = 0; x < 512; x++) {
            // Eight bytes per column make 2097152 in total. Halving x and y fits 0 to 511 into a
            // colour byte, 511 giving 255.
            const uint8_t span[8] = {
                0, 40, 40, 0, static_cast<uint8_t>(x / 2), static_cast<uint8_t>(y / 2), 0x30, 0xFF};
            out.insert(out.end(), span, span + 8);
        }
    return out;
}

inline std::vector<uint8_t> demo_builder_zlib(const std::vector<uint8_t>& in) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The bound is the worst-case size, so the output always fits; the resize then cuts it to the
    // bytes written.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, in.size()));
    out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// `seconds` of play with `players` players (the recorder is player 0).
inline std::vector<uint8_t> synthetic_demo(int seconds, int players = 8) {
    demo_builder d;
    std::vector<uint8_t> map = demo_builder_zlib(demo_builder_map());
    const uint8_t seed[4] = {1, 0, 0, 0};
    demo_record_append(&d.block, DEMO_RECORD_SEED, 0, 0, seed, sizeof(seed));
    d.packet(0, PacketMapStart{.map_size = static_cast<uint32_t>(map.size())});
    // The last chunk is shorter: 20000 bytes would go out as 8192, 8192 and 3616.
    for(size_t at = 0; at < map.size(); at += 8192) {
        std::vector<uint8_t> chunk = {PacketMapChunk::id};
        chunk.insert(chunk.end(), map.begin() + static_cast<long>(at),
                     map.begin() + static_cast<long>(std::min(map.size(), at + 8192)));
        d.raw(5, chunk);
    }
    PacketStateData state;
    state.team_1_name = wire_name<10>("Blue");
    state.team_2_name = wire_name<10>("Green");
    state.ctf.capture_limit = 10;
    d.packet(10, state);
    static const char* names[] = {"Rec", "Ann", "Bob", "Cid", "Dee", "Eve", "Fay", "Gus"};
    for(int i = 0; i < players; i++)
        d.packet(20, PacketCreatePlayer{.player_id = static_cast<uint8_t>(i),
                                        .team = static_cast<uint8_t>(i % 2),
                                        .pos = {100.0f + i * 4, 100.0f, 20.0f},
                                        .player_name = names[i % 8]});
    for(uint32_t ms = 100; ms <= static_cast<uint32_t>(seconds) * 1000; ms += 100) {
        d.tick(ms);
        float t = ms / 1000.0f;
        // Two views per step: at 500 they are stamped 434 and 467, after the records of 400 and
        // before this step's world update, so time never runs backwards.
        for(uint32_t v = ms - 66; v < ms; v += 33)
            d.view(v, 150.0f, 45.0f, 150.0f + t * 0.1f);
        std::vector<uint8_t> world = {PacketWorldUpdate::id};
        // Starts at 1 because the recorder gets no entry. Each entry is an id and six floats, 25
        // bytes, so eight players give 176 with the packet id.
        for(int i = 1; i < players; i++) {
            float a = t * 0.5f + i;
            // The second three floats are the unit tangent of the circle, so players face the way
            // they run.
            float entry[6] = {100.0f + i * 4 + 8 * std::cos(a),
                              100.0f + 8 * std::sin(a),
                              21.0f,
                              -std::sin(a),
                              std::cos(a),
                              0.0f};
            world.push_back(static_cast<uint8_t>(i));
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(entry);
            world.insert(world.end(), bytes, bytes + sizeof(entry));
        }
        d.raw(ms, world);
        uint32_t s = ms / 1000;
        if(ms % 1000 == 0) {
            int x = 50 + static_cast<int>(s % 300), y = 60 + static_cast<int>(s / 300);
            d.packet(ms, PacketBlockAction{.player_id = static_cast<uint8_t>(s % players),
                                           .action = 1,
                                           .block = {x, y, 40}});
            d.packet(ms, PacketBlockAction{.player_id = static_cast<uint8_t>(s % players),
                                           .action = 0,
                                           .block = {x, y + 2, 39}});
        }
        if(ms % 5000 == 0) {
            std::string text = "line " + std::to_string(s);
            d.packet(ms, PacketChatMessage{.player_id = static_cast<uint8_t>(s % players),
                                           .chat_type = 0,
                                           .text = text});
        }
        if(ms % 7000 == 0)
            d.packet(ms, PacketKillAction{.victim_id = static_cast<uint8_t>(s % players),
                                          .killer_id = static_cast<uint8_t>((s + 1) % players),
                                          .kill_type = 0,
                                          .respawn_time = 2});
        // Brings back the victim of two seconds earlier: with eight players, 7 dies at 7 s and s -
        // 2 finds 7 again at 9 s. It also fires at 2 s, for player 0, with no kill before it.
        if(ms % 7000 == 2000)
            d.packet(ms, PacketCreatePlayer{.player_id = static_cast<uint8_t>((s - 2) % players),
                                            .team = static_cast<uint8_t>(((s - 2) % players) % 2),
                                            .pos = {120.0f, 120.0f, 20.0f},
                                            .player_name = names[((s - 2) % players) % 8]});
        if(ms % 20000 == 0)
            d.packet(ms, PacketIntelCapture{.player_id = static_cast<uint8_t>(s / 20 % players)});
    }
    // The final step's records came after its tick and are still in block.
    d.flush();
    return d.image;
}
