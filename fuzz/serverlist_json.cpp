// Fuzz target: the list service's JSON and a local server's reply: every kept text is short
// and free of control characters.
#include "core/log.h"
#include "net/serverlist.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_text(const char* text, size_t room) {
    size_t n = strnlen(text, room);
    if(n == room)
        abort(); // not terminated
    for(size_t k = 0; k < n; k++) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        if(c < 0x20 || c == 0x7F)
            abort();
    }
}

void check_entry(const serverlist_entry& e) {
    check_text(e.name, sizeof(e.name));
    check_text(e.map, sizeof(e.map));
    check_text(e.game_mode, sizeof(e.game_mode));
    check_text(e.identifier, sizeof(e.identifier));
    check_text(e.country, sizeof(e.country));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);
    return 0;
}

// The first byte picks the list or a local reply; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if(data[0] & 1) {
        serverlist_entry e;
        if(serverlist_parse_lan(text.c_str(), &e))
            check_entry(e);
    } else {
        std::vector<serverlist_entry> entries = serverlist_parse(text.c_str());
        if(entries.size() > static_cast<size_t>(SERVERLIST_MAX))
            abort();
        for(const serverlist_entry& e : entries)
            check_entry(e);
    }
    return 0;
}
