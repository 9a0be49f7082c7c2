// Fuzz target: a local server's reply to the discovery datagram, as the ping thread reads
// it (one datagram, zero-terminated) and turns it into a list row.
#include "core/log.h"
#include "net/ping.h"
#include "net/serverlist.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char datagram[PING_BUFFER_SIZE] = {};
    memcpy(datagram, data, size < sizeof(datagram) - 1 ? size : sizeof(datagram) - 1);
    serverlist_entry e;
    if(!serverlist_parse_lan(datagram, &e))
        return 0;
    for(const char* text : {e.name, e.map, e.game_mode, e.country})
        for(const char* c = text; *c; c++)
            if(static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
                abort();
    if(strcmp(e.country, "LAN") != 0)
        abort();
    return 0;
}
