// The test server's pieces: command-line options, the map it serves, and the server loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t TESTSERVER_DEFAULT_PORT = 32887;
// PacketWorldUpdate carries this many players; ids of clients and bots stay below it.
inline constexpr int TESTSERVER_PLAYERS = 32;

struct testserver_options {
    std::string map_path;
    std::string host = "127.0.0.1";
    uint16_t port = TESTSERVER_DEFAULT_PORT; // 0: any free port (see port_file)
    std::string port_file;                   // the bound port is written here
    std::string record_path;                 // one JSON line per received packet
    std::string map_name;                    // long PacketMapStart; default: file stem
    bool short_mapstart = false;
    uint8_t gamemode = 0; // GAMEMODE_CTF or GAMEMODE_TC
    size_t chunk_size = 8192;
    int chunks_per_tick = 8;  // ticks are 1/60 s
    double cached_wait = 2.0; // seconds to wait for PacketMapCached before sending the map
    bool refuse_v3 = false;
    double disconnect_after = -1; // seconds after connecting; negative: never
    uint32_t disconnect_reason = 10;
    int invalid_id = -1; // sent after the state data when 0 … 255
    bool corrupt_map = false;
    std::vector<uint8_t> handshake; // PacketHandshakeInit payload; empty: none
    bool version_request = false;
    bool nan_intel = false;
    int bots = 0;           // split between the teams, first team first
    int fill = 0;           // bots keep each team at this many players (clients take their places)
    uint8_t difficulty = 1; // 0 easy, 1 normal, 2 hard: reaction time and aim error
    uint32_t seed = 1;      // for the bots' decisions
    uint8_t respawn_time = 5;   // seconds
    uint8_t capture_limit = 10; // captures that win a round
    double simulate =
        -1; // seconds of a match played without network, then a report; negative: serve
    double kill_after = -1; // seconds after a client joined; negative: never
    bool spectators = false;
    bool bot_intel = false;
    double bot_builds = -1; // seconds between a bot's block edits; 0 or negative: none
    double exit_after = -1; // seconds; negative: run until a signal
};

// Parses argv; on --help prints the usage and exits 0, on an error prints it and exits 2.
testserver_options testserver_parse_options(int argc, char** argv);

// The map as a file and as sent.
struct testserver_map {
    std::vector<uint8_t> vxl;        // the VXL image
    std::vector<uint8_t> compressed; // its zlib stream (corrupted when asked)
    uint32_t crc = 0;                // CRC-32 of the image
};

// Loads and checks a VXL file and compresses it; a bad file ends the process with status 1.
testserver_map testserver_map_load(const std::string& path, bool corrupt);

// Runs the server until a signal or the exit time; returns the process status.
int testserver_run(const testserver_options& options, const testserver_map& map);
