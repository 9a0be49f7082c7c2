// Server ping: "HELLO" datagrams to listed servers and a "HELLOLAN" discovery on the local
// network, answered on one background thread at a time through two callbacks.
#pragma once

#include <enet/enet.h>

struct serverlist_entry;

// Local-network discovery goes to these ports of the broadcast address.
constexpr int PING_LAN_PORT_FIRST = 32880;
constexpr int PING_LAN_PORT_COUNT = 10;
constexpr double PING_RESEND_SECONDS = 2.0;
constexpr int PING_RESENDS_MAX = 3; // four datagrams in all
constexpr int PING_BUFFER_SIZE = 512;
// Seconds the thread listens for local-network replies after each discovery, whether or not
// any listed server is still awaited.
constexpr double PING_LAN_LISTEN_SECONDS = 2.0;
// Longest host name queued for resolution.
constexpr int PING_HOST_MAX = 63;

// One server waiting for its "HI".
struct ping_entry {
    ENetAddress address; // host as ENet stores it (network order), port
    double time_sent;    // clock seconds of the last "HELLO"
    char identifier[32]; // the list entry's identifier
    int tries;           // resends so far
    // A host name waits here until its lookup (started by the ping thread, run on a helper
    // thread of its own) has found the address; empty once the address is known.
    char name[PING_HOST_MAX + 1];
    unsigned serial; // tells entries apart while their names are looked up
};

// A local-network server (entry set, identifier null) or a unicast reply (entry null, the
// identifier of the pinged row). Seconds since the matching send, or since the discovery
// broadcast for local servers.
typedef void (*ping_result_callback)(const serverlist_entry* entry, float seconds,
                                     const char* identifier);
typedef void (*ping_finished_callback)();

// Creates the two non-blocking datagram sockets (the second may broadcast). Once, at start.
void ping_init();
// Stops a running ping thread and closes both sockets. Exit handler.
void ping_deinit();
// Queues a server and sends it the first "HELLO". Dotted IPv4 text is used as it is; a host
// name is looked up (getaddrinfo) off the main and ping threads, and its first "HELLO" goes
// out once the address is known.
// 0.0.0.0, 255.255.255.255, a name that does not resolve or a port outside 1 … 65535 is not
// pinged.
void ping_add(const char* host, int port, const char* identifier);
// Stores the callbacks, starts the ping thread and sends the local-network discovery. When a
// thread is still running, it takes the new callbacks, discovers again and also answers the
// servers added since. The thread ends when no listed server is awaited and the discovery's
// listening time has passed.
void ping_start(ping_finished_callback finished, ping_result_callback result);
// Ends a running ping thread without its finished callback and forgets every pending
// server. Must not be called while holding serverlist_lock (the thread may wait for it).
void ping_stop();
// Forgets every pending server (a new list replaces them); a running thread carries on.
void ping_clear();
// True while a ping thread runs.
bool ping_running();

// Where the discovery goes: TORVANE_LAN_TARGET from the environment, "ADDR" (the ten ports)
// or "ADDR:PORT" (that port only), else 255.255.255.255. An unusable value sends nothing.
// Read by ping_start. Returns the number of ports (0 or more) and fills host and ports.
int ping_lan_targets(ENetAddress* targets, int capacity);

// Test hook: the clock (seconds) the thread and ping_add read; null restores the monotonic
// clock. Set it only while no ping thread runs.
void ping_set_clock(double (*clock)());
