// Server list data: parsing the list service's JSON and local-network replies (both outside
// input), the shared array with its lock and sort order, and the ping callbacks.
#include "net/serverlist.h"

#include "core/log.h"
#include "core/text.h"
#include "net/network.h"
#include "net/ping.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// TORVANE_SERVERLIST_URL and TORVANE_VERSION_URL are build settings (CMakeLists.txt).

std::mutex serverlist_lock;
serverlist_entry* serverlist = nullptr;
int serverlist_count = 0;
int serverlist_players = 0;

namespace {

using nlohmann::json;

// A string field made safe and cut to max bytes; anything else (missing, not a string) is
// empty.
void copy_string(char* out, const json& object, const char* key, size_t max) {
    out[0] = 0;
    auto it = object.find(key);
    if(it == object.end() || !it->is_string())
        return;
    std::string safe = text_safe(it->get_ref<const std::string&>(), max);
    memcpy(out, safe.c_str(), safe.size() + 1);
}

// A number field truncated towards zero and held inside int32; anything else is 0.
int32_t copy_number(const json& object, const char* key) {
    auto it = object.find(key);
    if(it == object.end() || !it->is_number())
        return 0;
    double v = it->get<double>();
    if(!(v > -2147483648.0))
        return INT32_MIN;
    if(!(v < 2147483647.0))
        return INT32_MAX;
    return static_cast<int32_t>(std::trunc(v));
}

void entry_from_object(const json& element, serverlist_entry* e, int game_mode_max) {
    memset(e, 0, sizeof(*e));
    e->ping = -1;
    if(!element.is_object())
        return;
    e->players_current = copy_number(element, "players_current");
    e->players_max = copy_number(element, "players_max");
    copy_string(e->name, element, "name", sizeof(e->name) - 1);
    copy_string(e->map, element, "map", sizeof(e->map) - 1);
    copy_string(e->game_mode, element, "game_mode", static_cast<size_t>(game_mode_max));
}

void list_sort() {
    if(serverlist_count > 1)
        qsort(serverlist, static_cast<size_t>(serverlist_count), sizeof(serverlist_entry),
              serverlist_compare);
}

// Resizes the shared array to count entries (caller holds serverlist_lock).
void list_resize(int count) {
    if(count == 0) {
        free(serverlist);
        serverlist = nullptr;
    } else {
        auto* grown = static_cast<serverlist_entry*>(
            realloc(serverlist, static_cast<size_t>(count) * sizeof(serverlist_entry)));
        // The failure names the screen whose list this is.
        if(!grown)
            fatal_out_of_memory("hud_serverlist_render", __LINE__);
        serverlist = grown;
    }
    serverlist_count = count;
}

} // namespace

void serverlist_clear() {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    serverlist_count = 0;
    serverlist_players = 0;
}

namespace {

bool is_lan(const serverlist_entry* e) {
    return strcmp(e->country, "LAN") == 0;
}

// Whether outside JSON is small and flat enough to parse: a cheap scan before the parser,
// so that megabytes of nested brackets are turned away at once.
bool json_bounded(const char* text) {
    int depth = 0;
    bool in_string = false;
    size_t k = 0;
    for(; text[k]; k++) {
        if(k >= SERVERLIST_JSON_MAX)
            return false;
        char c = text[k];
        if(in_string) {
            if(c == '\\' && text[k + 1])
                k++;
            else if(c == '"')
                in_string = false;
        } else if(c == '"') {
            in_string = true;
        } else if(c == '[' || c == '{') {
            if(++depth > SERVERLIST_JSON_DEPTH)
                return false;
        } else if(c == ']' || c == '}') {
            depth--;
        }
    }
    return true;
}

json parse_bounded(const char* json_text) {
    if(!json_bounded(json_text)) {
        log_warn("server list data is larger than %zu bytes or nested deeper than %d: ignored",
                 SERVERLIST_JSON_MAX, SERVERLIST_JSON_DEPTH);
        return json::value_t::discarded;
    }
    return json::parse(json_text, nullptr, false);
}

const char* address_from_environment(const char* name, const char* built_in) {
    const char* value = getenv(name);
    return value && value[0] ? value : built_in;
}

} // namespace

std::vector<serverlist_entry> serverlist_parse(const char* json_text) {
    std::vector<serverlist_entry> entries;
    if(!json_text)
        return entries;
    json root = parse_bounded(json_text);
    if(root.is_discarded() || !root.is_array())
        return entries;
    size_t count = root.size();
    if(count > static_cast<size_t>(SERVERLIST_MAX)) {
        log_warn("server list has %zu entries; keeping the first %d", count, SERVERLIST_MAX);
        count = SERVERLIST_MAX;
    }
    entries.resize(count);
    for(size_t i = 0; i < count; i++) {
        const json& element = root[i];
        serverlist_entry* e = &entries[i];
        entry_from_object(element, e, SERVERLIST_GAME_MODE_LIST);
        if(element.is_object()) {
            copy_string(e->identifier, element, "identifier", sizeof(e->identifier) - 1);
            copy_string(e->country, element, "country", sizeof(e->country) - 1);
        }
    }
    return entries;
}

bool serverlist_parse_lan(const char* json_text, serverlist_entry* out) {
    if(!json_text)
        return false;
    json root = parse_bounded(json_text);
    if(root.is_discarded() || !root.is_object())
        return false;
    entry_from_object(root, out, SERVERLIST_GAME_MODE_LAN);
    strcpy(out->country, "LAN");
    return true;
}

void serverlist_load(const char* json_text) {
    std::vector<serverlist_entry> entries = serverlist_parse(json_text);
    // Servers of the list this one replaces wait no more.
    ping_clear();
    std::lock_guard<std::mutex> lock(serverlist_lock);
    // Local-network servers found before the list arrived stay listed.
    std::vector<serverlist_entry> local;
    for(int i = 0; i < serverlist_count; i++)
        if(is_lan(&serverlist[i]))
            local.push_back(serverlist[i]);
    list_resize(static_cast<int>(entries.size() + local.size()));
    for(size_t i = 0; i < local.size(); i++)
        serverlist[entries.size() + i] = local[i];
    int64_t players = 0;
    for(size_t i = 0; i < entries.size(); i++) {
        serverlist[i] = entries[i];
        char host[32];
        int port = 0;
        if(network_identifier_split(entries[i].identifier, host, &port))
            ping_add(host, port, entries[i].identifier);
        players += entries[i].players_current;
    }
    if(players > INT32_MAX)
        players = INT32_MAX;
    if(players < INT32_MIN)
        players = INT32_MIN;
    serverlist_players = static_cast<int>(players);
    // The thread's first results wait for the lock until the sorted list is in place.
    ping_start(serverlist_ping_finished, serverlist_ping_result);
    list_sort();
}

void serverlist_ping_result(const serverlist_entry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    if(entry) {
        // A local server that answered twice (a reply to an earlier discovery arriving
        // late) keeps one row, with its newest data.
        serverlist_entry* row = nullptr;
        for(int i = 0; i < serverlist_count && !row; i++)
            if(is_lan(&serverlist[i]) && strcmp(serverlist[i].identifier, entry->identifier) == 0)
                row = &serverlist[i];
        if(!row && serverlist_count < SERVERLIST_MAX) {
            list_resize(serverlist_count + 1);
            row = &serverlist[serverlist_count - 1];
        }
        if(row)
            *row = *entry;
    } else if(identifier) {
        for(int i = 0; i < serverlist_count; i++) {
            if(strcmp(serverlist[i].identifier, identifier) == 0) {
                double ms = ceil(static_cast<double>(seconds) * 1000.0);
                serverlist[i].ping = ms < 0 ? 0 : ms > 1e9 ? 1000000000 : static_cast<int32_t>(ms);
                break;
            }
        }
    }
    list_sort();
}

void serverlist_ping_finished() {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    list_sort();
}

int serverlist_compare(const void* pa, const void* pb) {
    const auto* a = static_cast<const serverlist_entry*>(pa);
    const auto* b = static_cast<const serverlist_entry*>(pb);
    // Local-network servers first; among themselves by the rules below, so that the order
    // stays a consistent one for the sort.
    bool lan_a = is_lan(a), lan_b = is_lan(b);
    if(lan_a != lan_b)
        return lan_a ? -1 : 1;
    if(a->players_current != b->players_current)
        return a->players_current > b->players_current ? -1 : 1;
    if(a->ping != b->ping)
        return a->ping < b->ping ? -1 : 1;
    return strcmp(a->name, b->name);
}

const char* serverlist_service_url() {
    return address_from_environment("TORVANE_SERVERLIST_URL", TORVANE_SERVERLIST_URL);
}

const char* serverlist_version_url() {
    return address_from_environment("TORVANE_VERSION_URL", TORVANE_VERSION_URL);
}
