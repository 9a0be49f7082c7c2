// Packet layouts against hand-built bytes, reader/writer round trips, short and odd payloads.
#include "net/protocol.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Builds expected payloads field by field, little-endian.
struct wire {
    // Tests also read and assign this directly: ProtocolStateData puts a finished header here and
    // then appends a mode block.
    bytes b;
    // Each builder returns the same object, so calls chain in wire order and the chain ends by
    // copying b out of the temporary.
    wire& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // The shift runs 0, 8, 16, 24, so the low byte goes first whatever the host's byte order:
    // 0x01020304 becomes 04 03 02 01.
    wire& u32(uint32_t v) {
        for(int s = 0; s < 32; s += 8)
            b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    // The bit pattern is kept rather than the value, so -0.0f goes out as 00 00 00 80 and stays
    // distinct from 0.0f.
    wire& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    wire& vec(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    // Negative coordinates go out in two's complement: -2 becomes FE FF FF FF.
    wire& blk(int32_t x, int32_t y, int32_t z) {
        return u32(static_cast<uint32_t>(x))
            .u32(static_cast<uint32_t>(y))
            .u32(static_cast<uint32_t>(z));
    }
    // Appends the characters alone. A layout with a terminator needs a u8(0) after it, and leaving
    // that out gives the unterminated texts tested below.
    wire& str(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    wire& fill(size_t n, uint8_t v) {
        b.insert(b.end(), n, v);
        return *this;
    }
};

// Writes one packet into a 1024-byte buffer and returns just the bytes used. A failed write is
// recorded without ending the test, because the ASSERT macros work only in functions returning
// void. The result is then empty, which keeps a negative count out of the iterator arithmetic.
template <class P> bytes write(const P& p) {
    std::array<uint8_t, 1024> buf{};
    int n = protocol_write(p, buf);
    EXPECT_GE(n, 0) << P::name;
    return bytes(buf.begin(), buf.begin() + (n < 0 ? 0 : n));
}

// One sample of every packet with every field set to something other than its default.
template <class P> P sample();
// Halves are exact in binary floating point, and three different values would show two swapped
// axes.
template <> PacketPositionData sample() {
    return {.pos = {1.5f, 2.5f, 3.5f}};
}
template <> PacketOrientationData sample() {
    return {.orientation = {0.5f, -0.5f, 0.25f}};
}
// The two flags combine to 0x11, the second byte in expected, so losing either bit fails the
// comparison.
template <> PacketInputData sample() {
    return {.player_id = 4, .keys = PACKET_INPUT_FORWARD | PACKET_INPUT_JUMP};
}
template <> PacketWeaponInput sample() {
    return {.player_id = 5, .buttons = PACKET_BUTTON_SECONDARY};
}
template <> PacketHit sample() {
    return {.target_id = 9, .hit_type = HITTYPE_HEAD};
}
template <> PacketSetHP sample() {
    return {.health = 42, .damage_type = 1, .source = {10, 20, 30}};
}
template <> PacketGrenade sample() {
    return {.player_id = 3, .fuse = 2.5f, .pos = {100, 200, 40}, .velocity = {0.5f, 0.25f, -1}};
}
template <> PacketSetTool sample() {
    return {.player_id = 6, .held_item = TOOL_GRENADE};
}
// Three different channel values are needed to notice a wrong channel order, since the payload
// carries blue first.
template <> PacketSetColor sample() {
    return {.player_id = 7, .color = {.red = 0x11, .green = 0x22, .blue = 0x33}};
}
// kills has four different bytes, so reading or writing it in the wrong byte order cannot go
// unnoticed.
template <> PacketExistingPlayer sample() {
    return {.player_id = 8,
            .team = 1,
            .weapon = WEAPON_SHOTGUN,
            .held_item = TOOL_GUN,
            .kills = 0x01020304,
            .color = {.red = 1, .green = 2, .blue = 3},
            .player_name = "Ash"};
}
// There is nothing to set here: the payload is empty, and the round trip checks that zero bytes
// are written and accepted.
template <> PacketShortPlayerData sample() {
    return {};
}
template <> PacketMoveObject sample() {
    return {.object_id = 2, .team = 1, .pos = {64, 256, 50}};
}
template <> PacketCreatePlayer sample() {
    return {
        .player_id = 11, .weapon = WEAPON_SMG, .team = 0, .pos = {5, 6, 7}, .player_name = "Birch"};
}
// The negative y checks that block coordinates keep their sign through the 32-bit field.
template <> PacketBlockAction sample() {
    return {.player_id = 12, .action = BLOCKACTION_DESTROY_CUBE, .block = {10, -2, 61}};
}
template <> PacketBlockLine sample() {
    return {.player_id = 13, .start = {1, 2, 3}, .end = {4, 5, 6}};
}
// Built by assignment because the mode block is a nested record. The two team colours use
// different values in each channel, so swapped teams or swapped channels both change the bytes.
template <> PacketStateData sample() {
    PacketStateData p;
    p.player_id = 14;
    p.fog = {.red = 128, .green = 232, .blue = 255};
    p.team_1_color = {.red = 10, .green = 20, .blue = 200};
    p.team_2_color = {.red = 20, .green = 200, .blue = 10};
    // Four characters in a ten-byte field: expected has six zero bytes after them.
    p.team_1_name = wire_name<10>("Blue");
    p.team_2_name = wire_name<10>("GreenTeam1"); // all ten bytes used, no terminator
    // The mode decides which block follows the header, so it has to agree with the ctf fields
    // filled in below.
    p.gamemode = GAMEMODE_CTF;
    p.ctf.team_1_score = 3;
    p.ctf.team_2_score = 4;
    p.ctf.capture_limit = 10;
    // With neither held flag set, both intels go out as positions. A set flag would put a carrier
    // id in the first of those twelve bytes instead.
    p.ctf.intels = 0;
    p.ctf.team_1_intel.pos = {1, 2, 3};
    p.ctf.team_2_intel.pos = {4, 5, 6};
    p.ctf.team_1_base = {7, 8, 9};
    p.ctf.team_2_base = {10, 11, 12};
    return p;
}
template <> PacketKillAction sample() {
    return {.victim_id = 1, .killer_id = 2, .kill_type = KILLTYPE_HEADSHOT, .respawn_time = 5};
}
template <> PacketChatMessage sample() {
    return {.player_id = 3, .chat_type = CHAT_TYPE_TEAM, .text = "hello there"};
}
// long_form makes the writer add the CRC and the name. Without it the packet is the four size
// bytes alone, as ShortAndLongForms shows.
template <> PacketMapStart sample() {
    return {.map_size = 123456,
            .long_form = true,
            .crc = {0x12, 0x34, 0x56, 0x78},
            .map_name = "hills"};
}
// Used by both sample and expected, so the written payload is compared with the very array it was
// made from.
const uint8_t CHUNK_BYTES[] = {0x78, 0x9c, 0x01, 0x02, 0x03};
template <> PacketMapChunk sample() {
    return {.data = CHUNK_BYTES};
}
template <> PacketPlayerLeft sample() {
    return {.player_id = 31};
}
template <> PacketTerritoryCapture sample() {
    return {.territory = 3, .winning = 1, .team = 1};
}
// The negative rate takes a single signed byte on the wire: -3 becomes 0xFD.
template <> PacketProgressBar sample() {
    return {.territory = 2, .team = 1, .rate = -3, .progress = 0.75f};
}
template <> PacketIntelCapture sample() {
    return {.player_id = 4, .winning = 1};
}
template <> PacketIntelPickup sample() {
    return {.player_id = 5};
}
template <> PacketIntelDrop sample() {
    return {.player_id = 6, .pos = {300, 200, 45}};
}
template <> PacketRestock sample() {
    return {};
}
// The unused byte still takes up the first place in the payload, ahead of blue, green and red.
template <> PacketFogColor sample() {
    return {.unused = 0, .color = {.red = 9, .green = 8, .blue = 7}};
}
template <> PacketWeaponReload sample() {
    return {.player_id = 7, .ammo = 10, .reserve = 50};
}
// The spectator team is the byte 255 on the wire, as expected has it.
template <> PacketChangeTeam sample() {
    return {.player_id = 8, .team = TEAM_SPECTATOR};
}
template <> PacketChangeWeapon sample() {
    return {.player_id = 9, .weapon = WEAPON_SMG};
}
template <> PacketMapCached sample() {
    return {.cached = 1};
}
// The zero before the last byte matters: code that treated the challenge as a terminated text
// would drop the final two bytes.
const uint8_t CHALLENGE[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
template <> PacketHandshakeInit sample() {
    return {.challenge = CHALLENGE};
}
template <> PacketHandshakeReturn sample() {
    return {.challenge = CHALLENGE};
}
template <> PacketVersionRequest sample() {
    return {};
}
// Left at its defaults, which already hold the whole answer: expected lists the letter, three
// numbers and a text that come from them.
template <> PacketVersionResponse sample() {
    return {};
}

// The bytes each sample must produce, built from the documented offsets.
template <class P> bytes expected();
template <> bytes expected<PacketPositionData>() {
    return wire().vec(1.5f, 2.5f, 3.5f).b;
}
template <> bytes expected<PacketOrientationData>() {
    return wire().vec(0.5f, -0.5f, 0.25f).b;
}
template <> bytes expected<PacketInputData>() {
    return {4, 0x11};
}
// Written as plain numbers rather than the constants used in sample, so a changed constant value
// fails here.
template <> bytes expected<PacketWeaponInput>() {
    return {5, 2};
}
template <> bytes expected<PacketHit>() {
    return {9, 1};
}
// 1 + 1 + 12 = 14 bytes, the length LengthsAndUnusedIds expects for this packet.
template <> bytes expected<PacketSetHP>() {
    return wire().u8(42).u8(1).vec(10, 20, 30).b;
}
// 1 + 4 + 12 + 12 = 29 bytes. The fuse is a float and sits ahead of both vectors.
template <> bytes expected<PacketGrenade>() {
    return wire().u8(3).f32(2.5f).vec(100, 200, 40).vec(0.5f, 0.25f, -1).b;
}
template <> bytes expected<PacketSetTool>() {
    return {6, 3};
}
template <> bytes expected<PacketSetColor>() {
    return {7, 0x33, 0x22, 0x11};
}
// The part before the name is 4 single bytes, 4 bytes of kills and 3 of colour, 11 in all. "Ash"
// and its terminator bring this sample to 15.
template <> bytes expected<PacketExistingPlayer>() {
    return wire().u8(8).u8(1).u8(2).u8(2).u32(0x01020304).u8(3).u8(2).u8(1).str("Ash").u8(0).b;
}
template <> bytes expected<PacketShortPlayerData>() {
    return {};
}
template <> bytes expected<PacketMoveObject>() {
    return wire().u8(2).u8(1).vec(64, 256, 50).b;
}
// Weapon comes before team here, the other way round from PacketExistingPlayer. Both samples give
// the two fields different values so that a swap shows.
template <> bytes expected<PacketCreatePlayer>() {
    return wire().u8(11).u8(WEAPON_SMG).u8(0).vec(5, 6, 7).str("Birch").u8(0).b;
}
template <> bytes expected<PacketBlockAction>() {
    return wire().u8(12).u8(3).blk(10, -2, 61).b;
}
template <> bytes expected<PacketBlockLine>() {
    return wire().u8(13).blk(1, 2, 3).blk(4, 5, 6).b;
}
// The header is 1 id byte, 9 colour bytes, 20 name bytes and the mode, 31 in all. The CTF block
// adds 4 single bytes and 4 vectors of 12, so the packet is 83 bytes long.
template <> bytes expected<PacketStateData>() {
    return wire()
        .u8(14)
        .u8(255)
        .u8(232)
        .u8(128)
        .u8(200)
        .u8(20)
        .u8(10)
        .u8(10)
        .u8(200)
        .u8(20)
        .str("Blue")
        .fill(6, 0)
        .str("GreenTeam1")
        .u8(GAMEMODE_CTF)
        .u8(3)
        .u8(4)
        .u8(10)
        .u8(0)
        .vec(1, 2, 3)
        .vec(4, 5, 6)
        .vec(7, 8, 9)
        .vec(10, 11, 12)
        .b;
}
template <> bytes expected<PacketKillAction>() {
    return {1, 2, 1, 5};
}
template <> bytes expected<PacketChatMessage>() {
    return wire().u8(3).u8(1).str("hello there").u8(0).b;
}
// The CRC bytes keep the order they have in the record; unlike map_size they are not treated as a
// little-endian number.
template <> bytes expected<PacketMapStart>() {
    return wire().u32(123456).u8(0x12).u8(0x34).u8(0x56).u8(0x78).str("hills").u8(0).b;
}
// Neither a length nor a terminator is added, so the size of the data is the size of the payload.
template <> bytes expected<PacketMapChunk>() {
    return bytes(std::begin(CHUNK_BYTES), std::end(CHUNK_BYTES));
}
template <> bytes expected<PacketPlayerLeft>() {
    return {31};
}
template <> bytes expected<PacketTerritoryCapture>() {
    return {3, 1, 1};
}
template <> bytes expected<PacketProgressBar>() {
    return wire().u8(2).u8(1).u8(0xFD).f32(0.75f).b;
}
template <> bytes expected<PacketIntelCapture>() {
    return {4, 1};
}
template <> bytes expected<PacketIntelPickup>() {
    return {5};
}
template <> bytes expected<PacketIntelDrop>() {
    return wire().u8(6).vec(300, 200, 45).b;
}
template <> bytes expected<PacketRestock>() {
    return {};
}
template <> bytes expected<PacketFogColor>() {
    return {0, 7, 8, 9};
}
template <> bytes expected<PacketWeaponReload>() {
    return {7, 10, 50};
}
template <> bytes expected<PacketChangeTeam>() {
    return {8, 255};
}
template <> bytes expected<PacketChangeWeapon>() {
    return {9, 1};
}
template <> bytes expected<PacketMapCached>() {
    return {1};
}
template <> bytes expected<PacketHandshakeInit>() {
    return bytes(std::begin(CHALLENGE), std::end(CHALLENGE));
}
template <> bytes expected<PacketHandshakeReturn>() {
    return bytes(std::begin(CHALLENGE), std::end(CHALLENGE));
}
template <> bytes expected<PacketVersionRequest>() {
    return {};
}
// Four fixed bytes, then the text without a terminator: the end of the payload is the end of the
// text.
template <> bytes expected<PacketVersionResponse>() {
    return wire().u8('T').u8(0).u8(1).u8(3).str("Torvane (Linux)").b;
}

// Every record of the table goes through one typed test.
template <class List> struct as_types;
template <class... P> struct as_types<protocol_packet_list<P...>> {
    using type = testing::Types<P...>;
};
template <class P> struct is_world_update : std::is_same<P, PacketWorldUpdate> {};
// The world update has its own forms and tests below.
template <class... P> struct without_world_update;
// Each packet type contributes a one-element tuple, or an empty one if it is the world update, and
// tuple_cat joins them. A list of PacketHit, PacketWorldUpdate and PacketSetHP comes out as a
// tuple of PacketHit and PacketSetHP. It all happens inside decltype, so nothing is built at run
// time.
template <class... P> struct without_world_update<protocol_packet_list<P...>> {
    using type = decltype(std::tuple_cat(
        std::conditional_t<is_world_update<P>::value, std::tuple<>, std::tuple<P>>{}...));
};
template <class Tuple> struct tuple_types;
// Typed tests take their types as testing::Types, so the filtered tuple is unpacked into that
// form.
template <class... P> struct tuple_types<std::tuple<P...>> { using type = testing::Types<P...>; };
using packet_types = tuple_types<without_world_update<protocol_packets>::type>::type;

// Puts the packet's own name into the test name, so a failure shows which packet it concerns
// instead of an index.
struct packet_names {
    template <class P> static std::string GetName(int) { return P::name; }
};

// The fixture holds no state; it exists to carry the packet type, which the tests read back as
// TypeParam.
template <class P> class Packet : public testing::Test {};
TYPED_TEST_SUITE(Packet, packet_types, packet_names);

// The writer builds the documented bytes; the reader gives back a record that writes the
// same bytes again.
TYPED_TEST(Packet, WriterMatchesLayoutAndReaderRoundTrips) {
    using P = TypeParam;
    // Kept in a variable because a text that was read can point into the payload, as
    // UnterminatedTextsAndNaNs checks for chat. The bytes must therefore outlive the record.
    bytes out = write(sample<P>());
    EXPECT_EQ(out, expected<P>());
    P back;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(out), &back));
    // Comparing written bytes spares the records an equality operator. The check against expected
    // above is what catches a reader and a writer that share the same mistake.
    EXPECT_EQ(write(back), out);
}

// Every payload shorter than the fixed part is rejected and leaves the record untouched;
// the fixed part alone is accepted.
TYPED_TEST(Packet, ShortPayloadsAreRejected) {
    using P = TypeParam;
    bytes full = write(sample<P>());
    // Asked of a record and not just its type: a map start, for example, has a 4-byte form and a
    // longer one, and the sample is the longer one. For packets with no fixed part this is 0, the
    // loop is skipped, and only the empty payload is tried.
    size_t fixed = protocol_fixed_length(sample<P>());
    for(size_t n = 0; n < fixed; n++) {
        // Four bytes are a complete short map start, which the reader accepts, so expecting a
        // rejection there would fail. Lengths 5 to 7 are still checked.
        if constexpr(std::is_same_v<P, PacketMapStart>)
            if(n == 4) // the short form
                continue;
        P got = sample<P>();
        bytes before = write(got);
        EXPECT_FALSE(protocol_read(std::span<const uint8_t>(full.data(), n), &got))
            << P::name << " accepted " << n << " bytes";
        EXPECT_EQ(write(got), before);
    }
    // The fixed part without the text or data behind it is a complete packet: 15 bytes make a
    // PacketCreatePlayer with no name.
    P got;
    EXPECT_TRUE(protocol_read(std::span<const uint8_t>(full.data(), fixed), &got)) << P::name;
}

// The table lengths are the documented ones (the records are checked against the table at
// compile time).
TEST(ProtocolTable, LengthsAndUnusedIds) {
    // The direction is part of the key because one id can mean two packets: 5 is PacketSetHP from
    // the server and PacketHit from the client.
    struct Case {
        protocol_direction from;
        int id;
        const char* name;
        int length;
    };
    // Lengths cover the fixed part alone, so PacketExistingPlayer is 11 without its name, and the
    // two handshakes are 0 because their challenge can have any size.
    const Case cases[] = {
        {FROM_SERVER, 5, "PacketSetHP", 14},
        {FROM_CLIENT, 5, "PacketHit", 2},
        {FROM_SERVER, 6, "PacketGrenade", 29},
        {FROM_SERVER, 9, "PacketExistingPlayer", 11},
        {FROM_SERVER, 12, "PacketCreatePlayer", 15},
        {FROM_SERVER, 14, "PacketBlockLine", 25},
        {FROM_SERVER, 15, "PacketStateData", 83},
        {FROM_SERVER, 22, "PacketProgressBar", 7},
        {FROM_SERVER, 25, "PacketIntelDrop", 13},
        {FROM_SERVER, 31, "PacketHandshakeInit", 0},
        {FROM_CLIENT, 31, "PacketMapCached", 1},
        {FROM_CLIENT, 34, "PacketVersionResponse", 4},
        {FROM_CLIENT, 32, "PacketHandshakeReturn", 0},
    };
    for(const Case& c : cases) {
        protocol_packet_info e = protocol_packet(c.from, c.id);
        // Stops at an entry without a name, before the name and length are compared.
        ASSERT_NE(e.name, nullptr) << c.id;
        EXPECT_STREQ(e.name, c.name);
        EXPECT_EQ(e.length, c.length) << c.name;
    }
    // The server may not send these ids.
    std::vector<int> unused;
    // The range starts below zero and runs past the last id, so lookups outside the table are also
    // expected to answer PACKET_UNUSED.
    for(int id = -1; id <= 40; id++)
        if(protocol_packet(FROM_SERVER, id).kind == PACKET_UNUSED)
            unused.push_back(id);
    // 32 and 34 are unused in this direction although the client sends packets with those ids, as
    // the cases above show.
    std::vector<int> want = {-1, 29, 32, 34};
    for(int id = 35; id <= 40; id++)
        want.push_back(id);
    EXPECT_EQ(unused, want);
}

// The client's own packets, byte for byte.
TEST(ProtocolWrite, ClientPacketsExactly) {
    PacketExistingPlayer join{.player_id = 3,
                              .team = 1,
                              .weapon = WEAPON_RIFLE,
                              .held_item = TOOL_GUN,
                              .kills = 0,
                              .color = {.red = 111, .green = 112, .blue = 113},
                              .player_name = "DEV_CLIENT"};
    bytes j = write(join);
    // 11 fixed bytes, 10 characters of name and the terminator make 22.
    EXPECT_EQ(j.size(), 22u);
    EXPECT_EQ(
        j, wire().u8(3).u8(1).u8(0).u8(2).u32(0).u8(113).u8(112).u8(111).str("DEV_CLIENT").u8(0).b);

    bytes chat = write(PacketChatMessage{.player_id = 3, .chat_type = 0, .text = "hi"});
    EXPECT_EQ(chat, (bytes{3, 0, 'h', 'i', 0}));

    // A text stops at an embedded zero so the packet stays well formed.
    bytes cut = write(
        PacketChatMessage{.player_id = 1, .chat_type = 0, .text = std::string_view("ab\0cd", 5)});
    EXPECT_EQ(cut, (bytes{1, 0, 'a', 'b', 0}));
}

TEST(ProtocolWrite, OverflowIsReported) {
    // 2 + 600 + 1 = 603 bytes do not fit into 511. The writer must then report -1 rather than send
    // a shortened text.
    std::string text(600, 'x');
    std::array<uint8_t, 511> staging{};
    EXPECT_EQ(
        protocol_write(PacketChatMessage{.player_id = 0, .chat_type = 0, .text = text}, staging),
        -1);
    std::string fits(508, 'y'); // 2 + 508 + 1 = 511
    EXPECT_EQ(
        protocol_write(PacketChatMessage{.player_id = 0, .chat_type = 0, .text = fits}, staging),
        511);
    // Here the fixed part alone is too long: a grenade needs 29 bytes and the buffer has 11.
    std::array<uint8_t, 11> small{};
    EXPECT_EQ(protocol_write(PacketGrenade{}, small), -1);
}

// Builds world update entries in either form: 24 bytes for position and orientation, or 25 with a
// player id in front. The position is derived from the index, so a test can tell which entry it
// got: entry 3 is at x 3, y 3.5.
bytes world_update_bytes(size_t entries, size_t stride) {
    wire w;
    for(size_t i = 0; i < entries; i++) {
        // Ids count down from 200, so an id read from the payload cannot be mistaken for the
        // entry's index: entry 3 carries 197.
        if(stride == 25)
            w.u8(static_cast<uint8_t>(200 - i));
        w.vec(float(i), float(i) + 0.5f, 60).vec(1, 0, -0.0f);
    }
    return w.b;
}

TEST(ProtocolWorldUpdate, FormsByLength) {
    // stride and count are compared only when the payload is accepted.
    struct Case {
        size_t length;
        bool accepted;
        uint8_t stride;
        size_t count;
    };
    // The form is found from the length alone. A multiple of 24 is taken first, and 25 is tried
    // after that: 600 is 25 entries of 24 or 24 of 25, and reads as the former. 7200 bytes would
    // be 300 entries, but the count is held to 256 because the index serves as a one-byte player
    // id.
    const Case cases[] = {
        {600, true, 24, 25},       // a multiple of both: 24-byte entries for players 0 … 24
        {768, true, 24, 32},       // what servers send: 32 players
        {625, true, 25, 25},       // 25 entries with ids
        {49, false, 0, 0},         // neither
        {0, true, 24, 0},          // nothing to apply
        {24 * 300, true, 24, 256}, // no ids above 255
    };
    for(const Case& c : cases) {
        bytes payload = c.stride == 25 ? world_update_bytes(c.length / 25, 25)
                                       : world_update_bytes(c.length / 24, 24);
        // Pads the case that is not a whole number of entries: 49 / 24 gives 2 entries or 48
        // bytes, and one zero byte is added. The other payloads already have their length.
        payload.resize(c.length);
        PacketWorldUpdate p;
        bool ok = protocol_read(std::span<const uint8_t>(payload), &p);
        EXPECT_EQ(ok, c.accepted) << c.length;
        if(!ok)
            continue;
        EXPECT_EQ(p.stride, c.stride) << c.length;
        EXPECT_EQ(p.count(), c.count) << c.length;
    }

    bytes b600 = world_update_bytes(25, 24);
    PacketWorldUpdate p;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(b600), &p));
    // The 24-byte form carries no id, so the player is the entry's place in the payload: the last
    // of 25 entries is player 24.
    world_update_entry last = p.entry(24);
    EXPECT_EQ(last.player_id, 24);
    EXPECT_EQ(last.pos.x, 24.0f);
    EXPECT_EQ(last.pos.y, 24.5f);
    EXPECT_EQ(last.orientation.x, 1.0f);

    bytes b625 = world_update_bytes(25, 25);
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(b625), &p));
    // In the 25-byte form the id comes from the payload: 200 - 3 = 197.
    world_update_entry e = p.entry(3);
    EXPECT_EQ(e.player_id, 197);
    EXPECT_EQ(e.pos.x, 3.0f);
    EXPECT_EQ(e.pos.z, 60.0f);
}

TEST(ProtocolWorldUpdate, WriterRoundTripsBothForms) {
    // Ids are the index plus 5, which makes the two forms give different answers for the same
    // entry.
    std::vector<world_update_entry> entries(32);
    for(size_t i = 0; i < entries.size(); i++)
        entries[i] = {static_cast<uint8_t>(i + 5), {float(i), 2, 3}, {0, 1, 0}};
    for(bool with_ids : {false, true}) {
        std::array<uint8_t, 1024> buf{};
        int n = protocol_write_world_update(entries, with_ids, buf);
        // 32 entries take 32 * 25 = 800 bytes with ids and 32 * 24 = 768 without. 800 is not a
        // multiple of 24, so the reader can recognise the form with ids.
        ASSERT_EQ(n, with_ids ? 800 : 768);
        PacketWorldUpdate p;
        ASSERT_TRUE(protocol_read(std::span<const uint8_t>(buf.data(), size_t(n)), &p));
        ASSERT_EQ(p.count(), 32u);
        // Entry 7 was given id 12. Without ids that number is not sent, and the reader falls back
        // to the index 7.
        EXPECT_EQ(p.entry(7).player_id, with_ids ? 12 : 7);
        EXPECT_EQ(p.entry(7).pos.x, 7.0f);
    }
}

TEST(ProtocolMapStart, ShortAndLongForms) {
    PacketMapStart p;
    // Four bytes are the size alone. The reader leaves long_form false, and the writer then gives
    // back the same four bytes.
    bytes short_form = wire().u32(250000).b;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(short_form), &p));
    EXPECT_FALSE(p.long_form);
    EXPECT_EQ(p.map_size, 250000u);
    EXPECT_EQ(write(p), short_form);

    bytes long_form = wire().u32(250000).u8(0x12).u8(0x34).u8(0x56).u8(0x78).str("dunes").b;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(long_form), &p));
    EXPECT_TRUE(p.long_form);
    EXPECT_EQ(p.map_size, 250000u);
    EXPECT_EQ(p.map_name, "dunes"); // no terminator: the name ends with the payload
    char name[PROTOCOL_CACHE_NAME_SIZE];
    // The file name spells the CRC bytes in wire order, two hex digits per byte.
    protocol_cache_name(p.crc, name);
    EXPECT_STREQ(name, "cache/12345678.vxl");
    // The same four bytes read as a little-endian number, so the value looks reversed next to the
    // file name.
    EXPECT_EQ(protocol_crc_log_value(p.crc), 0x78563412u);

    // A CRC computed over the map and sent most significant byte first names the same file.
    char from_crc[PROTOCOL_CACHE_NAME_SIZE];
    protocol_cache_name_crc(0x12345678u, from_crc);
    EXPECT_STREQ(from_crc, name);
    EXPECT_EQ(protocol_crc_wire(0x12345678u), (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
    // Small values are padded to eight upper-case hex digits: 0xABC becomes 00000ABC.
    protocol_cache_name_crc(0xABCu, from_crc);
    EXPECT_STREQ(from_crc, "cache/00000ABC.vxl");

    // Longer than 4 but without room for the CRC: no form fits.
    for(size_t n : {5, 6, 7}) {
        // Cutting the long form to 5, 6 or 7 bytes leaves the size and one to three bytes of the
        // CRC.
        bytes odd = long_form;
        odd.resize(n);
        EXPECT_FALSE(protocol_read(std::span<const uint8_t>(odd), &p)) << n;
    }
    // Eight bytes are the shortest long form. The name is empty, and "dunes" from the earlier read
    // must not remain in the record.
    bytes no_name = wire().u32(9).u8(1).u8(2).u8(3).u8(4).b;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(no_name), &p));
    EXPECT_TRUE(p.long_form);
    EXPECT_EQ(p.map_name, "");
}

// The 31 bytes ahead of every mode block. The nine colour bytes count up from 1 in blue, green,
// red order, so a field's value gives its place: fog is 1, 2, 3, team 1 is 4, 5, 6 and team 2 is
// 7, 8, 9. Both names fill their ten bytes without a terminator.
bytes state_header(uint8_t mode) {
    return wire()
        .u8(2)
        .u8(1)
        .u8(2)
        .u8(3)
        .u8(4)
        .u8(5)
        .u8(6)
        .u8(7)
        .u8(8)
        .u8(9)
        .str("ABCDEFGHIJ")
        .str("KLMNOPQRST")
        .u8(mode)
        .b;
}

TEST(ProtocolStateData, ModeBlocks) {
    // Capture the intel, team 1's intel carried by player 5; team 2's uncarried intel holds a
    // holder byte followed by 0xFF bytes, as servers send when nobody carries it.
    wire ctf;
    ctf.b = state_header(GAMEMODE_CTF);
    ctf.u8(1).u8(2).u8(10).u8(INTEL_TEAM1_HELD);
    // A carrier id and 11 filler bytes take exactly the 12 bytes a position would, so what follows
    // stays at the same offset either way.
    ctf.u8(5).fill(11, 0xFF);
    // Team 2's held flag is clear, so these bytes are read as a position. x is made of 00 FF FF
    // FF, the bits 0xFFFFFF00, which is a NaN just like the all-0xFF z.
    ctf.u8(0).fill(11, 0xFF);
    ctf.vec(10, 20, 30).vec(40, 50, 60);
    ASSERT_EQ(ctf.b.size(), 83u);
    PacketStateData p;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(ctf.b), &p));
    EXPECT_EQ(p.player_id, 2);
    EXPECT_EQ(p.fog.blue, 1);
    EXPECT_EQ(p.fog.red, 3);
    EXPECT_EQ(p.team_2_color.red, 9);
    EXPECT_EQ(std::string(p.team_1_name.data(), 10), "ABCDEFGHIJ");
    EXPECT_EQ(std::string(p.team_2_name.data(), 10), "KLMNOPQRST");
    EXPECT_TRUE(p.ctf.team_1_intel.held);
    EXPECT_EQ(p.ctf.team_1_intel.carrier, 5);
    EXPECT_FALSE(p.ctf.team_2_intel.held);
    EXPECT_TRUE(std::isnan(p.ctf.team_2_intel.pos.x));
    EXPECT_TRUE(std::isnan(p.ctf.team_2_intel.pos.z));
    EXPECT_EQ(p.ctf.team_2_base.z, 60.0f);
    // The carried intel goes out in the same holder-and-0xFF form.
    bytes again = write(p);
    ASSERT_EQ(again.size(), 83u);
    // 31 header bytes, 4 bytes of scores, limit and flags, and 12 of team 1's intel make 47, so
    // the comparison ends with the carried intel.
    EXPECT_EQ(bytes(again.begin(), again.begin() + 47), bytes(ctf.b.begin(), ctf.b.begin() + 47));

    // The header is complete here, but one missing byte in the mode block rejects the whole
    // packet.
    bytes ctf_short(ctf.b.begin(), ctf.b.end() - 1);
    EXPECT_FALSE(protocol_read(std::span<const uint8_t>(ctf_short), &p));

    // Territories: 16 records of 13 bytes; a count above 16 is held to 16.
    wire tc;
    tc.b = state_header(GAMEMODE_TC);
    // The count claims 40 while 16 records follow. The reader must limit the count before it works
    // out the length, or this payload would look too short.
    tc.u8(40);
    for(int i = 0; i < TC_TERRITORIES_MAX; i++)
        tc.vec(float(i * 32), 256, 50).u8(uint8_t(i % 3));
    // 31 + 1 + 16 * 13 = 240.
    ASSERT_EQ(tc.b.size(), 240u);
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(tc.b), &p));
    EXPECT_EQ(p.gamemode, GAMEMODE_TC);
    EXPECT_EQ(p.tc.territory_count, 16);
    // The records are told apart by their index: 15 * 32 = 480 for the position, and 14 % 3 = 2
    // for the team.
    EXPECT_EQ(p.tc.territories[15].pos.x, 480.0f);
    EXPECT_EQ(p.tc.territories[14].team, 2);
    bytes tc_short(tc.b.begin(), tc.b.end() - 1);
    EXPECT_FALSE(protocol_read(std::span<const uint8_t>(tc_short), &p));

    // An unknown mode has no block; the rest is still read.
    bytes other = state_header(9);
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(other), &p));
    EXPECT_EQ(p.gamemode, 9);
    EXPECT_EQ(p.team_1_color.red, 6);
}

// What servers in the wild send: names filling a fixed field without a terminator, system
// chat without one, and NaN positions.
TEST(ProtocolWild, UnterminatedTextsAndNaNs) {
    // 15 fixed bytes and 16 characters, so the name runs to the last byte and ends with the
    // payload.
    bytes create = wire().u8(4).u8(0).u8(1).vec(1, 2, 3).str("SixteenCharsName").b;
    PacketCreatePlayer c;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(create), &c));
    EXPECT_EQ(c.player_name, "SixteenCharsName");
    EXPECT_EQ(c.team, 1);
    EXPECT_EQ(c.weapon, 0);

    // The same 16-byte field padded with zeros: the name stops at the first zero instead of
    // keeping the padding.
    bytes padded = wire().u8(4).u8(0).u8(1).vec(1, 2, 3).str("Elm").fill(13, 0).b;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(padded), &c));
    EXPECT_EQ(c.player_name, "Elm");

    std::string long_text(300, 'm');
    bytes system = wire().u8(255).u8(CHAT_TYPE_SYSTEM).str(long_text).b;
    PacketChatMessage m;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(system), &m));
    EXPECT_EQ(m.chat_type, CHAT_TYPE_SYSTEM);
    EXPECT_EQ(m.text.size(), 300u);
    // The text points into the payload instead of holding a copy, so a message may be used only
    // while its payload is alive.
    EXPECT_EQ(m.text.data() + m.text.size(),
              reinterpret_cast<const char*>(system.data() + system.size()));

    bytes empty_chat = {1, 0};
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(empty_chat), &m));
    EXPECT_TRUE(m.text.empty());

    // Twelve 0xFF bytes are three NaN floats. The reader checks the length and passes such values
    // on, so whoever uses the position has to expect them.
    bytes nan_pos = wire().u8(1).fill(12, 0xFF).b;
    PacketIntelDrop d;
    ASSERT_TRUE(protocol_read(std::span<const uint8_t>(nan_pos), &d));
    EXPECT_TRUE(std::isnan(d.pos.y));

    // The handlers' pointer form refuses impossible lengths.
    PacketSetTool t;
    // Two bytes would be the right length for this packet, so the null pointer is the reason for
    // the refusal.
    EXPECT_FALSE(protocol_read(nullptr, 2, &t));
    // A negative length has to be caught before it becomes a size_t, where -1 would be an enormous
    // size.
    EXPECT_FALSE(protocol_read(create.data(), -1, &t));
}

TEST(ProtocolRead, RejectionIsLoggedAtDebug) {
    char* text = nullptr;
    size_t size = 0;
    // Collects the log in memory. The check below comes before the log settings are changed, so an
    // early return leaves nothing to restore.
    FILE* mem = open_memstream(&text, &size);
    ASSERT_NE(mem, nullptr);
    int old_level = log_get_level();
    log_set_level(LOG_DEBUG);
    log_set_console(mem);
    // A block action needs 1 + 1 + 12 = 14 bytes, so three are too few.
    bytes three = {1, 2, 3};
    PacketBlockAction b;
    bool ok = protocol_read(std::span<const uint8_t>(three), &b);
    // The log is pointed back at stderr before the stream is closed; otherwise a later message
    // would be written to a closed stream.
    log_set_console(stderr);
    log_set_level(old_level);
    // text and size are only valid once the stream has been flushed or closed, so this comes
    // before the copy.
    fclose(mem);
    std::string out(text, size);
    // The stream's buffer comes from malloc and belongs to the caller, even after fclose.
    free(text);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("DEBUG"), std::string::npos) << out;
    EXPECT_NE(out.find("PacketBlockAction of 3 bytes"), std::string::npos) << out;
}

TEST(ProtocolValues, AxesAndColours) {
    // The wire's z points down and becomes the client's y as 63 - z, here 63 - 3 = 60, while the
    // wire's y becomes the client's z.
    EXPECT_EQ(wire_pos_to_client({10, 20, 3}), (std::array<float, 3>{10, 60, 20}));
    wire_vec3 w = wire_pos_from_client(10, 60, 20);
    EXPECT_EQ(w.y, 20.0f);
    EXPECT_EQ(w.z, 3.0f);
    // Directions swap the same axes but only change the sign, since an offset of 63 makes no sense
    // for them.
    EXPECT_EQ(wire_dir_to_client({1, 2, 3}), (std::array<float, 3>{1, -3, 2}));
    wire_vec3 d = wire_dir_from_client(1, -3, 2);
    EXPECT_EQ(d.y, 2.0f);
    EXPECT_EQ(d.z, 3.0f);
    // Blocks follow the rule for positions in whole numbers: 63 - 40 = 23.
    EXPECT_EQ(wire_block_to_client({10, 10, 40}), (std::array<int, 3>{10, 23, 10}));
    wire_block b = wire_block_from_client(10, 23, 10);
    EXPECT_EQ(b.z, 40);
    // Red is the low byte and blue the third, so the word written in hex reads blue, green, red.
    EXPECT_EQ(wire_color_word({.red = 0x11, .green = 0x22, .blue = 0x33}), 0x332211u);
    EXPECT_EQ(wire_color_from_word(0x332211u).blue, 0x33);
}

} // namespace
