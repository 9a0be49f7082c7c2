// Server ping over ENet's plain datagram sockets: the pending list, the resend schedule, the
// local-network discovery and the one background thread that collects the replies.
#include "net/ping.h"

#include "core/list.h"
#include "core/log.h"
#include "net/resolve.h"
#include "net/serverlist.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <thread>
#include <vector>

namespace {

// Host name lookups running at once.
constexpr size_t LOOKUPS_MAX = 8;
// Datagrams read from the unicast socket per pass, so a flood cannot hold the thread.
constexpr int DATAGRAMS_PER_PASS = 256;
// Local-network servers taken per discovery; one reply per sender address.
constexpr int LAN_SERVERS_MAX = 64;

double monotonic_seconds() {
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}

// Written only while no ping thread runs.
double (*ping_clock)() = monotonic_seconds;

// Live from ping_init to ping_deinit. Sending and receiving on one socket from two threads
// is safe: the kernel serialises datagrams.
ENetSocket ping_socket = ENET_SOCKET_NULL;
ENetSocket ping_socket_lan = ENET_SOCKET_NULL;

enum thread_state { THREAD_IDLE, THREAD_RUNNING };

// Shared by the main thread and the ping thread, all under pending_lock. The thread never
// calls a callback while holding it, so the callbacks may take serverlist_lock while the
// main thread, holding serverlist_lock, adds servers.
std::mutex pending_lock;
list ping_pending; // ping_entry records
thread_state state = THREAD_IDLE;
bool restart = false; // ping_start while running: new callbacks and a new discovery
unsigned next_serial = 1;
ping_finished_callback next_finished = nullptr;
ping_result_callback next_result = nullptr;
std::vector<ENetAddress> next_targets;

// Main thread only.
std::thread ping_thread;
// Set by ping_stop; the thread checks it every pass.
std::atomic<bool> stop_requested{false};

// A process that ends without ping_deinit must not abort on a thread never joined: the
// thread is told to stop and let go (joining here could wait on a lock held at exit).
struct thread_release {
    ~thread_release() {
        stop_requested.store(true);
        if(ping_thread.joinable())
            ping_thread.detach();
    }
} release_at_exit;

void pending_ready() {
    if(!list_is_ready(&ping_pending))
        list_init(&ping_pending, sizeof(ping_entry));
}

void send_bytes(ENetSocket socket, const ENetAddress& to, const char* bytes, size_t length) {
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(bytes);
    buffer.dataLength = length;
    enet_socket_send(socket, &to, &buffer, 1);
}

void send_hello(const ENetAddress& to) {
    send_bytes(ping_socket, to, "HELLO", 5);
}

int pending_find(const ENetAddress& from) {
    for(int i = list_count(&ping_pending) - 1; i >= 0; i--) {
        const ping_entry* e = list_get<ping_entry>(&ping_pending, i);
        if(!e->name[0] && e->address.host == from.host && e->address.port == from.port)
            return i;
    }
    return -1;
}

struct unicast_reply {
    char identifier[32];
    float seconds;
};

// Reads every pending "HI"; a datagram from an address we did not ping is ignored, any
// datagram from one we did ends that server's wait. Caller holds pending_lock.
void receive_unicast(double now, std::vector<unicast_reply>* replies) {
    for(int k = 0; k < DATAGRAMS_PER_PASS; k++) {
        char data[PING_BUFFER_SIZE] = {};
        ENetAddress from = {};
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = sizeof(data) - 1; // a zero byte always follows
        int n = enet_socket_receive(ping_socket, &from, &buffer, 1);
        if(n == 0)
            break;
        // A failed or over-long datagram leaves the sender unknown: nothing matches it.
        int index = n > 0 ? pending_find(from) : -1;
        if(index < 0)
            continue;
        const ping_entry* e = list_get<ping_entry>(&ping_pending, index);
        if(data[0] == 'H' && data[1] == 'I' && data[2] == 0) {
            unicast_reply r;
            memcpy(r.identifier, e->identifier, sizeof(r.identifier));
            r.seconds = static_cast<float>(now - e->time_sent);
            replies->push_back(r);
        }
        list_remove(&ping_pending, index);
    }
}

// Resends to servers silent for more than the interval, drops those out of tries. Caller
// holds pending_lock. True when something was sent again.
bool resend_overdue(double now) {
    bool resent = false;
    for(int i = list_count(&ping_pending) - 1; i >= 0; i--) {
        ping_entry* e = list_get<ping_entry>(&ping_pending, i);
        if(e->name[0] || now - e->time_sent <= PING_RESEND_SECONDS)
            continue;
        if(e->tries < PING_RESENDS_MAX) {
            send_hello(e->address);
            e->time_sent = now;
            e->tries++;
            resent = true;
        } else {
            list_remove(&ping_pending, i);
        }
    }
    return resent;
}

// No server lives at the any-address (which Linux delivers to this machine) or the broadcast
// address, and the unicast socket is not meant to reach many hosts.
bool pingable(const ENetAddress& a) {
    return a.host != ENET_HOST_ANY && a.host != ENET_HOST_BROADCAST;
}

// Host names of queued servers under lookup (at most LOOKUPS_MAX at once), by entry serial.
// Under pending_lock.
struct name_lookup {
    unsigned serial;
    std::shared_ptr<host_lookup> lookup;
};
std::vector<name_lookup> lookups;

// Starts lookups for queued names and gives each server whose name has resolved its address
// and first "HELLO" (a name that does not resolve is dropped). The lookups run on their own
// threads: this thread never waits for a name server, so replies are timed right. Caller
// holds pending_lock.
void resolve_names() {
    for(size_t k = 0; k < lookups.size();) {
        if(!lookups[k].lookup->done.load(std::memory_order_acquire)) {
            k++;
            continue;
        }
        const host_lookup& found = *lookups[k].lookup;
        for(int i = 0; i < list_count(&ping_pending); i++) {
            ping_entry* e = list_get<ping_entry>(&ping_pending, i);
            if(e->serial != lookups[k].serial)
                continue;
            e->address.host = found.code == 0 ? found.host : ENET_HOST_ANY;
            if(!pingable(e->address)) {
                log_debug("not pinging %s: %s", e->identifier,
                          found.code ? gai_strerror(found.code) : "no usable address");
                list_remove(&ping_pending, i);
            } else {
                e->name[0] = 0;
                e->time_sent = ping_clock();
                send_hello(e->address);
            }
            break;
        }
        lookups.erase(lookups.begin() + static_cast<ptrdiff_t>(k));
    }
    for(int i = 0; i < list_count(&ping_pending) && lookups.size() < LOOKUPS_MAX; i++) {
        const ping_entry* e = list_get<ping_entry>(&ping_pending, i);
        if(!e->name[0])
            continue;
        bool started = false;
        for(const name_lookup& l : lookups)
            started = started || l.serial == e->serial;
        if(!started)
            lookups.push_back({e->serial, host_lookup_start(e->name)});
    }
}

struct discovery {
    double start = 0; // clock seconds of the broadcast
    std::vector<ENetAddress> seen;
};

void discovery_send(const std::vector<ENetAddress>& targets, discovery* d) {
    // Timed from before the first datagram: a reply can come back at once.
    d->start = ping_clock();
    d->seen.clear();
    if(ping_socket_lan != ENET_SOCKET_NULL)
        for(const ENetAddress& to : targets)
            send_bytes(ping_socket_lan, to, "HELLOLAN", 8);
}

// One local-network reply, if any arrived: a JSON object from a sender not seen yet.
void receive_lan(ping_result_callback result, discovery* d) {
    if(ping_socket_lan == ENET_SOCKET_NULL)
        return;
    char data[PING_BUFFER_SIZE] = {};
    ENetAddress from = {};
    ENetBuffer buffer;
    buffer.data = data;
    buffer.dataLength = sizeof(data) - 1;
    if(enet_socket_receive(ping_socket_lan, &from, &buffer, 1) <= 0)
        return;
    if(static_cast<int>(d->seen.size()) >= LAN_SERVERS_MAX)
        return;
    for(const ENetAddress& a : d->seen)
        if(a.host == from.host && a.port == from.port)
            return;
    serverlist_entry entry;
    if(!serverlist_parse_lan(data, &entry))
        return;
    d->seen.push_back(from);
    double seconds = ping_clock() - d->start;
    entry.ping = static_cast<int32_t>(ceil(seconds * 1000.0));
    // The host as ENet stores it, printed signed: the identifier's integer form.
    snprintf(entry.identifier, sizeof(entry.identifier), "vex://%i:%i",
             static_cast<int32_t>(from.host), static_cast<int>(from.port));
    log_debug("local server '%s' at %s", entry.name, entry.identifier);
    if(result)
        result(&entry, static_cast<float>(seconds), nullptr);
}

void thread_main() {
    ping_finished_callback finished = nullptr;
    ping_result_callback result = nullptr;
    discovery lan;
    bool first = true;
    std::vector<unicast_reply> replies;
    while(!stop_requested.load()) {
        bool discover = false;
        std::vector<ENetAddress> targets;
        {
            std::lock_guard<std::mutex> lock(pending_lock);
            if(first || restart) {
                finished = next_finished;
                result = next_result;
                targets = next_targets;
                restart = false;
                discover = true;
                first = false;
            }
        }
        if(discover)
            discovery_send(targets, &lan);

        replies.clear();
        bool resent;
        {
            std::lock_guard<std::mutex> lock(pending_lock);
            resolve_names();
            double now = ping_clock();
            receive_unicast(now, &replies);
            resent = resend_overdue(now);
        }
        if(resent)
            log_warn("Ping timeout on some server(s), retrying");
        for(const unicast_reply& r : replies)
            if(result)
                result(nullptr, r.seconds, r.identifier);
        receive_lan(result, &lan);

        bool done;
        {
            std::lock_guard<std::mutex> lock(pending_lock);
            // Local replies are awaited for a while after every discovery.
            done = list_count(&ping_pending) == 0 && !restart &&
                   ping_clock() - lan.start > PING_LAN_LISTEN_SECONDS;
        }
        if(done) {
            if(finished)
                finished();
            std::lock_guard<std::mutex> lock(pending_lock);
            // A start that came in during the callback continues with this thread.
            if(!restart || stop_requested.load()) {
                state = THREAD_IDLE;
                return;
            }
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(pending_lock);
    state = THREAD_IDLE;
}

ENetSocket datagram_socket(bool broadcast) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if(s == ENET_SOCKET_NULL)
        return s;
    if(enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1) != 0 ||
       (broadcast && enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1) != 0)) {
        enet_socket_destroy(s);
        return ENET_SOCKET_NULL;
    }
    return s;
}

} // namespace

void ping_init() {
    ping_socket = datagram_socket(false);
    ping_socket_lan = datagram_socket(true);
    if(ping_socket == ENET_SOCKET_NULL || ping_socket_lan == ENET_SOCKET_NULL)
        log_error("could not create the ping sockets: servers will show no ping");
    std::lock_guard<std::mutex> lock(pending_lock);
    pending_ready();
}

void ping_deinit() {
    ping_stop();
    if(ping_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(ping_socket);
    if(ping_socket_lan != ENET_SOCKET_NULL)
        enet_socket_destroy(ping_socket_lan);
    ping_socket = ENET_SOCKET_NULL;
    ping_socket_lan = ENET_SOCKET_NULL;
}

void ping_add(const char* host, int port, const char* identifier) {
    if(ping_socket == ENET_SOCKET_NULL || !host || !identifier)
        return;
    ping_entry e = {};
    // Not dotted IPv4 text: a host name for the thread to resolve.
    bool name = enet_address_set_host_ip(&e.address, host) != 0;
    size_t length = strlen(host);
    bool usable =
        name ? length > 0 && length <= static_cast<size_t>(PING_HOST_MAX) : pingable(e.address);
    if(!usable || port < 1 || port > 65535) {
        log_debug("not pinging %s: no usable address and port", identifier);
        return;
    }
    if(name)
        memcpy(e.name, host, length + 1);
    e.address.port = static_cast<enet_uint16>(port);
    size_t n = strnlen(identifier, sizeof(e.identifier) - 1);
    memcpy(e.identifier, identifier, n);
    std::lock_guard<std::mutex> lock(pending_lock);
    pending_ready();
    e.serial = next_serial++;
    if(!next_serial)
        next_serial = 1; // 0 means none
    e.time_sent = ping_clock();
    list_add(&ping_pending, &e);
    if(!name)
        send_hello(e.address);
}

void ping_start(ping_finished_callback finished, ping_result_callback result) {
    ENetAddress targets[PING_LAN_PORT_COUNT];
    int count = ping_lan_targets(targets, PING_LAN_PORT_COUNT);
    {
        std::lock_guard<std::mutex> lock(pending_lock);
        next_finished = finished;
        next_result = result;
        next_targets.assign(targets, targets + count);
        if(state == THREAD_RUNNING) {
            restart = true;
            return;
        }
        state = THREAD_RUNNING;
    }
    // An earlier thread has left every lock behind and is returning: the join is immediate.
    if(ping_thread.joinable())
        ping_thread.join();
    stop_requested.store(false);
    ping_thread = std::thread(thread_main);
}

void ping_stop() {
    stop_requested.store(true);
    if(ping_thread.joinable()) {
        // exit() on the ping thread (out of memory in a callback) runs the exit handler there.
        if(ping_thread.get_id() == std::this_thread::get_id())
            ping_thread.detach();
        else
            ping_thread.join();
    }
    stop_requested.store(false);
    std::lock_guard<std::mutex> lock(pending_lock);
    pending_ready();
    list_clear(&ping_pending);
    lookups.clear();
    restart = false;
    state = THREAD_IDLE;
}

void ping_clear() {
    std::lock_guard<std::mutex> lock(pending_lock);
    pending_ready();
    list_clear(&ping_pending);
    lookups.clear();
}

bool ping_running() {
    std::lock_guard<std::mutex> lock(pending_lock);
    return state == THREAD_RUNNING;
}

int ping_lan_targets(ENetAddress* targets, int capacity) {
    const char* value = getenv("TORVANE_LAN_TARGET");
    ENetAddress base = {};
    int first_port = PING_LAN_PORT_FIRST;
    int count = PING_LAN_PORT_COUNT;
    if(!value) {
        base.host = ENET_HOST_BROADCAST;
    } else {
        char host[64];
        const char* colon = strchr(value, ':');
        size_t length = colon ? static_cast<size_t>(colon - value) : strlen(value);
        if(length >= sizeof(host)) {
            log_warn("TORVANE_LAN_TARGET '%s' is not ADDR or ADDR:PORT: no discovery", value);
            return 0;
        }
        memcpy(host, value, length);
        host[length] = 0;
        if(enet_address_set_host_ip(&base, host) != 0) {
            log_warn("TORVANE_LAN_TARGET '%s' is not an IPv4 address: no discovery", value);
            return 0;
        }
        if(colon) {
            char* end = nullptr;
            long port = strtol(colon + 1, &end, 10);
            if(end == colon + 1 || *end || port < 1 || port > 65535) {
                log_warn("TORVANE_LAN_TARGET '%s' has no usable port: no discovery", value);
                return 0;
            }
            first_port = static_cast<int>(port);
            count = 1;
        }
    }
    if(count > capacity)
        count = capacity;
    for(int i = 0; i < count; i++) {
        targets[i] = base;
        targets[i].port = static_cast<enet_uint16>(first_port + i);
    }
    return count;
}

void ping_set_clock(double (*clock)()) {
    ping_clock = clock ? clock : monotonic_seconds;
}
