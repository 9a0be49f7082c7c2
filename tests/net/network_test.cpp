// The client connection: address forms, disconnect reasons, the map transfer buffers,
// decompression and cache, dispatch, and the connect sequence against the test server.
#include "net/network.h"

#include "client/handlers.h"
#include "core/log.h"
#include "core/shared.h"
#include "net/protocol.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "support/packet_bytes.h"
#include "support/sent_packets.h"
#include "support/testserver_client.h"
#include "ui/hud_ingame.h"
#include "ui/hud_serverlist.h"
#include "world/map.h"

#include <gtest/gtest.h>
#include <enet/enet.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Console log of the test's span at DEBUG level.
class LogCapture {
  public:
    // The current level is saved before the body raises it to DEBUG, so the destructor can put it
    // back. open_memstream keeps updating buffer_ and size_ through the pointers it is given, so
    // the object must not be moved while the stream is open.
    LogCapture() : old_level_(log_get_level()) {
        file_ = open_memstream(&buffer_, &size_);
        log_set_console(file_);
        log_set_level(LOG_DEBUG);
    }
    ~LogCapture() {
        // The log must leave the stream before fclose, or the next log line would go to a closed
        // file. The buffer of open_memstream belongs to the caller and may still change during
        // fclose, so it is freed last. The console goes back to stderr, not to a capture that was
        // set earlier.
        log_set_console(stderr);
        log_set_level(old_level_);
        fclose(file_);
        free(buffer_);
    }
    std::string text() {
        // A memory stream brings buffer_ and size_ up to date only on a flush or close. The text
        // is returned as a copy because later log output may move the buffer.
        fflush(file_);
        return std::string(buffer_, size_);
    }
    bool has(const std::string& s) { return text().find(s) != std::string::npos; }

  private:
    FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    int old_level_;
};

// Allocates for the worst case given by libdeflate, then shrinks to the length really written. The
// compressor would return 0 for a buffer that is too small, which the bound rules out.
std::vector<uint8_t> zlib(const std::vector<uint8_t>& in) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, in.size()));
    out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

void map_start(const PacketMapStart& p) {
    deliver(read_PacketMapStart, p);
}

// Feeds the stream to the chunk handler in order; the last piece is whatever is left. 20000 bytes
// go as 8192, 8192 and 3616, and an empty stream makes no call at all.
void map_chunks(const std::vector<uint8_t>& stream, size_t piece = 8192) {
    for(size_t at = 0; at < stream.size(); at += piece) {
        size_t n = std::min(piece, stream.size() - at);
        read_PacketMapChunk(stream.data() + at, static_cast<int>(n));
    }
}

// The map job runs on its own thread; the frame loop finishes it.
void state_data_wait() {
    // The limit turns a job that never ends into a failed check instead of a hung test run.
    // network_update has to be called in the loop, because waiting alone would not bring the
    // finished job back to this thread.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(map_transfer.loading && std::chrono::steady_clock::now() < end) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An ASSERT in a helper returns from the helper only: the calling test goes on, marked as
    // failed.
    ASSERT_EQ(map_transfer.loading, 0);
}

// Ends the transfer the way the server does, with the state packet that follows the last chunk. It
// returns only once the job is over, so callers can look at the map and the cache straight away.
void state_data() {
    PacketStateData p;
    p.team_1_name = wire_name<10>("Blue");
    p.team_2_name = wire_name<10>("Green");
    deliver(read_PacketStateData, p);
    state_data_wait();
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with real
// contents fails without a separate check.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Heights run from 30 to 36 and count downwards from the top of the map, so a column's surface is
// at y = 63 - top_a. For the column (3, 4) used throughout, 7 % 7 is 0, the height is 30 and the
// surface lies at y 33.
int top_a(int x, int y) {
    return 30 + (x + y) % 7;
}

// The network module is started once per test process.
void start_network() {
    // The static runs network_init on the first call and keeps its result, so each later caller
    // fails as well if the start failed.
    static bool started = network_init();
    ASSERT_TRUE(started);
}

TEST(NetworkIdentifier, Forms) {
    struct Case {
        const char* identifier;
        int result;
        const char* host;
        int port;
    };
    // A bare number is an IPv4 address in decimal with the first octet in the low byte: 16777343
    // is 0x0100007F, thus 127.0.0.1. Without a port 32887 is used. Text ahead of the prefix is
    // skipped, while a missing or incomplete prefix gives 0.
    const Case cases[] = {
        {"vex://16777343:32887", 1, "127.0.0.1", 32887},
        {"vex://16777343", 1, "127.0.0.1", 32887},
        {"vex://10.0.0.5:1234", 1, "10.0.0.5", 1234},
        {"vex://127.0.0.2", 1, "127.0.0.2", 32887},
        {"-vex://127.0.0.1:40000", 1, "127.0.0.1", 40000},
        // Octets come from the low byte up: 0x0500000A is 10.0.0.5.
        {"vex://83886090:7", 1, "10.0.0.5", 7},
        {"vex://4294967295", 1, "255.255.255.255", 32887},
        {"127.0.0.1:32887", 0, "", 0},
        {"", 0, "", 0},
        {"vex:/127.0.0.1", 0, "", 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // The copy shows that the split does not cut up the caller's string while it looks for the
        // separators.
        std::string before = c.identifier;
        char host[32] = "";
        int port = 0;
        EXPECT_EQ(network_identifier_split(c.identifier, host, &port), c.result);
        EXPECT_EQ(before, c.identifier);
        // For a refused identifier only the result counts; the contents of host and port are not
        // checked then.
        if(c.result) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // A host text too long for the caller's 32 bytes is cut, never overrun.
    std::string long_name = "vex://" + std::string(100, 'a') + ".example:5";
    // One byte more than the function may use: index 32 must keep its X. A cut name takes 31
    // characters and the terminator at index 31, and the port is still read from the full text
    // behind it.
    char host[33];
    memset(host, 'X', sizeof(host));
    int port = 0;
    EXPECT_EQ(network_identifier_split(long_name.c_str(), host, &port), 1);
    EXPECT_EQ(strlen(host), 31u);
    EXPECT_EQ(host[32], 'X');
    EXPECT_EQ(port, 5);
}

TEST(NetworkIdentifier, NoPrefixMeansNoAttempt) {
    start_network();
    LogCapture log;
    // The time limit backs up the log check: a refused identifier must return at once, with no
    // resolving and no waiting for a server.
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(network_connect_string("127.0.0.1:32887"), 0);
    EXPECT_EQ(network_connect_string(nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(100));
    EXPECT_FALSE(log.has("Connecting"));
    EXPECT_EQ(connection.connected, 0);
}

TEST(NetworkReason, Table) {
    // The codes include the gap from 5 to 9, both neighbours of the known range, a negative value
    // and a very large one, so a lookup that used the code as an index without a range check would
    // show.
    const std::pair<int, const char*> cases[] = {
        {1, "Banned"},   {2, "Connection limit"}, {3, "Wrong protocol"}, {4, "Server full"},
        {5, "Unknown"},  {9, "Unknown"},          {10, "Kicked"},        {0, "Unknown"},
        {11, "Unknown"}, {-1, "Unknown"},         {1 << 30, "Unknown"},
    };
    for(auto [code, text] : cases)
        EXPECT_STREQ(network_reason_disconnect(code), text) << code;
}

TEST(NetworkDispatch, InvalidIdsAreLoggedAndDropped) {
    start_network();
    LogCapture log;
    // The logged length counts the payload without the id byte, so these four bytes are reported
    // as length 3 and a lone id as length 0.
    const uint8_t p35[] = {35, 1, 2, 3};
    network_dispatch(p35, sizeof(p35));
    EXPECT_TRUE(log.has("Invalid packet id 35, length: 3")) << log.text();
    // 32 is the id of the handshake answer, which the client sends and does not expect to receive.
    // 255 is the highest id one byte can hold.
    for(uint8_t id : {uint8_t{29}, uint8_t{32}, uint8_t{34}, uint8_t{255}}) {
        const uint8_t p[] = {id};
        network_dispatch(p, 1);
        EXPECT_TRUE(log.has("Invalid packet id " + std::to_string(id) + ", length: 0"));
    }
    network_dispatch(nullptr, 0); // no id at all: nothing to log as invalid
}

TEST(NetworkDispatch, HandlerGetsPayloadAfterId) {
    start_network();
    // Handlers are plain function pointers, so the lambda can capture nothing and has to leave its
    // results in statics.
    static std::vector<uint8_t> got;
    static int calls = 0;
    network_handler saved = network_handlers[PacketSetTool::id];
    network_handlers[PacketSetTool::id] = [](const uint8_t* data, int length) {
        got.assign(data, data + length);
        calls++;
    };
    LogCapture log;
    const uint8_t p[] = {PacketSetTool::id, 4, 2};
    network_dispatch(p, sizeof(p));
    // The handler table is shared by the whole process. The real handler goes back before the
    // checks, so later tests do not run into the lambda.
    network_handlers[PacketSetTool::id] = saved;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, (std::vector<uint8_t>{4, 2}));
    EXPECT_TRUE(log.has("packet id 7"));
}

// The dispatch table is the packet list: a handler at every id the server sends on, none
// elsewhere, and registering again clears an entry a test (or an earlier map) left behind.
TEST(NetworkDispatch, TableFollowsThePacketList) {
    network_handler table[PACKET_COUNT];
    // Each entry starts as a function that does nothing instead of null. A null found afterwards
    // therefore proves that handlers_register cleared the entry rather than merely skipping it.
    std::fill(std::begin(table), std::end(table), [](const uint8_t*, int) {});
    handlers_register(table);
    for(int id = 0; id < PACKET_COUNT; id++)
        EXPECT_EQ(table[id] != nullptr, protocol_packet(FROM_SERVER, id).kind != PACKET_UNUSED)
            << id;
    EXPECT_EQ(table[PacketSetHP::id], read_PacketSetHP); // not the client's PacketHit
    EXPECT_EQ(table[PacketMapStart::id], read_PacketMapStart);
    EXPECT_EQ(table[PacketMapChunk::id], read_PacketMapChunk);
    EXPECT_EQ(table[PacketHandshakeInit::id], read_PacketHandshakeInit);
    EXPECT_EQ(table[PacketChangeTeam::id], nullptr);
}

// Packets the client would send, id byte first.
std::vector<std::vector<uint8_t>>& captured = sent_packets;

// Collects outgoing packets in sent_packets, so sending can be checked with no server. A test may
// set connection.connected by hand; TearDown clears it again, even after a failed ASSERT, because
// that state outlives the test.
class NetworkSend : public testing::Test {
  protected:
    void SetUp() override {
        game_state_reset();
        sent_packets_start();
    }
    void TearDown() override {
        sent_packets_stop();
        connection.connected = 0;
    }
};

// Every packet goes out as its id and its layout's bytes, connected or not; one that does not
// fit is named in the log and not sent at all.
TEST_F(NetworkSend, RecordsGoOutAsTheirBytes) {
    network_send(PacketHit{.target_id = 9, .hit_type = HITTYPE_HEAD});
    network_send(PacketMapCached{.cached = 1});
    // The second form of network_send takes an id and ready bytes; the id is put in front just as
    // for a typed packet, giving 32, 7, 8.
    const uint8_t raw[] = {7, 8};
    network_send(PacketHandshakeReturn::id, raw, 2);
    EXPECT_EQ(captured,
              (std::vector<std::vector<uint8_t>>{
                  {PacketHit::id, 9, HITTYPE_HEAD}, {PacketMapCached::id, 1}, {32, 7, 8}}));

    LogCapture log;
    // 600 characters are more than the packet can hold. The size then comes out as -1, which the
    // log repeats, and the three packets recorded before remain the only ones.
    std::string text(600, 'x');
    network_send(PacketChatMessage{.player_id = 0, .chat_type = 0, .text = text});
    EXPECT_EQ(captured.size(), 3u);
    EXPECT_TRUE(log.has("packet id 17 with -1 bytes cannot be sent")) << log.text();
}

// The handshake answer is the challenge unchanged; one too long for a packet is not answered,
// and nothing is answered without a connection.
TEST_F(NetworkSend, HandshakeIsEchoedWhenItFits) {
    const std::vector<uint8_t> challenge = {0x0a, 0x0b, 0x0c};
    read_PacketHandshakeInit(challenge.data(), static_cast<int>(challenge.size()));
    EXPECT_TRUE(captured.empty()) << "not connected";

    connection.connected = 1;
    read_PacketHandshakeInit(challenge.data(), static_cast<int>(challenge.size()));
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0], (std::vector<uint8_t>{PacketHandshakeReturn::id, 0x0a, 0x0b, 0x0c}));

    // Both sides of the limit: an answer of NETWORK_PAYLOAD_MAX bytes still goes out, one byte
    // longer on the wire for the id, while a challenge one byte over it leaves the count at 2.
    std::vector<uint8_t> largest(NETWORK_PAYLOAD_MAX, 0x5a), longer(NETWORK_PAYLOAD_MAX + 1, 1);
    read_PacketHandshakeInit(largest.data(), static_cast<int>(largest.size()));
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[1].size(), largest.size() + 1);
    read_PacketHandshakeInit(longer.data(), static_cast<int>(longer.size()));
    EXPECT_EQ(captured.size(), 2u);
}

TEST(NetworkMap, CompressedBufferGrowsInSteps) {
    TempDir dir;
    // The buffer is not sized by the announcement: a map_size of 1 still gets one whole step, and
    // the chunks that follow may far exceed it.
    map_start({.map_size = 1});
    EXPECT_EQ(map_transfer.capacity, MAP_BUFFER_STEP);
    EXPECT_EQ(map_transfer.loading, 1);
    // Four quarter steps fill the buffer to the last byte, which is the case where a comparison
    // that is off by one would grow too early.
    std::vector<uint8_t> piece(MAP_BUFFER_STEP / 4, 0xAB);
    for(int i = 0; i < 4; i++)
        read_PacketMapChunk(piece.data(), static_cast<int>(piece.size()));
    EXPECT_EQ(map_transfer.received, static_cast<int>(MAP_BUFFER_STEP));
    EXPECT_EQ(map_transfer.capacity, MAP_BUFFER_STEP); // exactly full: no growth
    read_PacketMapChunk(piece.data(), 1);
    EXPECT_EQ(map_transfer.capacity, 2 * MAP_BUFFER_STEP);
    // A chunk may need several steps at once (a peer's chunk is at most one ENet packet,
    // but the rule holds for any length).
    std::vector<uint8_t> big(3 * MAP_BUFFER_STEP, 1);
    read_PacketMapChunk(big.data(), static_cast<int>(big.size()));
    // One step, one byte and three more steps make 4 steps + 1 byte, and the capacity is rounded
    // up to 5 whole steps.
    EXPECT_EQ(map_transfer.received, static_cast<int>(4 * MAP_BUFFER_STEP + 1));
    EXPECT_EQ(map_transfer.capacity, 5 * MAP_BUFFER_STEP);
    // map_transfer is global, so the transfer left open here is ended before another test can see
    // it.
    network_map_reset();
}

TEST(NetworkMap, CompressedSizeIsBounded) {
    TempDir dir;
    LogCapture log;
    map_start({.map_size = 1});
    std::vector<uint8_t> piece(8 * MAP_BUFFER_STEP, 7);
    // The loop deliberately goes past the limit. With a step of 1 MiB each piece is 8 MiB, so nine
    // pieces offer 72 MiB against the 64 MiB allowed, and the excess must not raise received or
    // capacity beyond the limit.
    for(size_t sent = 0; sent <= NETWORK_MAP_COMPRESSED_MAX; sent += piece.size())
        read_PacketMapChunk(piece.data(), static_cast<int>(piece.size()));
    EXPECT_LE(map_transfer.capacity, NETWORK_MAP_COMPRESSED_MAX);
    EXPECT_LE(static_cast<size_t>(map_transfer.received), NETWORK_MAP_COMPRESSED_MAX);
    EXPECT_TRUE(log.has("more than 67108864 bytes of map data"));
    network_map_reset();
}

TEST(NetworkMap, ChunkOutsideTransferIsDropped) {
    network_map_reset();
    map_transfer.received = 0;
    const uint8_t b[] = {1, 2, 3};
    // With no map start before it, a chunk is neither counted nor given a buffer, so a stray
    // packet costs no memory.
    read_PacketMapChunk(b, 3);
    EXPECT_EQ(map_transfer.received, 0);
    EXPECT_EQ(map_transfer.capacity, 0u);
}

TEST(NetworkMap, InflateInOnePass) {
    // 2.5 MiB that compress well but not to nothing.
    std::vector<uint8_t> image(5 * MAP_BUFFER_STEP / 2);
    // The product alone repeats every 256 bytes. The shifted part changes every 512 bytes, so a
    // block written to the wrong place in the output would differ from the image.
    for(size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    std::vector<uint8_t> stream = zlib(image);
    network_inflated r = network_map_inflate(stream.data(), stream.size());
    ASSERT_EQ(r.result, NETWORK_INFLATE_OK);
    EXPECT_EQ(r.data, image);

    // Bytes after the end of the stream are ignored.
    std::vector<uint8_t> junk = stream;
    junk.insert(junk.end(), 1000, 0x55);
    r = network_map_inflate(junk.data(), junk.size());
    ASSERT_EQ(r.result, NETWORK_INFLATE_OK);
    EXPECT_EQ(r.data.size(), image.size());

    // Exactly the limit fits; one byte less does not.
    r = network_map_inflate(stream.data(), stream.size(), image.size());
    EXPECT_EQ(r.result, NETWORK_INFLATE_OK);
    r = network_map_inflate(stream.data(), stream.size(), image.size() - 1);
    EXPECT_EQ(r.result, NETWORK_INFLATE_TOO_LARGE);
    // A refused stream hands back no partial data, so a caller cannot take the part that fitted
    // for a map.
    EXPECT_TRUE(r.data.empty());

    // Corrupt and cut-short streams, and a cancelled run.
    std::vector<uint8_t> bad = stream;
    bad[bad.size() / 2] ^= 0x5A;
    bad[bad.size() / 2 + 1] ^= 0xA5;
    // A zlib stream starts with two header bytes, so index 2 is where the compressed data itself
    // begins. Damage here and in the middle leaves the header intact, and the error has to be
    // found while decoding.
    bad[2] ^= 0xFF;
    EXPECT_EQ(network_map_inflate(bad.data(), bad.size()).result, NETWORK_INFLATE_BAD_DATA);
    EXPECT_EQ(network_map_inflate(stream.data(), stream.size() / 2).result,
              NETWORK_INFLATE_BAD_DATA);
    // An empty input is an error too and not an empty map.
    EXPECT_EQ(network_map_inflate(nullptr, 0).result, NETWORK_INFLATE_BAD_DATA);
    // The flag is set before the start, so the run has to notice it by itself. A cancelled run has
    // no result code of its own and reports bad data; the limit is spelled out only because cancel
    // comes after it.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(
        network_map_inflate(stream.data(), stream.size(), NETWORK_MAP_DECOMPRESSED_MAX, &cancel)
            .result,
        NETWORK_INFLATE_BAD_DATA);
}

TEST(NetworkMap, ZerosBombIsRejectedAtTheLimit) {
    // 129 MiB of zeros squeeze into about 130 KB.
    std::vector<uint8_t> zeros(NETWORK_MAP_DECOMPRESSED_MAX + MAP_BUFFER_STEP, 0);
    std::vector<uint8_t> bomb = zlib(zeros);
    // The compressed size stays far below the limit for received data, so only the check on the
    // output size can stop this stream.
    ASSERT_LT(bomb.size(), 200000u);
    network_inflated r = network_map_inflate(bomb.data(), bomb.size());
    EXPECT_EQ(r.result, NETWORK_INFLATE_TOO_LARGE);
    EXPECT_TRUE(r.data.empty());
}

// Drives a map transfer by calling the packet handlers directly, with no connection. The tests
// change image, stream or the cache folder first, then run transfer and look at the map, the log
// and the files.
class NetworkTransfer : public GlTest {
  protected:
    void SetUp() override {
        // The base class has to come first: the folder "cache" is a relative path and must end up
        // in the test's own directory, where dir.write puts its files.
        GlTest::SetUp();
        fs::create_directory("cache");
        image = test_vxl(top_a);
        stream = zlib(image);
        // The checksum is that of the unpacked image, not of the compressed stream, since the
        // cache stores maps unpacked and is searched by this value.
        crc = libdeflate_crc32(0, image.data(), image.size());
        connection.connected = 0;
    }
    // The whole transfer as the handlers see it.
    void transfer(bool long_form, bool send_chunks = true) {
        // map_size announces the compressed length. Only the long form carries the checksum and
        // the name, so only it gives the client something to look up in the cache.
        PacketMapStart start{.map_size = static_cast<uint32_t>(stream.size())};
        if(long_form) {
            start.long_form = true;
            start.crc = protocol_crc_wire(crc);
            start.map_name = "test";
        }
        map_start(start);
        // Leaving the chunks out plays a server that was told the map is cached; the state packet
        // then follows the map start directly.
        if(send_chunks)
            map_chunks(stream);
        state_data();
    }
    std::string cache_name() const {
        char name[PROTOCOL_CACHE_NAME_SIZE];
        protocol_cache_name_crc(crc, name);
        return name;
    }
    std::vector<uint8_t> image, stream;
    uint32_t crc = 0;
};

TEST_F(NetworkTransfer, LongFormLogsCrcAndCacheName) {
    LogCapture log;
    // The checksum travels with its low byte first: 12 34 56 78 is the value 0x78563412. The file
    // name keeps the order of the bytes on the wire, which is why the same map is stored as
    // 12345678.
    map_start({.map_size = 10,
               .long_form = true,
               .crc = {0x12, 0x34, 0x56, 0x78},
               .map_name = "hill\x1b[2J"});
    EXPECT_TRUE(log.has("map crc32: 0x78563412")) << log.text();
    EXPECT_TRUE(log.has("cache/12345678.vxl"));
    EXPECT_TRUE(log.has("map name: hill?[2J")); // no terminal escapes from a server
    EXPECT_EQ(map_transfer.size, 10);
    EXPECT_EQ(map_transfer.cached, 0);
    network_map_reset();
}

TEST_F(NetworkTransfer, DownloadDecodesAndCaches) {
    map_init();
    LogCapture log;
    transfer(true);
    EXPECT_EQ(map_transfer.loading, 0);
    EXPECT_TRUE(log.has("map data was " + std::to_string(stream.size()) + " bytes"));
    // The image is 2 MiB: decompressed once at 1 MiB, again at 2 MiB.
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u); // red 0x30, green 0x90, blue 0x40
    // The surface of this column is at y 33, so y 34 must be air. Checking both catches a map that
    // is shifted by one or upside down.
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4) + 1, 4), MAP_AIR);
    ASSERT_TRUE(fs::exists(cache_name())) << log.text();
    // The file holds the unpacked image byte for byte, so a later cache hit needs no
    // decompression.
    EXPECT_EQ(read_file(cache_name()), std::string(image.begin(), image.end()));
    EXPECT_TRUE(log.has(cache_name()));
    // Any other extension would be a temporary file that was not renamed or removed after writing.
    for(const auto& e : fs::directory_iterator("cache"))
        EXPECT_EQ(e.path().extension(), ".vxl") << "left behind: " << e.path();
}

TEST_F(NetworkTransfer, CachedMapIsUsedWithoutDecompression) {
    map_init();
    std::string cached(image.begin(), image.end());
    dir.write(cache_name(), cached);
    // Something else in the store first, so the cache's decode shows.
    map_set(3, 63 - top_a(3, 4), 4, 0x112233);
    LogCapture log;
    transfer(true, false);
    EXPECT_EQ(map_transfer.cached, 1);
    // No chunk was sent, so the map found below can only have come from the file.
    EXPECT_TRUE(log.has("map data was 0 bytes"));
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
    EXPECT_EQ(read_file(cache_name()), cached);
    // Chunks after a positive answer are collected but never decompressed.
    LogCapture log2;
    transfer(true, true);
    EXPECT_EQ(map_transfer.cached, 1);
    EXPECT_FALSE(log2.has("corrupt"));
}

TEST_F(NetworkTransfer, CacheFileNotMatchingItsNameIsNotUsed) {
    map_init();
    // A flat map is valid in itself but has another checksum. Only reading the contents and
    // comparing them with the name can tell that it is the wrong one.
    std::vector<uint8_t> other = test_vxl([](int, int) { return 50; });
    dir.write(cache_name(), std::string(other.begin(), other.end()));
    LogCapture log;
    transfer(true);
    EXPECT_EQ(map_transfer.cached, 0);
    EXPECT_TRUE(log.has("not the one of its name")) << log.text();
    // The download replaced the foreign file with the real map.
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
    EXPECT_EQ(read_file(cache_name()), std::string(image.begin(), image.end()));
}

TEST_F(NetworkTransfer, ShortFormNeverUsesTheCache) {
    map_init();
    // The right file is in place, so a lookup would succeed. The short form must still download,
    // as it brings no checksum to compare with.
    dir.write(cache_name(), std::string(image.begin(), image.end()));
    LogCapture log;
    transfer(false);
    EXPECT_EQ(map_transfer.cached, 0);
    EXPECT_FALSE(log.has("map crc32"));
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
}

TEST_F(NetworkTransfer, CorruptMapLeavesStoreAndSaysSo) {
    map_init();
    // The marker colour sits where the new map would put 0x409030; finding it afterwards shows
    // that the failed load did not touch the blocks.
    map_set(3, 63 - top_a(3, 4), 4, 0x112233);
    // The stream is cut before transfer reads its size, so the announced length matches what
    // arrives. The failure comes from the missing end of the zlib data and not from a wrong count.
    stream.resize(stream.size() / 2);
    LogCapture log;
    // The message is global; clearing it makes sure the text checked below was set by this
    // transfer.
    centre_message.text[0] = 0;
    transfer(false);
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x112233u);
    EXPECT_STREQ(centre_message.text, "Map could not be loaded");
    EXPECT_TRUE(log.has("corrupt or cut short")) << log.text();
    EXPECT_FALSE(fs::exists(cache_name()));
    EXPECT_EQ(map_transfer.loading, 0);
}

TEST_F(NetworkTransfer, ZerosBombIsRejectedOffTheMainThread) {
    map_init();
    map_set(3, 63 - top_a(3, 4), 4, 0x112233);
    std::vector<uint8_t> zeros(NETWORK_MAP_DECOMPRESSED_MAX + MAP_BUFFER_STEP, 0);
    stream = zlib(zeros);
    LogCapture log;
    centre_message.text[0] = 0;
    // The steps of transfer are written out here because the test has to look at the state between
    // the handover and the end of the job.
    map_start({.map_size = static_cast<uint32_t>(stream.size())});
    map_chunks(stream);
    PacketStateData p;
    // The packet is built before the clock starts, so only the handler is timed.
    std::vector<uint8_t> b = bytes_of(p);
    auto before = std::chrono::steady_clock::now();
    read_PacketStateData(b.data(), static_cast<int>(b.size()));
    auto handed_over = std::chrono::steady_clock::now() - before;
    // The handler only hands the stream over; the job rejects it.
    EXPECT_EQ(map_transfer.loading, 1);
    EXPECT_LT(handed_over, std::chrono::seconds(1));
    state_data_wait();
    EXPECT_TRUE(log.has("larger than 134217728 bytes")) << log.text();
    EXPECT_STREQ(centre_message.text, "Map could not be loaded");
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x112233u);
    // Neither a map nor a temporary file may remain from a stream that was refused.
    EXPECT_TRUE(fs::is_empty("cache"));
}

TEST_F(NetworkTransfer, TrailingJunkIsNotCached) {
    map_init();
    std::vector<uint8_t> padded = image;
    // There are two kinds of excess: three steps of filler inside the compressed data, and 5000
    // bytes behind it. crc still belongs to the bare image, so the file matches its name only if
    // both are left out.
    padded.insert(padded.end(), 3 * MAP_BUFFER_STEP, 0xEE);
    stream = zlib(padded);
    stream.insert(stream.end(), 5000, 0x77); // and junk after the zlib stream
    LogCapture log;
    transfer(true);
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
    // Named after and holding exactly the image the decoder read.
    ASSERT_TRUE(fs::exists(cache_name())) << log.text();
    EXPECT_EQ(fs::file_size(cache_name()), image.size());
    // Only the filler from inside the stream is reported. The 5000 bytes behind the zlib data
    // never reach the map decoder.
    EXPECT_TRUE(log.has(std::to_string(3 * MAP_BUFFER_STEP) + " bytes after the map image"));
}

TEST_F(NetworkTransfer, FifoInTheCacheIsNotOpenedForGood) {
    map_init();
    // Opening a FIFO for reading waits for a writer, and none ever comes here. The file type has
    // to be checked without such a wait, and the map is then downloaded as if nothing were cached.
    ASSERT_EQ(mkfifo(cache_name().c_str(), 0644), 0);
    LogCapture log;
    transfer(true); // would hang in open() on a FIFO
    EXPECT_EQ(map_transfer.cached, 0);
    EXPECT_TRUE(log.has("not a regular file")) << log.text();
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
}

TEST_F(NetworkTransfer, CacheKeepsTheMostRecentlyUsedMaps) {
    // Four maps of 100 bytes, used in the order 2, 0, 3, 1 (oldest first).
    const int order[] = {2, 0, 3, 1};
    for(int k = 0; k < 4; k++) {
        std::string name = "cache/0000000" + std::to_string(order[k]) + ".vxl";
        dir.write(name, std::string(100, 'm'));
        // Fixed times give a clear order, as files written this quickly could share a time stamp.
        // Map 2 gets 1000, map 0 gets 1001, map 3 gets 1002 and map 1 gets 1003.
        struct timespec times[2] = {{1000 + k, 0}, {1000 + k, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    }
    dir.write("cache/notes.txt", std::string(1000, 'n')); // not a map: never counted
    // Four maps against a limit of three: map 2 is the oldest but is named as the one to keep, so
    // map 0 goes. The maps take 400 of the 1000 bytes allowed; counting the notes would make 1400
    // and remove more.
    network_cache_prune("00000002.vxl", 3, 1000);
    // Count: the oldest but the kept one goes.
    EXPECT_TRUE(fs::exists("cache/00000002.vxl"));
    EXPECT_FALSE(fs::exists("cache/00000000.vxl"));
    EXPECT_TRUE(fs::exists("cache/00000003.vxl"));
    EXPECT_TRUE(fs::exists("cache/00000001.vxl"));
    // Size: the least recently used go until 150 bytes are left.
    network_cache_prune(nullptr, 64, 150);
    EXPECT_FALSE(fs::exists("cache/00000002.vxl"));
    EXPECT_FALSE(fs::exists("cache/00000003.vxl"));
    EXPECT_TRUE(fs::exists("cache/00000001.vxl"));
    EXPECT_TRUE(fs::exists("cache/notes.txt"));
}

TEST_F(NetworkTransfer, CacheHitCountsAsUse) {
    map_init();
    dir.write(cache_name(), std::string(image.begin(), image.end()));
    // The file is made to look long unused. A hit must renew its time, otherwise a map played
    // daily would be pruned as the oldest.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, cache_name().c_str(), old, 0), 0);
    transfer(true, false);
    EXPECT_EQ(map_transfer.cached, 1);
    struct stat info;
    ASSERT_EQ(stat(cache_name().c_str(), &info), 0);
    EXPECT_GT(info.st_mtime, 1000);
}

TEST_F(NetworkTransfer, CacheWriteIsAtomic) {
    const uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(network_cache_write("cache/AAAAAAAA.vxl", data, 3));
    EXPECT_EQ(read_file("cache/AAAAAAAA.vxl"), std::string("\x01\x02\x03"));
    // No folder: nothing written, nothing left behind, and no crash.
    EXPECT_FALSE(network_cache_write("nofolder/AAAAAAAA.vxl", data, 3));
    EXPECT_FALSE(fs::exists("nofolder"));
    // Counting every entry also finds a temporary file left by either write; only the finished map
    // may be there.
    size_t files = 0;
    for(const auto& e : fs::directory_iterator("cache")) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 1u);
}

// ---- against the test server on loopback

class NetworkLoopback : public GlTest {
  protected:
    // Each test starts its own server process, which reads the map from the test directory. The
    // client's cache folder lies in the same directory and starts empty, so a first join has to
    // download.
    void SetUp() override {
        GlTest::SetUp();
        start_network();
        fs::create_directory("cache");
        image = test_vxl(top_a);
        dir.write("map.vxl", std::string(image.begin(), image.end()));
    }
    void TearDown() override {
        // Connection and transfer are global and outlive the test, so both are ended here, also
        // when an ASSERT left the test early.
        network_disconnect();
        network_map_reset();
    }
    // Options common to all servers come first, those of the single test after them. The record
    // file named here is the one recorded() reads back.
    std::vector<std::string> args(std::vector<std::string> extra) const {
        std::vector<std::string> a = {"--map", dir.path() + "/map.vxl", "--record",
                                      dir.path() + "/record.jsonl"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    // Runs the network step once a frame until the connect begun by start has ended; the
    // result it reported.
    static int connect_result(bool started) {
        if(!started)
            return NETWORK_CONNECT_FAILED;
        // If the connect has not ended after ten seconds, the poll below still says pending, which
        // callers see as a failed join. The poll also uses up the result, so it must be called
        // just once per connect.
        serve_until([] { return !network_connect_pending(); });
        return network_connect_poll();
    }
    static bool joined(const std::string& host, int port) {
        return connect_result(network_connect(host.c_str(), port)) == NETWORK_CONNECT_DONE;
    }
    // Runs the service step until done() or the time runs out.
    static bool serve_until(const std::function<bool()>& done, double seconds = 10.0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // done is asked before each step, so a condition that already holds returns without
        // running the network. It is asked again after the loop and must therefore give the same
        // answer when repeated.
        while(!done() && std::chrono::steady_clock::now() < end) {
            network_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // The server writes one JSON object per line. A record that does not exist yields an empty
    // list.
    std::vector<nlohmann::json> recorded() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(read_file(dir.path() + "/record.jsonl"));
        std::string line;
        while(std::getline(in, line))
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<uint8_t> image;
};

TEST_F(NetworkLoopback, JoinDownloadThenCache) {
    testserver_process server(dir.path(), args({"--cached-wait", "5"}));
    ASSERT_TRUE(server.running());
    LogCapture log;
    ASSERT_TRUE(joined("127.0.0.1", server.port()));
    EXPECT_TRUE(log.has("Connecting to 127.0.0.1 at port " + std::to_string(server.port())));
    EXPECT_EQ(connection.connected, 1);
    // Both conditions are needed: loading may still be 0 before the map start arrives, and the log
    // line can appear while the job is still working.
    ASSERT_TRUE(serve_until([&] { return log.has("map data was") && !map_transfer.loading; }));
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
    uint32_t crc = libdeflate_crc32(0, image.data(), image.size());
    char name[PROTOCOL_CACHE_NAME_SIZE];
    protocol_cache_name_crc(crc, name);
    EXPECT_TRUE(fs::exists(name)) << log.text();
    // One attempt: the server speaks version 3.
    EXPECT_NE(server.output().find("protocol version 3"), std::string::npos);
    EXPECT_EQ(server.output().find("protocol version 4"), std::string::npos);

    network_disconnect();
    EXPECT_EQ(connection.connected, 0);
    // The server must have noticed the end of the first connection before the second join, so that
    // the two do not overlap.
    ASSERT_TRUE(server.wait_output("disconnected"));

    // Second join: the cache answers, no chunks come.
    LogCapture log2;
    // A host name, resolved off the main thread.
    ASSERT_EQ(connect_result(network_connect_string(
                  ("vex://localhost:" + std::to_string(server.port())).c_str())),
              NETWORK_CONNECT_DONE);
    ASSERT_TRUE(serve_until([&] { return log2.has("map data was") && !map_transfer.loading; }));
    EXPECT_TRUE(log2.has("map data was 0 bytes")) << log2.text();
    EXPECT_EQ(map_transfer.cached, 1);
    // The record covers both joins in order: the first answer asks for the download, the second
    // reports the map as cached. Payloads are recorded as hex text.
    std::vector<int> cached_values;
    for(const nlohmann::json& j : recorded())
        if(j["id"] == PacketMapCached::id)
            cached_values.push_back(j["payload"] == "01" ? 1 : 0);
    EXPECT_EQ(cached_values, (std::vector<int>{0, 1}));
}

TEST_F(NetworkLoopback, PacketsBehindTheMapWaitUntilItIsInPlace) {
    // The server sends a packet right after the state; its handler must see the new map.
    static int calls = 0;
    static bool map_in_place = false;
    // Statics keep their values when a test is repeated in the same process, so the counter starts
    // over here.
    calls = 0;
    network_handler saved = network_handlers[PacketSetTool::id];
    network_handlers[PacketSetTool::id] = [](const uint8_t*, int) {
        calls++;
        map_in_place = !map_transfer.loading && map_get(3, 63 - top_a(3, 4), 4) == 0x409030u;
    };
    map_init();
    // The old colour makes the check in the handler meaningful: if the packet were handled before
    // the map was in place, it would find 0x112233.
    map_set(3, 63 - top_a(3, 4), 4, 0x112233);
    // The server option takes any id. Here it is given a valid one, so the packet sent behind the
    // state reaches the handler set above.
    testserver_process server(dir.path(),
                              args({"--invalid-id", std::to_string(PacketSetTool::id)}));
    ASSERT_TRUE(server.running());
    // The outcome is kept in a variable instead of being asserted, since an ASSERT would return
    // before the real handler is put back.
    bool joined =
        network_connect("127.0.0.1", server.port()) == 1 && serve_until([] { return calls > 0; });
    network_handlers[PacketSetTool::id] = saved;
    ASSERT_TRUE(joined);
    EXPECT_TRUE(map_in_place);
}

TEST_F(NetworkLoopback, ForeignCacheFileIsAnsweredWithDownload) {
    // A file under the announced name whose contents are another map.
    uint32_t crc = libdeflate_crc32(0, image.data(), image.size());
    char name[PROTOCOL_CACHE_NAME_SIZE];
    protocol_cache_name_crc(crc, name);
    std::vector<uint8_t> other = test_vxl([](int, int) { return 50; });
    dir.write(name, std::string(other.begin(), other.end()));
    testserver_process server(dir.path(), args({"--cached-wait", "5"}));
    ASSERT_TRUE(server.running());
    LogCapture log;
    ASSERT_TRUE(joined("127.0.0.1", server.port()));
    ASSERT_TRUE(serve_until([&] { return log.has("map data was") && !map_transfer.loading; }));
    EXPECT_EQ(map_transfer.cached, 0);
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
    EXPECT_EQ(read_file(name), std::string(image.begin(), image.end()));
    std::vector<std::string> answers;
    for(const nlohmann::json& j : recorded())
        if(j["id"] == PacketMapCached::id)
            answers.push_back(j["payload"]);
    // Exactly one answer, and it asks for the map: finding a file under the right name is not
    // enough to claim that it is cached.
    EXPECT_EQ(answers, (std::vector<std::string>{"00"}));
}

TEST_F(NetworkLoopback, RefusedVersion3ThenVersion4) {
    testserver_process server(dir.path(), args({"--refuse-v3", "--short-mapstart"}));
    ASSERT_TRUE(server.running());
    LogCapture log;
    // The refusal does not end the connect. It stays pending while the client tries the next
    // version, so a single wait covers both attempts.
    ASSERT_TRUE(joined("127.0.0.1", server.port()));
    EXPECT_TRUE(log.has("server disconnected! reason: Wrong protocol")) << log.text();
    EXPECT_EQ(hud_active, &hud_ingame) << "the second version got in";
    EXPECT_TRUE(server.wait_output("with protocol version 4"));
    // The short form: downloaded, never looked up in the cache.
    ASSERT_TRUE(serve_until([&] { return log.has("map data was") && !map_transfer.loading; }));
    EXPECT_FALSE(log.has("map crc32"));
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x409030u);
}

TEST_F(NetworkLoopback, KickedReturnsToServerList) {
    testserver_process server(dir.path(),
                              args({"--disconnect-after", "1.3", "--disconnect-reason", "10"}));
    ASSERT_TRUE(server.running());
    LogCapture log;
    ASSERT_TRUE(joined("127.0.0.1", server.port()));
    // A hud of its own is made active first, so finding the server list afterwards proves that the
    // kick changed it.
    hud sentinel = {};
    hud_change(&sentinel);
    int result = 1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop calls network_update itself because its return value is what is tested: 0 tells of
    // the lost connection once, and the next call gives 1 again. serve_until would discard that
    // value.
    while(result == 1 && std::chrono::steady_clock::now() < end) {
        result = network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(connection.connected, 0);
    EXPECT_EQ(connection.logged_in, 0);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_STREQ(centre_message.text, "Kicked");
    EXPECT_FLOAT_EQ(centre_message.duration, 10.0f);
    EXPECT_TRUE(log.has("server disconnected! reason: Kicked"));
    EXPECT_EQ(network_update(), 1); // not connected: nothing to do
}

TEST_F(NetworkLoopback, InvalidIdCorruptMapAndRequests) {
    testserver_process server(dir.path(), args({"--invalid-id", "35", "--corrupt-map",
                                                "--handshake", "0a0b0c", "--version-request"}));
    ASSERT_TRUE(server.running());
    map_init();
    map_set(3, 63 - top_a(3, 4), 4, 0x112233);
    LogCapture log;
    ASSERT_TRUE(joined("127.0.0.1", server.port()));
    // This packet is sent behind the state and waits until the map job has ended. Once it is
    // logged, the message about the corrupt map must already be there, so no second wait is
    // needed.
    ASSERT_TRUE(serve_until([&] { return log.has("Invalid packet id 35"); }));
    EXPECT_TRUE(log.has("Invalid packet id 35, length: 3"));
    EXPECT_TRUE(log.has("corrupt or cut short"));
    EXPECT_EQ(map_get(3, 63 - top_a(3, 4), 4), 0x112233u);
    EXPECT_EQ(connection.connected, 1);
    EXPECT_TRUE(server.wait_output("answered the handshake"));
    EXPECT_TRUE(server.wait_output("runs client 'T' 0.1.3 \"Torvane (Linux)\""));
    // Play goes on: the connection still carries packets after the invalid one.
    serve_until([] { return false; }, 0.3);
    EXPECT_EQ(connection.connected, 1);
}

// A bound socket nobody answers on: no other test or program can be there.
struct QuietPort {
    // The socket is bound but never read, so datagrams sent to it vanish without an answer. A
    // closed port could instead report an error at once and end the attempt early.
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    int port = 0;
    QuietPort() {
        ENetAddress a;
        enet_address_set_host_ip(&a, "127.0.0.1");
        // Port 0 lets the system choose a free one, which is then read back from the socket. If
        // either call fails, port stays 0 and the test stops at its first ASSERT.
        a.port = 0;
        ENetAddress bound = {};
        if(enet_socket_bind(socket, &a) == 0 && enet_socket_get_address(socket, &bound) == 0)
            port = bound.port;
    }
    ~QuietPort() { enet_socket_destroy(socket); }
};

TEST_F(NetworkLoopback, NoResponseWhileFramesGoOn) {
    QuietPort quiet;
    ASSERT_GT(quiet.port, 0);
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(network_connect("127.0.0.1", quiet.port), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100))
        << "the call only starts the connect";
    int frames = 0;
    while(network_connect_pending() &&
          std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
        // Polling comes before the network step: nothing can end the connect between the loop
        // condition and this line, so the answer must be pending. Asking while pending uses up
        // nothing.
        EXPECT_EQ(network_connect_poll(), NETWORK_CONNECT_PENDING);
        network_update();
        frames++;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Over at least five seconds, 200 frames allow 25 ms each, ample for a slow machine with a 2
    // ms sleep. A call that blocked for a whole attempt would leave only a few.
    EXPECT_GT(frames, 200) << "the frame ran on while waiting";
    EXPECT_GE(seconds, 5.0) << "2.5 s for each of the two versions";
    // The order of the two polls matters: the first takes the failure and the second finds nothing
    // left. The failure text remains readable after that.
    EXPECT_EQ(network_connect_poll(), NETWORK_CONNECT_FAILED);
    EXPECT_EQ(network_connect_poll(), NETWORK_CONNECT_IDLE) << "an end is reported once";
    EXPECT_EQ(std::string(network_connect_failure()),
              "No response from 127.0.0.1:" + std::to_string(quiet.port));
    EXPECT_EQ(connection.connected, 0);
    EXPECT_TRUE(log.has("connecting to 127.0.0.1:" + std::to_string(quiet.port) + ": "));
}

TEST_F(NetworkLoopback, UnknownHostAndCancel) {
    // The empty label is refused by the resolver itself: no name server is asked.
    LogCapture log;
    // The start succeeds although the name is bad, because resolving happens later. The failure is
    // reported through the poll like that of a silent server.
    ASSERT_EQ(network_connect_string("vex://no..such:1234"), 1);
    EXPECT_EQ(connect_result(true), NETWORK_CONNECT_FAILED);
    EXPECT_STREQ(network_connect_failure(), "Unknown host no..such");

    // Cancelled while waiting for the server, and by leaving: nothing waits, nothing stays.
    QuietPort quiet;
    for(bool by_leaving : {false, true}) {
        SCOPED_TRACE(by_leaving);
        ASSERT_EQ(network_connect("127.0.0.1", quiet.port), 1);
        // One step runs before the cancel, and the silent port keeps the connect pending, so
        // something is really under way when it is stopped.
        network_update();
        ASSERT_TRUE(network_connect_pending());
        auto start = std::chrono::steady_clock::now();
        if(by_leaving)
            network_disconnect();
        else
            network_connect_cancel();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        EXPECT_FALSE(network_connect_pending());
        // A connect stopped by the caller is not reported as a failure: the state is idle at once,
        // and the second round can start a new connect on the same port.
        EXPECT_EQ(network_connect_poll(), NETWORK_CONNECT_IDLE);
        EXPECT_EQ(connection.connected, 0);
    }
    EXPECT_TRUE(log.has("cancelled"));
}

} // namespace
