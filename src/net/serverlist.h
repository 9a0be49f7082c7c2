// The server list's data: entries from the list service and from local-network replies, the
// shared array under serverlist_lock, its sort order and the service addresses.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Zero-filled before it is set. Texts are cut to their field sizes and always terminated.
struct serverlist_entry {
    int32_t players_current; // negative: unknown ("-" on the screen)
    int32_t players_max;
    char name[32];
    char map[21];
    char game_mode[11];  // 7 characters from the list service, 10 from a local-network reply
    int32_t ping;        // round trip in milliseconds; -1 until measured
    char identifier[32]; // "vex://" server identifier
    char country[4];     // two- or three-letter code; "LAN" for local-network servers
};
static_assert(sizeof(serverlist_entry) == 112, "entry layout");

// Entries taken from one list text; the rest is ignored, so a hostile list cannot make us
// allocate or ping without end.
constexpr int SERVERLIST_MAX = 1024;
// Outside JSON (the list, LAN replies) larger or deeper than this is not parsed: a full
// list is a few hundred KiB of objects in one array.
constexpr size_t SERVERLIST_JSON_MAX = 2 * 1024 * 1024;
constexpr int SERVERLIST_JSON_DEPTH = 8;
// Field cuts of the list service's texts.
constexpr int SERVERLIST_GAME_MODE_LIST = 7;
constexpr int SERVERLIST_GAME_MODE_LAN = 10;

// Guards serverlist, serverlist_count and serverlist_players. The screen holds it while it
// reads a row; the ping callbacks while they change and sort the array.
extern std::mutex serverlist_lock;
extern serverlist_entry* serverlist; // serverlist_count entries, reallocated to that count
extern int serverlist_count;
extern int serverlist_players; // players_current summed over the list service's entries
// The list emptied (the array is kept for the next load). Takes serverlist_lock itself.
void serverlist_clear();

// Fills the list from the list service's JSON array and starts pinging its servers. Takes
// serverlist_lock itself: the caller must not hold it. Main thread.
void serverlist_load(const char* json_text);
// Ping results, called on the ping thread: a local-network entry is appended (or replaces
// the local row with its identifier); without an entry the first row with that identifier
// gets ceil(seconds × 1000) as its ping.
void serverlist_ping_result(const serverlist_entry* entry, float seconds, const char* identifier);
void serverlist_ping_finished();
// The list order for qsort: local-network servers first, then more players, smaller ping
// (unmeasured first), name.
int serverlist_compare(const void* a, const void* b);

// The entries of a list text with ping -1, without touching the shared list or the network.
// Not a JSON array: none; elements that are not objects: empty entries.
std::vector<serverlist_entry> serverlist_parse(const char* json_text);
// Fills an entry from a local-network reply object (JSON text); false when it is not one.
bool serverlist_parse_lan(const char* json_text, serverlist_entry* out);

// The list service and version check addresses: TORVANE_SERVERLIST_URL and
// TORVANE_VERSION_URL from the environment when set, else the build's addresses.
const char* serverlist_service_url();
const char* serverlist_version_url();
