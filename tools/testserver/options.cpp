// Command-line options of the test server.
#include "testserver.h"

#include "net/protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the command line into one testserver_options value. testserver_parse_options walks argv
// once from left to right; an option either sets a flag or consumes the argument after it, which
// parse_int, parse_seconds or parse_hex converts and checks. Rejected input goes to usage_error,
// which ends the process, so the caller receives a value only when each argument was accepted.
// What depends on the whole line, the required map and the default map name, is settled after the
// loop.
const char USAGE[] =
    "usage: testserver --map FILE [options]\n"
    "  --map FILE             VXL map to serve (required)\n"
    "  --host ADDR            address to bind (default 127.0.0.1)\n"
    "  --port N               UDP port (default 32887; 0 picks a free one)\n"
    "  --port-file FILE       write the bound port to FILE once listening\n"
    "  --record FILE          write one JSON line per received packet to FILE\n"
    "  --map-name NAME        name in the long PacketMapStart (default: file name)\n"
    "  --short-mapstart       announce the map in the 4-byte form (no cache use)\n"
    "  --mode ctf|tc          game mode (default ctf)\n"
    "  --chunk-size N         bytes per PacketMapChunk (default 8192)\n"
    "  --chunks-per-tick N    map chunks sent per 1/60 s (default 8)\n"
    "  --cached-wait S        wait S seconds for PacketMapCached before sending the map\n"
    "                         anyway (default 2)\n"
    "  --refuse-v3            refuse protocol version 3 with reason 3\n"
    "  --disconnect-after S   disconnect every client S seconds after it connected\n"
    "  --disconnect-reason N  reason code sent then (default 10, \"Kicked\")\n"
    "  --invalid-id N         send a packet with id N after the state data\n"
    "  --corrupt-map          send a corrupted zlib stream\n"
    "  --handshake HEX        send PacketHandshakeInit with these bytes during the map transfer\n"
    "  --version-request      send PacketVersionRequest during the map transfer\n"
    "  --nan-intel            uncarried intels as a holder byte and 0xFF bytes in the state,\n"
    "                         their positions following in PacketMoveObject\n"
    "  --bots N               N bots that play the mode, split between the teams\n"
    "  --fill N               bots keep each team at N players; a joining player takes a\n"
    "                         bot's place (a practice match)\n"
    "  --difficulty D         easy, normal (default) or hard: the bots' reaction time and aim\n"
    "  --seed N               seed of the bots' decisions (default 1)\n"
    "  --respawn-time S       seconds from a death to the respawn (default 5)\n"
    "  --capture-limit N      captures that win a round (default 10)\n"
    "  --simulate S           play S seconds of a bots-only match without network, as fast as\n"
    "                         possible, print the kills, captures and score, and exit\n"
    "  --kill-after S         kill each joined client once, S seconds after it joined (by a\n"
    "                         bot of the other team if there is one); it respawns 3 s later\n"
    "  --spectators           every client joins as a spectator, whatever team it asks for\n"
    "  --bot-intel            the first bot carries the other team's intel\n"
    "  --bot-builds S         every S seconds each bot builds a block ahead of it, or every\n"
    "                         other time digs one out of the floor ahead\n"
    "  --exit-after S         stop after S seconds\n"
    "  --help                 this text\n";

// Used as a printf format with arg as its single argument, so fmt must contain exactly one %s; a
// message without a variable part is passed as arg with "%s" as the format. As the function does
// not return, the parsers need no error value of their own. Exit status 2 keeps bad usage apart
// from the 1 that testserver_run returns for its failures.
[[noreturn]] void usage_error(const char* fmt, const char* arg) {
    fprintf(stderr, "testserver: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n%s", USAGE);
    exit(2);
}

// Both bounds are inclusive, and callers choose them so that their narrowing cast keeps the value,
// such as 0 to 65535 for a uint16_t port.
long parse_int(const char* option, const char* text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // Each test catches a different failure: errno a number too large for long, end == text an
    // argument without digits, *end trailing characters. "80x" parses as 80 but leaves end at the
    // x and is refused.
    if(errno || end == text || *end || v < lo || v > hi)
        usage_error("bad number for %s", option);
    return v;
}

// Accepts fractions, so "0.5" is half a second. Zero is a valid time and counts as given, since
// the server tests options such as simulate and exit_after with >= 0.
double parse_seconds(const char* option, const char* text) {
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    // strtod also reads "nan" and "inf". NaN compares false with everything, so !(v >= 0) refuses
    // it where v < 0 would let it pass; infinity fails the upper limit.
    if(errno || end == text || *end || !(v >= 0) || v > 1e6)
        usage_error("bad time for %s", option);
    return v;
}

// Converts two digits at a time, so "0aff" gives the two bytes 0x0a and 0xff.
std::vector<uint8_t> parse_hex(const char* text) {
    std::vector<uint8_t> out;
    size_t n = strlen(text);
    // An empty list means that no handshake is sent, so empty text is refused instead of silently
    // switching the option off. An odd length would leave the last digit without a partner.
    if(n == 0 || n % 2)
        usage_error("--handshake needs an even number of hex digits, got '%s'", text);
    for(size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        unsigned long v = strtoul(pair, &end, 16);
        // strtoul stops at the first character it cannot use; for the pair "1g" end points at the
        // g instead of the terminator.
        if(*end)
            usage_error("--handshake: '%s' is not hexadecimal", text);
        out.push_back(static_cast<uint8_t>(v));
    }
    // The answer has to fit the client's 511-byte send buffer.
    if(out.size() > 511)
        usage_error("--handshake: at most 511 bytes, got '%s'", text);
    return out;
}

} // namespace

// Starts from the defaults of testserver_options and overwrites them in argument order, so the
// last of a repeated option wins. Index 0, the program name, is skipped. The upper limit for
// --bots leaves at least one slot that the requested bots do not take.
testserver_options testserver_parse_options(int argc, char** argv) {
    testserver_options o;
    for(int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // Captures i by reference and moves it on, so the loop does not read the value as an
        // option of its own; call it once per option. The next argument is taken whatever it looks
        // like: "--map --help" makes "--help" the map path.
        auto value = [&]() -> const char* {
            if(i + 1 >= argc)
                usage_error("%s needs a value", a);
            return argv[++i];
        };
        // Exits as soon as it is reached, with the text on stdout and status 0, so it works
        // without --map.
        if(!strcmp(a, "--help")) {
            fputs(USAGE, stdout);
            exit(0);
        } else if(!strcmp(a, "--map"))
            o.map_path = value();
        else if(!strcmp(a, "--host"))
            o.host = value();
        else if(!strcmp(a, "--port"))
            o.port = static_cast<uint16_t>(parse_int(a, value(), 0, 65535));
        else if(!strcmp(a, "--port-file"))
            o.port_file = value();
        else if(!strcmp(a, "--record"))
            o.record_path = value();
        else if(!strcmp(a, "--map-name"))
            o.map_name = value();
        else if(!strcmp(a, "--short-mapstart"))
            o.short_mapstart = true;
        else if(!strcmp(a, "--mode")) {
            const char* m = value();
            if(!strcmp(m, "ctf"))
                o.gamemode = GAMEMODE_CTF;
            else if(!strcmp(m, "tc"))
                o.gamemode = GAMEMODE_TC;
            else
                usage_error("--mode is ctf or tc, not '%s'", m);
        } else if(!strcmp(a, "--chunk-size"))
            o.chunk_size = static_cast<size_t>(parse_int(a, value(), 1, 60000));
        else if(!strcmp(a, "--chunks-per-tick"))
            o.chunks_per_tick = static_cast<int>(parse_int(a, value(), 1, 100000));
        else if(!strcmp(a, "--cached-wait"))
            o.cached_wait = parse_seconds(a, value());
        else if(!strcmp(a, "--refuse-v3"))
            o.refuse_v3 = true;
        else if(!strcmp(a, "--disconnect-after"))
            o.disconnect_after = parse_seconds(a, value());
        else if(!strcmp(a, "--disconnect-reason"))
            o.disconnect_reason = static_cast<uint32_t>(parse_int(a, value(), 0, 0x7FFFFFFF));
        else if(!strcmp(a, "--invalid-id"))
            o.invalid_id = static_cast<int>(parse_int(a, value(), 0, 255));
        else if(!strcmp(a, "--corrupt-map"))
            o.corrupt_map = true;
        else if(!strcmp(a, "--handshake"))
            o.handshake = parse_hex(value());
        else if(!strcmp(a, "--version-request"))
            o.version_request = true;
        else if(!strcmp(a, "--nan-intel"))
            o.nan_intel = true;
        else if(!strcmp(a, "--bots"))
            o.bots = static_cast<int>(parse_int(a, value(), 0, TESTSERVER_PLAYERS - 1));
        else if(!strcmp(a, "--fill"))
            o.fill = static_cast<int>(parse_int(a, value(), 0, TESTSERVER_PLAYERS / 2));
        else if(!strcmp(a, "--difficulty")) {
            // The names map to the levels 0, 1 and 2; other spellings, including upper case, are
            // refused.
            const char* d = value();
            if(!strcmp(d, "easy"))
                o.difficulty = 0;
            else if(!strcmp(d, "normal"))
                o.difficulty = 1;
            else if(!strcmp(d, "hard"))
                o.difficulty = 2;
            else
                usage_error("--difficulty is easy, normal or hard, not '%s'", d);
        } else if(!strcmp(a, "--seed"))
            o.seed = static_cast<uint32_t>(parse_int(a, value(), 0, 0x7FFFFFFF));
        else if(!strcmp(a, "--respawn-time"))
            o.respawn_time = static_cast<uint8_t>(parse_int(a, value(), 0, 255));
        else if(!strcmp(a, "--capture-limit"))
            o.capture_limit = static_cast<uint8_t>(parse_int(a, value(), 1, 255));
        else if(!strcmp(a, "--simulate"))
            o.simulate = parse_seconds(a, value());
        else if(!strcmp(a, "--kill-after"))
            o.kill_after = parse_seconds(a, value());
        else if(!strcmp(a, "--spectators"))
            o.spectators = true;
        else if(!strcmp(a, "--bot-intel"))
            o.bot_intel = true;
        else if(!strcmp(a, "--bot-builds"))
            o.bot_builds = parse_seconds(a, value());
        else if(!strcmp(a, "--exit-after"))
            o.exit_after = parse_seconds(a, value());
        else
            usage_error("unknown option '%s'", a);
    }
    // Checked after the loop so that --map may stand anywhere on the line. An empty path given
    // explicitly is refused as well.
    if(o.map_path.empty())
        usage_error("%s", "--map is required");
    if(o.map_name.empty()) {
        // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the
        // whole path.
        std::string base = o.map_path.substr(o.map_path.find_last_of('/') + 1);
        // Cuts at the last ".vxl": "maps/arena.vxl" becomes "arena.vxl" and then "arena", while a
        // name without that ending is kept whole.
        o.map_name = base.substr(0, base.rfind(".vxl") == std::string::npos ? base.size()
                                                                            : base.rfind(".vxl"));
    }
    return o;
}
